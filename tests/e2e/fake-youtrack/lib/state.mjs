// The fake's world: users, projects with their custom fields, issues and everything hanging off them.
// Records here are plain data; resources/ turn them into YouTrack entity views.
import { notFound } from './router.mjs';

// YouTrack's database ids look like "<entity class>-<sequence>"; the class numbers are arbitrary but stable.
const ID_CLASSES = {
  project: 0,
  user: 1,
  issue: 2,
  comment: 4,
  tag: 5,
  attachment: 6,
  linkType: 7,
  article: 9,
  activity: 12,
  customField: 58,
  bundle: 67,
  element: 68,
  projectField: 92,
  agile: 108,
  sprint: 109,
  vcsServer: 110,
  processor: 111,
  workItem: 143,
  workItemType: 144,
  userGroup: 3,
  link: 13,
};

export class State {
  constructor({ defaultTop = 42, basePath = '', activitiesWithoutCategories = 'empty' } = {}) {
    this.defaultTop = defaultTop;
    this.basePath = basePath;
    this.activitiesWithoutCategories = activitiesWithoutCategories;
    this.clear();
  }

  clear() {
    this.counters = {};
    this.fixedNow = null;
    this.me = null;
    this.tokens = new Map();
    this.users = [];
    this.customFields = new Map(); // field name → { id, name, kind }
    this.projects = [];
    this.issues = [];
    this.issueIndex = new Map(); // database id and lower-case readable id → issue
    this.links = [];
    this.linkTypes = [];
    this.tags = [];
    this.agiles = [];
    this.articles = [];
    this.vcsServers = [];
    this.processors = [];
    this.activities = [];
    this.workItemTypes = [];
  }

  nextId(kind) {
    const n = (this.counters[kind] = (this.counters[kind] ?? -1) + 1);
    return `${ID_CLASSES[kind]}-${n}`;
  }

  now() {
    return this.fixedNow ?? Date.now();
  }

  // Users and tokens.

  userByLogin(login) {
    if (typeof login !== 'string') {
      return null;
    }
    const lower = login.toLowerCase();
    return this.users.find((u) => u.login.toLowerCase() === lower) ?? null;
  }

  userByKey(key) {
    return this.users.find((u) => u.id === key) ?? this.userByLogin(key);
  }

  userForAuthorization(header) {
    const m = /^Bearer\s+(.+)$/i.exec(header ?? '');
    if (!m) {
      return null;
    }
    const login = this.tokens.get(m[1].trim());
    return login === undefined ? null : this.userByLogin(login);
  }

  // Projects.

  projectByKey(key) {
    return this.projects.find((p) => p.id === key) ?? this.projects.find((p) => p.shortName === key) ?? null;
  }

  projectOrThrow(key) {
    const p = this.projectByKey(key);
    if (!p) {
      throw notFound(key);
    }
    return p;
  }

  projectOf(record) {
    return this.projects.find((p) => p.id === record.projectId);
  }

  // Issues: addressed by database id or by readable id (case-insensitive, as YouTrack does).

  readableId(issue) {
    return `${this.projectOf(issue).shortName}-${issue.number}`;
  }

  findIssue(key) {
    if (typeof key !== 'string') {
      return null;
    }
    return this.issueIndex.get(key) ?? this.issueIndex.get(key.toLowerCase()) ?? null;
  }

  addIssue(issue) {
    this.issues.push(issue);
    this.issueIndex.set(issue.id, issue);
    this.issueIndex.set(this.readableId(issue).toLowerCase(), issue);
  }

  removeIssue(issue) {
    this.issues.splice(this.issues.indexOf(issue), 1);
    this.issueIndex.delete(issue.id);
    this.issueIndex.delete(this.readableId(issue).toLowerCase());
  }

  issueOrThrow(key) {
    const issue = this.findIssue(key);
    if (!issue) {
      throw notFound(key);
    }
    return issue;
  }

  // Marks an issue changed by `login`.
  touch(issue, login) {
    issue.updated = this.now();
    issue.updater = login;
  }

  // Appends one entry to an issue's activity stream. `spec` carries category, $type, field, added, removed.
  recordActivity(issue, login, spec) {
    this.activities.push({
      id: this.nextId('activity'),
      issueId: issue.id,
      timestamp: spec.timestamp ?? this.now(),
      author: login,
      category: spec.category,
      $type: spec.$type,
      field: spec.field ?? null,
      added: spec.added ?? null,
      removed: spec.removed ?? null,
      targetMember: spec.targetMember ?? null,
    });
  }

  // Tags are created on first use, as the "tag" command does.
  tagByName(name, create, owner) {
    const lower = name.toLowerCase();
    let tag = this.tags.find((t) => t.name.toLowerCase() === lower) ?? null;
    if (!tag && create) {
      tag = { id: this.nextId('tag'), name, owner };
      this.tags.push(tag);
    }
    return tag;
  }

  // Agile boards and sprints.

  agileByKey(key) {
    return this.agiles.find((a) => a.id === key) ?? null;
  }

  agileByName(name) {
    const lower = name.toLowerCase();
    return this.agiles.find((a) => a.name.toLowerCase() === lower) ?? null;
  }

  // The board's current sprint: the one set explicitly, else the unarchived one whose dates hold now.
  currentSprint(agile) {
    if (agile.currentSprintId) {
      const s = agile.sprints.find((x) => x.id === agile.currentSprintId);
      if (s) {
        return s;
      }
    }
    const now = this.now();
    return agile.sprints.find((s) => !s.archived && s.start !== null && s.finish !== null && s.start <= now && now <= s.finish) ?? null;
  }

  sprintsOfIssue(issue) {
    const out = [];
    for (const agile of this.agiles) {
      for (const sprint of agile.sprints) {
        if (sprint.issueIds.includes(issue.id)) {
          out.push({ agile, sprint });
        }
      }
    }
    return out;
  }

  articleByKey(key) {
    if (typeof key !== 'string') {
      return null;
    }
    const byId = this.articles.find((a) => a.id === key);
    if (byId) {
      return byId;
    }
    const lower = key.toLowerCase();
    return this.articles.find((a) => `${this.projectOf(a).shortName}-A-${a.number}`.toLowerCase() === lower) ?? null;
  }

  // The URL prefix under which the fake serves YouTrack (e.g. "/youtrack"), for URLs it hands out.
  url(path) {
    return `${this.basePath}${path}`;
  }

  // A readable snapshot for assertions (GET /__fake/state): readable ids, field values by name.
  dump() {
    const rid = (id) => {
      const issue = this.findIssue(id);
      return issue ? this.readableId(issue) : id;
    };
    const tagName = (id) => this.tags.find((t) => t.id === id)?.name;
    return {
      now: this.fixedNow,
      me: this.me,
      users: this.users.map(({ id, login, fullName, email, banned }) => ({ id, login, fullName, email, banned })),
      projects: this.projects.map((p) => ({ id: p.id, shortName: p.shortName, name: p.name, fields: p.fields.map((f) => ({ id: f.id, name: f.name, kind: f.kind })) })),
      issues: this.issues.map((i) => ({
        id: i.id,
        idReadable: this.readableId(i),
        summary: i.summary,
        description: i.description,
        created: i.created,
        updated: i.updated,
        resolved: i.resolved,
        reporter: i.reporter,
        fields: { ...i.values },
        tags: i.tagIds.map(tagName),
        comments: i.comments.map(({ id, text, author, created }) => ({ id, text, author, created })),
        workItems: i.workItems.map(({ id, date, minutes, text, author }) => ({ id, date, minutes, text, author })),
        attachments: i.attachments.map(({ id, name, mimeType, bytes }) => ({ id, name, mimeType, size: bytes.length })),
        sprints: this.sprintsOfIssue(i).map(({ agile, sprint }) => `${agile.name}/${sprint.name}`),
      })),
      links: this.links.map((l) => ({ type: this.linkTypes.find((t) => t.id === l.typeId).name, source: rid(l.source), target: rid(l.target) })),
      agiles: this.agiles.map((a) => ({
        id: a.id,
        name: a.name,
        currentSprint: this.currentSprint(a)?.name ?? null,
        sprints: a.sprints.map((s) => ({ id: s.id, name: s.name, start: s.start, finish: s.finish, archived: s.archived, issues: s.issueIds.map(rid) })),
      })),
      articles: this.articles.map((a) => ({
        id: a.id,
        idReadable: `${this.projectOf(a).shortName}-A-${a.number}`,
        summary: a.summary,
        content: a.content,
        parent: a.parentId,
        tags: a.tagIds.map(tagName),
      })),
      vcsServers: this.vcsServers.map((s) => ({ ...s })),
      processors: this.processors.map((p) => ({ ...p })),
    };
  }
}
