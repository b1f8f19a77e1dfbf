// Log lines on standard error: levels from -v, the VEXIL_LOG filter, LOG_FORMAT=json and NO_COLOR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/jx.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

const suite = youTrackSuite();

const TIMESTAMP = '\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z';
const QUERY_LINE = new RegExp(`^${TIMESTAMP} DEBUG issue query query=#Unresolved for:me$`);
const lines = (text) => text.split('\n').filter(Boolean);

// Runs `jx list` with the flags and environment; stdout must be the usual table whatever is logged.
async function list(flags = [], extra = {}) {
  const r = await run([...flags, 'list'], { env: suite.home.env(extra) });
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /^\+---\+/);
  return lines(r.stderr);
}

test('without -v nothing is logged; -v shows info, -vv the debug event of list', async () => {
  assert.deepEqual(await list(), []);
  assert.deepEqual(await list(['-v']), []);
  const debug = await list(['-vv']);
  assert.equal(debug.length, 1, debug.join('\n'));
  assert.match(debug[0], QUERY_LINE);
  // The REST client's events are named by no derived directive, even at trace.
  for (const flags of [['-vv'], ['-vvv'], ['-vvvv'], ['--verbose', '--verbose', '--verbose']]) {
    const logged = await list(flags);
    assert.ok(!logged.some((l) => l.includes('fetched issue page')), flags.join(' '));
    assert.ok(logged.some((l) => QUERY_LINE.test(l)), flags.join(' '));
  }
});

test('a valid VEXIL_LOG replaces the derived filter; an empty one shows nothing; an invalid one is ignored', async () => {
  const client = await list([], { VEXIL_LOG: 'vexil_client=info' });
  assert.deepEqual(
    client.map((l) => l.replace(new RegExp(`^${TIMESTAMP} `), '')),
    [' INFO fetched issue page skip=0 page_size=100 page_len=1', ' INFO issue search complete total=1'],
  );
  // Set to a valid filter: -vv adds nothing of its own.
  const only = await list(['-vv'], { VEXIL_LOG: 'vexil_client=info' });
  assert.ok(!only.some((l) => l.includes('issue query')));

  assert.deepEqual(await list(['-vvv'], { VEXIL_LOG: '' }), []);

  const invalid = await list(['-vv'], { VEXIL_LOG: 'jx=loudest' });
  assert.equal(invalid.length, 1);
  assert.match(invalid[0], QUERY_LINE);
});

test('LOG_FORMAT=json writes one JSON object per event; other spellings keep text', async () => {
  const [line, ...rest] = await list(['-vv'], { LOG_FORMAT: 'json' });
  assert.deepEqual(rest, []);
  const event = JSON.parse(line);
  assert.deepEqual(Object.keys(event), ['timestamp', 'level', 'fields']);
  assert.match(event.timestamp, new RegExp(`^${TIMESTAMP}$`));
  assert.equal(event.level, 'DEBUG');
  assert.deepEqual(event.fields, { message: 'issue query', query: '#Unresolved for:me' });

  for (const format of ['JSON', 'Json', 'text', '']) {
    const text = await list(['-vv'], { LOG_FORMAT: format });
    assert.match(text[0], QUERY_LINE, format);
  }
});

test('text lines carry colour codes unless NO_COLOR is set and not empty', async () => {
  const env = (extra) => {
    const e = suite.home.env(extra);
    if (!('NO_COLOR' in extra)) delete e.NO_COLOR;
    return e;
  };
  const colored = await run(['-vv', 'list'], { env: env({}) });
  assert.match(colored.stderr, /\x1b\[[0-9;]*m/);
  assert.ok(!colored.stdout.includes('\x1b'));
  const emptyNoColor = await run(['-vv', 'list'], { env: env({ NO_COLOR: '' }) });
  assert.match(emptyNoColor.stderr, /\x1b\[/);
  const plain = await run(['-vv', 'list'], { env: env({ NO_COLOR: '1' }) });
  assert.match(lines(plain.stderr)[0], QUERY_LINE);
});

test('a usage error happens before logging exists', async () => {
  const r = await run(['-vv', 'list', '--bogus'], { env: suite.home.env({ VEXIL_LOG: 'trace' }) });
  assert.equal(r.code, 2);
  assert.doesNotMatch(r.stderr, new RegExp(TIMESTAMP));
});
