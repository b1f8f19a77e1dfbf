// `jx search`: free-text search, tab-separated lines or the issue records as JSON.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/jx.mjs';
import { youTrackSuite, SEARCH_PATH as SEARCH } from '../lib/suite.mjs';

const suite = youTrackSuite();

beforeEach(() => suite.yt.log.clear());

const jx = (args) => run(args, { env: suite.home.env() });
const searches = () => suite.yt.log.entries.filter((e) => e.path === '/api/issues').map((e) => e.url);

test('search prints id, tab and summary per issue in the server order, with every page and sprint asked for', async () => {
  const r = await jx(['search', 'project:', 'ABC', 'sort', 'by:', 'created', 'desc']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stderr, '');
  assert.equal(r.stdout, 'ABC-3\tRefactor storage layer\nABC-2\tAdd export to CSV\nABC-1\tLogin page fails on Safari\n');
  assert.deepEqual(searches(), [`${SEARCH}project%3A%20ABC%20sort%20by%3A%20created%20desc&$top=100&$skip=0`]);
  assert.deepEqual(
    suite.yt.log.entries.filter((e) => e.path.endsWith('/sprints')).map((e) => e.path),
    ['/api/issues/ABC-3/sprints', '/api/issues/ABC-2/sprints', '/api/issues/ABC-1/sprints'],
  );
});

test('words are joined unchanged, with no #Unresolved added', async () => {
  const r = await jx(['search', 'Login', ' page']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(searches(), [`${SEARCH}Login%20%20page&$top=100&$skip=0`]);
  assert.equal(r.stdout, 'ABC-1\tLogin page fails on Safari\n');  // resolved, still found
});

test('no match prints the no-match line, also for an empty query', async () => {
  const none = await jx(['search', 'zzz', 'qqq']);
  assert.equal(none.code, 0, none.stderr);
  assert.equal(none.stdout, 'No issues match `zzz qqq`.\n');

  const empty = await jx(['search', '', '--top', '0']);
  assert.equal(empty.code, 0, empty.stderr);
  assert.equal(empty.stdout, 'No issues match ``.\n');
  assert.equal(searches().at(-1), `${SEARCH}&$top=0`);
});

test('--top asks for one page of at most N issues', async () => {
  const r = await jx(['search', 'project:', 'ABC', '--top', '2']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout.split('\n').filter(Boolean).length, 2);
  assert.deepEqual(searches(), [`${SEARCH}project%3A%20ABC&$top=2`]);
});

test('--json prints the issue records, or []', async () => {
  const r = await jx(['search', 'export', '--json']);
  assert.equal(r.code, 0, r.stderr);
  const issues = JSON.parse(r.stdout);
  assert.equal(issues.length, 1);
  assert.deepEqual(Object.keys(issues[0]), ['idReadable', 'summary', 'description', 'customFields', 'sprints']);
  assert.deepEqual(issues[0].customFields[0], { name: 'State', value: { name: 'In Progress', $type: 'StateBundleElement' } });
  assert.deepEqual(issues[0].sprints, [
    { id: '109-1', name: 'Sprint 2', isCurrent: false, start: null, finish: null, archived: false },
  ]);
  assert.ok(r.stdout.startsWith('[\n  {\n    "idReadable": "ABC-2",\n    "summary": "Add export to CSV",\n'));
  assert.ok(r.stdout.endsWith('\n]\n'));

  // An issue whose sprint lookup failed has no "sprints" member at all.
  suite.yt.faults.add({ path: '/api/issues/XYZ-1/sprints', step: 404 });
  const bare = JSON.parse((await jx(['search', 'documentation', '--json'])).stdout);
  assert.deepEqual(Object.keys(bare[0]), ['idReadable', 'summary', 'description', 'customFields']);

  const none = await jx(['search', 'zzz', '--json']);
  assert.equal(none.stdout, '[]\n');
});

test('a failed search reports under "search" and prints nothing', async () => {
  suite.yt.faults.add({ path: '/api/issues?', step: { status: 400, body: { error: 'bad query' } } });
  const r = await jx(['search', 'x']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  assert.equal(
    r.stderr,
    `Error: search\n\nCaused by:\n    HTTP 400 from ${suite.yt.url}${SEARCH}x&$top=100&$skip=0: {"error":"bad query"}\n`,
  );
});
