// The error report on standard error and the exit statuses 0, 1 and 2.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { run } from '../lib/jx.mjs';
import { tempConfigHome } from '../lib/instance.mjs';
import { youTrackSuite, closedPort, SEARCH_PATH as SEARCH } from '../lib/suite.mjs';

const suite = youTrackSuite();

test('success is status 0 with nothing on stderr', async () => {
  for (const args of [['list'], ['--help'], ['completions', 'bash'], ['open', 'ABC-1']]) {
    const r = await run(args, { env: suite.home.env() });
    assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
    assert.equal(r.stderr, '');
    assert.notEqual(r.stdout, '');
  }
});

test('an error without causes is the single "Error: " line, status 1', async () => {
  const r = await run(['list', '-s', 'S1'], { env: suite.home.env() });
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  assert.equal(r.stderr, 'Error: sprint filter requires a board: pass --board or set `config set board <name>`\n');
});

test('one cause is indented by four blanks, its further lines too', async () => {
  suite.yt.faults.add({ path: '/api/issues?', step: { status: 403, body: 'first line\nsecond line' } });
  const r = await run(['list'], { env: suite.home.env() });
  assert.equal(r.code, 1);
  assert.equal(
    r.stderr,
    'Error: fetch issues\n\nCaused by:\n' +
      `    HTTP 403 from ${suite.yt.url}${SEARCH}%23Unresolved%20for%3Ame&$top=100&$skip=0: first line\n` +
      '    second line\n',
  );
});

test('several causes are numbered in a field of five', async () => {
  const port = await closedPort();
  const away = await tempConfigHome({ url: `http://127.0.0.1:${port}`, token: DEFAULT_TOKEN });
  try {
    const r = await run(['search', 'x'], { env: away.env() });
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    const url = `http://127.0.0.1:${port}${SEARCH}x&$top=100&$skip=0`;
    const [head, blank, caused, first, second, ...rest] = r.stderr.split('\n');
    assert.deepEqual([head, blank, caused], ['Error: search', '', 'Caused by:']);
    assert.ok(first.startsWith(`    0: transport error to ${url}: `), first);
    assert.match(second, /^ {4}1: \S/);
    assert.ok(first.endsWith(second.slice('    1: '.length)), 'the transport text repeats its cause');
    assert.deepEqual(rest, ['']);
  } finally {
    await away.cleanup();
  }
});

test('a failing command logs nothing about its failure', async () => {
  const refused = await tempConfigHome({ url: suite.yt.url, token: 'perm:wrong' });
  try {
    const r = await run(['-vvv', 'user', 'me'], { env: refused.env() });
    assert.equal(r.code, 1);
    assert.match(r.stderr, /^Error: fetch \/users\/me\n\nCaused by:\n {4}HTTP 401 from \S+\/api\/users\/me\?fields=id,login,fullName,email,banned: /);
    assert.doesNotMatch(r.stderr, /ERROR/);
  } finally {
    await refused.cleanup();
  }
});

test('usage errors are status 2 with the parser message and no report', async () => {
  for (const args of [['list', '--bogus'], ['nonsense'], ['board'], ['user', 'show'], ['list', '--top', 'many']]) {
    const r = await run(args, { env: suite.home.env() });
    assert.equal(r.code, 2, args.join(' '));
    assert.equal(r.stdout, '');
    assert.notEqual(r.stderr, '');
    assert.doesNotMatch(r.stderr, /^Error: /m, args.join(' '));
  }
});

test('a broken instance file is a status-1 report, not a crash', async () => {
  const broken = await tempConfigHome({ instance: false });
  try {
    const file = await broken.file('config.yml', 'url: [unclosed\n');
    const r = await run(['--config', file, 'list'], { env: broken.env() });
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, new RegExp(`^Error: parse ${file.replace(/[.]/g, '\\.')}\n\nCaused by:\n`));
  } finally {
    await broken.cleanup();
  }
});

// Output that does not reach its reader is a failure with the system's reason, and descriptors
// closed at start never receive the output of another: fds 0-2 are opened on /dev/null.
test('standard descriptors: a failed write is status 1, closed ones are never reused', async () => {
  const { spawn } = await import('node:child_process');
  const env = { ...process.env, ...suite.home.env() };
  // The fake YouTrack runs in this process: the shell must run without blocking it.
  const shell = (script) =>
    new Promise((resolve) => {
      const child = spawn('sh', ['-c', script], { env });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (d) => (stdout += d));
      child.stderr.on('data', (d) => (stderr += d));
      child.on('close', (code) => resolve({ code, stdout, stderr }));
    });
  const jx = `"${process.env.JX_BIN}"`;
  const full = await shell(`${jx} list >/dev/full`);
  assert.equal(full.code, 1);
  assert.equal(full.stderr, 'Error: write to stdout: No space left on device\n');

  const closed = await shell(`${jx} list >&- 2>&-; echo "status $?"`);
  assert.equal(closed.stdout, 'status 0\n');

  const device = await run(['--config', '/dev/zero', 'config', 'show'], { env: suite.home.env() });
  assert.equal(device.code, 1);
  assert.equal(device.stderr, 'Error: read /dev/zero\n\nCaused by:\n    not a regular file\n');
});
