// `jx list`: the issue table, its JSON form and the requests behind them, against the fake YouTrack.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { run } from '../lib/jx.mjs';
import { tempConfigHome } from '../lib/instance.mjs';
import { youTrackSuite, SEARCH_PATH as SEARCH } from '../lib/suite.mjs';

const suite = youTrackSuite({ instance: { board: 'Team' } });

beforeEach(() => {
  suite.yt.log.clear();
  suite.yt.faults.clear();
});

const jx = (args, extra) => run(args, { env: suite.home.env(extra) });
const urls = () => suite.yt.log.entries.map((e) => e.url);
const searches = () => urls().filter((u) => u.startsWith('/api/issues?'));

const MY_ISSUES_TABLE = `\
+---+-------+---------+-------------+------------+------------+----------+--------------+-------------------+
| # | ID    | Type    | Status      | Estimation | Spent Time | Sprint   | Assignee     | Title             |
+===========================================================================================================+
| 1 | ABC-2 | Feature | In Progress | N/A        | N/A        | Sprint 2 | Alice Anders | Add export to CSV |
+---+-------+---------+-------------+------------+------------+----------+--------------+-------------------+
1 issue
`;

test('list without options shows my unresolved issues, all pages and their sprints', async () => {
  const r = await jx(['list']);
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
  assert.equal(r.stdout, MY_ISSUES_TABLE);
  assert.deepEqual(urls(), [
    `${SEARCH}%23Unresolved%20for%3Ame&$top=100&$skip=0`,
    '/api/issues/ABC-2/sprints?fields=id,name',
  ]);
  assert.ok(suite.yt.log.entries.every((e) => e.headers.authorization === `Bearer ${DEFAULT_TOKEN}`));
});

test('--quiet and --dry-run change nothing for list', async () => {
  for (const args of [['--quiet', 'list'], ['list', '--quiet'], ['--dry-run', 'list']]) {
    const r = await jx(args);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, MY_ISSUES_TABLE);
  }
});

test('list with a raw query groups rows by project and number and fills every column', async () => {
  const r = await jx(['list', '--query', '  project: XYZ, ABC  ']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    r.stdout,
    `\
+---+-------+---------+-------------+------------+------------+----------+--------------+----------------------------+
| # | ID    | Type    | Status      | Estimation | Spent Time | Sprint   | Assignee     | Title                      |
+====================================================================================================================+
| 1 | ABC-1 | Bug     | Fixed       | 1h 30m     | 45m        | Sprint 1 | Alice Anders | Login page fails on Safari |
|---+-------+---------+-------------+------------+------------+----------+--------------+----------------------------|
| 2 | ABC-2 | Feature | In Progress | N/A        | N/A        | Sprint 2 | Alice Anders | Add export to CSV          |
|---+-------+---------+-------------+------------+------------+----------+--------------+----------------------------|
| 3 | ABC-3 | Task    | Open        | N/A        | N/A        | Sprint 2 | Bob Brown    | Refactor storage layer     |
|---+-------+---------+-------------+------------+------------+----------+--------------+----------------------------|
| 4 | XYZ-1 | Task    | Open        | N/A        | N/A        | N/A      | unassigned   | Update documentation       |
+---+-------+---------+-------------+------------+------------+----------+--------------+----------------------------+
4 issues
`,
  );
  // The trimmed raw query alone: no #Unresolved (ABC-1 is resolved), no board.
  assert.equal(searches()[0], `${SEARCH}project%3A%20XYZ%2C%20ABC&$top=100&$skip=0`);
});

test('--group-by none keeps the server order', async () => {
  const r = await jx(['list', '-q', 'project: XYZ, ABC sort by: created desc', '--group-by', 'none']);
  assert.equal(r.code, 0, r.stderr);
  const ids = [...r.stdout.matchAll(/^\| \d+ \| (\S+)/gm)].map((m) => m[1]);
  assert.deepEqual(ids, ['XYZ-1', 'ABC-3', 'ABC-2', 'ABC-1']);
});

test('list --json prints the flattened issues', async () => {
  const r = await jx(['list', '--json']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(
    r.stdout,
    `[
  {
    "idReadable": "ABC-2",
    "summary": "Add export to CSV",
    "State": "In Progress",
    "Priority": "Normal",
    "Type": "Feature",
    "Assignee": "Alice Anders",
    "Estimation": "",
    "Spent time": "",
    "Start date": "1737331200000",
    "Due date": "1738281600000",
    "sprints": [
      {
        "id": "109-1",
        "name": "Sprint 2",
        "isCurrent": false,
        "start": null,
        "finish": null,
        "archived": false
      }
    ]
  }
]
`,
  );
  const full = JSON.parse((await jx(['list', '--json', '--custom-fields'])).stdout);
  assert.deepEqual(Object.keys(full[0]).slice(-2), ['sprints', 'customFields']);
  assert.deepEqual(full[0].customFields[0], { name: 'State', value: { name: 'In Progress', $type: 'StateBundleElement' } });
});

test('no matching issue: the header-only table and 0 issues, or []', async () => {
  const table = await jx(['list', '-q', 'summary: nothing-like-this']);
  assert.equal(table.code, 0, table.stderr);
  assert.equal(
    table.stdout,
    `\
+---+----+------+--------+------------+------------+--------+----------+-------+
| # | ID | Type | Status | Estimation | Spent Time | Sprint | Assignee | Title |
+---+----+------+--------+------------+------------+--------+----------+-------+
0 issues
`,
  );
  const json = await jx(['list', '-q', 'summary: nothing-like-this', '--json']);
  assert.equal(json.stdout, '[]\n');
});

test('filters build the query; the configured board serves the sprint filter', async () => {
  const cases = [
    [['list', '--assignee', 'me'], '%23Unresolved%20for%3Ame'],
    [['list', '--assignee', ''], '%23Unresolved%20for%3Ame'],
    [['list', '--assignee', 'Me'], '%23Unresolved%20for%3A%20Me'],
    [['list', '--include-resolved', '--assignee', 'unassigned', '--type', 'Task'], 'assignee%3A%20unassigned%20Type%3A%20Task'],
    [['list', '-s', 'Sprint 2'], '%23Unresolved%20for%3Ame%20Board%20Team%3A%20%7BSprint%202%7D'],
    [['list', '-q', ' \t '], '%23Unresolved%20for%3Ame'],
    [['list', '--all'], '%23Unresolved%20for%3Ame'],
  ];
  for (const [args, query] of cases) {
    suite.yt.log.clear();
    const r = await jx(args);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(searches(), [`${SEARCH}${query}&$top=100&$skip=0`], args.join(' '));
  }
});

test('--top and --skip ask for exactly one page with only the given bounds', async () => {
  for (const [args, suffix] of [
    [['--top', '5'], '&$top=5'],
    [['--skip', '10'], '&$skip=10'],
    [['--top', '1', '--skip', '1'], '&$top=1&$skip=1'],
  ]) {
    suite.yt.log.clear();
    const r = await jx(['list', '--include-resolved', ...args]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(searches(), [`${SEARCH}for%3Ame${suffix}`]);
  }
});

test('a sprint filter without a board fails before any request', async () => {
  const bare = await tempConfigHome({ url: suite.yt.url, token: DEFAULT_TOKEN });
  try {
    const r = await run(['list', '--sprint', 'Sprint 5'], { env: bare.env() });
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, 'Error: sprint filter requires a board: pass --board or set `config set board <name>`\n');
    assert.deepEqual(urls(), []);
  } finally {
    await bare.cleanup();
  }
});

test('a failed sprint lookup shows N/A, logs a warning when asked, and the command succeeds', async () => {
  suite.yt.faults.add({ path: '/api/issues/ABC-2/sprints', step: 404, times: 2 });
  const r = await jx(['list', '--include-resolved', '-a', 'alice'], { VEXIL_LOG: 'vexil_client=warn' });
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /^\| 2 \| ABC-2 \| Feature \| In Progress \| N\/A {8}\| N\/A {8}\| N\/A {6}\|/m);
  assert.match(r.stderr, / WARN could not fetch sprints for issue; continuing issue=ABC-2 error=HTTP 404 from /);

  const json = JSON.parse((await jx(['list', '--include-resolved', '-a', 'alice', '--json'])).stdout);
  assert.deepEqual(json.find((i) => i.idReadable === 'ABC-2').sprints, []);
});

test('a refused token prints no table, only the report with its context', async () => {
  const refused = await tempConfigHome({ url: suite.yt.url, token: 'perm:wrong' });
  try {
    const all = await run(['list'], { env: refused.env() });
    assert.equal(all.code, 1);
    assert.equal(all.stdout, '');
    assert.equal(
      all.stderr,
      `Error: fetch issues\n\nCaused by:\n    HTTP 401 from ${suite.yt.url}${SEARCH}%23Unresolved%20for%3Ame&$top=100&$skip=0: ` +
        '{"error":"Unauthorized","error_description":"You are not logged in."}\n',
    );
    const page = await run(['list', '--top', '3'], { env: refused.env() });
    assert.equal(page.code, 1);
    assert.equal(page.stdout, '');
    assert.match(page.stderr, /^Error: fetch issues page\n\nCaused by:\n {4}HTTP 401 from \S+&\$top=3: /);
  } finally {
    await refused.cleanup();
  }
});

test('list pages through 334 matching issues of a generated world', async () => {
  const big = await startFakeYouTrack({ generate: 1000 });
  const bigHome = await tempConfigHome({ url: big.url, token: DEFAULT_TOKEN });
  try {
    const r = await run(['list', '-q', 'project: ABC', '--json'], { env: bigHome.env() });
    assert.equal(r.code, 0, r.stderr);
    const issues = JSON.parse(r.stdout);
    assert.equal(issues.length, 334);
    assert.deepEqual(issues.slice(0, 3).map((i) => i.idReadable), ['ABC-1', 'ABC-2', 'ABC-3']);
    assert.equal(issues.at(-1).idReadable, 'ABC-334');
    assert.deepEqual(issues[0].sprints.map((s) => s.name), ['Sprint 1']);
    const pages = big.log.entries.filter((e) => e.path === '/api/issues').map((e) => [e.query.$top, e.query.$skip]);
    assert.deepEqual(pages, [['100', '0'], ['100', '100'], ['100', '200'], ['100', '300']]);
    assert.equal(big.log.entries.filter((e) => e.path.endsWith('/sprints')).length, 334);
  } finally {
    await big.close();
    await bigHome.cleanup();
  }
});
