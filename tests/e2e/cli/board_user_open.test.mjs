// `jx board list`, `jx user`, `jx open` and `jx completions` as a user runs them.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { run } from '../lib/jx.mjs';
import { tempConfigHome } from '../lib/instance.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

const FIXTURE = {
  me: 'alice',
  users: [
    { login: 'alice', fullName: 'Alice Anders', email: 'alice@example.com' },
    { login: 'nameless', fullName: '', email: '' },
    { login: 'bob', fullName: 'Bob Brown', email: 'bob@example.com', banned: true },
  ],
  projects: [{ shortName: 'ABC', name: 'Alpha', leader: 'alice' }],
  agiles: [
    { name: 'Team', projects: ['ABC'], sprints: [] },
    { name: 'Ops 看板', projects: ['ABC'], sprints: [] },
  ],
};

const suite = youTrackSuite({ youtrack: { fixture: FIXTURE, tokens: { [DEFAULT_TOKEN]: 'alice', 'perm:nameless-token': 'nameless' } } });

beforeEach(() => suite.yt.log.clear());

const jx = (args, env = suite.home.env()) => run(args, { env });
const urls = () => suite.yt.log.entries.map((e) => e.url);

test('board list prints the boards in a table, wide names measured by display width', async () => {
  const [team, ops] = JSON.parse((await jx(['board', 'list', '--json'])).stdout);
  assert.deepEqual([team.id.length, ops.id.length], [5, 5]);
  suite.yt.log.clear();
  const r = await jx(['board', 'list']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    r.stdout,
    `\
+------------+-------+
| BOARD NAME | ID    |
+====================+
| Team       | ${team.id} |
|------------+-------|
| Ops 看板   | ${ops.id} |
+------------+-------+
`,
  );
  assert.deepEqual(urls(), ['/api/agiles?fields=id,name']);
});

test('board list --json prints id and name per board', async () => {
  const r = await jx(['board', 'list', '--json']);
  assert.equal(r.code, 0, r.stderr);
  const boards = JSON.parse(r.stdout);
  assert.deepEqual(boards.map((b) => Object.keys(b)), [['id', 'name'], ['id', 'name']]);
  assert.deepEqual(boards.map((b) => b.name), ['Team', 'Ops 看板']);
  assert.ok(r.stdout.startsWith('[\n  {\n    "id": '));
});

test('board list on an instance without boards: the header alone, or []', async () => {
  const empty = await startFakeYouTrack({ fixture: 'empty' });
  const emptyHome = await tempConfigHome({ url: empty.url, token: DEFAULT_TOKEN });
  try {
    const table = await jx(['board', 'list'], emptyHome.env());
    assert.equal(table.code, 0, table.stderr);
    assert.equal(table.stdout, '+------------+----+\n| BOARD NAME | ID |\n+------------+----+\n');
    assert.equal((await jx(['board', 'list', '--json'], emptyHome.env())).stdout, '[]\n');
  } finally {
    await empty.close();
    await emptyHome.cleanup();
  }
});

test('user me prints login and full name, the login alone without a full name, or JSON', async () => {
  const me = await jx(['user', 'me']);
  assert.equal(me.code, 0, me.stderr);
  assert.equal(me.stdout, 'alice (Alice Anders)\n');
  assert.deepEqual(urls(), ['/api/users/me?fields=id,login,fullName,email,banned']);

  const nameless = await tempConfigHome({ url: suite.yt.url, token: 'perm:nameless-token' });
  try {
    const r = await jx(['user', 'me'], nameless.env());
    assert.equal(r.stdout, 'nameless\n');
  } finally {
    await nameless.cleanup();
  }

  const json = await jx(['user', 'me', '--json']);
  const user = JSON.parse(json.stdout);
  assert.deepEqual(Object.keys(user), ['id', 'login', 'fullName', 'email', 'banned']);
  assert.equal(json.stdout, `{\n  "id": "${user.id}",\n  "login": "alice",\n  "fullName": "Alice Anders",\n  "email": "alice@example.com",\n  "banned": false\n}\n`);
});

test('user list prints a table in YouTrack order, "No users matched." or JSON', async () => {
  const all = await jx(['user', 'list']);
  assert.equal(all.code, 0, all.stderr);
  assert.equal(
    all.stdout,
    `\
+----------+--------------+-------------------+
| LOGIN    | FULL NAME    | EMAIL             |
+=============================================+
| alice    | Alice Anders | alice@example.com |
|----------+--------------+-------------------|
| nameless |              |                   |
|----------+--------------+-------------------|
| bob      | Bob Brown    | bob@example.com   |
+----------+--------------+-------------------+
`,
  );
  assert.deepEqual(urls(), ['/api/users?fields=id,login,fullName,email,banned&$top=50']);

  const none = await jx(['user', 'list', '--query', 'zzz']);
  assert.equal(none.stdout, 'No users matched.\n');
  const noneJson = await jx(['user', 'list', '--query', 'zzz', '--json']);
  assert.equal(noneJson.stdout, '[]\n');
});

test('user list sends the query percent-encoded, nothing for an empty one, and --top as given', async () => {
  for (const [args, url] of [
    [['--query', 'a &b'], '/api/users?fields=id,login,fullName,email,banned&$top=50&query=a%20%26b'],
    [['--query', ''], '/api/users?fields=id,login,fullName,email,banned&$top=50'],
    [['--top', '0'], '/api/users?fields=id,login,fullName,email,banned&$top=0'],
  ]) {
    suite.yt.log.clear();
    const r = await jx(['user', 'list', ...args]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(urls(), [url]);
  }
});

test('user show prints five labelled lines, also with empty values, or JSON', async () => {
  const bob = await jx(['user', 'show', 'bob']);
  assert.equal(bob.code, 0, bob.stderr);
  const id = JSON.parse((await jx(['user', 'show', 'bob', '--json'])).stdout).id;
  assert.equal(bob.stdout, `login:     bob\nfull name: Bob Brown\nemail:     bob@example.com\nbanned:    true\nid:        ${id}\n`);

  const nameless = await jx(['user', 'show', 'nameless']);
  assert.match(nameless.stdout, /^login: {5}nameless\nfull name: \nemail: {5}\nbanned: {4}false\nid: {8}\S+\n$/);
});

test('user show of an unknown login reports under "get user" with the login as typed', async () => {
  const r = await jx(['user', 'show', 'no/body']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  assert.deepEqual(urls(), ['/api/users/no%2Fbody?fields=id,login,fullName,email,banned']);
  assert.match(r.stderr, /^Error: get user no\/body\n\nCaused by:\n {4}HTTP 404 from http:\/\/127\.0\.0\.1:\d+\/api\/users\/no%2Fbody\?/);
});

test('open prints the issue address without asking YouTrack', async () => {
  const slashes = await tempConfigHome({ url: `${suite.yt.url}/youtrack///`, token: '' });
  try {
    for (const [env, expected] of [
      [suite.home.env(), `${suite.yt.url}/issue/abc-1`],
      [slashes.env(), `${suite.yt.url}/youtrack/issue/abc-1`],
    ]) {
      const r = await jx(['open', 'abc-1'], env);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, `${expected}\n`);
    }
    assert.deepEqual(urls(), []);
  } finally {
    await slashes.cleanup();
  }
});

test('open --browser starts xdg-open with the address, and says so when it cannot', async () => {
  const bin = await mkdtemp(path.join(os.tmpdir(), 'jx-bin-'));
  const record = path.join(bin, 'args');
  try {
    await writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > "${record}.tmp" && mv "${record}.tmp" "${record}"\n`);
    await chmod(path.join(bin, 'xdg-open'), 0o755);
    const r = await jx(['open', 'ABC-7', '--browser'], suite.home.env({ PATH: `${bin}:${process.env.PATH}` }));
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `${suite.yt.url}/issue/ABC-7\n`);
    let args;
    for (let i = 0; i < 500 && args === undefined; i += 1) {
      args = await readFile(record, 'utf8').catch(() => undefined);
      if (args === undefined) await sleep(20);
    }
    assert.equal(args, `1\n${suite.yt.url}/issue/ABC-7\n`);

    const missing = await jx(['open', 'ABC-7', '--browser'], suite.home.env({ PATH: path.join(bin, 'nothing-here') }));
    assert.equal(missing.code, 1);
    assert.equal(missing.stdout, '');
    assert.equal(missing.stderr, `Error: spawn start ${suite.yt.url}/issue/ABC-7\n\nCaused by:\n    No such file or directory\n`);
  } finally {
    await rm(bin, { recursive: true, force: true });
  }
});

test('open without a stored url fails with the url message and starts nothing', async () => {
  const nourl = await tempConfigHome({ url: '', token: DEFAULT_TOKEN });
  try {
    const r = await jx(['open', 'ABC-1', '--browser'], nourl.env({ PATH: '/nonexistent' }));
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, "Error: url not set; run 'jx auth login --base-url <url>'\n");
  } finally {
    await nourl.cleanup();
  }
});

test('board and user need a token; open does not', async () => {
  const tokenless = await tempConfigHome({ url: suite.yt.url, token: '' });
  try {
    for (const args of [['board', 'list'], ['user', 'me'], ['list'], ['search', 'x']]) {
      const r = await jx(args, tokenless.env());
      assert.equal(r.code, 1, args.join(' '));
      assert.equal(r.stderr, "Error: url and token must be set; run 'jx auth login --base-url <url>'\n");
    }
    assert.deepEqual(urls(), []);
    assert.equal((await jx(['open', 'X-1'], tokenless.env())).code, 0);
  } finally {
    await tokenless.cleanup();
  }
});

test('completions print a script with no instance and no configuration directory', async () => {
  const nothing = await tempConfigHome({ instance: false });
  try {
    for (const shell of ['bash', 'elvish', 'fish', 'powershell', 'zsh']) {
      const r = await jx(['completions', shell], nothing.env());
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stderr, '');
      assert.ok(r.stdout.length > 200, shell);
      assert.ok(r.stdout.includes('jx'), shell);
    }
    const bad = await jx(['completions', 'tcsh'], nothing.env());
    assert.equal(bad.code, 2);
  } finally {
    await nothing.cleanup();
  }
});

test('list, search, board and user with no instance configured fail before any request', async () => {
  const nothing = await tempConfigHome({ instance: false });
  try {
    for (const args of [['list'], ['search', 'x'], ['board', 'list'], ['user', 'me'], ['open', 'A-1']]) {
      const r = await jx(args, nothing.env());
      assert.equal(r.code, 1);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, 'Error: no instance configured. Run `jx auth login --base-url <url>` to create one.\n');
    }
  } finally {
    await nothing.cleanup();
  }
  assert.deepEqual(urls(), []);
});
