// Agile boards and sprints: /api/agiles, /api/agiles/{id}/sprints[/{sprintId}], and the sprints of one
// issue (/api/issues/{id}/sprints). Issues enter and leave sprints through the "Board" command.
import { badRequest, notFound } from '../lib/router.mjs';
import { issueView } from './issues.mjs';
import { projectView } from './projects.mjs';
import { userRef } from './users.mjs';

export function sprintView(state, agile, s) {
  return {
    $type: 'Sprint',
    id: s.id,
    name: s.name,
    goal: s.goal,
    start: s.start,
    finish: s.finish,
    archived: s.archived,
    isDefault: s.isDefault,
    unresolvedIssuesCount: () => s.issueIds.filter((id) => state.findIssue(id)?.resolved === null).length,
    issues: () => s.issueIds.map((id) => state.findIssue(id)).filter(Boolean).map((i) => issueView(state, i)),
    agile: () => agileView(state, agile),
  };
}

export function agileView(state, agile) {
  return {
    $type: 'Agile',
    id: agile.id,
    name: agile.name,
    owner: () => userRef(state, agile.owner),
    projects: () => agile.projectIds.map((id) => projectView(state, state.projectByKey(id))),
    sprints: () => agile.sprints.map((s) => sprintView(state, agile, s)),
    currentSprint: () => {
      const s = state.currentSprint(agile);
      return s ? sprintView(state, agile, s) : null;
    },
    sprintsSettings: { $type: 'SprintsSettings', disableSprints: false, isExplicit: true },
  };
}

export function addToSprint(state, agile, sprint, issue, login) {
  if (!agile.projectIds.includes(issue.projectId)) {
    throw badRequest(`Issue ${state.readableId(issue)} cannot be added to the board ${agile.name}: its project is not on the board`);
  }
  if (sprint.issueIds.includes(issue.id)) {
    return;
  }
  sprint.issueIds.push(issue.id);
  state.recordActivity(issue, login, {
    category: 'SprintCategory',
    $type: 'SprintActivityItem',
    field: { $type: 'PredefinedFilterField', name: 'sprint' },
    added: [sprintView(state, agile, sprint)],
    removed: [],
  });
  state.touch(issue, login);
}

// Removes the issue from one sprint, or from every sprint of the board when `sprint` is null.
export function removeFromBoard(state, agile, sprint, issue, login) {
  for (const s of sprint ? [sprint] : agile.sprints) {
    if (s.issueIds.includes(issue.id)) {
      s.issueIds = s.issueIds.filter((id) => id !== issue.id);
      state.recordActivity(issue, login, {
        category: 'SprintCategory',
        $type: 'SprintActivityItem',
        field: { $type: 'PredefinedFilterField', name: 'sprint' },
        added: [],
        removed: [sprintView(state, agile, s)],
      });
      state.touch(issue, login);
    }
  }
}

// Checks and applies a sprint body (create or update).
function applySprintBody(agile, sprint, body, creating) {
  if (creating || body.name !== undefined) {
    if (typeof body.name !== 'string' || body.name.trim() === '') {
      throw badRequest('Sprint name is required');
    }
    if (agile.sprints.some((s) => s !== sprint && s.name === body.name)) {
      throw badRequest(`Sprint with name ${body.name} already exists on the board ${agile.name}`);
    }
  }
  for (const key of ['start', 'finish']) {
    if (body[key] !== undefined && body[key] !== null && !Number.isInteger(body[key])) {
      throw badRequest(`Sprint ${key} must be a timestamp`);
    }
  }
  const start = body.start !== undefined ? body.start : sprint.start;
  const finish = body.finish !== undefined ? body.finish : sprint.finish;
  if (start !== null && finish !== null && finish < start) {
    throw badRequest('Sprint finish date must be after its start date');
  }
  for (const key of ['name', 'goal', 'start', 'finish', 'archived', 'isDefault']) {
    if (body[key] !== undefined) {
      sprint[key] = body[key];
    }
  }
}

export function newSprint(state) {
  return { id: state.nextId('sprint'), name: '', goal: null, start: null, finish: null, archived: false, isDefault: false, issueIds: [] };
}

export function register(router) {
  const agileOf = (ctx) => {
    const agile = ctx.state.agileByKey(ctx.params.agile);
    if (!agile) {
      throw notFound(ctx.params.agile);
    }
    return agile;
  };
  const sprintOf = (ctx) => {
    const agile = agileOf(ctx);
    const sprint = agile.sprints.find((s) => s.id === ctx.params.sprint);
    if (!sprint) {
      throw notFound(ctx.params.sprint);
    }
    return [agile, sprint];
  };

  router.add('GET', '/api/agiles', (ctx) => ctx.page(ctx.state.agiles.map((a) => agileView(ctx.state, a))));
  router.add('GET', '/api/agiles/:agile', (ctx) => agileView(ctx.state, agileOf(ctx)));

  router.add('GET', '/api/agiles/:agile/sprints', (ctx) => {
    const agile = agileOf(ctx);
    return ctx.page(agile.sprints.map((s) => sprintView(ctx.state, agile, s)));
  });

  router.add('POST', '/api/agiles/:agile/sprints', (ctx) => {
    const agile = agileOf(ctx);
    const sprint = newSprint(ctx.state);
    applySprintBody(agile, sprint, ctx.json(), true);
    agile.sprints.push(sprint);
    return sprintView(ctx.state, agile, sprint);
  });

  router.add('GET', '/api/agiles/:agile/sprints/:sprint', (ctx) => {
    const [agile, sprint] = sprintOf(ctx);
    return sprintView(ctx.state, agile, sprint);
  });

  router.add('POST', '/api/agiles/:agile/sprints/:sprint', (ctx) => {
    const [agile, sprint] = sprintOf(ctx);
    applySprintBody(agile, sprint, ctx.json(), false);
    return sprintView(ctx.state, agile, sprint);
  });

  router.add('DELETE', '/api/agiles/:agile/sprints/:sprint', (ctx) => {
    const [agile, sprint] = sprintOf(ctx);
    agile.sprints.splice(agile.sprints.indexOf(sprint), 1);
    if (agile.currentSprintId === sprint.id) {
      agile.currentSprintId = null;
    }
  });

  router.add('GET', '/api/issues/:issue/sprints', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    return ctx.page(ctx.state.sprintsOfIssue(issue).map(({ agile, sprint }) => sprintView(ctx.state, agile, sprint)));
  });
}
