// A stateful fake of YouTrack's REST API for end-to-end tests (see README.md).
//
//   import { startFakeYouTrack } from './fake-youtrack/index.mjs';
//   const yt = await startFakeYouTrack({ tokens: ['perm:fake-token'] });
//   ... run jx against yt.url ...
//   await yt.close();
import { readFileSync } from 'node:fs';
import { Router } from './lib/router.mjs';
import { State } from './lib/state.mjs';
import { Faults, RequestLog, applyFault } from './lib/faults.mjs';
import { seedState } from './lib/fixtures.mjs';
import { generateFixture } from './lib/generate.mjs';
import { handleControl } from './lib/control.mjs';
import { readBody, serveFake } from '../lib/fake_server.mjs';
import { parseDate } from './resources/customFields.mjs';
import * as issues from './resources/issues.mjs';
import * as customFields from './resources/customFields.mjs';
import * as comments from './resources/comments.mjs';
import * as workItems from './resources/workItems.mjs';
import * as attachments from './resources/attachments.mjs';
import * as links from './resources/links.mjs';
import * as activities from './resources/activities.mjs';
import * as agiles from './resources/agiles.mjs';
import * as commands from './resources/commands.mjs';
import * as projects from './resources/projects.mjs';
import * as vcs from './resources/vcs.mjs';
import * as users from './resources/users.mjs';
import * as articles from './resources/articles.mjs';

export const DEFAULT_TOKEN = 'perm:fake-token';

const DEFAULT_FIXTURE_URL = new URL('./fixtures/default.json', import.meta.url);

// fixture: an object, "default" (fixtures/default.json) or "empty"; generate: N issues instead.
export function resolveFixture(fixture, generate) {
  if (generate !== undefined && generate !== null) {
    return generateFixture(Number(generate));
  }
  if (fixture === undefined || fixture === 'default') {
    return JSON.parse(readFileSync(DEFAULT_FIXTURE_URL, 'utf8'));
  }
  if (fixture === 'empty') {
    return {};
  }
  return fixture;
}

function buildRouter() {
  const router = new Router();
  const modules = [users, projects, vcs, customFields, comments, workItems, attachments, links, activities, agiles, commands, articles, issues];
  for (const module of modules) {
    module.register(router);
  }
  return router;
}

function describeStep(step) {
  const parts = Object.entries(step).map(([k, v]) => (v === true ? k : `${k}=${typeof v === 'object' ? JSON.stringify(v) : v}`));
  return parts.join(',');
}

/**
 * Starts the fake on `host:port` (port 0 picks a free one).
 * Options: tokens (list of tokens for the fixture's "me" user, or {token: login}; default [DEFAULT_TOKEN]),
 * fixture ("default" | "empty" | object), generate (N issues), basePath (e.g. "/youtrack"),
 * defaultTop (page size without $top, 42), activitiesWithoutCategories ("empty" | "all").
 * Returns { url, port, state, log, faults, reset(), seed(), setClock(), close() }.
 */
export async function startFakeYouTrack(options = {}) {
  const { port = 0, host = '127.0.0.1', basePath = '', defaultTop = 42, activitiesWithoutCategories = 'empty' } = options;
  const tokens = options.tokens ?? [DEFAULT_TOKEN];
  const state = new State({ defaultTop, basePath, activitiesWithoutCategories });
  const log = new RequestLog();
  const faults = new Faults();
  const router = buildRouter();
  let startFixture = resolveFixture(options.fixture, options.generate);

  const addTokens = () => {
    if (Array.isArray(tokens)) {
      for (const t of tokens) {
        state.tokens.set(t, state.me);
      }
    } else {
      for (const [t, login] of Object.entries(tokens)) {
        state.tokens.set(t, login);
      }
    }
  };

  const fake = {
    state,
    log,
    faults,
    // Back to the start fixture, or to a new one ({fixture, generate}); clears the log and the faults.
    reset({ fixture, generate } = {}) {
      if (fixture !== undefined || generate !== undefined) {
        startFixture = resolveFixture(fixture, generate);
      }
      state.clear();
      seedState(state, startFixture);
      addTokens();
      log.clear();
      faults.clear();
    },
    seed(fixture) {
      seedState(state, fixture);
    },
    setClock(now) {
      state.fixedNow = now === null ? null : typeof now === 'number' ? now : parseDate(now);
    },
  };
  fake.reset();

  const served = await serveFake('fake-youtrack', { host, port }, async (req, res) => {
    const body = await readBody(req);
    const url = req.url;
    const method = req.method.toUpperCase();
    if (url.startsWith(`${basePath}/__fake`)) {
      await handleControl(fake, method, url.slice(basePath.length), body, res);
      return;
    }
    const entry = log.add({ method, url, headers: req.headers, body });
    const step = faults.take(method, url);
    if (step) {
      entry.fault = describeStep(step);
      if (await applyFault(step, req, res)) {
        entry.status = step.drop ? null : res.statusCode;
        return;
      }
    }
    if (!url.startsWith(`${basePath}/`)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not under the base path\n');
      entry.status = 404;
      return;
    }
    entry.status = await router.handle({ state, url: url.slice(basePath.length), body }, req, res);
  });

  return Object.assign(fake, {
    url: `${served.origin}${basePath}`,
    port: served.port,
    close: served.close,
  });
}
