// The operator commands that work on the service's state database and Hub grants:
// `jx mcp allowlist`, `jx mcp auth reset`, `jx mcp hub services` and `jx mcp hub reauth`, run as an
// operator runs them, against a state database in a temporary directory and the fake Hub.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startFakeHub, DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET, HUB_SERVICE_ID, YOUTRACK_SERVICE_ID } from '../fake-hub/index.mjs';
import { cleanEnv, run } from '../lib/jx.mjs';
import { sealHex, sql, sqliteMissing } from '../lib/state-db.mjs';

const YT = 'http://127.0.0.1:1/youtrack';
const MASTER_KEY = randomBytes(32).toString('base64');
const PUBLIC = 'https://mcp.example';
const TRANSIENT = 'Could not renew your YouTrack session: YouTrack Hub did not answer the refresh. This is usually temporary; try again in a moment.';

let hub;
let dir;
let count = 0;

before(async () => {
  hub = await startFakeHub({ youtrackUrl: YT });
  dir = await mkdtemp(path.join(os.tmpdir(), 'jx-operator-'));
});

after(async () => {
  await hub.close();
  await rm(dir, { recursive: true, force: true });
});

// A fresh, migrated state database and the environment that points the commands at it.
async function database(extra = {}) {
  const file = path.join(dir, `state-${++count}.db`);
  const env = cleanEnv({ VEXIL_MCP_DATABASE_URL: `sqlite://${file}`, USER: 'ops', ...extra });
  const r = await run(['mcp', 'allowlist', 'list'], { env });
  assert.equal(r.code, 0, r.stderr);
  return { file, env };
}

function hubEnv(extra = {}) {
  return {
    VEXIL_MCP_HUB_ISSUER: hub.url,
    VEXIL_MCP_HUB_CLIENT_ID: DEFAULT_CLIENT_ID,
    VEXIL_MCP_HUB_CLIENT_SECRET: DEFAULT_CLIENT_SECRET,
    VEXIL_MCP_PUBLIC_BASE_URL: PUBLIC,
    VEXIL_MCP_MASTER_KEY: MASTER_KEY,
    ...extra,
  };
}

const out = (r) => [r.code, r.stdout, r.stderr];

test('allowlist: add, list and remove with their exact lines', async () => {
  const { file, env } = await database();
  const steps = [
    [['list'], env, 'Allowlist is empty.\n'],
    [['add', 'alice@example.com'], env, 'Added alice@example.com to the allowlist.\n'],
    [['add', '  spaced'], cleanEnv({ VEXIL_MCP_DATABASE_URL: env.VEXIL_MCP_DATABASE_URL }), 'Added   spaced to the allowlist.\n'],
    [['remove', 'nobody'], env, 'nobody was not on the allowlist; nothing to remove.\n'],
  ];
  for (const [args, e, stdout] of steps) {
    assert.deepEqual(out(await run(['mcp', 'allowlist', ...args], { env: e })), [0, stdout, ''], args.join(' '));
  }
  // Stored as typed, labelled by who added it.
  assert.equal(sql(file, 'SELECT hub_login_or_email, added_by FROM allowlist ORDER BY hub_login_or_email;\n'), '  spaced|cli\nalice@example.com|cli:ops');

  // Fixed times show the format; an entry without a label shows "-"; newest first.
  sql(file, "UPDATE allowlist SET created_at = 0 WHERE hub_login_or_email = 'alice@example.com';\n" +
    "UPDATE allowlist SET created_at = 86460 WHERE hub_login_or_email = '  spaced';\n" +
    "INSERT INTO allowlist (hub_login_or_email, added_by, created_at) VALUES ('bob', NULL, 253402300800);\n");
  assert.deepEqual(out(await run(['mcp', 'allowlist', 'list'], { env })), [0,
    'bob\tadded 253402300800 by -\n  spaced\tadded 1970-01-02 00:01 UTC by cli\nalice@example.com\tadded 1970-01-01 00:00 UTC by cli:ops\n', '']);

  // Adding again replaces the label and keeps the time.
  const again = await run(['mcp', 'allowlist', 'add', 'alice@example.com'], { env: { ...env, USER: 'other' } });
  assert.deepEqual(out(again), [0, 'Added alice@example.com to the allowlist.\n', '']);
  assert.equal(sql(file, "SELECT created_at, added_by FROM allowlist WHERE hub_login_or_email = 'alice@example.com';\n"), '0|cli:other');

  assert.deepEqual(out(await run(['mcp', 'allowlist', 'remove', 'bob'], { env })), [0, 'Removed bob from the allowlist.\n', '']);
  assert.equal(sql(file, "SELECT COUNT(*) FROM allowlist WHERE hub_login_or_email = 'bob';\n"), '0');
});

test('the --database-url flag wins over the environment, an empty one does not count', async () => {
  const a = await database();
  const b = await database();
  const viaFlag = await run(['mcp', 'allowlist', '--database-url', `sqlite://${b.file}`, 'add', 'x'], { env: a.env });
  assert.equal(viaFlag.code, 0, viaFlag.stderr);
  const viaEmpty = await run(['mcp', 'allowlist', '--database-url', '', 'add', 'y'], { env: a.env });
  assert.equal(viaEmpty.code, 0, viaEmpty.stderr);
  assert.equal(sql(b.file, 'SELECT hub_login_or_email FROM allowlist;\n'), 'x');
  assert.equal(sql(a.file, 'SELECT hub_login_or_email FROM allowlist;\n'), 'y');
});

test('database commands refuse what cannot be opened and say why', async () => {
  const cases = [
    [cleanEnv({ HOME: '' }), 'Error: cannot determine the home directory (HOME not set)\n'],
    [cleanEnv({ VEXIL_MCP_DATABASE_URL: 'sqlite:///proc/jx-no-such-dir/state.db' }), /^Error: creating parent directory for SQLite database: \/proc\/jx-no-such-dir\n/],
    [cleanEnv({ VEXIL_MCP_DATABASE_URL: `sqlite://${dir}/x.db?mode=sideways` }), /^Error: invalid SQLite URL/],
  ];
  for (const [env, stderr] of cases) {
    for (const args of [['allowlist', 'list'], ['auth', 'reset', '--all'], ['hub', 'reauth', '--all']]) {
      const r = await run(['mcp', ...args], { env });
      assert.equal(r.code, 1, args.join(' '));
      assert.equal(r.stdout, '');
      if (typeof stderr === 'string') assert.equal(r.stderr, stderr);
      else assert.match(r.stderr, stderr);
    }
  }
});

// Users as the Hub callback stores them; `grants` maps a login to the refresh token to seal (null: none).
function seedUsers(file, users, grants = {}) {
  let text = '';
  for (const [i, u] of users.entries()) {
    const v = (x) => (x === undefined ? 'NULL' : `'${x}'`);
    text += `INSERT INTO users (hub_user_id, login, email, created_at) VALUES (${v(u.hub)}, ${v(u.login)}, ${v(u.email)}, ${100 + i});\n`;
  }
  for (const [login, refresh] of Object.entries(grants)) {
    const rt = refresh === null ? 'NULL' : `X'${sealHex(MASTER_KEY, refresh)}'`;
    text += `INSERT INTO hub_tokens (user_id, access_token_enc, refresh_token_enc, expires_at, scope, updated_at) ` +
      `SELECT id, X'${sealHex(MASTER_KEY, 'at-old')}', ${rt}, 1, 'old', 1 FROM users WHERE login = '${login}' OR hub_user_id = '${login}';\n`;
  }
  sql(file, text);
}

test('auth reset clears one user or all, by login, e-mail or Hub id', { skip: sqliteMissing }, async () => {
  const { file, env } = await database();
  seedUsers(file, [{ hub: 'h-a', login: 'alice', email: 'alice@x' }, { hub: 'h-b', login: 'bob' }, { hub: 'h-c', login: 'carol' }],
    { alice: 'r1', bob: 'r2', carol: 'r3' });
  const steps = [
    [['--user', 'alice@x'], 'Cleared the stored Hub token for alice@x. They will sign in to YouTrack Hub again on their next connection.\n'],
    [['--user', 'alice'], 'alice has no stored Hub token; nothing to clear.\n'],
    [['--user', 'nobody'], 'No user matches nobody; nothing to clear.\n'],
    [['--user', 'h-b'], 'Cleared the stored Hub token for h-b. They will sign in to YouTrack Hub again on their next connection.\n'],
    [['--all'], 'Cleared 1 stored Hub token. That user will sign in to YouTrack Hub again on their next connection.\n'],
    [['--all'], 'No stored Hub tokens; nothing to clear.\n'],
  ];
  for (const [args, stdout] of steps) {
    assert.deepEqual(out(await run(['mcp', 'auth', 'reset', ...args], { env })), [0, stdout, ''], args.join(' '));
  }
  seedUsers(file, [], { alice: 'r1', bob: 'r2' });
  assert.deepEqual(out(await run(['mcp', 'auth', 'reset', '--all'], { env })),
    [0, 'Cleared 2 stored Hub tokens. Those users will sign in to YouTrack Hub again on their next connection.\n', '']);
  // Only the Hub grants go.
  assert.equal(sql(file, 'SELECT COUNT(*) FROM users;\n'), '3');
});

test('hub services marks YouTrack and names the scope to set', async () => {
  const env = cleanEnv({ ...hubEnv(), YOUTRACK_BASE_URL: YT });
  const r = await run(['mcp', 'hub', '--database-url', 'sqlite:///proc/never/opened.db', 'services'], { env });
  assert.deepEqual(out(r), [0,
    `  ${HUB_SERVICE_ID}  Hub  Hub  ${hub.url}\n` +
    `* ${YOUTRACK_SERVICE_ID}  YouTrack  YouTrack  ${YT}\n` +
    `  ${DEFAULT_CLIENT_ID}  vexil-mcp  vexil-mcp  -\n` +
    `\n* is YouTrack's service. Set VEXIL_MCP_HUB_SCOPE="0-0-0-0-0 ${YOUTRACK_SERVICE_ID} offline_access" (installer: --hub-scope) so per-user YouTrack tool calls are authorized.\n`,
    '']);

  // Two YouTrack entries and no base URL to choose by.
  const two = await startFakeHub({
    services: [
      { id: 'yt-1', name: 'One', applicationName: 'YouTrack', homeUrl: 'http://one.test/youtrack' },
      { id: 'yt-2', applicationName: 'YouTrack', homeUrl: 'http://two.test/youtrack' },
    ],
  });
  try {
    const env2 = cleanEnv(hubEnv({ VEXIL_MCP_HUB_ISSUER: two.url }));
    assert.deepEqual(out(await run(['mcp', 'hub', 'services'], { env: env2 })), [0,
      '  yt-1  One  YouTrack  http://one.test/youtrack\n  yt-2  -  YouTrack  http://two.test/youtrack\n' +
      "\nNo service is identifiably YouTrack's (set YOUTRACK_BASE_URL to disambiguate by homeUrl). Pick the entry whose applicationName is YouTrack and whose homeUrl is your instance, then set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 <its-id> offline_access\".\n",
      '']);
    const picked = await run(['mcp', 'hub', 'services'], { env: { ...env2, YOUTRACK_BASE_URL: 'http://two.test/youtrack/' } });
    assert.match(picked.stdout, /^ {2}yt-1 .*\n\* yt-2 /);
  } finally {
    await two.close();
  }

  const none = await startFakeHub({ services: [] });
  try {
    assert.deepEqual(out(await run(['mcp', 'hub', 'services'], { env: cleanEnv(hubEnv({ VEXIL_MCP_HUB_ISSUER: none.url })) })),
      [0, 'YouTrack Hub lists no services.\n', '']);
  } finally {
    await none.close();
  }

  const missing = await run(['mcp', 'hub', 'services'], { env: cleanEnv() });
  assert.deepEqual([missing.code, missing.stdout], [1, '']);
  assert.match(missing.stderr, /^Error: VEXIL_MCP_HUB_ISSUER environment variable is required\n/);
  const publicClient = await run(['mcp', 'hub', 'services'], { env: cleanEnv(hubEnv({ VEXIL_MCP_HUB_CLIENT_SECRET: ' ' })) });
  assert.equal(publicClient.code, 1);
  assert.equal(publicClient.stdout, '');
});

// A refresh token the fake Hub really issued for `login`, through the authorization-code flow.
async function hubRefreshToken(login) {
  hub.signInAs(login);
  const verifier = randomBytes(32).toString('base64url');
  const redirect = 'https://mcp.example/oauth/hub/callback';
  const query = new URLSearchParams({
    response_type: 'code', client_id: DEFAULT_CLIENT_ID, state: 's', redirect_uri: redirect,
    code_challenge: createHash('sha256').update(verifier).digest('base64url'), code_challenge_method: 'S256',
    scope: `0-0-0-0-0 ${YOUTRACK_SERVICE_ID} offline_access`,
  });
  const auth = await fetch(`${hub.url}/api/rest/oauth2/auth?${query}`, { redirect: 'manual' });
  const code = new URL(auth.headers.get('location')).searchParams.get('code');
  const basic = Buffer.from(`${encodeURIComponent(DEFAULT_CLIENT_ID)}:${encodeURIComponent(DEFAULT_CLIENT_SECRET)}`).toString('base64');
  const res = await fetch(`${hub.url}/api/rest/oauth2/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', authorization: `Basic ${basic}` },
    body: new URLSearchParams({ grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: redirect }),
  });
  const json = await res.json();
  assert.ok(json.refresh_token, JSON.stringify(json));
  return json.refresh_token;
}

test('hub reauth refreshes, clears and reports each user, newest first', { skip: sqliteMissing }, async () => {
  const { file, env } = await database(hubEnv());
  seedUsers(file, [{ hub: 'h-a', login: 'alice' }, { hub: 'h-b', email: 'bob@x' }, { hub: 'h-c', login: 'carol' }, { hub: 'h-d' }],
    { alice: await hubRefreshToken('alice'), 'h-b': 'not-issued-by-hub', 'h-d': null });
  const before = hub.counts.refresh_token;
  const r = await run(['mcp', 'hub', 'reauth', '--all'], { env });
  // h-d has a grant without refresh token; carol has none and is left out.
  assert.deepEqual([r.code, r.stdout], [1,
    'h-d: failed (stored Hub token has no refresh token to refresh with)\n' +
    'bob@x: cleared (YouTrack Hub rejected the refresh token; they will sign in again on their next connection)\n' +
    'alice: refreshed\n' +
    '\n1 refreshed, 1 cleared, 1 failed.\n']);
  // The refusal is logged (without the token) before the error.
  assert.match(r.stderr, /WARN Hub token refresh failed user_id=2 kind=InvalidGrant .*\n(.*\n)?Error: 1 of 3 users could not be refreshed\n$/);
  assert.doesNotMatch(r.stderr, /not-issued-by-hub/);
  assert.equal(hub.counts.refresh_token - before, 2);  // one request per user holding a refresh token
  assert.equal(sql(file, 'SELECT u.login, t.scope, t.expires_at > 1000 FROM hub_tokens t JOIN users u ON u.id = t.user_id ORDER BY u.id;\n'),
    `alice|0-0-0-0-0 ${YOUTRACK_SERVICE_ID} offline_access|1\n|old|0`);

  // The new refresh token was stored: a second run redeems it (the fake spends the old one).
  const again = await run(['mcp', 'hub', 'reauth', '--user', 'alice'], { env });
  assert.deepEqual(out(again), [0, 'alice: refreshed\n\n1 refreshed, 0 cleared, 0 failed.\n', '']);

  const single = [
    [['--user', 'nobody'], 'No user matches nobody; nothing to refresh.\n'],
    [['--user', 'carol'], 'carol: no stored Hub token; nothing to refresh.\n'],
  ];
  for (const [args, stdout] of single) {
    assert.deepEqual(out(await run(['mcp', 'hub', 'reauth', ...args], { env })), [0, stdout, ''], args.join(' '));
  }

  hub.faults.add({ path: '/api/rest/oauth2/token', grant: 'refresh_token', steps: [503] });
  const down = await run(['mcp', 'hub', 'reauth', '--user', 'alice'], { env });
  assert.deepEqual([down.code, down.stdout], [1, `alice: failed (${TRANSIENT})\n\n0 refreshed, 0 cleared, 1 failed.\n`]);
  assert.match(down.stderr, /kind=Transient[^\n]*\nError: 1 of 1 users could not be refreshed\n$/);
  assert.equal(sql(file, "SELECT COUNT(*) FROM hub_tokens t JOIN users u ON u.id = t.user_id WHERE u.login = 'alice';\n"), '1');
  hub.faults.clear();
});

test('hub reauth without grants, and without its keys', async () => {
  const { env } = await database(hubEnv());
  assert.deepEqual(out(await run(['mcp', 'hub', 'reauth', '--all'], { env })), [0, 'No stored Hub tokens; nothing to refresh.\n', '']);
  const noKey = await run(['mcp', 'hub', 'reauth', '--all'], { env: { ...env, VEXIL_MCP_MASTER_KEY: 'short' } });
  assert.equal(noKey.code, 1);
  assert.match(noKey.stderr, /^Error: VEXIL_MCP_MASTER_KEY/);
});
