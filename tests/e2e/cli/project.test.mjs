// `jx project` and `jx project vcs` as a user runs them.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { run } from '../lib/jx.mjs';
import { tempConfigHome } from '../lib/instance.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

const FIXTURE = {
  users: [
    { login: 'alee', fullName: 'Ann Lee' },
    { login: 'bare', fullName: '' },
  ],
  vcsServers: [
    { url: 'https://git.example.com', $type: 'GiteaServer' },
    { url: 'https://slash.example.com/', $type: 'GiteaServer' },
  ],
  projects: [
    {
      shortName: 'ABC', name: 'Alpha', leader: 'alee', description: 'First project',
      fields: [
        { name: 'state', kind: 'state', values: [{ name: 'lower' }], default: 'lower' },
        { name: 'State', kind: 'state', values: [{ name: 'Open' }, { name: 'Done', isResolved: true }], default: 'Open' },
      ],
      processors: [
        { server: 'https://git.example.com', path: 'team/alpha', branchSpecification: '+:refs/heads/*', enabled: true },
        { server: 'https://git.example.com', path: 'team/off', enabled: false },
      ],
    },
    { shortName: 'OLD', name: 'Old', leader: 'bare', archived: true, fields: [{ name: 'state', kind: 'state', values: [{ name: 'x' }], default: 'x' }] },
  ],
};

const suite = youTrackSuite({ youtrack: { fixture: FIXTURE } });
beforeEach(() => suite.yt.reset());

const jx = (args) => run(args, { env: suite.home.env() });
const mutations = () => suite.yt.log.entries.filter((e) => e.method !== 'GET');
const ok = (r) => assert.equal(r.code, 0, r.stderr);

test('project list, show and states', async () => {
  const projects = JSON.parse((await jx(['project', 'list', '--json'])).stdout);
  assert.deepEqual(Object.keys(projects[0]), ['id', 'shortName', 'name', 'description', 'archived', 'leader']);
  const list = await jx(['--quiet', '--dry-run', 'project', 'list']);
  ok(list);
  const [abc, old] = projects;
  assert.equal(
    list.stdout,
    [
      '+------------+-------+----------------+----------+---------------+-----+',
      '| SHORT NAME | NAME  | LEADER         | ARCHIVED | DESCRIPTION   | ID  |',
      '+======================================================================+',
      `| ABC        | Alpha | Ann Lee (alee) |          | First project | ${abc.id} |`,
      '|------------+-------+----------------+----------+---------------+-----|',
      `| OLD        | Old   | bare           | yes      |               | ${old.id} |`,
      '+------------+-------+----------------+----------+---------------+-----+',
      '',
    ].join('\n'),
  );
  const show = await jx(['project', 'show', 'OLD']);
  assert.equal(show.stdout, `short name:  OLD\nname:        Old\nid:          ${old.id}\narchived:    yes\nleader:      bare\ndescription: \n`);
  const wrongCase = await jx(['project', 'show', 'abc']);
  assert.equal(wrongCase.code, 1);
  assert.equal(wrongCase.stderr, "Error: project 'abc' not found\n");
  assert.equal(wrongCase.stdout, '');

  const states = await jx(['project', 'states', 'ABC']);
  ok(states);
  assert.match(states.stdout, /\| STATE \| RESOLVED \| DESCRIPTION \|/);
  assert.match(states.stdout, /\| Open  \| +\| +\|\n/);
  assert.match(states.stdout, /\| Done  \| yes +\| +\|\n/);
  assert.deepEqual(JSON.parse((await jx(['project', 'states', 'ABC', '--json'])).stdout).map((v) => Object.keys(v)), [
    ['name', 'description', 'isResolved'], ['name', 'description', 'isResolved'],
  ]);
  assert.equal((await jx(['project', 'states', 'OLD'])).stdout, 'No State values defined for OLD.\n');
  assert.equal((await jx(['project', 'states', 'OLD', '--json'])).stdout, '[]\n');
  const missing = await jx(['project', 'states', 'NOPE']);
  assert.equal(missing.stderr, "Error: list states for NOPE\n\nCaused by:\n    project 'NOPE' not found\n");
});

test('an instance without projects, and failing answers', async () => {
  const empty = await startFakeYouTrack({ fixture: 'empty' });
  const home = await tempConfigHome({ url: empty.url, token: DEFAULT_TOKEN });
  try {
    const r = await run(['project', 'list'], { env: home.env() });
    assert.equal(r.stdout, 'No projects.\n');
    assert.equal((await run(['project', 'list', '--json'], { env: home.env() })).stdout, '[]\n');
  } finally {
    await empty.close();
    await home.cleanup();
  }
  for (const step of [401, 'html', 'invalid-json']) {
    suite.yt.faults.add({ path: '/api/admin/projects', method: 'GET', times: 3, step });
    const r = await jx(['project', 'list']);
    suite.yt.faults.clear();
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^Error: list projects\n\nCaused by:\n    (0: )?(HTTP 401 from|decode response from)/);
  }
});

test('vcs list and show', async () => {
  const list = await jx(['project', 'vcs', 'list', 'ABC']);
  ok(list);
  assert.match(list.stdout, /\| ID +\| SERVER URL +\| PATH +\| ENABLED \| TYPE  \|/);
  assert.match(list.stdout, /\| https:\/\/git\.example\.com \| team\/alpha \| yes +\| Gitea \|/);
  assert.match(list.stdout, /\| https:\/\/git\.example\.com \| team\/off +\| +\| Gitea \|/);
  const [on, off] = JSON.parse((await jx(['project', 'vcs', 'list', 'ABC', '--json'])).stdout);
  assert.deepEqual(Object.keys(on), ['id', '$type', 'enabled', 'path', 'branchSpecification', 'committers', 'serverUrl', 'serverId']);
  const show = await jx(['project', 'vcs', 'show', 'ABC', off.id]);
  assert.equal(
    show.stdout,
    `id:                  ${off.id}\ntype:                GiteaChangesProcessor\nenabled:             no\n` +
      `server url:          https://git.example.com\nserver id:           ${off.serverId}\npath:                team/off\n` +
      'branch specification: \ncommitters:          \n',
  );
  const unknown = await jx(['project', 'vcs', 'show', 'ABC', 'nope']);
  assert.equal(unknown.stderr, "Error: show VCS processor nope for ABC\n\nCaused by:\n    VCS processor 'nope' not found on project 'ABC'\n");
  assert.equal((await jx(['project', 'vcs', 'list', 'OLD'])).stdout, 'No VCS integration configured for OLD.\n');
  await jx(['project', 'vcs', 'update', 'ABC', on.id, '--enabled', 'false']);
  assert.equal((await jx(['project', 'vcs', 'list', 'ABC', '--enabled-only'])).stdout, 'No VCS integration configured for ABC.\n');
  assert.equal((await jx(['project', 'vcs', 'list', 'ABC', '--enabled-only', '--json'])).stdout, '[]\n');
});

test('vcs add, update and delete: the dry-run payload is the body the server then receives', async () => {
  const addArgs = ['ABC', '--server', 'https://slash.example.com', '--path', 'a/b', '--disabled', '--branch-spec', '+:refs/heads/main'];
  const dry = await jx(['--dry-run', 'project', 'vcs', 'add', ...addArgs]);
  ok(dry);
  const [line, payloadLine, ...rest] = dry.stdout.split('\n');
  assert.equal(line, 'DRY-RUN: would send POST /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings/processors');
  assert.deepEqual(rest, ['']);
  const payload = JSON.parse(payloadLine.replace(/^payload: /, ''));
  assert.equal(payloadLine, 'payload: {"$type":"GiteaChangesProcessor","server":{"url":"https://slash.example.com"},"path":"a/b","enabled":false,"branchSpecification":"+:refs/heads/main"}');
  const envelope = JSON.parse((await jx(['--dry-run', '--quiet', 'project', 'vcs', 'add', ...addArgs, '--json'])).stdout);
  assert.deepEqual(Object.keys(envelope), ['project', 'action', 'dry_run', 'endpoint', 'payload']);
  assert.deepEqual(envelope.payload, payload);
  assert.equal((await jx(['--dry-run', '--quiet', 'project', 'vcs', 'add', ...addArgs])).stdout, '');
  assert.deepEqual(mutations(), []);

  const added = await jx(['project', 'vcs', 'add', ...addArgs]);
  ok(added);
  const [post] = mutations();
  const servers = JSON.parse(JSON.stringify(suite.yt.state.vcsServers));
  // The request names the server by id where the dry run showed its URL; all else is the same.
  const { server, ...body } = post.json;
  const { server: shownServer, ...shown } = payload;
  assert.deepEqual(body, shown);
  assert.equal(servers.find((s) => s.id === server.id).url, 'https://slash.example.com/');
  assert.equal(shownServer.url, 'https://slash.example.com');
  const created = JSON.parse((await jx(['project', 'vcs', 'list', 'ABC', '--json'])).stdout).at(-1);
  assert.equal(added.stdout, `Added VCS processor ${created.id} (a/b) to ABC.\n`);

  suite.yt.log.clear();
  for (const options of [[], ['--enabled', 'true', '--path', 'c/d', '--branch-spec', 'x']]) {
    const shownUpdate = await jx(['--dry-run', 'project', 'vcs', 'update', 'ABC', created.id, ...options]);
    const [updateLine, updatePayload] = shownUpdate.stdout.split('\n');
    assert.equal(updateLine, `DRY-RUN: would send POST /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings/processors/${created.id}`);
    const updated = await jx(['project', 'vcs', 'update', 'ABC', created.id, ...options]);
    assert.equal(updated.stdout, `Updated VCS processor ${created.id} for ABC.\n`, updated.stderr);
    // The same members and values; the dry run lists "enabled" first, the request last.
    assert.deepEqual(mutations().at(-1).json, JSON.parse(updatePayload.replace(/^payload: /, '')));
  }

  const dryDelete = await jx(['--dry-run', 'project', 'vcs', 'delete', 'ABC', created.id]);
  assert.equal(dryDelete.stdout, `DRY-RUN: would send DELETE /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings/processors/${created.id}\n`);
  const dryDeleteJson = JSON.parse((await jx(['--dry-run', 'project', 'vcs', 'delete', 'ABC', created.id, '--json'])).stdout);
  assert.equal(dryDeleteJson.payload, null);
  const deleted = await jx(['--quiet', 'project', 'vcs', 'delete', 'ABC', created.id, '--json']);
  assert.deepEqual(JSON.parse(deleted.stdout), { project: 'ABC', action: 'vcs-delete', id: created.id, dry_run: false, ok: true });
  const [del] = mutations().filter((e) => e.method === 'DELETE');
  assert.equal(del.body, '');
});

test('vcs add refusals', async () => {
  const cases = [
    [['--server', 'https://git.example.com', '--path', '  '], 'Error: add VCS processor to ABC\n\nCaused by:\n    path is required\n'],
    [['--server', 'https://GIT.example.com', '--path', 'p'], "Error: add VCS processor to ABC\n\nCaused by:\n    VCS server 'https://GIT.example.com' is not configured in YouTrack; add it under Administration > Integrations > VCS first\n"],
  ];
  for (const [options, stderr] of cases) {
    const r = await jx(['project', 'vcs', 'add', 'ABC', ...options]);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, stderr);
  }
  assert.equal((await jx(['--dry-run', 'project', 'vcs', 'add', 'ABC', '--server', 'x', '--path', ' '])).code, 0);
  const trailing = await jx(['project', 'vcs', 'add', 'ABC', '--server', 'https://git.example.com///', '--path', 'p']);
  ok(trailing);
  assert.deepEqual(mutations().map((e) => e.method), ['POST']);
});
