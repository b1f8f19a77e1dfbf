// `jx issue` history, link and unlink, inspect and timeline.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/jx.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

const suite = youTrackSuite();

beforeEach(async () => {
  await suite.yt.reset();
});

const jx = (args) => run(['issue', ...args], { env: suite.home.env() });
const gets = () => suite.yt.log.entries.filter((e) => e.method === 'GET').map((e) => e.url);
const writes = () => suite.yt.log.entries.filter((e) => e.method !== 'GET');
// The fake answers the next request under `path` with exactly `body`.
const answer = (path, ...bodies) => suite.yt.faults.add({ path, steps: bodies.map((body) => ({ status: 200, body })) });

const ACTIVITY_FIELDS =
  'id,timestamp,author(login,fullName),category(id),field(name,customField(name)),added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)';
const DEFAULT_CATEGORIES =
  'IssueCreatedCategory%2CCustomFieldCategory%2CSummaryCategory%2CDescriptionCategory%2CIssueProjectCategory%2CCommentsCategory%2CLinksCategory%2CTagsCategory%2CSprintCategory%2CAttachmentsCategory%2CWorkItemCategory';

const activity = (n, extra = {}) => ({
  id: `a-${n}`, timestamp: Date.UTC(2026, 2, 1, 9, 7), author: { login: 'alice', fullName: 'Alice Anders' },
  category: { id: 'CustomFieldCategory' }, field: { name: 'State', customField: { name: 'State' } },
  added: [{ name: 'Fixed' }], removed: [{ name: 'Open' }], ...extra,
});

test('history: the request, the aligned lines and the summaries of values', async () => {
  const long = `${'word '.repeat(40)}\nend`;
  answer('/api/issues/ABC-1/activities', [
    activity(1),
    activity(2, { author: { login: '', fullName: '' }, category: { id: 'TagsCategory' }, field: null, removed: null, added: [{ name: 'a' }, { name: 'b' }] }),
    activity(3, { author: { login: 'bob', fullName: '' }, category: { id: 'DescriptionCategory' }, field: { name: 'description' }, removed: '   ', added: long }),
    activity(4, { field: { name: '' }, added: [], removed: { name: '', text: 'the text' } }),
  ]);
  const r = await jx(['history', 'ABC-1']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(gets(), [`/api/issues/ABC-1/activities?fields=${ACTIVITY_FIELDS}&categories=${DEFAULT_CATEGORIES}&$top=100&$skip=0`]);
  const shortened = `${'word '.repeat(11)}wo...`;
  assert.equal(shortened.length, 60);
  assert.equal(r.stdout, [
    'Activity history for ABC-1 (4 entries):',
    '',
    '  2026-03-01 09:07 Alice Anders              CustomFieldCategory    State          Open -> Fixed',
    '  2026-03-01 09:07 unknown                   TagsCategory           -              - -> a, b',
    `  2026-03-01 09:07 bob                       DescriptionCategory    description     -> ${shortened}`,
    '  2026-03-01 09:07 Alice Anders              CustomFieldCategory    -              the text -> -',
    '',
  ].join('\n'));
});

test('history: categories, window, limit and paging', async () => {
  answer('/api/issues/ABC-1/activities', [activity(1)]);
  let r = await jx(['history', 'ABC-1', '--category', 'CommentsCategory', '--category', 'LinksCategory',
    '--since', '2026-03-01', '--until', '2026-03-02']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(gets()[0], `/api/issues/ABC-1/activities?fields=${ACTIVITY_FIELDS}&categories=CommentsCategory%2CLinksCategory` +
    `&start=${Date.UTC(2026, 2, 1)}&end=${Date.UTC(2026, 2, 2)}&$top=100&$skip=0`);

  suite.yt.log.clear();
  const thirty = Array.from({ length: 30 }, (_, i) => activity(i));
  answer('/api/issues/ABC-1/activities', thirty);
  r = await jx(['history', 'ABC-1', '--limit', '5']);
  assert.equal(gets().length, 1);
  assert.match(r.stdout, /^Activity history for ABC-1 \(5 entries\):\n\n/);
  assert.equal(r.stdout.split('\n').length, 2 + 5 + 1);

  suite.yt.log.clear();
  answer('/api/issues/ABC-1/activities', Array.from({ length: 100 }, (_, i) => activity(i)), []);
  r = await jx(['history', 'ABC-1', '--limit', '300', '--json']);
  assert.deepEqual(gets().map((u) => u.slice(u.indexOf('&$top'))), ['&$top=100&$skip=0', '&$top=100&$skip=100']);
  const listed = JSON.parse(r.stdout);
  assert.equal(listed.length, 100);
  assert.deepEqual(Object.keys(listed[0]), ['id', 'timestamp', 'author', 'category', 'field', 'added', 'removed']);

  r = await jx(['-q', 'history', 'XYZ-1', '--category', 'NoSuchCategory']);
  assert.deepEqual([r.code, r.stdout], [0, 'No activities for XYZ-1 in the requested window.\n']);
  r = await jx(['history', 'XYZ-1', '--category', 'NoSuchCategory', '--json']);
  assert.equal(r.stdout, '[]\n');
});

test('history: refusals and failures', async () => {
  const table = [
    [['--limit', '0'], 'Error: --limit must be at least 1\n'],
    [['--since', '2026-3-1'], 'Error: --since\n\nCaused by:\n    expected YYYY-MM-DD, got `2026-3-1`\n'],
    [['--until', 'tomorrow'], 'Error: --until\n\nCaused by:\n    expected YYYY-MM-DD, got `tomorrow`\n'],
  ];
  for (const [args, stderr] of table) {
    const r = await jx(['history', 'ABC-1', ...args]);
    assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', stderr]);
  }
  assert.deepEqual(gets(), []);
  suite.yt.faults.add({ path: '/api/issues/ABC-1/activities', step: 'invalid-json' });
  let r = await jx(['history', 'ABC-1']);
  assert.match(r.stderr, /^Error: list issue activities\n\nCaused by:\n {4}0: decode response from /);
  suite.yt.faults.add({ path: '/api/issues/ABC-1/activities', step: 'html' });
  r = await jx(['history', 'ABC-1']);
  assert.match(r.stderr, /^Error: list issue activities\n\nCaused by:\n {4}0: decode response from /);
  suite.yt.faults.add({ path: '/api/issues/ABC-1/activities', steps: [503, 503, 503] });
  r = await jx(['history', 'ABC-1']);
  assert.match(r.stderr, /^Error: list issue activities\n\nCaused by:\n {4}HTTP 503 from /);
  r = await jx(['history', 'NOPE-1']);
  assert.match(r.stderr, /^Error: list issue activities\n\nCaused by:\n {4}HTTP 404 from /);
});

const LINK_TYPES = '/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed&$top=100&$skip=0';

test('link and unlink: the verb as YouTrack spells it, the command, the outputs', async () => {
  let r = await jx(['link', 'ABC-1', 'ABC-3', '--type', '  DEPENDS on ']);
  assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', 'Linked ABC-1 depends on ABC-3.\n']);
  assert.deepEqual(gets(), [LINK_TYPES]);
  assert.deepEqual(writes().map((e) => e.json), [{ query: 'depends on ABC-3', issues: [{ idReadable: 'ABC-1' }] }]);

  suite.yt.log.clear();
  r = await jx(['unlink', 'ABC-2', 'ABC-3', '--type', 'Depend', '--json']);
  assert.equal(r.stdout, `${JSON.stringify({ issue: 'ABC-2', action: 'unlink', link_type: 'Depend', verb: 'depends on',
    command: 'remove depends on ABC-3', target: 'ABC-3', dry_run: false, ok: true }, null, 2)}\n`);
  assert.equal(writes()[0].json.query, 'remove depends on ABC-3');

  r = await jx(['link', 'ABC-1', 'ABC-2']);
  assert.equal(r.stdout, 'Linked ABC-1 relates to ABC-2.\n');
  r = await jx(['link', 'ABC-1', 'ABC-2', '--type', 'subtask of']);
  assert.equal(r.stdout, 'Linked ABC-1 subtask of ABC-2.\n');

  suite.yt.log.clear();
  r = await jx(['--dry-run', 'unlink', 'ABC-1', 'ABC-2', '--type', 'relates to']);
  assert.equal(r.stdout, 'DRY-RUN: would unlink ABC-1 with `remove relates to ABC-2`.\n');
  r = await jx(['--dry-run', 'link', 'ABC-1', 'ABC-2', '--json']);
  assert.equal(JSON.parse(r.stdout).dry_run, true);
  r = await jx(['-q', 'link', 'ABC-1', 'XYZ-1']);
  assert.deepEqual([r.code, r.stdout], [0, '']);
  assert.deepEqual(writes().map((e) => e.json.query), ['relates to XYZ-1'], 'only the quiet, real one was sent');
});

test('link: refusals and failures', async () => {
  const table = [
    [['--type', '  '], 'Error: link type must not be empty\n'],
    [['--type', ' blocks '], "Error: link type ' blocks ' not found; available: depends on, duplicates, parent for, relates to\n"],
  ];
  for (const [args, stderr] of table) {
    const r = await jx(['link', 'ABC-1', 'ABC-2', ...args]);
    assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', stderr]);
  }
  assert.deepEqual(gets(), [LINK_TYPES, LINK_TYPES], 'the types are read before the input is judged');
  answer('/api/issueLinkTypes', []);
  let r = await jx(['--dry-run', 'link', 'ABC-1', 'ABC-2']);
  assert.equal(r.stderr, "Error: link type 'relates' not found; available: (none)\n");
  suite.yt.faults.add({ path: '/api/issueLinkTypes', steps: [500, 500, 500] });
  r = await jx(['link', 'ABC-1', 'ABC-2']);
  assert.match(r.stderr, /^Error: fetch \/api\/issueLinkTypes to resolve link-type verb\n\nCaused by:\n {4}HTTP 500 from /);
  r = await jx(['link', 'ABC-1', 'NOPE-9', '--type', 'depends on']);
  assert.match(r.stderr, /^Error: apply `depends on NOPE-9` to ABC-1\n\nCaused by:\n {4}HTTP 4\d\d from /);
  assert.deepEqual(writes().filter((e) => e.status < 300), []);
});

test('inspect: the report with its sections, and the JSON document', async () => {
  await suite.yt.seed({
    issues: [{
      id: 'ABC-9', summary: 'Report me', description: 'a\r\n\r\nb\r\n', reporter: 'alice',
      fields: { State: 'Open', Assignee: 'bob', Estimation: '2h' },
      comments: Array.from({ length: 7 }, (_, i) => ({ text: `comment  ${i}\nmore`, author: 'bob', created: `2026-01-0${i + 1}` })),
      workItems: [{ minutes: 90, text: 'work', date: '2026-01-02', author: 'alice' }],
      links: [{ verb: 'depends on', target: 'ABC-1' }, { verb: 'subtask of', target: 'ABC-2' }],
    }],
  });
  const r = await jx(['-q', 'inspect', 'ABC-9']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, [
    'ABC-9: Report me',
    '',
    'Description:',
    '  a',
    '  ',
    '  b',
    '',
    'Fields:',
    '  Type:        Bug',
    '  State:       Open',
    '  Priority:    Normal',
    '  Assignee:    Bob Brown',
    '  Estimation:  2h',
    '  Spent time:  1h 30m',
    '',
    'Sprints:',
    '  (none)',
    '',
    'Recent comments:',
    ...[2, 3, 4, 5, 6].map((i) => `  - 2026-01-0${i + 1} 00:00 Bob Brown: comment ${i} more`),
    '',
    'Recent work items:',
    '  - 2026-01-02 00:00 1h 30m Alice Anders: work',
    '',
    'Links:',
    '  - Depend: ABC-1 Login page fails on Safari [resolved]',
    '  - Subtask: ABC-2 Add export to CSV',
    '',
  ].join('\n'));

  const json = await jx(['inspect', 'ABC-9', '--json']);
  const doc = JSON.parse(json.stdout);
  assert.deepEqual(Object.keys(doc), ['issue', 'comments', 'workItems', 'sprints', 'links', 'warnings']);
  assert.equal(doc.comments.length, 7);
  assert.deepEqual(doc.links.filter((l) => l.issues.length > 0).map((l) => [l.direction, l.verb]),
    [['OUTWARD', 'depends on'], ['INWARD', 'subtask of']]);
});

test('inspect: parts that fail become warnings; the issue itself must be readable', async () => {
  suite.yt.faults.add({ path: '/api/issues/XYZ-1/comments', steps: [500, 500, 500] });
  suite.yt.faults.add({ path: '/api/issues/XYZ-1/links', step: { status: 200, body: [
    { direction: 'OUTWARD', linkType: { name: 'Relates', sourceToTarget: 'relates to', directed: false }, issues: [] },
    { direction: 7, linkType: {}, issues: [] }] } });
  let r = await jx(['inspect', 'XYZ-1']);
  assert.equal(r.code, 0, r.stderr);
  const tail = r.stdout.slice(r.stdout.indexOf('Recent comments:'));
  assert.match(tail, /^Recent comments:\n {2}\(none\)\n\nRecent work items:\n {2}\(none\)\n\nLinks:\n {2}\(none\)\n\nWarnings:\n {2}- comments: HTTP 500 from \S+\/api\/issues\/XYZ-1\/comments\?[^\n]*\n {2}- links: skipped entry 1: [^\n]+\n$/);
  assert.match(r.stdout, /\n {2}Type: {8}Task\n {2}State: {7}Open\n {2}Priority: {4}Normal\n {2}Assignee: {4}N\/A\n/);

  const table = [
    [{ path: '/api/issues/NOPE-1', step: 404 }, 'NOPE-1', /^Error: inspect issue\n\nCaused by:\n {4}HTTP 404 from /],
    [{ path: '/api/issues/ABC-1?', step: 'invalid-json' }, 'ABC-1', /^Error: inspect issue\n\nCaused by:\n {4}0: decode response from /],
  ];
  for (const [fault, id, stderr] of table) {
    suite.yt.faults.add(fault);
    r = await jx(['inspect', id]);
    assert.deepEqual([r.code, r.stdout], [1, '']);
    assert.match(r.stderr, stderr);
  }
});

test('timeline: the table, JSON, ids or query, and failures', async () => {
  let r = await jx(['timeline', 'ABC-2', 'ABC-2', 'XYZ-1']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, `\
+-------+----------------------+------------+------------+-----------+--------------+------------+--------+----------+
| ID    | SUMMARY              | START      | END        | EST (MIN) | ASSIGNEE     | DEPENDS ON | PARENT | CHILDREN |
+====================================================================================================================+
| ABC-2 | Add export to CSV    | 2025-01-20 | 2025-01-31 | -         | Alice Anders | ABC-3      | -      | -        |
|-------+----------------------+------------+------------+-----------+--------------+------------+--------+----------|
| ABC-2 | Add export to CSV    | 2025-01-20 | 2025-01-31 | -         | Alice Anders | ABC-3      | -      | -        |
|-------+----------------------+------------+------------+-----------+--------------+------------+--------+----------|
| XYZ-1 | Update documentation | -          | -          | -         | -            | -          | -      | -        |
+-------+----------------------+------------+------------+-----------+--------------+------------+--------+----------+
`);
  assert.equal(gets().length, 3, 'one read per id, repeats included');

  suite.yt.log.clear();
  r = await jx(['timeline', '-q', 'project: XYZ', '--json']);
  assert.equal(gets()[0], '/api/issues?fields=idReadable&query=project%3A%20XYZ&$top=100&$skip=0');
  assert.equal(r.stdout, `${JSON.stringify({ entries: [{ id: 'XYZ-1', summary: 'Update documentation', dependencies: [], children: [] }] }, null, 2)}\n`);

  r = await jx(['timeline', '--query', 'summary: nothing-matches-this']);
  assert.deepEqual([r.code, r.stdout], [0, 'No issues.\n']);
  r = await jx(['timeline', '--query', 'summary: nothing-matches-this', '--json']);
  assert.equal(r.stdout, '{\n  "entries": []\n}\n');

  await suite.yt.seed({ issues: [{ id: 'ABC-20', summary: `${'x'.repeat(60)}`, reporter: 'alice' }] });
  r = await jx(['timeline', 'ABC-20']);
  assert.ok(r.stdout.includes(`| ${'x'.repeat(37)}... |`), r.stdout);

  r = await jx(['timeline', 'ABC-1', 'NOPE-1']);
  assert.deepEqual([r.code, r.stdout], [1, '']);
  assert.match(r.stderr, /^Error: build timeline\n\nCaused by:\n {4}HTTP 404 from /);
});
