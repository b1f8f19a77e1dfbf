// `jx mcp service install` and `uninstall` as a systemd user unit, with a systemctl on PATH that
// only records its arguments, in a throw-away home directory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeHub, DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET, YOUTRACK_SERVICE_ID } from '../fake-hub/index.mjs';
import { JX, cleanEnv, run } from '../lib/jx.mjs';

const STUB_BIN = path.join(path.dirname(fileURLToPath(import.meta.url)), 'stub-bin');
const YT = 'http://127.0.0.1:1/youtrack';
const SCOPE = `0-0-0-0-0 ${YOUTRACK_SERVICE_ID} offline_access`;

let hub;
const homes = [];

before(async () => {
  hub = await startFakeHub({ youtrackUrl: YT });
});

after(async () => {
  await hub.close();
  await Promise.all(homes.map((h) => rm(h, { recursive: true, force: true })));
});

async function home() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'jx-service-'));
  homes.push(dir);
  const config = path.join(dir, '.config');
  return {
    dir,
    envFile: path.join(config, 'vexil-cli', 'mcp.env'),
    unit: path.join(config, 'systemd', 'user', 'vexil-mcp.service'),
    log: path.join(dir, 'systemctl.log'),
    env(extra = {}) {
      return cleanEnv({ HOME: dir, XDG_CONFIG_HOME: config, PATH: `${STUB_BIN}:${process.env.PATH}`, SYSTEMCTL_LOG: this.log, ...extra });
    },
    async calls() {
      return existsSync(this.log) ? (await readFile(this.log, 'utf8')).split('\n').filter(Boolean) : [];
    },
  };
}

function installArgs(extra = []) {
  return ['mcp', 'service', 'install', '--public-base-url', 'https://mcp.example', '--youtrack-base-url', YT,
    '--hub-issuer', hub.url, '--hub-client-id', DEFAULT_CLIENT_ID, '--hub-client-secret', DEFAULT_CLIENT_SECRET, ...extra];
}

const value = (text, key) => new RegExp(`^${key}=(.*)$`, 'm').exec(text)?.[1];

test('install writes the unit and a 0600 env file, starts the unit, and keeps the keys on a second run', async () => {
  const h = await home();
  const first = await run(installArgs(['--hub-scope', SCOPE, '--bind-addr', '127.0.0.1:9%1', '--admin-hub-login', 'alice']), { env: h.env() });
  assert.deepEqual([first.code, first.stderr], [0, '']);
  assert.equal(first.stdout,
    `Wrote ${h.envFile} (mode 0600).\nWrote ${h.unit}.\nGenerated a new master key and session key.\nEnabled and started vexil-mcp.service.\n`);
  assert.deepEqual(await h.calls(), ['--user daemon-reload', '--user enable --now vexil-mcp.service']);

  assert.equal((await stat(h.envFile)).mode & 0o777, 0o600);
  const env1 = await readFile(h.envFile, 'utf8');
  const expected = {
    VEXIL_MCP_PUBLIC_BASE_URL: 'https://mcp.example',
    YOUTRACK_BASE_URL: YT,
    VEXIL_MCP_HUB_ISSUER: hub.url,
    VEXIL_MCP_HUB_CLIENT_ID: DEFAULT_CLIENT_ID,
    VEXIL_MCP_HUB_CLIENT_SECRET: DEFAULT_CLIENT_SECRET,
    VEXIL_MCP_HUB_SCOPE: SCOPE,
    VEXIL_MCP_DATABASE_URL: `sqlite://${h.dir}/.local/share/vexil-cli/vexil-mcp.db`,
    VEXIL_MCP_ADMIN_HUB_LOGIN: 'alice',
  };
  for (const [key, v] of Object.entries(expected)) assert.equal(value(env1, key), v, key);
  // The bind address lives in the unit only (an EnvironmentFile would override it).
  assert.equal(value(env1, 'VEXIL_MCP_BIND_ADDR'), undefined);
  for (const key of ['VEXIL_MCP_MASTER_KEY', 'VEXIL_MCP_SESSION_KEY']) {
    assert.equal(Buffer.from(value(env1, key), 'base64').length, 32, key);
  }

  const unit = await readFile(h.unit, 'utf8');
  assert.match(unit, new RegExp(`^ExecStart="${JX.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}" mcp serve$`, 'm'));
  assert.match(unit, new RegExp(`^EnvironmentFile=${h.envFile}$`, 'm'));
  assert.match(unit, /^Environment="VEXIL_MCP_BIND_ADDR=127\.0\.0\.1:9%%1"$/m);
  assert.match(unit, /^WantedBy=default\.target$/m);
  const analyze = spawnSync('systemd-analyze', ['verify', h.unit], { encoding: 'utf8' });
  if (!analyze.error) assert.equal(analyze.status, 0, analyze.stderr);

  // Second run: new settings, the same keys, not started.
  await writeFile(h.log, '');
  const second = await run(installArgs(['--hub-scope', SCOPE, '--no-start']), { env: h.env() });
  assert.equal(second.code, 0, second.stderr);
  assert.equal(second.stdout,
    `Wrote ${h.envFile} (mode 0600).\nWrote ${h.unit}.\nKept the master key and session key of the existing env file.\n` +
    'Not started (--no-start). Start it with: systemctl --user enable --now vexil-mcp.service\n');
  assert.deepEqual(await h.calls(), ['--user daemon-reload']);
  const env2 = await readFile(h.envFile, 'utf8');
  for (const key of ['VEXIL_MCP_MASTER_KEY', 'VEXIL_MCP_SESSION_KEY']) assert.equal(value(env2, key), value(env1, key), key);
  assert.equal(value(env2, 'VEXIL_MCP_ADMIN_HUB_LOGIN'), undefined);
  assert.match(await readFile(h.unit, 'utf8'), /^Environment="VEXIL_MCP_BIND_ADDR=0\.0\.0\.0:8080"$/m);
});

test('install refuses, writing nothing, what the service could not use', async () => {
  const cases = [
    ['the default scope, which lacks YouTrack', [], {}, new RegExp(`^Error: refusing to install: VEXIL_MCP_HUB_SCOPE is "0-0-0-0-0 offline_access", which cannot work: .*set VEXIL_MCP_HUB_SCOPE="0-0-0-0-0 ${YOUTRACK_SERVICE_ID} offline_access"`)],
    ['the service\'s own client id as scope', ['--hub-scope', `0-0-0-0-0 ${DEFAULT_CLIENT_ID} offline_access`], {}, /^Error: refusing to install: VEXIL_MCP_HUB_SCOPE is ".*", which cannot work: /],
    ['a control character in a value', ['--hub-scope', SCOPE, '--admin-hub-login', 'al\nice'], {}, /^Error: VEXIL_MCP_ADMIN_HUB_LOGIN contains a control character; refusing to write it into the service's files\n$/],
    ['no YouTrack base URL anywhere', ['--hub-scope', SCOPE], { dropYouTrack: true }, /^Error: no YouTrack base URL: pass --youtrack-base-url or set YOUTRACK_BASE_URL\n$/],
    ['a configuration directory that cannot be created', ['--hub-scope', SCOPE], { XDG_CONFIG_HOME: '/proc/jx-no-such-dir' }, /^Error: create \/proc\/jx-no-such-dir\/vexil-cli\n/],
  ];
  for (const [name, extra, opts, stderr] of cases) {
    const h = await home();
    const { dropYouTrack, ...vars } = opts;
    let args = installArgs(extra);
    if (dropYouTrack) args = args.filter((a, i) => a !== '--youtrack-base-url' && args[i - 1] !== '--youtrack-base-url');
    const r = await run(args, { env: h.env(vars) });
    assert.equal(r.code, 1, name);
    assert.match(r.stderr.replace(/^warning: .*\n/, ''), stderr, name);
    assert.equal(existsSync(h.envFile), false, name);
    assert.equal(existsSync(h.unit), false, name);
    assert.deepEqual(await h.calls(), [], name);
  }
  // The environment's YouTrack base URL stands in for the flag.
  const h = await home();
  const args = installArgs(['--hub-scope', SCOPE]).filter((a, i, all) => a !== '--youtrack-base-url' && all[i - 1] !== '--youtrack-base-url');
  const viaEnv = await run(args, { env: h.env({ YOUTRACK_BASE_URL: YT }) });
  assert.equal(viaEnv.code, 0, viaEnv.stderr);
});

test('a failing systemctl ends install with its status, after the files are written', async () => {
  const h = await home();
  const r = await run(installArgs(['--hub-scope', SCOPE]), { env: h.env({ SYSTEMCTL_EXIT: '3' }) });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: `systemctl --user daemon-reload` failed (exit status 3)\n');
  assert.ok(existsSync(h.envFile) && existsSync(h.unit));
});

test('uninstall stops and removes the unit; --purge also deletes the env file', async () => {
  const h = await home();
  assert.equal((await run(installArgs(['--hub-scope', SCOPE]), { env: h.env() })).code, 0);
  await writeFile(h.log, '');
  const kept = await run(['mcp', 'service', 'uninstall'], { env: h.env() });
  assert.deepEqual([kept.code, kept.stderr], [0, '']);
  assert.equal(kept.stdout,
    `Stopped and disabled vexil-mcp.service.\nRemoved ${h.unit}.\n` +
    `Kept ${h.envFile}: it holds the generated keys and the configured secrets (--purge deletes it).\n`);
  assert.deepEqual(await h.calls(), ['--user disable --now vexil-mcp.service', '--user daemon-reload']);
  assert.equal(existsSync(h.unit), false);
  assert.equal(existsSync(h.envFile), true);

  await writeFile(h.log, '');
  const purged = await run(['mcp', 'service', 'uninstall', '--purge'], { env: h.env() });
  assert.deepEqual([purged.code, purged.stderr], [0, '']);
  assert.equal(purged.stdout, `No unit file at ${h.unit}; nothing to stop or remove.\nDeleted ${h.envFile}.\n`);
  assert.deepEqual(await h.calls(), []);
  assert.equal(existsSync(h.envFile), false);

  const nothing = await run(['mcp', 'service', 'uninstall', '--purge'], { env: h.env() });
  assert.equal(nothing.stdout, `No unit file at ${h.unit}; nothing to stop or remove.\nNo env file at ${h.envFile}; nothing to delete.\n`);

  // A unit left behind with a unit manager that refuses: the error, and the unit stays.
  await mkdir(path.dirname(h.unit), { recursive: true });
  await writeFile(h.unit, '[Service]\n');
  const refused = await run(['mcp', 'service', 'uninstall'], { env: h.env({ SYSTEMCTL_EXIT: '1' }) });
  assert.deepEqual([refused.code, refused.stderr], [1, 'Error: `systemctl --user disable --now vexil-mcp.service` failed (exit status 1)\n']);
  assert.equal(existsSync(h.unit), true);
});
