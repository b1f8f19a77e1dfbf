// `jx issue` create, update, delete, comment and apply, and what every issue subcommand shares:
// the instance loaded first, bodies from files and standard input, dry-run and quiet.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { run } from '../lib/jx.mjs';
import { tempConfigHome } from '../lib/instance.mjs';
import { youTrackSuite } from '../lib/suite.mjs';
import { runOnTerminal } from '../lib/terminal.mjs';

const suite = youTrackSuite();

beforeEach(async () => {
  await suite.yt.reset();
});

const jx = (args, options = {}) => run(args, { env: suite.home.env(), ...options });
// The requests the fake received, as "METHOD raw-url".
const requests = () => suite.yt.log.entries.map((e) => `${e.method} ${e.url}`);
const writes = () => suite.yt.log.entries.filter((e) => e.method !== 'GET');
const ISSUE_FIELDS = 'fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))';

test('the instance is loaded before any argument is judged', async () => {
  const none = await tempConfigHome({ instance: false });
  const tokenless = await tempConfigHome({ url: suite.yt.url, token: '' });
  try {
    const missing = 'Error: no instance configured. Run `jx auth login --base-url <url>` to create one.\n';
    for (const args of [
      ['issue', 'update', 'ABC-1'],
      ['issue', 'set-estimation', 'ABC-1', '0'],
      ['issue', '--dry-run', 'apply', '-c', ' ', 'ABC-1'],
    ]) {
      const r = await run(args, { env: none.env() });
      assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', missing], args.join(' '));
    }
    const noToken = "Error: url and token must be set; run 'jx auth login --base-url <url>'\n";
    const table = [
      [['issue', 'update', 'ABC-1'], noToken],
      [['issue', 'delete', 'ABC-1', '-y'], noToken],
      [['issue', 'set-estimation', 'ABC-1', '0'], 'Error: minutes must be a positive integer\n'],
      [['issue', 'schedule', 'ABC-1'], 'Error: pass at least one of --start-date / --due-date\n'],
      [['issue', 'timeline'], 'Error: provide one or more issue ids or --query\n'],
    ];
    for (const [args, stderr] of table) {
      const r = await run(args, { env: tokenless.env() });
      assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', stderr], args.join(' '));
    }
    assert.deepEqual(requests(), []);
  } finally {
    await none.cleanup();
    await tokenless.cleanup();
  }
});

test('create sends the project id, summary, description and fields, and prints the new issue', async () => {
  const r = await jx(['issue', 'create', '--project', 'ABC', '--summary', 'Export PDF', '--description', 'as is',
    '--type', 'Task', '--assignee', 'bob']);
  assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', 'Created ABC-4: Export PDF\n']);
  const post = writes()[0];
  assert.equal(post.url, `/api/issues?${ISSUE_FIELDS}`);
  assert.equal(post.json.summary, 'Export PDF');
  assert.equal(post.json.description, 'as is');
  assert.deepEqual(post.json.customFields.map((f) => f.name), ['Type', 'Assignee']);
  const state = suite.yt.state.dump();
  assert.deepEqual(state.issues.find((i) => i.idReadable === 'ABC-4').fields.Type, 'Task');

  const json = await jx(['issue', '--quiet', 'create', '--project', 'ABC', '--summary', 'Two', '--json']);
  assert.equal(json.code, 0, json.stderr);
  const issue = JSON.parse(json.stdout);
  assert.deepEqual(Object.keys(issue).slice(0, 2), ['idReadable', 'summary']);
  assert.equal(issue.idReadable, 'ABC-5');
});

test('create refusals and dry-run', async () => {
  const table = [
    [['--project', 'ABC', '--summary', '  '], 'Error: create issue\n\nCaused by:\n    summary is required\n'],
    [['--project', ' ', '--summary', 'x'], 'Error: create issue\n\nCaused by:\n    project short name is required\n'],
    [['--project', 'NOPE', '--summary', 'x'], "Error: create issue\n\nCaused by:\n    project 'NOPE' not found\n"],
  ];
  for (const [args, stderr] of table) {
    const r = await jx(['issue', 'create', ...args]);
    assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', stderr]);
  }
  const dry = await jx(['issue', '--dry-run', 'create', '--project', 'ABC', '--summary', ' ', '--json']);
  assert.deepEqual([dry.code, dry.stdout], [0, "DRY-RUN: would POST /api/issues for project 'ABC' with summary ' '\n"]);
  const quiet = await jx(['issue', '--dry-run', '-q', 'create', '--project', 'ABC', '--summary', 'x']);
  assert.deepEqual([quiet.code, quiet.stdout], [0, '']);
  assert.deepEqual(writes(), []);
});

test('bodies come from the text, a file or standard input', async () => {
  const file = await suite.home.file('body.md', 'from the file\n');
  const bad = await suite.home.file('bad.txt', 'ok\xff'.replace('\xff', ''));
  await writeFile(bad, Buffer.from([0x61, 0xff, 0x62]));
  const dir = path.join(suite.home.home, 'adir');
  await mkdir(dir, { recursive: true });

  let r = await jx(['issue', 'comment', 'ABC-1', '--comment-file', file]);
  assert.deepEqual([r.code, r.stdout], [0, 'Comment added to ABC-1.\n']);
  assert.equal(writes()[0].json.text, 'from the file\n');
  assert.equal(writes()[0].url, '/api/issues/ABC-1/comments?fields=id,text');

  suite.yt.log.clear();
  r = await jx(['issue', 'update', 'ABC-1', '--description-file', '-'], { input: 'line one\nline two' });
  assert.deepEqual([r.code, r.stdout], [0, 'Updated ABC-1.\n']);
  assert.deepEqual(writes().map((e) => e.json), [{ description: 'line one\nline two' }]);

  const table = [
    [['issue', 'comment', 'ABC-1', '--comment-file', bad],
      `Error: body file '${bad}' is not valid UTF-8\n\nCaused by:\n    invalid utf-8 sequence at byte offset 1\n`],
    [['issue', 'comment', 'ABC-1', '--comment-file', dir], `Error: read body file '${dir}'\n\nCaused by:\n    Is a directory\n`],
    [['issue', 'create', '--project', 'ABC', '--summary', 's', '--description-file', `${dir}/none`],
      `Error: read body file '${dir}/none'\n\nCaused by:\n    No such file or directory\n`],
    [['issue', '--dry-run', 'update', 'ABC-1', '--description-file', '-'],
      'Error: read body from stdin\n\nCaused by:\n    invalid utf-8 sequence at byte offset 0\n', Buffer.from([0xc3])],
    [['issue', 'comment', 'ABC-1', '--comment-file', '-'],
      'Error: comment text is required: pass it positionally or via --comment-file\n', ''],
    [['issue', 'comment', 'ABC-1'], 'Error: comment text is required: pass it positionally or via --comment-file\n'],
  ];
  suite.yt.log.clear();
  for (const [args, stderr, input] of table) {
    const res = await jx(args, { input });
    assert.deepEqual([res.code, res.stdout, res.stderr], [1, '', stderr], args.join(' '));
  }
  assert.deepEqual(writes(), []);
});

test('comment: blanks are text, the envelope under --json and --dry-run', async () => {
  let r = await jx(['issue', 'comment', 'ABC-1', ' ']);
  assert.deepEqual([r.code, r.stdout], [0, 'Comment added to ABC-1.\n']);
  suite.yt.log.clear();
  r = await jx(['issue', '--dry-run', 'comment', 'ABC-1', 'a', 'b', '--json']);
  assert.equal(r.stdout, '{\n  "issue": "ABC-1",\n  "action": "comment",\n  "text": "a b",\n  "dry_run": true,\n  "ok": true\n}\n');
  r = await jx(['issue', '--dry-run', 'comment', 'ABC-1', 'a', 'b']);
  assert.equal(r.stdout, 'DRY-RUN: would POST a comment to ABC-1: a b\n');
  r = await jx(['issue', '-q', 'comment', 'ABC-1', 'quiet']);
  assert.deepEqual([r.code, r.stdout], [0, '']);
  assert.deepEqual(writes().map((e) => e.json.text), ['quiet']);
  r = await jx(['issue', 'comment', 'NOPE-9', 'x']);
  assert.match(r.stderr, /^Error: add comment\n\nCaused by:\n {4}HTTP 404 from /);
});

test('update: top-level fields, then one command; dry-run lines and the JSON record', async () => {
  let r = await jx(['issue', 'update', 'ABC-3', '--summary', 'Renamed', '--state', 'In Progress', '--assignee', 'me',
    '--priority', '', '--json']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout,
    '{\n  "id": "ABC-3",\n  "command": "state In Progress for me",\n  "summary_updated": true,\n  "description_updated": false\n}\n');
  assert.deepEqual(writes().map((e) => [e.url, e.json]), [
    [`/api/issues/ABC-3?${ISSUE_FIELDS}`, { summary: 'Renamed' }],
    ['/api/commands', { query: 'state In Progress for me', issues: [{ idReadable: 'ABC-3' }] }],
  ]);

  suite.yt.log.clear();
  r = await jx(['issue', 'update', 'ABC-3', '--state', '']);
  assert.deepEqual([r.code, r.stdout, writes()], [0, 'Updated ABC-3.\n', []]);

  r = await jx(['issue', '--dry-run', 'update', 'a b/c', '--summary', 'S', '--state', 'Done']);
  assert.equal(r.stdout,
    'DRY-RUN: would update a b/c\n  - POST /api/issues/a b/c with new summary\n  - POST /api/commands with `state Done`\n');

  r = await jx(['issue', 'update', 'ABC-3']);
  assert.equal(r.stderr,
    'Error: no fields to update: pass --summary, --description, --description-file, --state, --priority, --type, or --assignee\n');

  suite.yt.log.clear();
  r = await jx(['issue', 'update', 'ABC-3', '--state', 'Nonsense']);
  assert.match(r.stderr, /^Error: apply command `state Nonsense`\n\nCaused by:\n {4}HTTP 400 from /);
  r = await jx(['issue', 'update', 'ABC-3', '--assignee', 'x} tag {y']);
  assert.equal(r.stderr, "Error: assignee 'x} tag {y' must not contain '{' or '}'\n");
  assert.equal(writes().length, 1);

  suite.yt.log.clear();
  r = await jx(['issue', 'update', 'a b/c', '--summary', '', '--state', 'Open']);
  assert.deepEqual(requests(), [`POST /api/issues/a%20b%2Fc?${ISSUE_FIELDS}`], 'no command after a failed first step');
  assert.deepEqual(writes()[0].json, { summary: '' });
  assert.match(r.stderr, /^Error: update top-level fields\n\nCaused by:\n {4}HTTP 404 from /);
});

test('apply: refusals, dry-run and the command for several issues', async () => {
  const table = [
    [['-c', '  ', 'ABC-1'], 'Error: --command is required\n'],
  ];
  for (const [args, stderr] of table) {
    const r = await jx(['issue', 'apply', ...args]);
    assert.deepEqual([r.code, r.stderr], [1, stderr]);
  }
  let r = await jx(['issue', '--dry-run', 'apply', '-c', 'tag x', 'ABC-1', 'ABC-2']);
  assert.equal(r.stdout, 'DRY-RUN: would POST /api/commands with `tag x` on 2 issue(s): ABC-1, ABC-2\n');
  assert.deepEqual(writes(), []);
  r = await jx(['issue', 'apply', '-c', 'tag x', 'ABC-1', 'ABC-2']);
  assert.deepEqual([r.code, r.stdout], [0, 'Applied `tag x` to ABC-1, ABC-2.\n']);
  assert.deepEqual(writes()[0].json, { query: 'tag x', issues: [{ idReadable: 'ABC-1' }, { idReadable: 'ABC-2' }] });
  r = await jx(['issue', 'apply', '-c', 'frobnicate', 'ABC-1']);
  assert.match(r.stderr, /^Error: apply `frobnicate`\n\nCaused by:\n {4}HTTP 400 from /);
});

test('delete asks on the terminal; only y and yes go on', async () => {
  const table = [
    // [typed, deleted]
    ['y\n', true],
    ['yes\n', true],
    ['  YES \n', true],
    ['n\n', false],
    ['\n', false],
    ['\x04', false],
  ];
  for (const [typed, deleted] of table) {
    await suite.yt.reset();
    const r = await runOnTerminal(['issue', 'delete', 'XYZ-1'], { env: suite.home.env(), keys: [{ after: '', type: typed }] });
    assert.equal(r.code, 0, `${JSON.stringify(typed)}: ${r.stderr}`);
    assert.equal(r.stdout, `Delete issue XYZ-1? [y/N] ${deleted ? 'Deleted issue XYZ-1.\n' : 'Aborted.\n'}`);
    assert.deepEqual(writes().map((e) => `${e.method} ${e.url}`), deleted ? ['DELETE /api/issues/XYZ-1'] : []);
  }
  await suite.yt.reset();
  const quiet = await runOnTerminal(['issue', '-q', 'delete', 'XYZ-1'], { env: suite.home.env(), keys: [{ after: '', type: 'n\n' }] });
  assert.equal(quiet.stdout, 'Delete issue XYZ-1? [y/N] Aborted.\n');
  const quietYes = await runOnTerminal(['issue', '-q', 'delete', 'XYZ-1'], { env: suite.home.env(), keys: [{ after: '', type: 'y\n' }] });
  assert.equal(quietYes.stdout, 'Delete issue XYZ-1? [y/N] ');
  assert.deepEqual(writes().map((e) => e.method), ['DELETE']);

  for (const [args, stdout] of [
    [['issue', 'delete', 'ABC-1', '-y'], 'Deleted issue ABC-1.\n'],
    [['issue', '--dry-run', 'delete', 'a b/c'], 'DRY-RUN: would DELETE /api/issues/a b/c\n'],
  ]) {
    const r = await runOnTerminal(args, { env: suite.home.env() });
    assert.deepEqual([r.code, r.stdout], [0, stdout]);
  }
  const missing = await jx(['issue', 'delete', 'a b/c', '--yes']);
  assert.equal(requests().at(-1), 'DELETE /api/issues/a%20b%2Fc');
  assert.match(missing.stderr, /^Error: delete a b\/c\n\nCaused by:\n {4}HTTP 404 from /);
});

test('delete reads its answer from piped input too; end of input declines', async () => {
  const r = await jx(['issue', 'delete', 'XYZ-1'], { input: '' });
  assert.deepEqual([r.code, r.stdout], [0, 'Delete issue XYZ-1? [y/N] Aborted.\n']);
  assert.deepEqual(writes(), []);
});
