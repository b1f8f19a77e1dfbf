// Seeding the state from a JSON fixture (see README.md for the format). Seeding adds to what is there;
// State.clear() first gives a fresh world.
import { createHash } from 'node:crypto';
import { DEFAULT_FIELD_SPECS, KINDS, fixtureValue, parseDate, parsePeriod } from '../resources/customFields.mjs';
import { createIssue } from '../resources/issues.mjs';
import { addComment } from '../resources/comments.mjs';
import { addWorkItem } from '../resources/workItems.mjs';
import { addAttachment } from '../resources/attachments.mjs';
import { DEFAULT_LINK_TYPES, addLink, slotByVerb } from '../resources/links.mjs';
import { newSprint } from '../resources/agiles.mjs';
import { createArticle } from '../resources/articles.mjs';

const DEFAULT_WORK_ITEM_TYPES = ['Development', 'Testing', 'Documentation'];

// A timestamp written as epoch milliseconds or as "YYYY-MM-DD" (midnight UTC).
function ts(value) {
  if (value === undefined || value === null) {
    return value;
  }
  if (typeof value === 'number') {
    return value;
  }
  const ms = parseDate(value);
  if (ms === null) {
    throw new Error(`fixture: unreadable date "${value}"`);
  }
  return ms;
}

function addUser(state, u) {
  if (state.userByLogin(u.login)) {
    throw new Error(`fixture: duplicate user "${u.login}"`);
  }
  const id = state.nextId('user');
  state.users.push({
    id,
    login: u.login,
    fullName: u.fullName ?? u.login,
    email: u.email ?? null,
    banned: u.banned ?? false,
    ringId: createHash('md5').update(u.login).digest('hex').replace(/^(.{8})(.{4})(.{4})(.{4})(.{12})$/, '$1-$2-$3-$4-$5'),
  });
}

function fieldFromSpec(state, spec, ordinal) {
  const kind = spec.kind ?? 'string';
  if (!KINDS[kind]) {
    throw new Error(`fixture: unknown field kind "${kind}"`);
  }
  let global = state.customFields.get(spec.name);
  if (!global) {
    global = { id: state.nextId('customField'), name: spec.name, kind };
    state.customFields.set(spec.name, global);
  }
  const pf = {
    id: state.nextId('projectField'),
    fieldId: global.id,
    name: spec.name,
    kind,
    bundle: null,
    default: null,
    canBeEmpty: spec.canBeEmpty ?? true,
    emptyFieldText: spec.emptyFieldText ?? 'No value',
    ordinal,
  };
  if (KINDS[kind].bundleType) {
    pf.bundle = {
      id: state.nextId('bundle'),
      values: (spec.values ?? []).map((v, i) => {
        const o = typeof v === 'string' ? { name: v } : v;
        return {
          id: state.nextId('element'),
          name: o.name,
          description: o.description ?? null,
          isResolved: o.isResolved ?? false,
          ordinal: i,
          archived: false,
        };
      }),
    };
    pf.default = spec.default ?? null;
  }
  return pf;
}

function addProject(state, p) {
  if (state.projects.some((x) => x.shortName === p.shortName)) {
    throw new Error(`fixture: duplicate project "${p.shortName}"`);
  }
  const project = {
    id: state.nextId('project'),
    shortName: p.shortName,
    name: p.name ?? p.shortName,
    description: p.description ?? null,
    archived: p.archived ?? false,
    leader: p.leader ?? state.me,
    ringId: createHash('md5').update(`project:${p.shortName}`).digest('hex'),
    fields: [],
    nextNumber: 1,
    nextArticleNumber: 1,
  };
  project.fields = (p.fields ?? DEFAULT_FIELD_SPECS).map((spec, i) => fieldFromSpec(state, spec, i));
  state.projects.push(project);
  for (const proc of p.processors ?? []) {
    addProcessor(state, { ...proc, project: p.shortName });
  }
}

function addProcessor(state, proc) {
  const project = state.projectByKey(proc.project);
  const server = state.vcsServers.find((s) => s.url === proc.server || s.id === proc.server);
  if (!project || !server) {
    throw new Error(`fixture: processor needs a known project and server (${proc.project}, ${proc.server})`);
  }
  state.processors.push({
    id: state.nextId('processor'),
    $type: proc.$type ?? 'GiteaChangesProcessor',
    projectId: project.id,
    serverId: server.id,
    path: proc.path,
    branchSpecification: proc.branchSpecification ?? null,
    enabled: proc.enabled ?? true,
  });
}

function addIssue(state, spec) {
  const m = spec.id ? /^(.+)-(\d+)$/.exec(spec.id) : null;
  const project = state.projectByKey(spec.project ?? m?.[1]);
  if (!project) {
    throw new Error(`fixture: issue ${spec.id ?? spec.summary} needs a known project`);
  }
  const values = {};
  for (const [name, value] of Object.entries(spec.fields ?? {})) {
    const pf = project.fields.find((f) => f.name === name);
    if (!pf) {
      throw new Error(`fixture: project ${project.shortName} has no field "${name}"`);
    }
    values[name] = fixtureValue(state, pf, value);
  }
  const reporter = spec.reporter ?? state.me;
  const issue = createIssue(state, project, {
    summary: spec.summary ?? '',
    description: spec.description ?? null,
    reporter,
    number: m ? Number(m[2]) : undefined,
    created: ts(spec.created),
    values,
  });
  for (const name of spec.tags ?? []) {
    issue.tagIds.push(state.tagByName(name, true, reporter).id);
  }
  for (const c of spec.comments ?? []) {
    addComment(state, issue, c.text, c.author ?? reporter, ts(c.created));
  }
  for (const w of spec.workItems ?? []) {
    const type = w.type ? state.workItemTypes.find((t) => t.name === w.type) : null;
    addWorkItem(state, issue, {
      minutes: w.minutes ?? parsePeriod(w.duration),
      text: w.text ?? null,
      date: ts(w.date),
      author: w.author ?? reporter,
      type,
      created: ts(w.created),
    });
  }
  for (const a of spec.attachments ?? []) {
    const bytes = a.base64 !== undefined ? Buffer.from(a.base64, 'base64') : Buffer.from(a.content ?? '', 'utf8');
    addAttachment(state, issue, { name: a.name, bytes, mimeType: a.mimeType, author: a.author ?? reporter, created: ts(a.created), url: a.url });
  }
  if (spec.resolved !== undefined) {
    issue.resolved = ts(spec.resolved);
  }
  issue.updated = ts(spec.updated) ?? issue.updated;
  return issue;
}

export function seedState(state, fixture = {}) {
  if (fixture.now !== undefined) {
    state.fixedNow = ts(fixture.now);
  }
  for (const u of fixture.users ?? []) {
    addUser(state, u);
  }
  if (state.users.length === 0) {
    addUser(state, { login: 'admin', fullName: 'Administrator' });
  }
  state.me = fixture.me ?? state.me ?? state.users[0].login;
  if (Array.isArray(fixture.tokens)) {
    for (const token of fixture.tokens) {
      state.tokens.set(token, state.me);
    }
  } else {
    for (const [token, login] of Object.entries(fixture.tokens ?? {})) {
      state.tokens.set(token, login);
    }
  }
  if (state.workItemTypes.length === 0) {
    for (const name of fixture.workItemTypes ?? DEFAULT_WORK_ITEM_TYPES) {
      state.workItemTypes.push({ id: state.nextId('workItemType'), name });
    }
  }
  const linkTypes = fixture.linkTypes ?? (state.linkTypes.length === 0 ? DEFAULT_LINK_TYPES : []);
  for (const t of linkTypes) {
    state.linkTypes.push({
      id: state.nextId('linkType'),
      name: t.name,
      sourceToTarget: t.sourceToTarget ?? '',
      targetToSource: t.targetToSource ?? '',
      directed: t.directed ?? false,
      aggregation: t.aggregation ?? false,
    });
  }
  for (const s of fixture.vcsServers ?? []) {
    state.vcsServers.push({ id: state.nextId('vcsServer'), $type: s.$type ?? 'GiteaServer', url: s.url });
  }
  for (const p of fixture.projects ?? []) {
    addProject(state, p);
  }
  for (const proc of fixture.vcsProcessors ?? []) {
    addProcessor(state, proc);
  }
  const created = (fixture.issues ?? []).map((spec) => [spec, addIssue(state, spec)]);
  for (const [spec, issue] of created) {
    for (const link of spec.links ?? []) {
      const slot = slotByVerb(state, link.verb);
      const other = state.findIssue(link.target);
      if (!slot || !other) {
        throw new Error(`fixture: cannot link ${state.readableId(issue)} "${link.verb}" ${link.target}`);
      }
      addLink(state, slot, issue, other, issue.reporter);
    }
  }
  for (const a of fixture.agiles ?? []) {
    const agile = {
      id: state.nextId('agile'),
      name: a.name,
      owner: a.owner ?? state.me,
      projectIds: (a.projects ?? []).map((sn) => state.projectByKey(sn).id),
      sprints: [],
      currentSprintId: null,
    };
    for (const s of a.sprints ?? []) {
      const sprint = newSprint(state);
      Object.assign(sprint, {
        name: s.name,
        goal: s.goal ?? null,
        start: ts(s.start) ?? null,
        finish: ts(s.finish) ?? null,
        archived: s.archived ?? false,
        isDefault: s.isDefault ?? false,
        issueIds: (s.issues ?? []).map((key) => state.issueOrThrow(key).id),
      });
      agile.sprints.push(sprint);
    }
    agile.currentSprintId = a.currentSprint ? agile.sprints.find((s) => s.name === a.currentSprint).id : null;
    state.agiles.push(agile);
  }
  for (const spec of fixture.articles ?? []) {
    const project = state.projectByKey(spec.project);
    const parent = spec.parent ? state.articleByKey(spec.parent) : null;
    if (!project || (spec.parent && !parent)) {
      throw new Error(`fixture: article "${spec.summary}" needs a known project and parent`);
    }
    createArticle(state, project, {
      summary: spec.summary ?? '',
      content: spec.content ?? '',
      parentId: parent?.id ?? null,
      reporter: spec.reporter ?? state.me,
      tags: spec.tags ?? [],
      created: ts(spec.created),
    });
  }
}
