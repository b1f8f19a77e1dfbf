// The multi-user HTTP service's MCP endpoint and frame, driven by the official TypeScript SDK
// client and by raw requests: bearer challenge, metadata, session rules, Host/Origin checks,
// body limit, routing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { EXPECTED_TOOLS } from '../mcp/harness.mjs';
import { sql } from '../lib/state-db.mjs';
import { INITIALIZE, OTHER_TOKEN, TOKEN, mcpHeaders, request, startService } from './harness.mjs';

const yt = await startFakeYouTrack();
const service = await startService(yt.url, DEFAULT_TOKEN);

after(async () => {
  // SIGTERM ends the service cleanly, also with an event stream still open.
  assert.equal(await service.close(), 0);
  await yt.close();
});

function sdkClient(token = TOKEN) {
  const transport = new StreamableHTTPClientTransport(new URL(service.url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'jx-e2e-http', version: '1.0.0' });
  return { client, transport };
}

async function initialize(token = TOKEN, extra = {}) {
  const res = await request(service.base, { method: 'POST', path: '/mcp', headers: mcpHeaders(token, extra), body: INITIALIZE });
  assert.equal(res.status, 200, res.body);
  const id = res.headers['mcp-session-id'];
  assert.match(id, /^[\x21-\x7e]{32,}$/);
  return id;
}

const CHALLENGE =
  `Bearer resource_metadata="${service.base}/.well-known/oauth-protected-resource", ` +
  'scope="offline_access", error="invalid_token"';

test('the SDK client initialises, lists the tools and calls one that reaches YouTrack', async () => {
  const { client, transport } = sdkClient();
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'vexil-mcp', version: '0.2.2' });
  assert.ok(transport.sessionId);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), EXPECTED_TOOLS);
  const result = await client.callTool({ name: 'get_issue', arguments: { issue_id: 'ABC-1' } });
  assert.notEqual(result.isError, true, JSON.stringify(result));
  assert.equal(JSON.parse(result.content[0].text).issue.idReadable, 'ABC-1');
  assert.ok(yt.log.entries.some((r) => r.url.includes('/api/issues/ABC-1')), 'the fake YouTrack saw the call');

  // Three requests at once on one session all succeed.
  const many = await Promise.all([client.listTools(), client.ping(), client.listTools()]);
  assert.equal(many[0].tools.length, EXPECTED_TOOLS.length);

  const sessionId = transport.sessionId;
  await transport.terminateSession();
  await client.close();
  const res = await request(service.base, {
    method: 'POST',
    path: '/mcp',
    headers: mcpHeaders(TOKEN, { 'mcp-session-id': sessionId }),
    body: JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' }),
  });
  assert.equal(res.status, 404);
});

test('requests without a usable bearer token get the exact challenge', async () => {
  const cases = [
    ['no header', {}],
    ['unknown token', { authorization: 'Bearer nope' }],
    ['scheme in capitals', { authorization: `BEARER ${TOKEN}` }],
    ['tab after the scheme', { authorization: `Bearer\t${TOKEN}` }],
    ['only spaces', { authorization: 'Bearer    ' }],
    ['non-ASCII byte', { authorization: `Bearer ${TOKEN}\u00e9` }],
  ];
  for (const [name, auth] of cases) {
    const res = await request(service.base, { method: 'POST', path: '/mcp', headers: { ...mcpHeaders(null), ...auth }, body: INITIALIZE });
    assert.equal(res.status, 401, name);
    assert.equal(res.headers['www-authenticate'], CHALLENGE, name);
    assert.equal(res.body, 'Unauthorized', name);
  }
  // A path below /mcp is guarded too; one that only continues the name is not under it.
  assert.equal((await request(service.base, { path: '/mcp/x' })).status, 401);
  assert.equal((await request(service.base, { path: '/mcpx' })).status, 404);
  // Lower-case scheme and padding spaces are accepted.
  const ok = await request(service.base, {
    method: 'POST',
    path: '/mcp',
    headers: { ...mcpHeaders(null), authorization: `bearer   ${TOKEN}  ` },
    body: INITIALIZE,
  });
  assert.equal(ok.status, 200);
  // A failing lookup (here: the token table is gone for a moment) is a server error without a challenge.
  sql(service.databaseFile, 'ALTER TABLE access_tokens RENAME TO access_tokens_away;\n');
  const failed = await request(service.base, { method: 'POST', path: '/mcp', headers: mcpHeaders(TOKEN), body: INITIALIZE });
  sql(service.databaseFile, 'ALTER TABLE access_tokens_away RENAME TO access_tokens;\n');
  assert.equal(failed.status, 500);
  assert.equal(failed.headers['www-authenticate'], undefined);
  assert.equal(failed.body, '');
  assert.ok(!service.logs().includes(TOKEN), 'no token in the log');
});

test('metadata documents name the public base URL; only the none auth method is advertised', async () => {
  const as = await request(service.base, { path: '/.well-known/oauth-authorization-server' });
  assert.equal(as.status, 200);
  assert.match(as.headers['content-type'], /^application\/json/);
  const b = service.base;
  assert.equal(
    as.body,
    JSON.stringify({
      issuer: b,
      authorization_endpoint: `${b}/authorize`,
      token_endpoint: `${b}/token`,
      registration_endpoint: `${b}/register`,
      response_types_supported: ['code'],
      grant_types_supported: ['authorization_code', 'refresh_token'],
      code_challenge_methods_supported: ['S256'],
      token_endpoint_auth_methods_supported: ['none'],
      scopes_supported: ['offline_access'],
    }),
  );
  const pr = await request(service.base, { path: '/.well-known/oauth-protected-resource' });
  assert.equal(
    pr.body,
    JSON.stringify({
      resource: b,
      authorization_servers: [b],
      bearer_methods_supported: ['header'],
      scopes_supported: ['offline_access'],
    }),
  );
});

test('session id rules', async () => {
  const ping = JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'ping' });
  const post = (headers, body = ping) => request(service.base, { method: 'POST', path: '/mcp', headers, body });
  const id = await initialize();

  const cases = [
    ['no session id on a request that is not initialize', mcpHeaders(TOKEN), ping, 400],
    ['no session id and a body that is not JSON', mcpHeaders(TOKEN), '{"jsonrpc":', 400],
    ['unknown session id', mcpHeaders(TOKEN, { 'mcp-session-id': 'no-such-session' }), ping, 404],
    ["another user's session", mcpHeaders(OTHER_TOKEN, { 'mcp-session-id': id }), ping, 404],
    ['a notification', mcpHeaders(TOKEN, { 'mcp-session-id': id }), JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }), 202],
    ['a response from the client', mcpHeaders(TOKEN, { 'mcp-session-id': id }), JSON.stringify({ jsonrpc: '2.0', id: 'x', result: {} }), 202],
    ['an older revision in the version header', mcpHeaders(TOKEN, { 'mcp-session-id': id, 'mcp-protocol-version': '2025-03-26' }), ping, 200],
    ['an unknown revision', mcpHeaders(TOKEN, { 'mcp-session-id': id, 'mcp-protocol-version': '1999-01-01' }), ping, 400],
    ['accepting neither JSON nor event streams', mcpHeaders(TOKEN, { 'mcp-session-id': id, accept: 'text/html' }), ping, 406],
    ['a body that is not JSON', mcpHeaders(TOKEN, { 'mcp-session-id': id, 'content-type': 'text/plain' }), ping, 415],
  ];
  for (const [name, headers, body, status] of cases) {
    const res = await post(headers, body);
    assert.equal(res.status, status, `${name}: ${res.body}`);
    if (status === 202) {
      assert.equal(res.body, '', name);
    }
  }

  const json = await post(mcpHeaders(TOKEN, { 'mcp-session-id': id }));
  assert.match(json.headers['content-type'], /^application\/json/);
  assert.deepEqual(JSON.parse(json.body), { jsonrpc: '2.0', id: 7, result: {} });
  const sse = await post(mcpHeaders(TOKEN, { 'mcp-session-id': id, accept: 'text/event-stream' }));
  assert.equal(sse.status, 200);
  assert.match(sse.headers['content-type'], /^text\/event-stream/);
  assert.equal(sse.body, `event: message\ndata: ${JSON.stringify({ jsonrpc: '2.0', id: 7, result: {} })}\n\n`);

  // A tool call answered later, on a worker, comes back as one event too.
  const call = JSON.stringify({ jsonrpc: '2.0', id: 8, method: 'tools/call', params: { name: 'get_issue', arguments: { issue_id: 'ABC-1' } } });
  const sseCall = await post(mcpHeaders(TOKEN, { 'mcp-session-id': id, accept: 'text/event-stream' }), call);
  assert.match(sseCall.body, /^event: message\ndata: \{"jsonrpc":"2\.0","id":8,"result":\{"content"/);
  assert.ok(sseCall.body.endsWith('\n\n'));

  const batch = await post(mcpHeaders(TOKEN, { 'mcp-session-id': id }), `[${ping}]`);
  assert.equal(JSON.parse(batch.body).error.code, -32600);

  // DELETE ends the session; afterwards it is unknown.
  const del = await request(service.base, { method: 'DELETE', path: '/mcp', headers: mcpHeaders(TOKEN, { 'mcp-session-id': id }) });
  assert.equal(del.status, 200);
  assert.equal((await post(mcpHeaders(TOKEN, { 'mcp-session-id': id }))).status, 404);
});

test('GET opens the event stream of a session, one at a time', async () => {
  const id = await initialize();
  const http = await import('node:http');
  const url = new URL(service.base);
  const res = await new Promise((resolve, reject) => {
    const req = http.request({
      host: url.hostname,
      port: url.port,
      path: '/mcp',
      headers: { authorization: `Bearer ${TOKEN}`, accept: 'text/event-stream', 'mcp-session-id': id },
      agent: false,
    });
    req.on('response', resolve);
    req.on('error', reject);
    req.end();
  });
  assert.equal(res.statusCode, 200);
  assert.match(res.headers['content-type'], /^text\/event-stream/);
  const second = await request(service.base, {
    path: '/mcp',
    headers: { authorization: `Bearer ${TOKEN}`, accept: 'text/event-stream', 'mcp-session-id': id },
  });
  assert.equal(second.status, 409);
  const noAccept = await request(service.base, {
    path: '/mcp',
    headers: { authorization: `Bearer ${TOKEN}`, accept: 'application/json', 'mcp-session-id': id },
  });
  assert.equal(noAccept.status, 406);
  // Ending the session ends its stream.
  const ended = new Promise((resolve) => res.on('end', resolve).resume());
  await request(service.base, { method: 'DELETE', path: '/mcp', headers: mcpHeaders(TOKEN, { 'mcp-session-id': id }) });
  await ended;
});

test('Host and Origin are checked after the bearer token', async () => {
  const good = `127.0.0.1:${service.port}`;
  const cases = [
    ['foreign Host', { host: 'evil.example.com' }, 403, 'Forbidden: Host header is not allowed'],
    ['malformed Host', { host: 'a b' }, 400, 'Bad Request: Invalid Host header'],
    ['foreign Origin', { host: good, origin: 'http://evil.example.com' }, 403, 'Forbidden: Origin header is not allowed'],
    ['Origin on another port', { host: good, origin: 'http://127.0.0.1:1' }, 403, 'Forbidden: Origin header is not allowed'],
    ['malformed Origin', { host: good, origin: 'null' }, 400, 'Bad Request: Invalid Origin header'],
    ['localhost with the own origin', { host: `localhost:${service.port}`, origin: service.base }, 200, null],
    ['the own host and origin', { host: good, origin: service.base }, 200, null],
  ];
  for (const [name, extra, status, text] of cases) {
    const res = await request(service.base, { method: 'POST', path: '/mcp', headers: mcpHeaders(TOKEN, extra), body: INITIALIZE });
    assert.equal(res.status, status, `${name}: ${res.body}`);
    if (text) {
      assert.equal(res.body, text, name);
    }
  }
  // Without a token the challenge comes first.
  const res = await request(service.base, { method: 'POST', path: '/mcp', headers: mcpHeaders(null, { host: 'evil.example.com' }), body: INITIALIZE });
  assert.equal(res.status, 401);
});

test('routing, health check, CORS and the body limit', async () => {
  const health = await request(service.base, { path: '/healthz' });
  assert.equal(health.status, 200);
  assert.equal(health.body, 'ok');
  assert.equal(health.headers['content-type'], 'text/plain; charset=utf-8');
  const head = await request(service.base, { method: 'HEAD', path: '/healthz' });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], '2');
  assert.equal(head.body, '');
  assert.equal((await request(service.base, { path: '/nowhere' })).status, 404);
  const wrong = await request(service.base, { method: 'POST', path: '/healthz', body: '' });
  assert.equal(wrong.status, 405);

  const preflight = await request(service.base, {
    method: 'OPTIONS',
    path: '/token',
    headers: { origin: 'https://app.example', 'access-control-request-method': 'POST' },
  });
  assert.equal(preflight.headers['access-control-allow-origin'], '*');
  assert.equal(preflight.headers['access-control-allow-methods'], 'GET,POST,OPTIONS');
  assert.equal(preflight.headers['access-control-allow-headers'], 'authorization,content-type');

  const big = 'x'.repeat(4 * 1024 * 1024 + 1);
  const tooLarge = await request(service.base, { method: 'POST', path: '/mcp', headers: mcpHeaders(TOKEN), body: big });
  assert.equal(tooLarge.status, 413);
  // The largest allowed body is read whole (and refused as JSON, not for its size).
  const exact = 'x'.repeat(4 * 1024 * 1024);
  const fits = await request(service.base, { method: 'POST', path: '/mcp', headers: mcpHeaders(TOKEN), body: exact });
  assert.equal(fits.status, 400);
});
