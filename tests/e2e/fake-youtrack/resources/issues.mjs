// Issues: search (/api/issues?query=), creation, reading, updating summary/description/custom fields, deletion.
import { badRequest } from '../lib/router.mjs';
import { searchIssues } from '../lib/search.mjs';
import { KINDS, applyFieldUpdates, checkFieldType, decodeValue, fieldByName, issueFieldViews } from './customFields.mjs';
import { commentView } from './comments.mjs';
import { attachmentView } from './attachments.mjs';
import { linkSlots } from './links.mjs';
import { projectView } from './projects.mjs';
import { userRef } from './users.mjs';

export function tagView(state, tag) {
  return { $type: 'Tag', id: tag.id, name: tag.name, owner: () => userRef(state, tag.owner), color: null, untagOnResolve: false };
}

export function issueView(state, issue) {
  return {
    $type: 'Issue',
    id: issue.id,
    idReadable: state.readableId(issue),
    numberInProject: issue.number,
    summary: issue.summary,
    description: issue.description,
    wikifiedDescription: issue.description,
    created: issue.created,
    updated: issue.updated,
    resolved: issue.resolved,
    isDraft: false,
    votes: 0,
    commentsCount: issue.comments.filter((c) => !c.deleted).length,
    reporter: () => userRef(state, issue.reporter),
    updater: () => userRef(state, issue.updater),
    project: () => projectView(state, state.projectOf(issue)),
    customFields: () => issueFieldViews(state, issue),
    comments: () => issue.comments.filter((c) => !c.deleted).map((c) => commentView(state, issue, c)),
    tags: () => issue.tagIds.map((id) => tagView(state, state.tags.find((t) => t.id === id))),
    links: () => linkSlots(state, issue),
    attachments: () => issue.attachments.map((a) => attachmentView(state, issue, a)),
    visibility: { $type: 'UnlimitedVisibility' },
  };
}

// Creates an issue with every project field at its default; `values` are stored forms by field name.
export function createIssue(state, project, { summary, description = null, reporter, number, created, values = {} }) {
  const now = created ?? state.now();
  const issue = {
    id: state.nextId('issue'),
    projectId: project.id,
    number: number ?? project.nextNumber,
    summary,
    description,
    created: now,
    updated: now,
    resolved: null,
    reporter,
    updater: reporter,
    values: {},
    tagIds: [],
    comments: [],
    workItems: [],
    attachments: [],
  };
  project.nextNumber = Math.max(project.nextNumber, issue.number + 1);
  for (const pf of project.fields) {
    const raw = Object.hasOwn(values, pf.name) ? values[pf.name] : (pf.default ?? (KINDS[pf.kind].multi ? [] : null));
    issue.values[pf.name] = raw;
    if (pf.kind === 'state' && raw !== null && pf.bundle.values.find((v) => v.name === raw)?.isResolved) {
      issue.resolved = now;
    }
  }
  state.addIssue(issue);
  state.recordActivity(issue, reporter, {
    timestamp: now,
    category: 'IssueCreatedCategory',
    $type: 'IssueCreatedActivityItem',
    field: null,
    added: () => [issueView(state, issue)],
  });
  return issue;
}

export function deleteIssue(state, issue) {
  state.removeIssue(issue);
  state.links = state.links.filter((l) => l.source !== issue.id && l.target !== issue.id);
  for (const agile of state.agiles) {
    for (const sprint of agile.sprints) {
      sprint.issueIds = sprint.issueIds.filter((id) => id !== issue.id);
    }
  }
  state.activities = state.activities.filter((a) => a.issueId !== issue.id);
}

function setText(state, issue, key, value, login) {
  if (issue[key] === value) {
    return;
  }
  state.recordActivity(issue, login, {
    category: key === 'summary' ? 'SummaryCategory' : 'DescriptionCategory',
    $type: 'TextMarkupActivityItem',
    field: { $type: 'PredefinedFilterField', name: key },
    added: value,
    removed: issue[key],
  });
  issue[key] = value;
  state.touch(issue, login);
}

function checkSummary(summary) {
  if (typeof summary !== 'string' || summary.trim() === '') {
    throw badRequest('Summary is required');
  }
}

export function register(router) {
  router.add('GET', '/api/issues', (ctx) => {
    const found = searchIssues(ctx.state, ctx.query.get('query') ?? '', ctx.user);
    return ctx.page(found.map((i) => issueView(ctx.state, i)));
  });

  router.add('POST', '/api/issues', (ctx) => {
    const body = ctx.json();
    const projectId = body.project?.id;
    if (projectId === undefined) {
      throw badRequest('Project is required');
    }
    const project = ctx.state.projects.find((p) => p.id === projectId);
    if (!project) {
      throw badRequest(`Project with id ${projectId} not found`);
    }
    checkSummary(body.summary);
    if (body.description !== undefined && body.description !== null && typeof body.description !== 'string') {
      throw badRequest('description must be a string');
    }
    // Check the custom fields before anything is created.
    const values = {};
    for (const entry of body.customFields ?? []) {
      const pf = (entry.id && project.fields.find((f) => f.id === entry.id)) || fieldByName(project, entry.name ?? '');
      if (!pf) {
        throw badRequest(`Unknown custom field ${JSON.stringify(entry.name ?? entry.id)} in project ${project.shortName}`);
      }
      checkFieldType(pf, entry.$type);
      values[pf.name] = decodeValue(ctx.state, pf, entry.value);
    }
    const issue = createIssue(ctx.state, project, {
      summary: body.summary,
      description: body.description ?? null,
      reporter: ctx.user.login,
      values,
    });
    return issueView(ctx.state, issue);
  });

  router.add('GET', '/api/issues/:issue', (ctx) => issueView(ctx.state, ctx.state.issueOrThrow(ctx.params.issue)));

  router.add('POST', '/api/issues/:issue', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const body = ctx.json();
    if (body.summary !== undefined) {
      checkSummary(body.summary);
    }
    if (body.description !== undefined && body.description !== null && typeof body.description !== 'string') {
      throw badRequest('description must be a string');
    }
    if (body.customFields !== undefined) {
      applyFieldUpdates(ctx.state, issue, body.customFields, ctx.user.login);
    }
    if (body.summary !== undefined) {
      setText(ctx.state, issue, 'summary', body.summary, ctx.user.login);
    }
    if (body.description !== undefined) {
      setText(ctx.state, issue, 'description', body.description, ctx.user.login);
    }
    return issueView(ctx.state, issue);
  });

  router.add('DELETE', '/api/issues/:issue', (ctx) => {
    deleteIssue(ctx.state, ctx.state.issueOrThrow(ctx.params.issue));
  });
}
