// `jx issue` set-state, set-field, get-field, set-estimation, schedule, tag, sprint and daily-sync.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/jx.mjs';
import { tempConfigHome } from '../lib/instance.mjs';
import { youTrackSuite } from '../lib/suite.mjs';
import { DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';

const suite = youTrackSuite();

beforeEach(async () => {
  await suite.yt.reset();
});

const jx = (args, env = suite.home.env()) => run(['issue', ...args], { env });
const writes = () => suite.yt.log.entries.filter((e) => e.method !== 'GET');
const fields = (id) => suite.yt.state.dump().issues.find((i) => i.idReadable === id).fields;
const envelope = (issue, action, members, dryRun = false) =>
  `${JSON.stringify({ issue, action, ...members, dry_run: dryRun, ok: true }, null, 2)}\n`;

test('mutations: the request, the result line, the dry-run line and the envelope', async () => {
  const table = [
    {
      args: ['set-state', 'ABC-3', 'In', 'Progress'],
      line: 'State updated for ABC-3 -> In Progress.\n',
      dry: 'DRY-RUN: would set state of ABC-3 to In Progress.\n',
      json: envelope('ABC-3', 'set-state', { state: 'In Progress' }),
      request: ['/api/issues/ABC-3?fields=idReadable,customFields(name,value(name))',
        { customFields: [{ name: 'State', $type: 'StateIssueCustomField', value: { name: 'In Progress' } }] }],
      check: () => assert.equal(fields('ABC-3').State, 'In Progress'),
    },
    {
      args: ['set-field', 'ABC-3', 'Priority', 'Critical'],
      line: 'Priority updated for ABC-3 -> Critical.\n',
      dry: 'DRY-RUN: would set Priority on ABC-3 to Critical.\n',
      json: envelope('ABC-3', 'set-field', { field: 'Priority', value: 'Critical' }),
      request: ['/api/issues/ABC-3?fields=idReadable,customFields(name,value(name))',
        { customFields: [{ name: 'Priority', $type: 'SingleEnumIssueCustomField', value: { name: 'Critical' } }] }],
      check: () => assert.equal(fields('ABC-3').Priority, 'Critical'),
    },
    {
      args: ['set-estimation', 'ABC-3', '90'],
      line: 'Estimation updated for ABC-3 -> 90 minutes.\n',
      dry: 'DRY-RUN: would set estimation of ABC-3 to 90 minutes.\n',
      json: envelope('ABC-3', 'set-estimation', { minutes: 90 }),
      request: ['/api/issues/ABC-3?fields=idReadable,customFields(name,value(presentation))',
        { customFields: [{ name: 'Estimation', $type: 'PeriodIssueCustomField', value: { presentation: '90m', $type: 'PeriodValue' } }] }],
      check: () => assert.equal(fields('ABC-3').Estimation, 90),
    },
    {
      args: ['schedule', 'ABC-3', '--start-date', '2026-03-01', '--due-date', '2026-03-15'],
      line: 'Scheduled ABC-3 (Start date=2026-03-01, Due date=2026-03-15).\n',
      dry: 'DRY-RUN: would set Start date=2026-03-01, Due date=2026-03-15 on ABC-3.\n',
      json: envelope('ABC-3', 'schedule', { fields: [{ field: 'Start date', date: '2026-03-01' }, { field: 'Due date', date: '2026-03-15' }] }),
      request: ['/api/issues/ABC-3?fields=idReadable,customFields(name,value)',
        { customFields: [{ name: 'Start date', $type: 'DateIssueCustomField', value: Date.UTC(2026, 2, 1) }] }],
      check: () => assert.deepEqual([fields('ABC-3')['Start date'], fields('ABC-3')['Due date']], [Date.UTC(2026, 2, 1), Date.UTC(2026, 2, 15)]),
    },
    {
      args: ['tag', 'add', 'ABC-3', 'review'],
      line: 'Tagged ABC-3 with `review`.\n',
      dry: 'DRY-RUN: would tag ABC-3 with `review`.\n',
      json: envelope('ABC-3', 'tag-add', { tag: 'review' }),
      request: ['/api/commands', { query: 'tag review', issues: [{ idReadable: 'ABC-3' }] }],
      check: () => assert.deepEqual(suite.yt.state.dump().issues.find((i) => i.idReadable === 'ABC-3').tags, ['review']),
    },
    {
      args: ['tag', 'remove', 'ABC-2', 'wip'],
      line: 'Removed `wip` from ABC-2.\n',
      dry: 'DRY-RUN: would remove tag `wip` from ABC-2.\n',
      json: envelope('ABC-2', 'tag-remove', { tag: 'wip' }),
      request: ['/api/commands', { query: 'remove tag wip', issues: [{ idReadable: 'ABC-2' }] }],
      check: () => assert.deepEqual(suite.yt.state.dump().issues.find((i) => i.idReadable === 'ABC-2').tags, []),
    },
  ];
  for (const c of table) {
    const name = c.args.join(' ');
    await suite.yt.reset();
    for (const [flags, out] of [[['--dry-run'], c.dry], [['--dry-run', '--json'], c.json.replace('"dry_run": false', '"dry_run": true')],
      [['--dry-run', '-q'], ''], [['-q'], '']]) {
      const r = await jx([...flags.filter((f) => f !== '--json'), ...c.args, ...flags.filter((f) => f === '--json')]);
      assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', out], `${name} ${flags}`);
    }
    await suite.yt.reset();
    const r = await jx(c.args);
    assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', c.line], name);
    assert.deepEqual([writes()[0].url, writes()[0].json], c.request, name);
    c.check?.();
    await suite.yt.reset();
    const j = await jx(['-q', ...c.args, '--json']);
    assert.deepEqual([j.code, j.stdout], [0, c.json], name);
  }
});

test('validation messages and REST contexts', async () => {
  const table = [
    [['set-state', 'ABC-1', ' ', ' '], 'Error: state value is required\n'],
    [['set-field', 'ABC-1', ' ', ' '], 'Error: value is required\n'],
    [['set-field', 'ABC-1', ' ', 'x'], 'Error: field name is required\n'],
    [['set-estimation', 'ABC-1', '0'], 'Error: minutes must be a positive integer\n'],
    [['schedule', 'ABC-1'], 'Error: pass at least one of --start-date / --due-date\n'],
    [['schedule', 'ABC-1', '--start-date', '2026-3-1'], 'Error: set Start date on ABC-1\n\nCaused by:\n    expected YYYY-MM-DD, got `2026-3-1`\n'],
    [['get-field', 'ABC-1', 'state'], "Error: custom field 'state' not found on ABC-1\n"],
    [['tag', 'add', 'ABC-1', 'a} State {Fixed'], "Error: tag 'a} State {Fixed' must not contain '{' or '}'\n"],
    [['set-state', 'ABC-1', 'Nonsense'], /^Error: update state\n\nCaused by:\n {4}HTTP 400 from .*\/api\/issues\/ABC-1\?/],
    [['set-field', 'NOPE-1', 'Priority', 'Minor'], /^Error: set Priority on NOPE-1\n\nCaused by:\n {4}HTTP 404 from /],
    [['set-estimation', 'NOPE-1', '5'], /^Error: update estimation\n\nCaused by:\n {4}HTTP 404 /],
    [['get-field', 'NOPE-1', 'State'], /^Error: fetch custom fields\n\nCaused by:\n {4}HTTP 404 /],
    [['tag', 'add', 'NOPE-1', 'x'], /^Error: apply `tag x` to NOPE-1\n\nCaused by:\n {4}HTTP 404 /],
    [['sprint', 'show', 'NOPE-1'], /^Error: list issue sprints\n\nCaused by:\n {4}HTTP 404 /],
  ];
  for (const [args, stderr] of table) {
    const r = await jx(args);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stdout, '');
    if (typeof stderr === 'string') assert.equal(r.stderr, stderr, args.join(' '));
    else assert.match(r.stderr, stderr, args.join(' '));
  }
  assert.deepEqual(writes().filter((e) => e.status < 300), []);
  const dry = await jx(['--dry-run', 'schedule', 'ABC-1', '--start-date', 'soon', '--due-field', 'Deadline', '--due-date', 'x']);
  assert.deepEqual([dry.code, dry.stdout], [0, 'DRY-RUN: would set Start date=soon, Deadline=x on ABC-1.\n']);
});

test('schedule: only the due date; a bad due date after a good start date leaves the start set', async () => {
  let r = await jx(['schedule', 'ABC-3', '--due-date', '2026-04-02']);
  assert.deepEqual([r.code, r.stdout], [0, 'Scheduled ABC-3 (Due date=2026-04-02).\n']);
  assert.equal(writes().length, 1);
  await suite.yt.reset();
  r = await jx(['schedule', 'ABC-3', '--start-date', '2026-03-01', '--due-date', '2026-02-30']);
  assert.equal(r.stderr, 'Error: set Due date on ABC-3\n\nCaused by:\n    expected YYYY-MM-DD, got `2026-02-30`\n');
  assert.equal(fields('ABC-3')['Start date'], Date.UTC(2026, 2, 1));
});

test('get-field prints the presentation, or the field as JSON, under --quiet too', async () => {
  const table = [
    [['get-field', 'ABC-1', 'Assignee'], 'Alice Anders\n'],
    [['-q', 'get-field', 'ABC-1', 'Estimation'], '1h 30m\n'],
    [['get-field', 'ABC-3', 'Due date'], '\n'],
    [['get-field', 'ABC-1', 'State', '--json'],
      '{\n  "field": "State",\n  "value": "Fixed",\n  "type": "StateBundleElement",\n  "raw": {\n    "name": "Fixed",\n    "$type": "StateBundleElement"\n  }\n}\n'],
    [['get-field', 'ABC-3', 'Due date', '--json'], '{\n  "field": "Due date",\n  "value": null,\n  "type": "",\n  "raw": null\n}\n'],
  ];
  for (const [args, stdout] of table) {
    const r = await jx(args);
    assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', stdout], args.join(' '));
  }
});

test('sprint show lists the sprints, marks the current one, or prints them as JSON', async () => {
  let r = await jx(['sprint', 'show', 'ABC-2']);
  assert.deepEqual([r.code, r.stdout], [0, "Sprints for issue 'ABC-2':\n  Sprint 2\n"]);
  r = await jx(['-q', 'sprint', 'show', 'XYZ-1']);
  assert.deepEqual([r.code, r.stdout], [0, "Sprints for issue 'XYZ-1':\n  (none)\n"]);
  r = await jx(['sprint', 'show', 'XYZ-1', '--json']);
  assert.equal(r.stdout, '[]\n');
  r = await jx(['sprint', 'show', 'ABC-1', '--json']);
  assert.deepEqual(Object.keys(JSON.parse(r.stdout)[0]), ['id', 'name', 'isCurrent', 'start', 'finish', 'archived']);
  assert.equal(suite.yt.log.entries.at(-1).url, '/api/issues/ABC-1/sprints?fields=id,name,isCurrent,start,finish,archived');
  suite.yt.faults.add({ path: '/api/issues/ABC-1/sprints', step: { status: 200, body: [
    { id: '1', name: 'Sprint 12', isCurrent: true, $type: 'Sprint' }, { id: '2', name: 'Old', isCurrent: false, $type: 'Sprint' }] } });
  r = await jx(['sprint', 'show', 'ABC-1']);
  assert.equal(r.stdout, "Sprints for issue 'ABC-1':\n* Sprint 12 [current]\n  Old\n");
});

test('sprint set: board and sprint from options, the configuration or the current sprint', async () => {
  const configured = await tempConfigHome({ url: suite.yt.url, token: DEFAULT_TOKEN, board: 'Team', sprint: 'Sprint 1' });
  try {
    let r = await jx(['sprint', 'set', 'ABC-3', 'XYZ-1', '--board', 'Team']);
    assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', 'Sprint updated for ABC-3, XYZ-1 -> Sprint 2 (Team).\n']);
    assert.deepEqual(writes().map((e) => e.json), [{ query: 'Board {Team} {Sprint 2}', issues: [{ idReadable: 'ABC-3' }, { idReadable: 'XYZ-1' }] }]);

    suite.yt.log.clear();
    r = await jx(['sprint', 'set', 'XYZ-1', '--board', '  '], configured.env());
    assert.deepEqual([r.code, r.stdout], [0, 'Sprint updated for XYZ-1 -> Sprint 1 (Team).\n']);
    assert.deepEqual(suite.yt.log.entries.map((e) => e.method), ['POST'], 'the default sprint needs no read');

    r = await jx(['--dry-run', 'sprint', 'set', 'ABC-1', 'XYZ-1', '--board', 'Team', '--json']);
    assert.equal(r.stdout, `${JSON.stringify({ issues: ['ABC-1', 'XYZ-1'], action: 'sprint-set', board: 'Team', sprint: 'Sprint 2', dry_run: true, ok: true }, null, 2)}\n`);
    r = await jx(['--dry-run', 'sprint', 'set', 'ABC-1', '--board', 'Team', '--sprint', 'S']);
    assert.equal(r.stdout, 'DRY-RUN: would move ABC-1 to sprint S on board Team.\n');

    const table = [
      [['sprint', 'set', 'ABC-1', '--board', ' '], 'Error: no board specified: pass --board <name> or set `config set board <name>`\n'],
      [['--dry-run', 'sprint', 'set', 'ABC-1', '--board', 'Nope'], "Error: list sprints\n\nCaused by:\n    board 'Nope' not found\n"],
      [['sprint', 'set', 'ABC-1', '--board', 'Team', '--sprint', 'x} tag {y'],
        "Error: apply sprint to issues\n\nCaused by:\n    sprint name 'x} tag {y' must not contain '{' or '}'\n"],
    ];
    suite.yt.log.clear();
    for (const [args, stderr] of table) {
      const res = await jx(args);
      assert.deepEqual([res.code, res.stderr], [1, stderr], args.join(' '));
    }
    assert.deepEqual(writes(), []);
  } finally {
    await configured.cleanup();
  }
});

test('sprint set: a board without sprints cannot give a current one', async () => {
  await suite.yt.seed({ agiles: [{ name: 'Empty', projects: ['ABC'], sprints: [] }] });
  const r = await jx(['sprint', 'set', 'ABC-1', '--board', 'Empty']);
  assert.equal(r.stderr, "Error: could not determine current sprint for board 'Empty' (no sprints found); pass --sprint <name>\n");
});

test('daily-sync: steps in order, the dry-run list, the partial report', async () => {
  let r = await jx(['daily-sync', 'ABC-3', '--minutes', '30', '--comment', 'Done for today', '--state', 'In Progress']);
  assert.deepEqual([r.code, r.stderr, r.stdout],
    [0, '', 'Daily sync completed for ABC-3.\n- logged 30 minutes\n- added comment\n- set state to In Progress\n']);
  assert.deepEqual(writes().map((e) => e.url.split('?')[0]),
    ['/api/issues/ABC-3/timeTracking/workItems', '/api/issues/ABC-3/comments', '/api/issues/ABC-3']);
  assert.equal(writes()[0].json.text, 'Done for today');

  const dry = [
    [['--minutes', '30', '--work', 'coding', '--comment', 'c', '--state', 'Open'],
      'DRY-RUN: would run daily sync for ABC-3:\n- log 30 minutes (coding)\n- add comment: c\n- set state to Open\n'],
    [['--minutes', '15'], 'DRY-RUN: would run daily sync for ABC-3:\n- log 15 minutes ()\n'],
    [[], 'DRY-RUN: would run daily sync for ABC-3:\n'],
  ];
  suite.yt.log.clear();
  for (const [args, stdout] of dry) {
    const res = await jx(['--dry-run', 'daily-sync', 'ABC-3', ...args]);
    assert.deepEqual([res.code, res.stdout], [0, stdout]);
  }
  assert.deepEqual(writes(), []);

  const refused = [
    [['--work', 'w'], 'Error: nothing to do: provide --minutes, --comment, or --state\n'],
    [['--minutes', '0'], 'Error: nothing to do: provide --minutes, --comment, or --state\n'],
    [['--minutes', '5', '--state', 'Open'], 'Error: work log requires --work or --comment when --minutes is set\n'],
  ];
  for (const [args, stderr] of refused) {
    const res = await jx(['daily-sync', 'ABC-3', ...args]);
    assert.deepEqual([res.code, res.stdout, res.stderr], [1, '', stderr]);
  }

  r = await jx(['daily-sync', 'ABC-1', '--minutes', '30', '--comment', 'c', '--state', 'Nonsense']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, 'Partial sync for ABC-1:\n- logged 30 minutes\n- added comment\n');
  assert.match(r.stderr, /^Error: HTTP 400 from /);
  r = await jx(['-q', 'daily-sync', 'ABC-1', '--comment', 'c', '--state', 'Nonsense']);
  assert.deepEqual([r.code, r.stdout], [1, '']);
  r = await jx(['daily-sync', 'NOPE-1', '--comment', 'c']);
  assert.equal(r.stdout, '', 'no report when the first step fails');
  assert.match(r.stderr, /^Error: HTTP 404 from /);
});
