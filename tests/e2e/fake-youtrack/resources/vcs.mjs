// VCS integration: the servers under /api/admin/vcsServers and each project's change processors under
// /api/admin/projects/{id}/plugins/vcsIntegrationSettings/processors (also visible through the project's
// `plugins(vcsIntegrationSettings(processors(...)))`).
import { badRequest, notFound } from '../lib/router.mjs';
import { projectView } from './projects.mjs';

// Which server kind each processor kind works with.
export const PROCESSOR_SERVER_TYPES = {
  GiteaChangesProcessor: 'GiteaServer',
  GitHubChangesProcessor: 'GitHubServer',
  GitLabChangesProcessor: 'GitLabServer',
  BitBucketChangesProcessor: 'BitBucketServer',
  GogsChangesProcessor: 'GogsServer',
};

export function serverView(server) {
  return { $type: server.$type, id: server.id, url: server.url };
}

export function processorView(state, p) {
  const project = state.projectByKey(p.projectId);
  return {
    $type: p.$type,
    id: p.id,
    enabled: p.enabled,
    path: p.path,
    branchSpecification: p.branchSpecification,
    committers: null,
    server: () => serverView(state.vcsServers.find((s) => s.id === p.serverId)),
    project: () => projectView(state, project),
  };
}

export function pluginsView(state, project) {
  return {
    $type: 'ProjectPlugins',
    id: `${project.id}-plugins`,
    vcsIntegrationSettings: {
      $type: 'VcsIntegrationSettings',
      id: `${project.id}-vcs`,
      processors: () => state.processors.filter((p) => p.projectId === project.id).map((p) => processorView(state, p)),
    },
  };
}

// Checks a processor body and returns the server it names (creation) or null (update without server).
function checkProcessorBody(state, body, creating) {
  if (creating && body.$type === undefined) {
    throw badRequest('Missing $type of the VCS changes processor');
  }
  if (body.$type !== undefined && !PROCESSOR_SERVER_TYPES[body.$type]) {
    throw badRequest(`Unknown VCS changes processor type: ${body.$type}`);
  }
  if (creating && !body.server) {
    throw badRequest('VCS server is required');
  }
  let server = null;
  if (body.server) {
    server = state.vcsServers.find((s) => s.id === body.server.id) ?? null;
    if (!server) {
      throw notFound(body.server.id);
    }
  }
  if (creating && (typeof body.path !== 'string' || body.path.trim() === '')) {
    throw badRequest('Repository path is required');
  }
  for (const key of ['path', 'branchSpecification']) {
    if (body[key] !== undefined && typeof body[key] !== 'string') {
      throw badRequest(`${key} must be a string`);
    }
  }
  if (body.enabled !== undefined && typeof body.enabled !== 'boolean') {
    throw badRequest('enabled must be a boolean');
  }
  return server;
}

export function register(router) {
  router.add('GET', '/api/admin/vcsServers', (ctx) => ctx.page(ctx.state.vcsServers.map(serverView)));

  router.add('GET', '/api/admin/vcsServers/:server', (ctx) => {
    const server = ctx.state.vcsServers.find((s) => s.id === ctx.params.server);
    if (!server) {
      throw notFound(ctx.params.server);
    }
    return serverView(server);
  });

  const base = '/api/admin/projects/:project/plugins/vcsIntegrationSettings/processors';

  const processorOf = (ctx) => {
    const project = ctx.state.projectOrThrow(ctx.params.project);
    const p = ctx.state.processors.find((x) => x.id === ctx.params.processor && x.projectId === project.id);
    if (!p) {
      throw notFound(ctx.params.processor);
    }
    return p;
  };

  router.add('GET', base, (ctx) => {
    const project = ctx.state.projectOrThrow(ctx.params.project);
    return ctx.page(pluginsView(ctx.state, project).vcsIntegrationSettings.processors());
  });

  router.add('POST', base, (ctx) => {
    const project = ctx.state.projectOrThrow(ctx.params.project);
    const body = ctx.json();
    const server = checkProcessorBody(ctx.state, body, true);
    if (PROCESSOR_SERVER_TYPES[body.$type] !== server.$type) {
      throw badRequest(`${body.$type} cannot be used with a server of type ${server.$type}`);
    }
    const p = {
      id: ctx.state.nextId('processor'),
      $type: body.$type,
      projectId: project.id,
      serverId: server.id,
      path: body.path,
      branchSpecification: body.branchSpecification ?? null,
      enabled: body.enabled ?? true,
    };
    ctx.state.processors.push(p);
    return processorView(ctx.state, p);
  });

  router.add('GET', `${base}/:processor`, (ctx) => processorView(ctx.state, processorOf(ctx)));

  router.add('POST', `${base}/:processor`, (ctx) => {
    const p = processorOf(ctx);
    const body = ctx.json();
    const server = checkProcessorBody(ctx.state, body, false);
    if (body.$type !== undefined && body.$type !== p.$type) {
      throw badRequest(`The type of a VCS changes processor cannot be changed (${p.$type})`);
    }
    if (server) {
      p.serverId = server.id;
    }
    for (const key of ['path', 'branchSpecification', 'enabled']) {
      if (body[key] !== undefined) {
        p[key] = body[key];
      }
    }
    return processorView(ctx.state, p);
  });

  router.add('DELETE', `${base}/:processor`, (ctx) => {
    const p = processorOf(ctx);
    ctx.state.processors.splice(ctx.state.processors.indexOf(p), 1);
  });
}
