// `jx sprint` as a user runs it.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { run } from '../lib/jx.mjs';
import { tempConfigHome } from '../lib/instance.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

const FIXTURE = {
  now: '2026-07-16',
  users: [{ login: 'alice', fullName: 'Alice Anders' }],
  projects: [{ shortName: 'ABC', name: 'Alpha', leader: 'alice' }],
  agiles: [
    { name: 'Team', projects: ['ABC'], sprints: [{ name: 'Sprint 9' }, { name: 'Sprint 10' }, { name: 'Backlog' }, { name: 'S5' }] },
    { name: 'Dated', projects: ['ABC'], sprints: [
      { name: 'Sprint 3', start: '2026-07-01', finish: '2026-07-14' },
      { name: 'Sprint 2', start: '2026-07-15', finish: '2026-07-28' },
    ] },
    { name: 'Empty', projects: ['ABC'], sprints: [] },
  ],
};

const suite = youTrackSuite({ youtrack: { fixture: FIXTURE }, instance: { board: 'Team' } });
beforeEach(() => suite.yt.reset());

const jx = (args, { env = {}, home = suite.home } = {}) => run(args, { env: home.env(env) });
const posts = () => suite.yt.log.entries.filter((e) => e.method === 'POST');
const NOW = { VEXIL_CLI_NOW: String(Date.UTC(2026, 6, 20, 12)) };

test('the board: --board unless blank, else the configured one, else an error', async () => {
  const listed = await jx(['sprint', 'list', '--board', '   ']);
  assert.equal(listed.code, 0, listed.stderr);
  assert.equal(listed.stdout, "Sprints in board 'Team':\n  Sprint 9\n  Sprint 10\n  Backlog\n  S5\n");
  const bare = await tempConfigHome({ url: suite.yt.url, token: DEFAULT_TOKEN });
  try {
    const r = await jx(['sprint', 'list', '--board', '   '], { home: bare });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'Error: no board specified: pass --board <name> or set `config set board <name>`\n');
  } finally {
    await bare.cleanup();
  }
  const trailing = await jx(['sprint', 'list', '--board', 'Team ']);
  assert.equal(trailing.stderr, "Error: list sprints\n\nCaused by:\n    board 'Team ' not found\n");
  assert.equal((await jx(['sprint', 'list', '--board', 'Empty'])).stdout, "Sprints in board 'Empty':\n");
  const json = JSON.parse((await jx(['sprint', 'list', '--json'])).stdout);
  assert.deepEqual(Object.keys(json[0]), ['id', 'name', 'isCurrent', 'start', 'finish', 'archived']);
});

test('current: the dated sprint holding now, else the highest trailing number; none on an empty board', async () => {
  const cases = [
    [['--board', 'Team'], "Current sprint for board 'Team': Sprint 10\n"],
    [['--board', 'Dated'], "Current sprint for board 'Dated': Sprint 2\n"],
    [['--board', 'Empty'], "No sprints found for board 'Empty'.\n"],
    [['--board', 'Empty', '--json'], 'null\n'],
  ];
  for (const [args, stdout] of cases) {
    const r = await jx(['sprint', 'current', ...args], { env: NOW });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, stdout);
  }
  const late = await jx(['sprint', 'current', '--board', 'Dated'], { env: { VEXIL_CLI_NOW: String(Date.UTC(2026, 6, 5)) } });
  assert.equal(late.stdout, "Current sprint for board 'Dated': Sprint 3\n");
  assert.equal(JSON.parse((await jx(['sprint', 'current', '--json'], { env: NOW })).stdout).name, 'Sprint 10');
});

test('create and update send UTC midnights and report; bad input sends nothing', async () => {
  const refused = [
    [['create', '--name', ' '], 'Error: create sprint\n\nCaused by:\n    sprint name is required\n'],
    [['create', '--name', 'S6', '--start', '2026-7-01'], 'Error: --start\n\nCaused by:\n    expected YYYY-MM-DD, got `2026-7-01`\n'],
    [['create', '--name', 'S6', '--finish', '31.07.2026'], 'Error: --finish\n\nCaused by:\n    expected YYYY-MM-DD, got `31.07.2026`\n'],
    [['update', 'S5'], 'Error: update sprint\n\nCaused by:\n    nothing to update: pass at least one of --name, --start, --finish\n'],
    [['update', 's5', '--name', 'S6'], "Error: update sprint\n\nCaused by:\n    sprint 's5' not found on board 'Team'\n"],
    [['create', '--name', 'S6', '--board', 'Nope'], "Error: create sprint\n\nCaused by:\n    board 'Nope' not found\n"],
  ];
  for (const [args, stderr] of refused) {
    const r = await jx(['sprint', ...args]);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stderr, stderr);
  }
  assert.deepEqual(posts(), []);

  const created = await jx(['sprint', 'create', '--name', 'S7', '--finish', '2026-07-31']);
  assert.equal(created.stdout, "Created sprint 'S7' on board 'Team'.\n", created.stderr);
  assert.deepEqual(posts()[0].json, { name: 'S7', finish: Date.UTC(2026, 6, 31) });
  const updated = await jx(['--quiet', 'sprint', 'update', 'S5', '--name', 'S6', '--start', '2026-07-01']);
  assert.equal(updated.stdout, "Updated sprint 'S6' on board 'Team'.\n", updated.stderr);
  assert.deepEqual(posts()[1].json, { name: 'S6', start: Date.UTC(2026, 6, 1) });
  const json = JSON.parse((await jx(['sprint', 'update', 'S6', '--name', 'S8', '--json'])).stdout);
  assert.equal(json.name, 'S8');
});

test('under --dry-run create and update describe the request and send nothing', async () => {
  const create = await jx(['--dry-run', 'sprint', 'create', '--name', 'S9', '--start', '2026-08-01']);
  assert.equal(create.code, 0, create.stderr);
  assert.equal(create.stdout, `DRY-RUN: would POST /api/agiles/<Team>/sprints\npayload: {"name":"S9","start":${Date.UTC(2026, 7, 1)}}\n`);
  const update = await jx(['--dry-run', 'sprint', 'update', 'S5', '--name', 'S6']);
  assert.equal(update.stdout, 'DRY-RUN: would POST /api/agiles/<Team>/sprints/<S5>\npayload: {"name":"S6"}\n');
  assert.equal((await jx(['--dry-run', 'sprint', 'update', 'S5'])).code, 1);
  assert.equal((await jx(['--dry-run', '--quiet', 'sprint', 'create', '--name', 'S9'])).stdout, '');
  assert.deepEqual(posts(), []);
});
