// Time tracking: /api/issues/{id}/timeTracking[/workItems[/{itemId}]]. Adding or removing work keeps the
// project's "Spent time" field equal to the sum of the issue's work items, as YouTrack does.
import { badRequest, notFound } from '../lib/router.mjs';
import { formatPeriod, parsePeriod } from './customFields.mjs';
import { issueView } from './issues.mjs';
import { userRef } from './users.mjs';

const DAY_MS = 24 * 60 * 60 * 1000;

export function workItemView(state, issue, w) {
  return {
    $type: 'IssueWorkItem',
    id: w.id,
    date: w.date,
    duration: { $type: 'DurationValue', id: `${w.minutes}`, minutes: w.minutes, presentation: formatPeriod(w.minutes) },
    text: w.text,
    textPreview: w.text,
    type: w.type ? { $type: 'WorkItemType', id: w.type.id, name: w.type.name, autoAttached: false } : null,
    author: () => userRef(state, w.author),
    creator: () => userRef(state, w.creator),
    created: w.created,
    updated: w.updated,
    issue: () => issueView(state, issue),
    attributes: [],
  };
}

function syncSpentTime(state, issue) {
  const pf = state.projectOf(issue).fields.find((f) => f.name === 'Spent time' && f.kind === 'period');
  if (pf) {
    issue.values[pf.name] = issue.workItems.length === 0 ? null : issue.workItems.reduce((n, w) => n + w.minutes, 0);
  }
}

export function addWorkItem(state, issue, { minutes, text = null, date, author, creator, type = null, created }) {
  const now = created ?? state.now();
  const w = {
    id: state.nextId('workItem'),
    date: date ?? Math.floor(state.now() / DAY_MS) * DAY_MS,
    minutes,
    text,
    type,
    author,
    creator: creator ?? author,
    created: now,
    updated: now,
  };
  issue.workItems.push(w);
  syncSpentTime(state, issue);
  state.recordActivity(issue, creator ?? author, {
    timestamp: now,
    category: 'WorkItemCategory',
    $type: 'WorkItemActivityItem',
    field: { $type: 'PredefinedFilterField', name: 'work' },
    added: () => [workItemView(state, issue, w)],
    removed: [],
  });
  state.touch(issue, creator ?? author);
  return w;
}

function decodeDuration(duration) {
  if (duration === null || typeof duration !== 'object') {
    throw badRequest('Work item duration is required');
  }
  if (Number.isInteger(duration.minutes)) {
    return duration.minutes;
  }
  const minutes = typeof duration.presentation === 'string' ? parsePeriod(duration.presentation) : null;
  if (minutes === null) {
    throw badRequest(`Invalid work item duration: ${JSON.stringify(duration)}`);
  }
  return minutes;
}

function decodeType(state, type) {
  if (type === undefined || type === null) {
    return null;
  }
  const found = state.workItemTypes.find((t) => t.id === type.id || t.name === type.name);
  if (!found) {
    throw badRequest(`Unknown work item type ${JSON.stringify(type.name ?? type.id)}`);
  }
  return found;
}

function decodeAuthor(state, author) {
  if (author === undefined || author === null) {
    return null;
  }
  const user = (author.id && state.users.find((u) => u.id === author.id)) || state.userByLogin(author.login);
  if (!user) {
    throw badRequest(`Unknown user ${JSON.stringify(author.login ?? author.id)}`);
  }
  return user.login;
}

export function register(router) {
  router.add('GET', '/api/issues/:issue/timeTracking', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    return {
      $type: 'IssueTimeTracker',
      id: issue.id,
      enabled: true,
      workItems: () => issue.workItems.map((w) => workItemView(ctx.state, issue, w)),
    };
  });

  router.add('GET', '/api/issues/:issue/timeTracking/workItems', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    return ctx.page(issue.workItems.map((w) => workItemView(ctx.state, issue, w)));
  });

  router.add('POST', '/api/issues/:issue/timeTracking/workItems', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const body = ctx.json();
    const minutes = decodeDuration(body.duration);
    if (body.date !== undefined && !Number.isInteger(body.date)) {
      throw badRequest('Work item date must be a timestamp');
    }
    if (body.text !== undefined && body.text !== null && typeof body.text !== 'string') {
      throw badRequest('text must be a string');
    }
    const w = addWorkItem(ctx.state, issue, {
      minutes,
      text: body.text ?? null,
      date: body.date,
      type: decodeType(ctx.state, body.type),
      author: decodeAuthor(ctx.state, body.author) ?? ctx.user.login,
      creator: ctx.user.login,
    });
    return workItemView(ctx.state, issue, w);
  });

  const itemOf = (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const w = issue.workItems.find((x) => x.id === ctx.params.item);
    if (!w) {
      throw notFound(ctx.params.item);
    }
    return [issue, w];
  };

  router.add('GET', '/api/issues/:issue/timeTracking/workItems/:item', (ctx) => {
    const [issue, w] = itemOf(ctx);
    return workItemView(ctx.state, issue, w);
  });

  router.add('POST', '/api/issues/:issue/timeTracking/workItems/:item', (ctx) => {
    const [issue, w] = itemOf(ctx);
    const body = ctx.json();
    if (body.duration !== undefined) {
      w.minutes = decodeDuration(body.duration);
    }
    if (body.date !== undefined) {
      if (!Number.isInteger(body.date)) {
        throw badRequest('Work item date must be a timestamp');
      }
      w.date = body.date;
    }
    if (body.text !== undefined) {
      w.text = body.text;
    }
    if (body.type !== undefined) {
      w.type = decodeType(ctx.state, body.type);
    }
    w.updated = ctx.state.now();
    syncSpentTime(ctx.state, issue);
    ctx.state.touch(issue, ctx.user.login);
    return workItemView(ctx.state, issue, w);
  });

  router.add('DELETE', '/api/issues/:issue/timeTracking/workItems/:item', (ctx) => {
    const [issue, w] = itemOf(ctx);
    issue.workItems.splice(issue.workItems.indexOf(w), 1);
    syncSpentTime(ctx.state, issue);
    ctx.state.recordActivity(issue, ctx.user.login, {
      category: 'WorkItemCategory',
      $type: 'WorkItemActivityItem',
      field: { $type: 'PredefinedFilterField', name: 'work' },
      added: [],
      removed: [workItemView(ctx.state, issue, w)],
    });
    ctx.state.touch(issue, ctx.user.login);
  });
}
