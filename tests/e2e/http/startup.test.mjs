// `jx mcp serve` from start to stop: the refusals of a start that cannot work (keys, Hub settings,
// the Hub scope, the database), the warnings of a Hub that cannot be asked, which public base URL
// wins, and a stop by SIGTERM.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { startFakeHub, DEFAULT_CLIENT_ID, YOUTRACK_SERVICE_ID } from '../fake-hub/index.mjs';
import { run } from '../lib/jx.mjs';
import { TOKEN, freePort, request, serviceEnv, spawnServe, startService, stopChild } from './harness.mjs';

let yt;
let hub;
const dirs = [];

before(async () => {
  yt = await startFakeYouTrack();
  hub = await startFakeHub({ youtrackUrl: yt.url });
});

after(async () => {
  await hub.close();
  await yt.close();
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
});

async function freshEnv(extra = {}, hubAt = hub) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'jx-serve-'));
  dirs.push(dir);
  const port = await freePort();
  return { env: serviceEnv({ youtrackUrl: yt.url, hub: hubAt, port, dir, extra }), dir, port };
}

const UNSET = undefined;
const OWN = `0-0-0-0-0 ${DEFAULT_CLIENT_ID} offline_access`;
const MISSING = "the Hub scope does not grant YouTrack's service id, so Hub login will succeed and every YouTrack tool call will fail with 401: ";
const OWN_ID = `the Hub scope names this server's own OAuth client id ("${DEFAULT_CLIENT_ID}") where YouTrack's service id belongs, so Hub login will succeed and every YouTrack tool call will fail with 401: `;

test('a start that cannot work ends with the first failing step\'s error, status 1, and no database', async () => {
  const short = Buffer.alloc(16, 7).toString('base64');
  const cases = [
    ['no master key', { VEXIL_MCP_MASTER_KEY: UNSET }, 'Error: VEXIL_MCP_MASTER_KEY environment variable is required\n'],
    ['master key not Base64', { VEXIL_MCP_MASTER_KEY: '***' }, 'Error: VEXIL_MCP_MASTER_KEY is not valid base64\n'],
    ['master key too short', { VEXIL_MCP_MASTER_KEY: short }, 'Error: master key must decode to 32 bytes, got 16\n'],
    ['no session key', { VEXIL_MCP_SESSION_KEY: UNSET }, 'Error: VEXIL_MCP_SESSION_KEY environment variable is required\n'],
    ['session key too short', { VEXIL_MCP_SESSION_KEY: short }, 'Error: session key must decode to 32 bytes, got 16\n'],
    ['no Hub issuer', { VEXIL_MCP_HUB_ISSUER: UNSET }, 'Error: VEXIL_MCP_HUB_ISSUER environment variable is required\n'],
    ['no YouTrack base URL', { YOUTRACK_BASE_URL: UNSET }, 'Error: YOUTRACK_BASE_URL environment variable is required\n'],
    ['no public base URL', { VEXIL_MCP_PUBLIC_BASE_URL: UNSET },
      'Error: public base URL is required (pass --public-base-url or set VEXIL_MCP_PUBLIC_BASE_URL)\n'],
    ['scope without YouTrack', { VEXIL_MCP_HUB_SCOPE: '0-0-0-0-0 offline_access' },
      `Error: VEXIL_MCP_HUB_SCOPE is "0-0-0-0-0 offline_access", which cannot work: ${MISSING}`],
    ['scope naming the own client id', { VEXIL_MCP_HUB_SCOPE: OWN },
      `Error: VEXIL_MCP_HUB_SCOPE is "${OWN}", which cannot work: ${OWN_ID}`],
  ];
  for (const [name, change, expected] of cases) {
    const { env, dir } = await freshEnv();
    for (const [k, v] of Object.entries(change)) {
      if (v === UNSET) delete env[k];
      else env[k] = v;
    }
    const r = await run(['mcp', 'serve'], { env });
    assert.equal(r.code, 1, `${name}: ${r.stderr}`);
    assert.equal(r.stdout, '', name);
    const report = r.stderr.split('\n').filter((line) => !/^\S+Z\s+(INFO|WARN|DEBUG)/.test(line)).join('\n');
    assert.ok(report.startsWith(expected), `${name}: ${report}`);
    assert.ok(!report.includes(env.VEXIL_MCP_MASTER_KEY ?? '\0'), `${name}: the key is not shown`);
    assert.deepEqual(fs.readdirSync(dir), [], `${name}: nothing written before the failing step`);
  }
  // The scope's refusal tells the operator the id Hub lists for YouTrack.
  const { env } = await freshEnv({ VEXIL_MCP_HUB_SCOPE: OWN });
  const r = await run(['mcp', 'serve'], { env });
  assert.ok(r.stderr.includes(YOUTRACK_SERVICE_ID), r.stderr);
});

test('a state database that cannot be opened ends the start', async () => {
  const { env, dir } = await freshEnv();
  fs.writeFileSync(path.join(dir, 'not-a-dir'), '');
  const r = await run(['mcp', 'serve', '--database-url', `sqlite://${dir}/not-a-dir/state.db`], { env });
  assert.equal(r.code, 1, r.stderr);
  assert.match(r.stderr, /^Error: /m);
});

test('Hub unreachable or without YouTrack only warns when the scope names YouTrack; the default scope is then refused', async () => {
  const down = { url: 'http://127.0.0.1:9/hub' };
  const elsewhere = await startFakeHub({ services: [{ id: '0-0-0-0-0', name: 'Hub', applicationName: 'Hub', homeUrl: 'http://127.0.0.1:1/hub' }] });
  const warnDown = "WARN could not read YouTrack Hub's service list; checking VEXIL_MCP_HUB_SCOPE without it error=";
  const warnNone = `WARN YouTrack Hub lists no YouTrack service for ${yt.url}; checking VEXIL_MCP_HUB_SCOPE without it`;
  try {
    for (const [name, hubAt, warning] of [['unreachable', down, warnDown], ['no YouTrack entry', elsewhere, warnNone]]) {
      const { env } = await freshEnv({ VEXIL_LOG: 'info' }, hubAt);
      const { child, logs } = await spawnServe(env);
      assert.ok(logs().includes(warning), `${name}: ${logs()}`);
      assert.ok(!logs().includes("resolved YouTrack's Hub service id"), name);
      assert.equal(await stopChild(child), 0, name);

      const refused = await freshEnv({ VEXIL_LOG: 'info', VEXIL_MCP_HUB_SCOPE: UNSET }, hubAt);
      delete refused.env.VEXIL_MCP_HUB_SCOPE;
      const r = await run(['mcp', 'serve'], { env: refused.env });
      assert.equal(r.code, 1, name);
      assert.ok(r.stderr.includes(warning), `${name}: ${r.stderr}`);
      assert.ok(r.stderr.includes(`Error: VEXIL_MCP_HUB_SCOPE is "0-0-0-0-0 offline_access", which cannot work: ${MISSING}`), r.stderr);
    }
  } finally {
    await elsewhere.close();
  }
});

test('--public-base-url names the service everywhere, before the environment; the options bind and store', async () => {
  const { env, dir, port } = await freshEnv({ VEXIL_LOG: 'info', VEXIL_MCP_BIND_ADDR: '127.0.0.1:1' });
  const publicUrl = 'https://mcp.example.test';
  const database = path.join(dir, 'options.db');
  const cases = [
    ['option without the variable', UNSET],
    ['option over the variable', 'https://ignored.example.test'],
  ];
  for (const [name, variable] of cases) {
    const runEnv = { ...env };
    if (variable === UNSET) delete runEnv.VEXIL_MCP_PUBLIC_BASE_URL;
    else runEnv.VEXIL_MCP_PUBLIC_BASE_URL = variable;
    const { child, logs } = await spawnServe(runEnv, [
      '--public-base-url', `${publicUrl}/`, '--bind-addr', `127.0.0.1:${port}`, '--database-url', `sqlite://${database}`,
    ]);
    try {
      const base = `http://127.0.0.1:${port}`;
      assert.ok(logs().includes(`public=${publicUrl}`), logs());
      assert.ok(fs.existsSync(database), name);
      const meta = JSON.parse((await request(base, { path: '/.well-known/oauth-protected-resource' })).body);
      assert.equal(meta.resource, publicUrl, name);
      assert.ok(!JSON.stringify(meta).includes('127.0.0.1') && !JSON.stringify(meta).includes('ignored'), name);
      const start = await fetch(`${base}/login/start`, { redirect: 'manual' });
      assert.equal(start.status, 302, name);
      const atHub = new URL(start.headers.get('location'));
      assert.equal(atHub.searchParams.get('redirect_uri'), `${publicUrl}/oauth/hub/callback`, name);
    } finally {
      assert.equal(await stopChild(child), 0, name);
    }
  }
});

test('a started service serves the SDK client and stops on SIGTERM with status 0', async () => {
  const service = await startService(yt.url, DEFAULT_TOKEN, { VEXIL_LOG: 'info' });
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StreamableHTTPClientTransport } = await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
  const client = new Client({ name: 'jx-e2e-start', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(service.url), {
    requestInit: { headers: { Authorization: `Bearer ${TOKEN}` } },
  }));
  const result = await client.callTool({ name: 'get_issue', arguments: { issue_id: 'ABC-1' } });
  assert.notEqual(result.isError, true, JSON.stringify(result));
  assert.ok(service.logs().includes(`resolved YouTrack's Hub service id service_id=${YOUTRACK_SERVICE_ID}`), service.logs());
  await client.close();
  assert.equal(await service.close(), 0);
});
