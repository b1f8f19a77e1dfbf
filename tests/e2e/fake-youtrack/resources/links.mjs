// Issue links. YouTrack shows an issue's links as slots, one per link type and direction: a directed type
// gives an OUTWARD slot ("<type id>s", the issue is the source) and an INWARD slot ("<type id>t"), an
// undirected type one BOTH slot ("<type id>"). Links are added to and removed from a slot's issues.
import { badRequest, notFound } from '../lib/router.mjs';
import { issueView } from './issues.mjs';

export const DEFAULT_LINK_TYPES = [
  { name: 'Relates', sourceToTarget: 'relates to', targetToSource: '', directed: false, aggregation: false },
  { name: 'Depend', sourceToTarget: 'depends on', targetToSource: 'is required for', directed: true, aggregation: false },
  { name: 'Duplicate', sourceToTarget: 'duplicates', targetToSource: 'is duplicated by', directed: true, aggregation: true },
  { name: 'Subtask', sourceToTarget: 'parent for', targetToSource: 'subtask of', directed: true, aggregation: true },
];

export function linkTypeView(t) {
  return {
    $type: 'IssueLinkType',
    id: t.id,
    name: t.name,
    localizedName: null,
    sourceToTarget: t.sourceToTarget,
    localizedSourceToTarget: null,
    targetToSource: t.targetToSource,
    localizedTargetToSource: null,
    directed: t.directed,
    aggregation: t.aggregation,
    readOnly: false,
  };
}

function slotsOfType(t) {
  return t.directed
    ? [
        { id: `${t.id}s`, type: t, direction: 'OUTWARD' },
        { id: `${t.id}t`, type: t, direction: 'INWARD' },
      ]
    : [{ id: t.id, type: t, direction: 'BOTH' }];
}

// The issues linked to `issue` through one slot.
export function slotIssues(state, issue, slot) {
  const ids = [];
  for (const l of state.links) {
    if (l.typeId !== slot.type.id) {
      continue;
    }
    if ((slot.direction !== 'INWARD' && l.source === issue.id) || (slot.direction === 'BOTH' && l.target === issue.id)) {
      ids.push(l.source === issue.id ? l.target : l.source);
    } else if (slot.direction === 'INWARD' && l.target === issue.id) {
      ids.push(l.source);
    }
  }
  return ids.map((id) => state.findIssue(id)).filter(Boolean);
}

function slotView(state, issue, slot) {
  const issues = () => slotIssues(state, issue, slot).map((i) => issueView(state, i));
  return { $type: 'IssueLink', id: slot.id, direction: slot.direction, linkType: linkTypeView(slot.type), issues, trimmedIssues: issues };
}

export function linkSlots(state, issue) {
  return state.linkTypes.flatMap(slotsOfType).map((slot) => slotView(state, issue, slot));
}

export function slotById(state, id) {
  return state.linkTypes.flatMap(slotsOfType).find((s) => s.id === id) ?? null;
}

// Finds the slot a command verb or link-type name stands for (case-insensitive).
export function slotByVerb(state, verb) {
  const v = verb.toLowerCase();
  for (const t of state.linkTypes) {
    const [first, second] = slotsOfType(t);
    if (t.sourceToTarget.toLowerCase() === v) {
      return first;
    }
    if (t.targetToSource !== '' && t.targetToSource.toLowerCase() === v) {
      return second ?? first;
    }
  }
  return null;
}

function endpoints(slot, issue, other) {
  return slot.direction === 'INWARD' ? { source: other.id, target: issue.id } : { source: issue.id, target: other.id };
}

function findLink(state, slot, issue, other) {
  const { source, target } = endpoints(slot, issue, other);
  return state.links.find(
    (l) =>
      l.typeId === slot.type.id &&
      ((l.source === source && l.target === target) || (!slot.type.directed && l.source === target && l.target === source)),
  );
}

function recordLinkActivity(state, issue, other, slot, login, added) {
  const list = [issueView(state, other)];
  state.recordActivity(issue, login, {
    category: 'LinksCategory',
    $type: 'IssueLinkActivityItem',
    field: { $type: 'PredefinedFilterField', name: 'links' },
    added: added ? list : [],
    removed: added ? [] : list,
    targetMember: slot.direction === 'INWARD' ? slot.type.targetToSource : slot.type.sourceToTarget,
  });
  state.touch(issue, login);
}

export function addLink(state, slot, issue, other, login) {
  if (issue.id === other.id) {
    throw badRequest('An issue cannot be linked to itself');
  }
  if (findLink(state, slot, issue, other)) {
    return;
  }
  state.links.push({ id: state.nextId('link'), typeId: slot.type.id, ...endpoints(slot, issue, other) });
  recordLinkActivity(state, issue, other, slot, login, true);
  const back = slot.direction === 'BOTH' ? slot : slotsOfType(slot.type).find((s) => s.direction !== slot.direction);
  recordLinkActivity(state, other, issue, back, login, true);
}

export function removeLink(state, slot, issue, other, login) {
  const link = findLink(state, slot, issue, other);
  if (!link) {
    return false;
  }
  state.links.splice(state.links.indexOf(link), 1);
  recordLinkActivity(state, issue, other, slot, login, false);
  const back = slot.direction === 'BOTH' ? slot : slotsOfType(slot.type).find((s) => s.direction !== slot.direction);
  recordLinkActivity(state, other, issue, back, login, false);
  return true;
}

export function register(router) {
  router.add('GET', '/api/issueLinkTypes', (ctx) => ctx.page(ctx.state.linkTypes.map(linkTypeView)));

  router.add('GET', '/api/issueLinkTypes/:type', (ctx) => {
    const t = ctx.state.linkTypes.find((x) => x.id === ctx.params.type);
    if (!t) {
      throw notFound(ctx.params.type);
    }
    return linkTypeView(t);
  });

  const slotOf = (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const slot = slotById(ctx.state, ctx.params.slot);
    if (!slot) {
      throw notFound(ctx.params.slot);
    }
    return [issue, slot];
  };

  router.add('GET', '/api/issues/:issue/links', (ctx) => ctx.page(linkSlots(ctx.state, ctx.state.issueOrThrow(ctx.params.issue))));

  router.add('GET', '/api/issues/:issue/links/:slot', (ctx) => {
    const [issue, slot] = slotOf(ctx);
    return slotView(ctx.state, issue, slot);
  });

  router.add('GET', '/api/issues/:issue/links/:slot/issues', (ctx) => {
    const [issue, slot] = slotOf(ctx);
    return ctx.page(slotIssues(ctx.state, issue, slot).map((i) => issueView(ctx.state, i)));
  });

  router.add('POST', '/api/issues/:issue/links/:slot/issues', (ctx) => {
    const [issue, slot] = slotOf(ctx);
    const body = ctx.json();
    const key = body.idReadable ?? body.id;
    if (key === undefined) {
      throw badRequest('The issue to link is required (id or idReadable)');
    }
    const other = ctx.state.issueOrThrow(key);
    addLink(ctx.state, slot, issue, other, ctx.user.login);
    return issueView(ctx.state, other);
  });

  router.add('DELETE', '/api/issues/:issue/links/:slot/issues/:target', (ctx) => {
    const [issue, slot] = slotOf(ctx);
    const other = ctx.state.issueOrThrow(ctx.params.target);
    if (!removeLink(ctx.state, slot, issue, other, ctx.user.login)) {
      throw notFound(ctx.params.target);
    }
  });
}
