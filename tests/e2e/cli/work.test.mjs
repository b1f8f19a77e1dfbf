// `jx work` as a user runs it, with a fixed clock and time zone for the daily check.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/jx.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

const DAY = 86_400_000;
const JUL16 = Date.UTC(2026, 6, 16);
const FIXTURE = {
  now: '2026-07-16',
  me: 'alice',
  users: [
    { login: 'alice', fullName: 'Alice Anders' },
    { login: 'bob', fullName: '' },
  ],
  projects: [{ shortName: 'ABC', name: 'Alpha', leader: 'alice' }],
  issues: [
    { id: 'ABC-1', summary: 'Worked on the 16th', fields: { Assignee: 'alice' }, workItems: [{ minutes: 420, text: 'long day', date: JUL16, author: 'bob' }] },
    { id: 'ABC-7', summary: 'Worked on the 17th', fields: { Assignee: 'alice' }, workItems: [{ minutes: 30, text: 'short', date: JUL16 + DAY, author: 'alice' }] },
    { id: 'ABC-8', summary: 'Not mine', fields: { Assignee: 'bob' } },
    { id: 'ABC-9', summary: 'No work at all', fields: { Assignee: 'alice' } },
  ],
};

const suite = youTrackSuite({ youtrack: { fixture: FIXTURE } });
beforeEach(() => suite.yt.reset({ fixture: FIXTURE }));

const jx = (args, { env = {}, input } = {}) => run(args, { env: suite.home.env(env), input });
const requests = () => suite.yt.log.entries.map((e) => `${e.method} ${e.path}`);
const mutations = () => suite.yt.log.entries.filter((e) => e.method !== 'GET');
const missing = async (args, env) => JSON.parse((await jx(['work', 'check', '--json', ...args], { env })).stdout);

test('check: an explicit date is a UTC day, start included and end excluded', async () => {
  const rows = await missing(['--date', '2026-07-16']);
  assert.deepEqual(rows.sort(), ['ABC-7: Worked on the 17th', 'ABC-9: No work at all']);
  assert.deepEqual((await missing(['--date', '2026-07-17'])).sort(), ['ABC-1: Worked on the 16th', 'ABC-9: No work at all']);
  // A time zone does not move an explicit date.
  assert.deepEqual((await missing(['--date', '2026-07-16'], { TZ: 'Etc/GMT-2' })).sort(), rows);
  const text = await jx(['work', 'check', '--date', '2026-07-16']);
  assert.equal(text.code, 0, text.stderr);
  assert.deepEqual(text.stdout.split('\n').filter(Boolean).sort(), ['- ABC-7: Worked on the 17th', '- ABC-9: No work at all']);
});

test('check: the default day is the local day at the fixed clock', async () => {
  const lateOn16 = String(JUL16 + 23 * 3_600_000); // 23:00 UTC, already 01:00 on the 17th at +02:00
  const cases = [
    [{ TZ: 'UTC', VEXIL_CLI_NOW: lateOn16 }, ['ABC-7: Worked on the 17th', 'ABC-9: No work at all']],
    [{ TZ: 'Etc/GMT-2', VEXIL_CLI_NOW: lateOn16 }, ['ABC-1: Worked on the 16th', 'ABC-9: No work at all']],
    // 21:59 UTC on the 16th at +02:00 is 23:59 local: still the 16th, which began at 22:00 UTC on the 15th.
    [{ TZ: 'Etc/GMT-2', VEXIL_CLI_NOW: String(JUL16 + 22 * 3_600_000 - 60_000) }, ['ABC-7: Worked on the 17th', 'ABC-9: No work at all']],
    // 03:00 UTC on the 16th at -05:00 is 22:00 on the 15th, a day that ends at 05:00 UTC on the 16th.
    [{ TZ: 'Etc/GMT+5', VEXIL_CLI_NOW: String(JUL16 + 3 * 3_600_000) }, ['ABC-7: Worked on the 17th', 'ABC-9: No work at all']],
    // 06:00 UTC on the 16th at -05:00 is 01:00 on the 16th, a day that holds 00:00 UTC on the 17th.
    [{ TZ: 'Etc/GMT+5', VEXIL_CLI_NOW: String(JUL16 + 6 * 3_600_000) }, ['ABC-1: Worked on the 16th', 'ABC-9: No work at all']],
  ];
  for (const [env, expected] of cases) {
    assert.deepEqual((await missing([], env)).sort(), expected, JSON.stringify(env));
  }
});

test('check: all covered, bad dates refused, unreadable issues reported and never counted as fine', async () => {
  await suite.yt.seed({ issues: [] });
  const covered = await jx(['work', 'check'], { env: { TZ: 'UTC', VEXIL_CLI_NOW: String(JUL16 + DAY) } });
  assert.match(covered.stdout, /^- /m);
  for (const bad of ['2026-7-16', ' 2026-07-16', '2026-02-30', '2026-07-16x']) {
    suite.yt.log.clear();
    const r = await jx(['work', 'check', '--date', bad]);
    assert.equal(r.code, 1);
    assert.ok(r.stderr.startsWith(`Error: --date \`${bad}\` not YYYY-MM-DD: `), r.stderr);
    assert.deepEqual(requests(), []);
  }
  suite.yt.faults.add({ path: '/api/issues/ABC-9/timeTracking', method: 'GET', times: 3, step: 500 });
  suite.yt.faults.add({ path: '/api/issues/ABC-7/timeTracking', method: 'GET', times: 3, step: 'invalid-json' });
  const r = await jx(['work', 'check', '--date', '2026-07-16']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, 'No issue checked lacks work logged for 2026-07-16; 2 could not be checked.\n');
  assert.match(r.stderr, /^warning: could not check work items of ABC-9: HTTP 500 from /m);
  assert.match(r.stderr, /^warning: could not check work items of ABC-7: decode response from /m);
  suite.yt.faults.clear();
  await suite.yt.reset({ fixture: { ...FIXTURE, issues: FIXTURE.issues.slice(0, 1) } });
  const all = await jx(['work', 'check', '--date', '2026-07-16']);
  assert.equal(all.stdout, 'All issues have work logged for 2026-07-16.\n');
  assert.equal((await jx(['work', 'check', '--json', '--date', '2026-07-16'])).stdout, '[]\n');
  const today = await jx(['work', 'check'], { env: { TZ: 'UTC', VEXIL_CLI_NOW: String(JUL16 + 5) } });
  assert.equal(today.stdout, 'All issues have work logged for today.\n');
  suite.yt.faults.add({ path: '/api/issues?', method: 'GET', times: 3, step: 401 });
  const refused = await jx(['work', 'check', '--date', '2026-07-16']);
  assert.equal(refused.code, 1);
  assert.match(refused.stderr, /^Error: check work items\n\nCaused by:\n    HTTP 401 from /);
});

test('add: description before minutes, dry run, quiet and JSON', async () => {
  const cases = [
    [['ABC-1', '30', ''], 'Error: description is required\n'],
    [['ABC-1', '0', ''], 'Error: description is required\n'],
    [['ABC-1', '0', 'fixed', 'it'], 'Error: minutes must be a positive integer\n'],
  ];
  for (const [args, stderr] of cases) {
    const r = await jx(['work', 'add', ...args]);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, stderr);
  }
  assert.equal((await jx(['work', 'add', 'ABC-1', '-5', 'x'])).code !== 0, true);
  assert.deepEqual(mutations(), []);

  const dry = await jx(['--dry-run', 'work', 'add', 'ABC-1', '45', 'review']);
  assert.equal(dry.stdout, 'DRY-RUN: would log 45 minutes to ABC-1 (review).\n');
  assert.equal((await jx(['--dry-run', '--quiet', 'work', 'add', 'ABC-1', '45', 'review'])).stdout, '');
  const dryJson = JSON.parse((await jx(['--dry-run', '--quiet', 'work', 'add', 'ABC-1', '45', 'review', '--json'])).stdout);
  assert.deepEqual(dryJson, { issue: 'ABC-1', action: 'work-add', minutes: 45, description: 'review', dry_run: true, ok: true });
  assert.deepEqual(mutations(), []);

  const added = await jx(['work', 'add', 'ABC-1', '45', 'fixed', 'the build', '']);
  assert.equal(added.stdout, 'Work item added successfully.\n', added.stderr);
  const [post] = mutations();
  assert.deepEqual(post.json, { duration: { presentation: '45m' }, text: 'fixed the build ' });
});

test('list: table cells, empty issue and JSON', async () => {
  await jx(['work', 'add', 'ABC-9', '5', 'x']);
  const list = await jx(['work', 'list', 'ABC-1']);
  assert.equal(list.code, 0, list.stderr);
  const [item] = JSON.parse((await jx(['work', 'list', 'ABC-1', '--json'])).stdout);
  assert.deepEqual(Object.keys(item), ['id', 'date', 'duration', 'author', 'text']);
  assert.match(list.stdout, /\| ID +\| DATE +\| DURATION +\| AUTHOR \| TEXT +\|/);
  assert.ok(list.stdout.includes(`| ${item.id} | 2026-07-16 00:00 | ${item.duration.presentation}`), list.stdout);
  assert.ok(list.stdout.includes('| bob    | long day |'), 'an author without a full name shows the login');
  const empty = await jx(['work', 'list', 'ABC-8']);
  assert.equal(empty.stdout, 'No work items on ABC-8.\n');
  assert.equal((await jx(['work', 'list', 'ABC-8', '--json'])).stdout, '[]\n');
  const missingIssue = await jx(['work', 'list', 'NOPE-1']);
  assert.equal(missingIssue.code, 1);
  assert.match(missingIssue.stderr, /^Error: list work items\n\nCaused by:\n    HTTP 404 from /);
});

test('delete: the question, its answers, dry run and JSON', async () => {
  const [item] = JSON.parse((await jx(['work', 'list', 'ABC-1', '--json'])).stdout);
  const question = `Delete work item ${item.id} from ABC-1? [y/N] `;
  for (const input of ['n\n', '\n', '']) {
    const r = await jx(['work', 'delete', 'ABC-1', item.id], { input });
    assert.equal(r.stdout, `${question}Aborted.\n`);
  }
  const declinedJson = await jx(['work', 'delete', 'ABC-1', item.id, '--json'], { input: 'no\n' });
  assert.equal(declinedJson.stdout.slice(0, question.length), question);
  assert.deepEqual(JSON.parse(declinedJson.stdout.slice(question.length)), {
    issue: 'ABC-1', action: 'work-delete', work_id: item.id, dry_run: false, ok: false, aborted: true,
  });
  const dry = await jx(['--dry-run', 'work', 'delete', 'ABC-1', item.id]);
  assert.equal(dry.stdout, `DRY-RUN: would delete work item ${item.id} from ABC-1.\n`);
  assert.deepEqual(mutations(), []);
  const quiet = await jx(['--quiet', 'work', 'delete', 'ABC-1', item.id], { input: ' Yes \n' });
  assert.equal(quiet.stdout, question);
  assert.deepEqual(mutations().map((e) => `${e.method} ${e.path}`), [`DELETE /api/issues/ABC-1/timeTracking/workItems/${item.id}`]);
  const again = await jx(['work', 'delete', 'ABC-1', item.id, '-y']);
  assert.equal(again.code, 1);
  assert.match(again.stderr, new RegExp(`^Error: delete work item ${item.id}\\n\\nCaused by:\\n    HTTP 404 from `));
});
