// `jx mcp secret rotate`: the new Hub client secret set at the fake Hub with the operator's token,
// the env file replaced atomically, the right state database purged, and every refusal leaving
// the old env file (and Hub's record, and the database) as they were.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, readdir, rename, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeHub, DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET } from '../fake-hub/index.mjs';
import { cleanEnv, run } from '../lib/jx.mjs';
import { sql, sqliteMissing } from '../lib/state-db.mjs';

const STUB_BIN = path.join(path.dirname(fileURLToPath(import.meta.url)), 'stub-bin');
const OPERATOR_TOKEN = 'perm:fake-token';
const COULD_NOT = 'Error: could not rotate the Hub client secret via YouTrack Hub; nothing was changed. Rotate it in YouTrack Hub yourself, then re-run: jx mcp secret rotate --hub-client-secret <value>';
const PROMPT = (file) => `Rotate the Hub client secret in ${file}? This signs out every user and each must sign in to YouTrack Hub again. [y/N] `;

let hub;
const dirs = [];

before(async () => {
  hub = await startFakeHub();
});

after(async () => {
  await hub.close();
  await Promise.all(dirs.map((d) => rm(d, { recursive: true, force: true })));
});

// A service's files: the env file (0600) beside a migrated state database holding two Hub grants,
// one access token, one refresh token and one authorization code.
async function service({ envText, seed = true } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'jx-rotate-'));
  dirs.push(dir);
  const db = path.join(dir, 'state.db');
  const envFile = path.join(dir, 'mcp.env');
  const env = cleanEnv({ HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config'), PATH: `${STUB_BIN}:${process.env.PATH}`,
    SYSTEMCTL_LOG: path.join(dir, 'systemctl.log'), YOUTRACK_BASE_URL: 'http://127.0.0.1:1/youtrack', YOUTRACK_TOKEN: OPERATOR_TOKEN });
  const made = await run(['mcp', 'allowlist', '--database-url', `sqlite://${db}`, 'add', 'alice'], { env });
  assert.equal(made.code, 0, made.stderr);
  if (seed && !sqliteMissing) {
    sql(db, "INSERT INTO users (hub_user_id, login, created_at) VALUES ('h-a', 'alice', 1), ('h-b', 'bob', 2);\n" +
      "INSERT INTO hub_tokens (user_id, access_token_enc, updated_at) SELECT id, X'00', 1 FROM users;\n" +
      "INSERT INTO oauth_clients (client_id, redirect_uris, created_at) VALUES ('c', '[]', 1);\n" +
      "INSERT INTO access_tokens (token_hash, client_id, user_id, expires_at) VALUES ('a', 'c', 1, 9999999999);\n" +
      "INSERT INTO refresh_tokens (token_hash, client_id, user_id, expires_at) VALUES ('r', 'c', 1, 9999999999);\n" +
      "INSERT INTO authorization_codes (code_hash, client_id, user_id, redirect_uri, expires_at) VALUES ('k', 'c', 2, 'x', 9999999999);\n");
  }
  const text = envText ?? `# service settings\nVEXIL_MCP_HUB_ISSUER=${hub.url}\nVEXIL_MCP_HUB_CLIENT_ID=${DEFAULT_CLIENT_ID}\n` +
    `VEXIL_MCP_HUB_CLIENT_SECRET=${DEFAULT_CLIENT_SECRET}\nVEXIL_MCP_SESSION_KEY=old-session\nVEXIL_MCP_DATABASE_URL=sqlite://${db}\nVEXIL_LOG=info\n`;
  await writeFile(envFile, text, { mode: 0o600 });
  return { dir, db, envFile, env, text };
}

const hubSecret = () => hub.clients.find((c) => c.id === DEFAULT_CLIENT_ID).secret;
const rotations = () => hub.log.entries.filter((e) => e.method === 'POST' && e.path.startsWith('/api/rest/services/')).length;
const leftovers = async (dir) => (await readdir(dir)).filter((n) => n.includes('.tmp'));
const counts = (db) => sql(db, 'SELECT (SELECT COUNT(*) FROM hub_tokens), (SELECT COUNT(*) FROM access_tokens), ' +
  '(SELECT COUNT(*) FROM refresh_tokens), (SELECT COUNT(*) FROM authorization_codes), (SELECT COUNT(*) FROM allowlist);\n');

test('rotate sets a generated secret in Hub, replaces the two keys and purges the database', { skip: sqliteMissing }, async () => {
  hub.reset();
  const s = await service();
  const r = await run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--yes', '--no-restart'], { env: s.env });
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout,
    'Rotated the Hub client secret.\n' +
    `  ${s.envFile}: VEXIL_MCP_HUB_CLIENT_SECRET and VEXIL_MCP_SESSION_KEY replaced; every other key kept its value.\n` +
    `  sqlite://${s.db}: purged 2 Hub grants, 1 access token, 1 refresh token, 1 authorization code.\n` +
    '  Signed out 2 users. Each must sign in to YouTrack Hub again on their next connection.\n' +
    '  Not restarted (--no-restart). The service still holds the old secret until you run: systemctl --user restart vexil-mcp.service\n');
  const text = await readFile(s.envFile, 'utf8');
  const secret = /^VEXIL_MCP_HUB_CLIENT_SECRET=(.*)$/m.exec(text)[1];
  const session = /^VEXIL_MCP_SESSION_KEY=(.*)$/m.exec(text)[1];
  assert.equal(Buffer.from(secret, 'base64').length, 32);
  assert.equal(Buffer.from(session, 'base64').length, 32);
  assert.equal(text, s.text.replace(DEFAULT_CLIENT_SECRET, secret).replace('old-session', session));
  assert.equal(hubSecret(), secret);
  assert.equal((await stat(s.envFile)).mode & 0o777, 0o600);
  assert.deepEqual(await leftovers(s.dir), []);
  assert.equal(counts(s.db), '0|0|0|0|1');
  // Neither the secret nor the token reaches the output or the log.
  for (const hidden of [secret, session, OPERATOR_TOKEN]) assert.ok(!r.stdout.includes(hidden) && !r.stderr.includes(hidden));

  // Again, restarting the unit this time: nothing left to purge.
  const again = await run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--yes'], { env: s.env });
  assert.equal(again.code, 0, again.stderr);
  assert.match(again.stdout, /purged 0 Hub grants, 0 access tokens, 0 refresh tokens, 0 authorization codes\.\n {2}No users held a Hub grant; none were signed out\.\n {2}Restarted vexil-mcp\.service\.\n$/);
  assert.equal(await readFile(path.join(s.dir, 'systemctl.log'), 'utf8'), '--user restart vexil-mcp.service\n');
});

test('a given secret is used as is: Hub is not called and no YouTrack token is needed', async () => {
  hub.reset();
  const s = await service({ seed: false });
  const env = { ...s.env, YOUTRACK_TOKEN: '' };
  const text = 'A=1\r\n  VEXIL_MCP_HUB_CLIENT_SECRET=old # note\r\nVEXIL_MCP_SESSION_KEY=x\nVEXIL_MCP_SESSION_KEY=y\nexport VEXIL_MCP_HUB_CLIENT_SECRET=z';
  await writeFile(s.envFile, text, { mode: 0o600 });
  const r = await run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--hub-client-secret', ' my secret ', '--database-url', `sqlite://${s.db}`, '--yes', '--no-restart'], { env });
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /purged 0 Hub grants, .*\n {2}No users held a Hub grant; none were signed out\.\n/);
  const patched = await readFile(s.envFile, 'utf8');
  const session = /^VEXIL_MCP_SESSION_KEY=(.*)$/m.exec(patched)[1];
  // CRLF becomes LF, both assignments of a duplicated key are replaced, the export form stays.
  assert.equal(patched, `A=1\nVEXIL_MCP_HUB_CLIENT_SECRET= my secret \nVEXIL_MCP_SESSION_KEY=${session}\nVEXIL_MCP_SESSION_KEY=${session}\nexport VEXIL_MCP_HUB_CLIENT_SECRET=z\n`);
  assert.equal(rotations(), 0);
  assert.equal(hubSecret(), DEFAULT_CLIENT_SECRET);
});

test('the question: yes in any case and spacing goes on; anything else aborts and changes nothing', async () => {
  hub.reset();
  for (const [input, goesOn] of [['  Yes \n', true], ['y', true], ['\n', false], ['', false], ['no\n', false], ['yess\n', false]]) {
    const s = await service({ seed: false });
    const r = await run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--hub-client-secret', 'new', '--no-restart'], { env: s.env, input });
    assert.equal(r.code, 0, r.stderr);
    if (goesOn) {
      assert.ok(r.stdout.startsWith(`${PROMPT(s.envFile)}Rotated the Hub client secret.\n`), JSON.stringify(input));
    } else {
      assert.equal(r.stdout, `${PROMPT(s.envFile)}Aborted.\n`, JSON.stringify(input));
      assert.equal(await readFile(s.envFile, 'utf8'), s.text);
    }
  }
});

test('refusals end with status 1 and leave the env file, Hub and the database as they were', { skip: sqliteMissing }, async () => {
  const cases = [
    {
      name: 'Hub refuses the new secret',
      fault: { path: '/api/rest/services/', method: 'POST', steps: [{ status: 403, body: '\n  not allowed  \n', headers: { 'content-type': 'text/plain' } }] },
      args: ['--yes'],
      stderr: `${COULD_NOT} --yes\n\nCaused by:\n    YouTrack Hub refused to rotate the client secret of service ${DEFAULT_CLIENT_ID} (403 Forbidden): not allowed\n`,
    },
    {
      name: 'Hub unreachable',
      envText: (s) => s.text.replace(hub.url, 'http://127.0.0.1:9/hub'),
      args: [],
      input: 'y\n',
      stderr: new RegExp(`^${COULD_NOT.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n\nCaused by:\n {4}0: requesting the Hub service-secret rotation\n {4}1: `),
    },
    {
      name: 'no issuer anywhere',
      envText: (s) => s.text.replace(/^VEXIL_MCP_HUB_ISSUER=.*\n/m, ''),
      args: ['--yes'],
      stderr: `${COULD_NOT} --yes\n\nCaused by:\n    no VEXIL_MCP_HUB_ISSUER in the env file or the environment\n`,
    },
    {
      name: 'no operator token',
      env: { YOUTRACK_TOKEN: '' },
      args: ['--yes'],
      stderr: new RegExp(`^${COULD_NOT.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --yes\n\nCaused by:\n {4}no instance configured`),
    },
    { name: 'a blank given secret', args: ['--yes', '--hub-client-secret', '   '], stderr: 'Error: the new Hub client secret is empty; nothing was changed\n' },
    { name: 'a control character in the given secret', args: ['--yes', '--hub-client-secret', 'a\u001bb'], stderr: 'Error: the new Hub client secret contains a control character; nothing was changed\n' },
    {
      name: 'a control character in the env file',
      envText: (s) => `${s.text}X=a\u0007b\n`,
      args: ['--yes'],
      stderr: (s) => `Error: ${s.envFile} has a control character on line 8; fix the file, then re-run (nothing was changed)\n`,
    },
    {
      name: 'a database file that does not exist',
      args: ['--yes', '--database-url', 'sqlite:///tmp/jx-no-such-dir/state.db'],
      stderr: (s) => `Error: no state database at /tmp/jx-no-such-dir/state.db (from sqlite:///tmp/jx-no-such-dir/state.db); nothing was changed. Pass --database-url or set VEXIL_MCP_DATABASE_URL in ${s.envFile} to the database of the running service\n`,
    },
    {
      name: 'a database URL that cannot be opened',
      args: ['--yes', '--database-url', 'sqlite:///tmp/x.db?mode=sideways'],
      stderr: 'Error: invalid SQLite URL: sqlite:///tmp/x.db?mode=sideways\n\nCaused by:\n    unknown value "sideways" for `mode`\n',
    },
  ];
  for (const c of cases) {
    hub.reset();
    const s = await service();
    if (c.envText) {
      s.text = c.envText(s);
      await writeFile(s.envFile, s.text, { mode: 0o600 });
    }
    if (c.fault) hub.faults.add(c.fault);
    const r = await run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--no-restart', ...c.args], { env: { ...s.env, ...c.env }, input: c.input });
    assert.equal(r.code, 1, c.name);
    const stdout = c.input ? PROMPT(s.envFile) : '';
    assert.equal(r.stdout, stdout, c.name);
    const stderr = typeof c.stderr === 'function' ? c.stderr(s) : c.stderr;
    if (typeof stderr === 'string') assert.equal(r.stderr.replace(/^.* WARN .*\n/m, ''), stderr, c.name);
    else assert.match(r.stderr.replace(/^.* WARN .*\n/m, ''), stderr, c.name);
    assert.equal(await readFile(s.envFile, 'utf8'), s.text, c.name);
    assert.deepEqual(await leftovers(s.dir), [], c.name);
    assert.equal(hubSecret(), DEFAULT_CLIENT_SECRET, c.name);
    assert.equal(counts(s.db), '2|1|1|1|1', c.name);
  }
});

test('an env file that is missing or not text', async () => {
  const s = await service({ seed: false });
  const missing = path.join(s.dir, 'absent.env');
  const r = await run(['mcp', 'secret', 'rotate', '--env-file', missing, '--yes'], { env: s.env });
  assert.deepEqual([r.code, r.stdout], [1, '']);
  assert.equal(r.stderr, `Error: cannot read ${missing}; run \`jx mcp service install\` first, or pass --env-file\n\nCaused by:\n    No such file or directory\n`);
  await writeFile(s.envFile, Buffer.from([0x41, 0x3d, 0xff, 0x0a]));
  const binary = await run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--yes'], { env: s.env });
  assert.match(binary.stderr, new RegExp(`^Error: cannot read ${s.envFile}; .*\n\nCaused by:\n {4}stream did not contain valid UTF-8`));
  // Without --env-file the per-user configuration directory's mcp.env is meant.
  const byDefault = await run(['mcp', 'secret', 'rotate', '--yes'], { env: s.env });
  assert.match(byDefault.stderr, new RegExp(`^Error: cannot read ${path.join(s.dir, 'config', 'vexil-cli', 'mcp.env')};`));
});

test('a directory where no file can be created leaves the old env file and no temporary file', { skip: sqliteMissing }, async () => {
  hub.reset();
  const s = await service();
  // /proc refuses new files even to root.
  const r = await run(['mcp', 'secret', 'rotate', '--env-file', '/proc/version', '--hub-client-secret', 'new', '--database-url', `sqlite://${s.db}`, '--yes', '--no-restart'], { env: s.env });
  assert.equal(r.code, 1);
  assert.match(r.stderr, /^Error: failed to open \/proc\/\.version\.tmp\n\nCaused by:\n/);
  assert.equal(counts(s.db), '2|1|1|1|1');

  if (process.getuid?.() !== 0) {
    await chmod(s.dir, 0o500);
    try {
      const ro = await run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--yes', '--no-restart'], { env: s.env });
      assert.equal(ro.code, 1);
      assert.match(ro.stderr, new RegExp(`^Error: failed to open ${s.dir}/\\.mcp\\.env\\.tmp\n`));
      assert.equal(hubSecret(), DEFAULT_CLIENT_SECRET);  // Hub was not asked
    } finally {
      await chmod(s.dir, 0o700);
    }
    assert.equal(await readFile(s.envFile, 'utf8'), s.text);
  }
});

test('a rename that fails after Hub agreed leaves no temporary file and says what happened', { skip: sqliteMissing }, async () => {
  hub.reset();
  const s = await service();
  hub.faults.add({ path: '/api/rest/services/', method: 'POST', steps: [{ delayMs: 4000 }] });
  const pending = run(['mcp', 'secret', 'rotate', '--env-file', s.envFile, '--yes', '--no-restart'], { env: s.env });
  // Once the new text sits in its temporary file, put a directory where the env file was.
  for (let i = 0; i < 300 && (await leftovers(s.dir)).length === 0; i++) await new Promise((ok) => setTimeout(ok, 10));
  assert.equal((await leftovers(s.dir)).length, 1);
  await rename(s.envFile, `${s.envFile}.old`);
  await mkdir(s.envFile);
  await writeFile(path.join(s.envFile, 'keep'), 'x');
  const r = await pending;
  assert.equal(r.code, 1);
  assert.match(r.stderr, new RegExp(`^Error: failed to replace ${s.envFile}; YouTrack Hub already holds a new secret that could not be saved, so set one in YouTrack Hub yourself and re-run: jx mcp secret rotate --hub-client-secret <value>\n\nCaused by:\n {4}0: rename `));
  assert.deepEqual(await leftovers(s.dir), []);
  assert.equal(await readFile(path.join(s.envFile, 'keep'), 'utf8'), 'x');
  assert.equal(await readFile(`${s.envFile}.old`, 'utf8'), s.text);
  assert.equal(counts(s.db), '2|1|1|1|1');
  assert.equal(existsSync(path.join(s.dir, 'systemctl.log')), false);
});
