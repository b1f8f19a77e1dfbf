// Starting the multi-user HTTP service (`jx mcp serve`) on 127.0.0.1 and talking to it raw.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { JX, cleanEnv } from '../lib/jx.mjs';
import { startFakeHub, DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET, YOUTRACK_SERVICE_ID } from '../fake-hub/index.mjs';

// Beside the jx binary's build tree: <build>/jx-cli/jx -> <build>/tests/state-db/jx_test_db.
export const STATE_DB = process.env.JX_TEST_DB_BIN ?? path.resolve(path.dirname(JX), '../tests/state-db/jx_test_db');

export const TOKEN = 'test-access-token-1';
export const OTHER_TOKEN = 'test-access-token-2';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The environment of a service with fresh keys, a state database in `dir`, its own origin as
// public base URL and `hub` as its Hub.
export function serviceEnv({ youtrackUrl, hub, port, dir, extra = {} }) {
  return cleanEnv({
    YOUTRACK_BASE_URL: youtrackUrl,
    VEXIL_MCP_DATABASE_URL: `sqlite://${path.join(dir, 'state.db')}`,
    VEXIL_MCP_BIND_ADDR: `127.0.0.1:${port}`,
    VEXIL_MCP_PUBLIC_BASE_URL: `http://127.0.0.1:${port}`,
    VEXIL_MCP_MASTER_KEY: crypto.randomBytes(32).toString('base64'),
    VEXIL_MCP_SESSION_KEY: crypto.randomBytes(32).toString('base64'),
    VEXIL_MCP_HUB_ISSUER: hub.url,
    VEXIL_MCP_HUB_CLIENT_ID: DEFAULT_CLIENT_ID,
    VEXIL_MCP_HUB_CLIENT_SECRET: DEFAULT_CLIENT_SECRET,
    VEXIL_MCP_HUB_SCOPE: `0-0-0-0-0 ${YOUTRACK_SERVICE_ID} offline_access`,
    VEXIL_LOG: 'debug',
    ...extra,
  });
}

const SERVING_TIMEOUT_MS = 30_000;

// Runs `jx mcp serve ARGS` with `env` until it logs that it serves (resolves with the child and
// a reader of its standard error) or exits (rejects with its status and standard error). With
// `logFile` the standard error goes to that file rather than through a pipe to this process, so a
// benchmark's clients do not take turns with reading the log.
export async function spawnServe(env, args = [], logFile = undefined) {
  const fd = logFile === undefined ? undefined : fs.openSync(logFile, 'w');
  let child;
  try {
    child = spawn(JX, ['mcp', 'serve', ...args], { env, stdio: fd === undefined ? ['ignore', 'ignore', 'pipe'] : ['ignore', 'ignore', fd] });
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  let stderr = '';
  const logs = fd === undefined ? () => stderr : () => fs.readFileSync(logFile, 'utf8');
  await new Promise((resolve, reject) => {
    let poll;
    // A service that serves but does not say so (a VEXIL_LOG that hides info lines) would
    // otherwise be waited for forever.
    const silent = setTimeout(() => {
      child.removeListener('exit', exited);
      clearInterval(poll);
      child.kill('SIGTERM');
      reject(new Error(`the service did not log "serving vexil-mcp over HTTP" within ${SERVING_TIMEOUT_MS / 1000} s ` +
        `(VEXIL_LOG=${env.VEXIL_LOG} must let the info lines of vexil_mcp::web through): ${logs()}`));
    }, SERVING_TIMEOUT_MS);
    // Searched only until found: a search flattens the whole log gathered so far, which under load
    // cost the test process more than the service.
    const serving = () => {
      if (logs().includes('serving vexil-mcp over HTTP')) {
        clearInterval(poll);
        clearTimeout(silent);
        child.stderr?.removeListener('data', serving);
        child.removeListener('exit', exited);
        resolve();
      }
    };
    const exited = (code) => {
      clearInterval(poll);
      clearTimeout(silent);
      const error = new Error(`service exited with ${code}: ${logs()}`);
      error.code = code;
      error.stderr = logs();
      reject(error);
    };
    child.once('exit', exited);
    if (child.stderr) {
      child.stderr.on('data', (d) => (stderr += d.toString('utf8')));
      child.stderr.on('data', serving);
    } else {
      poll = setInterval(serving, 5);
    }
  });
  return { child, logs };
}

export async function stopChild(child) {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
  return child.exitCode;
}

// `jx mcp serve` for `youtrackUrl` with a fresh state database. Unless `options.hub` is given, a
// fake Hub of its own is started (and closed with the service). Before start the database holds
// two active users (ids 1 and 2) with the access tokens TOKEN and OTHER_TOKEN and a Hub grant of
// `youtrackToken` each, so tool calls reach YouTrack as these users without a browser sign-in.
// `options.logToFile` sends the service's log to a file in its directory (see spawnServe).
export async function startService(youtrackUrl, youtrackToken, extraEnv = {}, options = {}) {
  const ownHub = options.hub === undefined;
  const hub = options.hub ?? (await startFakeHub({ youtrackUrl }));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'jx-service-'));
  const env = serviceEnv({ youtrackUrl, hub, port, dir, extra: extraEnv });
  const databaseUrl = env.VEXIL_MCP_DATABASE_URL;
  const db = (...args) =>
    execFileSync(STATE_DB, [databaseUrl, ...args.map(String)], { env, encoding: 'utf8' }).trim();
  if (youtrackToken !== undefined) {
    const first = db('user', 'hub-user-1');
    const second = db('user', 'hub-user-2');
    db('client', 'test-client');
    db('access', TOKEN, 'test-client', first, 86_400);
    db('access', OTHER_TOKEN, 'test-client', second, 86_400);
    db('grant', first, youtrackToken, 86_400);
    db('grant', second, youtrackToken, 86_400);
  }
  for (const args of options.seed ?? []) {
    db(...args);
  }
  let started;
  try {
    started = await spawnServe(env, options.args ?? [], options.logToFile ? path.join(dir, 'service.log') : undefined);
  } catch (e) {
    fs.rmSync(dir, { recursive: true, force: true });
    if (ownHub) await hub.close();
    throw e;
  }
  const { child, logs } = started;
  return {
    base,
    port,
    pid: child.pid,
    url: `${base}/mcp`,
    logs,
    env,
    databaseUrl,
    databaseFile: path.join(dir, 'state.db'),
    hub,
    // Changes rows of the service's database (see jx_test_db's operations); returns what the
    // operation printed, trimmed.
    db,
    async close() {
      const code = await stopChild(child);
      fs.rmSync(dir, { recursive: true, force: true });
      if (ownHub) await hub.close();
      return code;
    },
  };
}

// One raw request (node:http lets the test set Host freely). Resolves with status, headers, body.
export function request(base, { method = 'GET', path: target = '/', headers = {}, body } = {}) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: url.hostname, port: url.port, method, path: target, headers, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (body !== undefined) {
      req.write(body);
    }
    req.end();
  });
}

export const INITIALIZE = JSON.stringify({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw-test', version: '1.0.0' } },
});

export function mcpHeaders(token, extra = {}) {
  return {
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    ...(token ? { authorization: `Bearer ${token}` } : {}),
    ...extra,
  };
}
