// `jx mcp stdio` spoken to in raw JSON-RPC over its pipes: bad input, the handshake and its
// failures, the ways the server ends, concurrent calls and the ids they carry, and a stdout that
// holds protocol messages only.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { INITIALIZE, initialize, serverEnv, spawnRaw, toolCall } from './harness.mjs';

const NO_CLIENT =
  'no MCP client is attached to stdin: the stdio transport reached EOF before receiving the JSON-RPC `initialize` ' +
  'request, so the handshake never began. `jx mcp stdio` is meant to be spawned by an MCP client that owns this ' +
  "process's stdin/stdout (your editor, `claude`, etc.), not launched standalone or as a service with stdin from " +
  '/dev/null. To run a long-lived service, use `jx mcp serve` (the multi-user HTTP transport; see ' +
  'docs/deployment.md). This is a transport-layer failure before any YouTrack request: valid credentials are ' +
  'necessary but not sufficient and are not the cause here.';

let yt;
const running = new Set();

before(async () => {
  yt = await startFakeYouTrack();
});

beforeEach(async () => {
  await yt.reset();
});

after(async () => {
  for (const server of running) {
    server.child.kill('SIGKILL');
  }
  await yt.close();
});

function start(extraEnv = {}) {
  const server = spawnRaw(serverEnv(yt.url, DEFAULT_TOKEN, extraEnv));
  running.add(server);
  server.exited.then(() => running.delete(server));
  return server;
}

// Resolves once the fake has logged a request for `path`. The fake runs in this process, so its log
// grows without any output from the server, which is all that server.waitFor looks at.
async function reached(path, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  while (!yt.log.entries.some((e) => e.path === path)) {
    assert.ok(Date.now() < deadline, `no request for ${path} reached YouTrack`);
    await sleep(5);
  }
}

// The log events of a server run with LOG_FORMAT=json, as [level, message].
function events(stderr) {
  return stderr
    .split('\n')
    .filter((line) => line.startsWith('{'))
    .map((line) => JSON.parse(line))
    .map((e) => [e.level, e.fields.message]);
}

const reply = (message) => JSON.parse(message.result.content[0].text);

// The server starts listening for stop signals once it has answered initialize; nothing on the
// pipes tells when that moment has passed, so a signal test lets it pass first.
const settle = () => sleep(200);

test('end of input before initialize: the explanation, then "connection closed: initialize request" and status 1', async () => {
  const server = start({ LOG_FORMAT: 'json' });
  server.end();
  const { code } = await server.exited;
  assert.equal(code, 1);
  assert.equal(server.stdout, '');
  assert.deepEqual(events(server.stderr), [
    ['INFO', 'starting vexil-mcp on stdio'],
    ['ERROR', NO_CLIENT],
  ]);
  assert.ok(server.stderr.endsWith('\nError: connection closed: initialize request\n'), server.stderr);
  assert.equal(Buffer.byteLength(NO_CLIENT), 587);
});

test('end of input after initialize ends the server with status 0 and no shutdown line', async () => {
  const server = start();
  const answer = await initialize(server);
  assert.deepEqual(answer.result.serverInfo, { name: 'vexil-mcp', version: '0.2.2' });
  assert.equal(answer.result.protocolVersion, '2025-11-25');
  server.end();
  const { code } = await server.exited;
  assert.equal(code, 0);
  assert.doesNotMatch(server.stderr, /received shutdown signal|no MCP client|Error:/);
});

test('a call still running when the input ends is answered before the server exits', async () => {
  yt.faults.add({ path: '/api/users/me', steps: [{ delayMs: 300 }] });
  const server = start();
  await initialize(server);
  server.send(toolCall(7, 'get_current_user', {}));
  server.end();
  assert.equal((await server.exited).code, 0);
  const answer = server.messages.find((m) => m.id === 7);
  assert.equal(reply(answer).login, 'alice');
});

test('a first request other than initialize is refused and ends the server without the no-client explanation', async () => {
  const server = start();
  server.send({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
  const { code } = await server.exited; // the input stays open: the failed handshake alone ends it
  assert.equal(code, 1);
  assert.deepEqual(server.messages, [
    { jsonrpc: '2.0', id: 1, error: { code: -32600, message: 'Invalid Request: expected initialize request' } },
  ]);
  assert.ok(server.stderr.endsWith('\nError: expected initialize request, but received: tools/list\n'), server.stderr);
  assert.doesNotMatch(server.stderr, /no MCP client/);
});

test('before initialize, bad lines and ping are answered and the handshake still works', async () => {
  const server = start();
  server.send('{"jsonrpc": "2.0", "id": 1, "method": ');
  server.send({ jsonrpc: '2.0', id: 2, method: 'ping' });
  assert.equal((await server.response(null)).error.code, -32700);
  assert.deepEqual(await server.response(2), { jsonrpc: '2.0', id: 2, result: {} });
  const answer = await initialize(server);
  assert.deepEqual(answer.result.capabilities, { tools: {} });
  server.end();
  assert.equal((await server.exited).code, 0);
});

test('bad input after initialize gets the JSON-RPC error the protocol names, and serving goes on', async () => {
  const server = start();
  await initialize(server);
  const cases = [
    // [what is sent, the error code, the id it is answered with]
    ['{"jsonrpc":"2.0","id":1,"method":"ping"', -32700, null],
    [Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x3a, 0x31, 0x7d]), -32700, null],
    ['[{"jsonrpc":"2.0","id":2,"method":"ping"}]', -32600, null],
    ['42', -32600, null],
    ['"ping"', -32600, null],
    [{ jsonrpc: '1.0', id: 3, method: 'ping' }, -32600, 3],
    [{ id: 4, method: 'ping' }, -32600, 4],
    [{ jsonrpc: '2.0', id: 5, method: 7 }, -32600, 5],
    [{ jsonrpc: '2.0', id: 6, method: 'ping', params: 'x' }, -32600, 6],
    [{ jsonrpc: '2.0', id: 7, method: 'resources/list' }, -32601, 7],
    [{ jsonrpc: '2.0', id: 8, method: 'initialize', params: INITIALIZE.params }, -32600, 8],
    [{ jsonrpc: '2.0', id: 9, method: 'tools/call', params: { arguments: {} } }, -32602, 9],
    [{ jsonrpc: '2.0', id: 10, method: 'tools/call', params: { name: 'get_user', arguments: ['carol'] } }, -32602, 10],
    [{ jsonrpc: '2.0', id: 11, method: 'tools/call', params: { name: 'get_user', arguments: 'carol' } }, -32602, 11],
    ['{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"get_user","arguments":{"login":"a","login":"b"}}}', -32602, 12],
  ];
  for (const [input, code, id] of cases) {
    const label = Buffer.isBuffer(input) ? input.toString('hex') : typeof input === 'string' ? input : JSON.stringify(input);
    const before = server.messages.length;
    server.send(input);
    // Tool calls are answered from the worker pool, the rest at once: a ping sent after a case whose
    // answer has no id is answered after it.
    const pingId = `after-${before}`;
    server.send({ jsonrpc: '2.0', id: pingId, method: 'ping' });
    await server.response(pingId);
    const answer = id === null ? server.messages[before] : await server.response(id);
    assert.equal(answer.jsonrpc, '2.0', label);
    assert.equal(answer.error?.code, code, `${label}: ${JSON.stringify(answer)}`);
    assert.deepEqual(answer.id, id, label);
  }
  // One answer per case and one per ping: nothing was answered twice.
  assert.equal(server.messages.length, 1 + 2 * cases.length);
  const argumentErrors = server.messages.filter((m) => [10, 11, 12].includes(m.id));
  for (const answer of argumentErrors) {
    assert.ok(answer.error.message.startsWith('failed to deserialize parameters: '), answer.error.message);
  }
  server.end();
  assert.equal((await server.exited).code, 0);
});

test('a line beyond the 64 MiB message limit is refused whole and the next line is served', async () => {
  const server = start();
  await initialize(server);
  const limit = 64 * 1024 * 1024;
  const head = '{"jsonrpc":"2.0","id":"huge","method":"ping","params":{"pad":"';
  server.send(`${head}${'x'.repeat(limit + 1 - head.length)}"}}`);
  server.send({ jsonrpc: '2.0', id: 'next', method: 'ping' });
  assert.deepEqual(await server.response('next', 60_000), { jsonrpc: '2.0', id: 'next', result: {} });
  assert.deepEqual(server.messages.slice(1), [
    { jsonrpc: '2.0', id: null, error: { code: -32600, message: `Invalid Request: message larger than ${limit} bytes` } },
    { jsonrpc: '2.0', id: 'next', result: {} },
  ]);
  server.end();
  assert.equal((await server.exited).code, 0);
});

test('notifications and responses from the client are never answered', async () => {
  const server = start();
  await initialize(server);
  const before = server.messages.length;
  server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1 } });
  server.send({ jsonrpc: '2.0', method: 'no/such/notification' });
  server.send({ jsonrpc: '2.0', id: 99, result: {} });
  server.send({ jsonrpc: '2.0', id: 'last', method: 'ping' });
  await server.response('last');
  assert.deepEqual(server.messages.slice(before), [{ jsonrpc: '2.0', id: 'last', result: {} }]);
  server.end();
  await server.exited;
});

test('ids of every JSON type a request may carry come back unchanged', async () => {
  const server = start();
  await initialize(server);
  const ids = ['abc', '', 'ü 日本 \u0000 "quoted"', 0, -7, 1.5, 2 ** 40, 1e300];
  for (const id of ids) {
    server.send({ jsonrpc: '2.0', id, method: 'ping' });
    assert.deepEqual(await server.response(id), { jsonrpc: '2.0', id, result: {} }, JSON.stringify(id));
  }
  // Integers beyond 2^53 are echoed digit for digit, not rounded through a double.
  server.send('{"jsonrpc":"2.0","id":9007199254740993,"method":"ping"}');
  server.send('{"jsonrpc":"2.0","id":"tail","method":"ping"}');
  await server.response('tail');
  assert.ok(server.lines.includes('{"jsonrpc":"2.0","id":9007199254740993,"result":{}}'), server.lines.join('\n'));
  // A tool call answers with its id too.
  server.send(toolCall('call-ü', 'get_user', { login: 'bob' }));
  assert.equal(reply(await server.response('call-ü')).login, 'bob');
  // Ids that are neither strings nor numbers are refused, answered with a null id.
  for (const id of [null, true, { a: 1 }, [1]]) {
    const before = server.messages.length;
    server.send({ jsonrpc: '2.0', id, method: 'ping' });
    server.send({ jsonrpc: '2.0', id: `after-${before}`, method: 'ping' });
    await server.response(`after-${before}`);
    assert.deepEqual(server.messages[before], {
      jsonrpc: '2.0',
      id: null,
      error: { code: -32600, message: 'Invalid Request: "id" must be a string or a number' },
    });
  }
  server.end();
  await server.exited;
});

test('concurrent calls run at once and each answer carries its own id and result', async () => {
  // carol's lookup (the first call) is slow; the calls sent after it must not wait for it.
  yt.faults.add({ path: '/api/users/carol', steps: [{ delayMs: 1500 }] });
  const server = start();
  await initialize(server);
  const calls = [{ id: 'c0', login: 'carol' }];
  for (let i = 1; i < 24; i += 1) {
    calls.push({ id: `c${i}`, login: i % 2 ? 'alice' : 'bob' });
  }
  for (const call of calls) {
    server.send(toolCall(call.id, 'get_user', { login: call.login }));
  }
  const answers = await Promise.all(calls.map((call) => server.response(call.id)));
  answers.forEach((answer, i) => assert.equal(reply(answer).login, calls[i].login, calls[i].id));
  const order = server.messages.filter((m) => typeof m.id === 'string' && m.id.startsWith('c')).map((m) => m.id);
  assert.equal(order.at(-1), 'c0', 'the slow first call is answered last');
  server.end();
  assert.equal((await server.exited).code, 0);
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`${signal} after initialize ends the server with status 0 and the shutdown line`, async () => {
    const server = start();
    await initialize(server);
    await settle();
    server.child.kill(signal);
    const { code } = await server.exited;
    assert.equal(code, 0);
    assert.match(server.stderr, /received shutdown signal, exiting/);
    assert.doesNotMatch(server.stderr, /Error:/);
  });
}

test('SIGINT stops a call that waits on YouTrack instead of waiting for it', async () => {
  yt.faults.add({ path: '/api/users/me', steps: [{ delayMs: 20_000 }] });
  const server = start();
  await initialize(server);
  await settle();
  server.send(toolCall(1, 'get_current_user', {}));
  await reached('/api/users/me');
  const started = Date.now();
  server.child.kill('SIGINT');
  const { code } = await server.exited;
  assert.equal(code, 0);
  assert.ok(Date.now() - started < 5_000, `exited after ${Date.now() - started} ms`);
});

test('SIGINT before the handshake keeps its default action', async () => {
  const server = start();
  await server.waitForStderr('starting vexil-mcp on stdio');
  server.child.kill('SIGINT');
  const { code, signal } = await server.exited;
  assert.deepEqual([code, signal], [null, 'SIGINT']);
});

test('stdout carries protocol messages only, one whole message per line, even with every log level on', async () => {
  const server = start({ VEXIL_LOG: 'trace' });
  await initialize(server);
  server.send({ jsonrpc: '2.0', id: 'list', method: 'tools/list' });
  server.send(toolCall('ok', 'get_user', { login: 'carol' }));
  server.send(toolCall('missing', 'get_user', { login: 'nobody' }));
  server.send(toolCall('unknown', 'no_such_tool', {}));
  server.send('not json');
  server.end();
  assert.equal((await server.exited).code, 0);
  assert.ok(server.stderr.length > 0, 'the logs went to stderr');
  assert.ok(server.stdout.endsWith('\n'));
  assert.equal(server.lines.length, 6);
  for (const message of server.messages) {
    assert.equal(message.unparsable, undefined, `not JSON: ${message.unparsable}`);
    assert.equal(message.jsonrpc, '2.0');
    assert.ok('id' in message);
    assert.equal(['result', 'error'].filter((k) => k in message).length, 1, JSON.stringify(message));
  }
  const byId = (id) => server.messages.find((m) => m.id === id);
  assert.ok(byId('list').result.tools.length > 0);
  assert.equal(reply(byId('ok')).login, 'carol');
  assert.equal(byId('missing').error.code, -32603);
  assert.ok(byId('missing').error.message.startsWith(`HTTP 404 from ${yt.url}/api/users/nobody`));
  assert.deepEqual(byId('unknown').error, { code: -32602, message: 'tool not found' });
  assert.ok(!server.stderr.includes(DEFAULT_TOKEN), 'the token is never logged');
});

test('initialize answers the version the client asked for when the server speaks it, else its latest', async () => {
  const cases = [
    ['2025-11-25', '2025-11-25'],
    ['2025-06-18', '2025-06-18'],
    ['2025-03-26', '2025-03-26'],
    ['2024-11-05', '2025-11-25'],
    ['2030-01-01', '2025-11-25'],
  ];
  for (const [asked, answered] of cases) {
    const server = start();
    server.send({ ...INITIALIZE, params: { ...INITIALIZE.params, protocolVersion: asked } });
    const answer = await server.response(INITIALIZE.id);
    assert.equal(answer.result.protocolVersion, answered, asked);
    server.end();
    assert.equal((await server.exited).code, 0, asked);
  }
  // A version of the wrong type is reported as such, and the handshake can still be made.
  const server = start();
  server.send({ ...INITIALIZE, id: 'typed', params: { ...INITIALIZE.params, protocolVersion: 20250618 } });
  assert.deepEqual((await server.response('typed')).error, {
    code: -32602,
    message: 'Invalid params: invalid type: integer `20250618`, expected a string',
  });
  await initialize(server);
  server.end();
  assert.equal((await server.exited).code, 0);
});

test('ids beyond 64-bit integers come back exactly as written, and a repeated key refuses the message', async () => {
  const server = start();
  await initialize(server);
  for (const id of ['123456789012345678901234567890', '-123456789012345678901234567890', '1.50']) {
    server.send(`{"jsonrpc":"2.0","id":${id},"method":"ping"}`);
    server.send(`{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":{"name":"get_user","arguments":{"login":"bob"}}}`);
  }
  server.send('{"jsonrpc":"2.0","id":"tail","method":"ping"}');
  await server.response('tail');
  await server.waitFor(() => server.lines.filter((line) => line.includes('"result":{"content"')).length === 3 || undefined, 'the calls');
  for (const id of ['123456789012345678901234567890', '-123456789012345678901234567890', '1.50']) {
    assert.ok(server.lines.includes(`{"jsonrpc":"2.0","id":${id},"result":{}}`), server.lines.join('\n'));
    assert.equal(server.lines.filter((line) => line.startsWith(`{"jsonrpc":"2.0","id":${id},"result":{"content"`)).length, 1, id);
  }

  const before = server.messages.length;
  server.send('{"jsonrpc":"2.0","id":41,"id":42,"method":"ping"}');
  server.send('{"jsonrpc":"2.0","id":43,"method":"tools/list","method":"ping"}');
  server.send('{"jsonrpc":"2.0","id":44,"method":"tools/call","params":{"name":"get_user","arguments":{"login":"bob","login":"alice"}}}');
  server.send('{"jsonrpc":"2.0","id":"tail2","method":"ping"}');
  await server.response('tail2');
  const [first, second] = server.messages.slice(before);
  const third = await server.response(44);
  assert.deepEqual(first, { jsonrpc: '2.0', id: null, error: { code: -32600, message: 'Invalid Request: duplicate field `id`' } });
  assert.deepEqual(second, { jsonrpc: '2.0', id: 43, error: { code: -32600, message: 'Invalid Request: duplicate field `method`' } });
  assert.equal(third.id, 44);
  assert.equal(third.error.code, -32602);
  assert.match(third.error.message, /^failed to deserialize parameters: duplicate field `login`/);
  server.end();
  assert.equal((await server.exited).code, 0);
});

test('ping is answered while more calls than workers wait on YouTrack, and a cancelled call is never answered', async () => {
  // Each step answers one request: every call waits.
  // Long enough that a busy machine still answers the ping before the first call ends.
  yt.faults.add({ path: '/api/users/carol', steps: Array.from({ length: 12 }, () => ({ delayMs: 6000 })) });
  const server = start();
  await initialize(server);
  for (let i = 0; i < 12; i += 1) {
    server.send(toolCall(`slow${i}`, 'get_user', { login: 'carol' }));
  }
  await reached('/api/users/carol');
  const started = Date.now();
  server.send({ jsonrpc: '2.0', id: 'ping', method: 'ping' });
  await server.response('ping');
  assert.ok(Date.now() - started < 5000, `ping answered after ${Date.now() - started} ms`);
  const early = server.messages.filter((m) => typeof m.id === 'string' && m.id.startsWith('slow')).map((m) => m.id);
  const carol = yt.log.entries.filter((e) => e.path === '/api/users/carol');
  assert.deepEqual(early, [], `calls ended before the ping was answered; YouTrack saw ${carol.length} requests: ${JSON.stringify(carol.map((e) => [e.time - started, e.status, e.fault]))}`);
  server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 'slow11', reason: 'test' } });
  await Promise.all(Array.from({ length: 11 }, (_, i) => server.response(`slow${i}`, 30_000)));
  server.end();
  assert.equal((await server.exited).code, 0);
  assert.ok(!server.messages.some((m) => m.id === 'slow11'), 'the cancelled call was answered');
});
