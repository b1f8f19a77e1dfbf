// The service's authorization server end to end: client registration, the token endpoint with
// both grants, and the bearer check of /mcp against tokens in the state database. Codes are
// stored straight into the database (the sign-in that issues them needs Hub).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { INITIALIZE, mcpHeaders, request, startService } from './harness.mjs';

const yt = await startFakeYouTrack();
const service = await startService(yt.url, DEFAULT_TOKEN);
// Every secret handed out or presented in this suite, checked against the log at the end.
const secrets = new Set();

after(async () => {
  const logs = service.logs();
  for (const secret of secrets) {
    assert.ok(!logs.includes(secret), `a secret reached the log: ${secret.slice(0, 6)}...`);
  }
  assert.equal(await service.close(), 0);
  await yt.close();
});

const REDIRECT = 'http://127.0.0.1:33418/callback';

function secret(value) {
  secrets.add(value);
  return value;
}

function post(path, body, headers) {
  return request(service.base, { method: 'POST', path, headers, body });
}

function register(body) {
  return post('/register', typeof body === 'string' ? body : JSON.stringify(body), { 'content-type': 'application/json' });
}

function tokenRequest(fields, headers = {}) {
  for (const key of ['code', 'code_verifier', 'refresh_token']) {
    // Short placeholders ("x") would match unrelated log text.
    if (fields[key]?.length >= 8) secrets.add(fields[key]);
  }
  return post('/token', new URLSearchParams(fields).toString(), {
    'content-type': 'application/x-www-form-urlencoded',
    ...headers,
  });
}

async function newClient() {
  const res = await register({ redirect_uris: [REDIRECT], client_name: 'e2e' });
  assert.equal(res.status, 201, res.body);
  return JSON.parse(res.body).client_id;
}

function pkce() {
  const verifier = crypto.randomBytes(32).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  return { verifier, challenge };
}

let codeSeq = 0;
// A code for user 1 as the authorize endpoint would store it; `ttl` seconds from now.
function storeCode(clientId, { challenge, ttl = 600, user = 1, redirect = REDIRECT } = {}) {
  const code = `code-${++codeSeq}-${crypto.randomBytes(12).toString('base64url')}`;
  secrets.add(code);
  service.db('code', code, clientId, user, redirect, challenge ?? '-', ttl);
  return code;
}

function json(res) {
  return JSON.parse(res.body);
}

function assertOauthError(res, error, description, label) {
  assert.equal(res.status, 400, `${label}: ${res.body}`);
  assert.deepEqual(json(res), { error, error_description: description }, label);
}

async function exchange(clientId, code, verifier, extra = {}) {
  return tokenRequest({ grant_type: 'authorization_code', code, client_id: clientId, code_verifier: verifier, redirect_uri: REDIRECT, ...extra });
}

test('registration: loopback and hosted callbacks accepted, everything else refused', async () => {
  const accepted = [
    ['localhost with port and path', ['http://localhost:33418/callback']],
    ['127.0.0.1 bare', ['http://127.0.0.1/']],
    ['IPv6 loopback', ['http://[::1]:8080/cb']],
    ['host in capitals is lowered by the parser', ['http://LOCALHOST:9/x']],
    ['hosted client callback', ['https://claude.ai/api/mcp/auth_callback']],
    ['duplicates kept in order', ['http://127.0.0.1/a', 'http://127.0.0.1/a']],
  ];
  for (const [label, uris] of accepted) {
    const res = await register({ redirect_uris: uris, client_name: label, token_endpoint_auth_method: 'client_secret_basic' });
    assert.equal(res.status, 201, `${label}: ${res.body}`);
    const body = json(res);
    assert.deepEqual(Object.keys(body), ['client_id', 'redirect_uris', 'client_name', 'token_endpoint_auth_method', 'grant_types', 'response_types'], label);
    assert.match(body.client_id, /^[A-Za-z0-9_-]{43}$/, label);
    assert.deepEqual(body.redirect_uris, uris, label);
    assert.equal(body.token_endpoint_auth_method, 'none', label);
    assert.equal(body.client_secret, undefined, label);
    assert.deepEqual(body.grant_types, ['authorization_code', 'refresh_token'], label);
  }

  const notAllowed = 'redirect_uri is not an allowed callback (Claude callback or loopback)';
  const refused = [
    ['empty object', {}, 'at least one redirect_uri is required'],
    ['empty list', { redirect_uris: [] }, 'at least one redirect_uri is required'],
    ['https loopback', { redirect_uris: ['https://localhost/callback'] }, notAllowed],
    ['host that only begins with localhost', { redirect_uris: ['http://localhost.evil.example/cb'] }, notAllowed],
    ['public http host', { redirect_uris: ['http://example.com/cb'] }, notAllowed],
    ['second URI refused', { redirect_uris: ['http://127.0.0.1/ok', 'http://evil.example/cb'] }, notAllowed],
    ['hosted callback with a trailing slash', { redirect_uris: ['https://claude.ai/api/mcp/auth_callback/'] }, notAllowed],
    ['hosted callback host in capitals', { redirect_uris: ['https://CLAUDE.AI/api/mcp/auth_callback'] }, notAllowed],
    ['not a URL', { redirect_uris: ['not a url'] }, notAllowed],
    ['javascript scheme', { redirect_uris: ['javascript://localhost/%0aalert(1)'] }, notAllowed],
  ];
  const before = service.db('count', 'oauth_clients');
  for (const [label, body, description] of refused) {
    assertOauthError(await register(body), 'invalid_redirect_uri', description, label);
  }
  assert.equal(service.db('count', 'oauth_clients'), before, 'a refused registration stores nothing');
});

test('registration: no client_name leaves the member out; bodies of the wrong kind are refused by the decoder', async () => {
  const res = await register({ redirect_uris: [REDIRECT] });
  assert.equal(res.status, 201);
  assert.equal('client_name' in json(res), false);
  assert.equal(json(await register({ redirect_uris: [REDIRECT], client_name: null })).client_name, undefined);

  const cases = [
    ['not JSON', '{"redirect_uris": [', 'application/json', 400],
    ['JSON array', '[]', 'application/json', 422],
    ['uris not a list', '{"redirect_uris": "http://127.0.0.1/"}', 'application/json', 422],
    ['uri not a text', '{"redirect_uris": [1]}', 'application/json', 422],
    ['name not a text', '{"redirect_uris": ["http://127.0.0.1/"], "client_name": 5}', 'application/json', 422],
    ['member given twice', '{"redirect_uris": ["http://127.0.0.1/"], "redirect_uris": ["http://evil.example/"]}', 'application/json', 422],
    ['form content type', 'redirect_uris=x', 'application/x-www-form-urlencoded', 415],
  ];
  for (const [label, body, type, status] of cases) {
    const r = await post('/register', body, { 'content-type': type });
    assert.equal(r.status, status, `${label}: ${r.body}`);
    assert.match(r.headers['content-type'], /^text\/plain/, label);
  }
  const big = await post('/register', `{"redirect_uris":["http://127.0.0.1/"],"x":"${'a'.repeat(4 * 1024 * 1024)}"}`, { 'content-type': 'application/json' });
  assert.equal(big.status, 413);
});

test('token endpoint: dispatch and required fields', async () => {
  const cases = [
    ['no grant_type', {}, 'invalid_request', 'missing grant_type'],
    ['grant type in the wrong case', { grant_type: 'Refresh_Token' }, 'unsupported_grant_type', 'unsupported grant_type: Refresh_Token'],
    ['empty grant type', { grant_type: '' }, 'unsupported_grant_type', 'unsupported grant_type: '],
    ['code grant without verifier', { grant_type: 'authorization_code', code: 'x', client_id: 'c', redirect_uri: REDIRECT }, 'invalid_request', 'code, client_id, code_verifier, and redirect_uri are required'],
    ['refresh grant without client', { grant_type: 'refresh_token', refresh_token: 'x' }, 'invalid_request', 'refresh_token and client_id are required'],
    ['unknown code', { grant_type: 'authorization_code', code: 'nope', client_id: 'c', code_verifier: 'v', redirect_uri: REDIRECT }, 'invalid_grant', 'authorization code not found'],
    ['unknown refresh token', { grant_type: 'refresh_token', refresh_token: 'nope', client_id: 'c' }, 'invalid_grant', 'refresh token is invalid, expired, or revoked'],
  ];
  for (const [label, fields, error, description] of cases) {
    const res = await tokenRequest(fields);
    assertOauthError(res, error, description, label);
    assert.equal(res.headers['cache-control'], 'no-store', label);
  }
  const decoderRefusals = [
    ['JSON body', '{"grant_type":"refresh_token"}', 'application/json', 415],
    ['field given twice', 'grant_type=refresh_token&grant_type=authorization_code', 'application/x-www-form-urlencoded', 422],
    ['bad escape', 'grant_type=%zz', 'application/x-www-form-urlencoded', 422],
  ];
  for (const [label, body, type, status] of decoderRefusals) {
    const res = await post('/token', body, { 'content-type': type });
    assert.equal(res.status, status, `${label}: ${res.body}`);
    assert.equal(res.headers['cache-control'], 'no-store', label);
  }
});

test('authorization-code grant: refusals leave the code usable; the code is spent once', async () => {
  const clientId = await newClient();
  const other = await newClient();
  const { verifier, challenge } = pkce();
  const code = storeCode(clientId, { challenge });

  const refusals = [
    ['wrong client', { client_id: other }, 'authorization code was issued to a different client'],
    ['wrong redirect', { redirect_uri: `${REDIRECT}/` }, 'redirect_uri does not match the authorization request'],
    ['wrong verifier', { code_verifier: pkce().verifier }, 'PKCE verification failed'],
    ['challenge as verifier', { code_verifier: challenge }, 'PKCE verification failed'],
  ];
  for (const [label, extra, description] of refusals) {
    assertOauthError(await exchange(clientId, code, verifier, extra), 'invalid_grant', description, label);
  }

  // Extra client credentials change nothing.
  const ok = await exchange(clientId, code, verifier, { client_secret: 'ignored' }, {});
  assert.equal(ok.status, 200, ok.body);
  assert.equal(ok.headers['cache-control'], 'no-store');
  const pair = json(ok);
  assert.deepEqual(Object.keys(pair), ['access_token', 'token_type', 'expires_in', 'refresh_token', 'scope']);
  assert.equal(pair.token_type, 'Bearer');
  assert.equal(pair.expires_in, 3600);
  assert.equal(pair.scope, 'offline_access');
  secrets.add(pair.access_token).add(pair.refresh_token);

  const reused = await exchange(clientId, code, verifier);
  assertOauthError(reused, 'invalid_grant', 'authorization code is expired or already used', 'reused code');
  assert.equal(reused.headers['cache-control'], 'no-store');

  const expired = storeCode(clientId, { challenge, ttl: -1 });
  assertOauthError(await exchange(clientId, expired, verifier), 'invalid_grant', 'authorization code is expired or already used', 'expired code');

  const noChallenge = storeCode(clientId, { challenge: null });
  assertOauthError(await exchange(clientId, noChallenge, verifier), 'invalid_grant', 'PKCE verification failed', 'code without challenge');

  // The issued access token opens /mcp.
  const mcp = await post('/mcp', INITIALIZE, mcpHeaders(pair.access_token));
  assert.equal(mcp.status, 200, mcp.body);
});

test('authorization-code grant: of concurrent exchanges of one code exactly one wins', async () => {
  const clientId = await newClient();
  const { verifier, challenge } = pkce();
  for (let round = 0; round < 3; round++) {
    const code = storeCode(clientId, { challenge });
    const answers = await Promise.all(Array.from({ length: 12 }, () => exchange(clientId, code, verifier)));
    const won = answers.filter((r) => r.status === 200);
    assert.equal(won.length, 1, answers.map((r) => r.status).join(','));
    for (const r of answers) {
      assert.equal(r.headers['cache-control'], 'no-store');
      if (r.status !== 200) {
        assertOauthError(r, 'invalid_grant', 'authorization code is expired or already used', 'loser');
      }
    }
    const pair = json(won[0]);
    secrets.add(pair.access_token).add(pair.refresh_token);
  }
});

test('refresh grant: rotation, replay of a rotated token, wrong client, concurrent rotation', async () => {
  const clientId = await newClient();
  const other = await newClient();
  const { verifier, challenge } = pkce();
  const first = json(await exchange(clientId, storeCode(clientId, { challenge }), verifier));
  secrets.add(first.access_token).add(first.refresh_token);

  // Another client's refusal leaves the token live.
  assertOauthError(await tokenRequest({ grant_type: 'refresh_token', refresh_token: first.refresh_token, client_id: other }), 'invalid_grant', 'refresh token was issued to a different client', 'wrong client');

  const rotated = await tokenRequest({ grant_type: 'refresh_token', refresh_token: first.refresh_token, client_id: clientId }, { authorization: 'Basic eDp5' });
  assert.equal(rotated.status, 200, rotated.body);
  assert.equal(rotated.headers['cache-control'], 'no-store');
  const second = json(rotated);
  secrets.add(second.access_token).add(second.refresh_token);
  assert.equal(second.scope, 'offline_access');
  assert.equal(second.expires_in, 3600);
  assert.notEqual(second.refresh_token, first.refresh_token);

  const replay = await tokenRequest({ grant_type: 'refresh_token', refresh_token: first.refresh_token, client_id: clientId });
  assertOauthError(replay, 'invalid_grant', 'refresh token is invalid, expired, or revoked', 'replayed rotated token');
  assert.equal(replay.headers['cache-control'], 'no-store');

  // The new access token works; the old one too until it expires (rotation revokes refresh tokens only).
  assert.equal((await post('/mcp', INITIALIZE, mcpHeaders(second.access_token))).status, 200);

  const answers = await Promise.all(Array.from({ length: 12 }, () => tokenRequest({ grant_type: 'refresh_token', refresh_token: second.refresh_token, client_id: clientId })));
  const won = answers.filter((r) => r.status === 200);
  assert.equal(won.length, 1, answers.map((r) => r.status).join(','));
  for (const r of won) secrets.add(json(r).access_token).add(json(r).refresh_token);

  const expiredToken = `refresh-${crypto.randomBytes(12).toString('base64url')}`;
  secrets.add(expiredToken);
  service.db('refresh', expiredToken, clientId, 1, -1);
  assertOauthError(await tokenRequest({ grant_type: 'refresh_token', refresh_token: expiredToken, client_id: clientId }), 'invalid_grant', 'refresh token is invalid, expired, or revoked', 'expired refresh token');
});

test('a disabled user gets no tokens from either grant and is refused at /mcp', async () => {
  const userId = service.db('user', `hub-disabled-${crypto.randomUUID()}`);
  const clientId = await newClient();
  const { verifier, challenge } = pkce();
  const code = storeCode(clientId, { challenge, user: userId });
  const refresh = `refresh-${crypto.randomBytes(12).toString('base64url')}`;
  secrets.add(refresh);
  service.db('refresh', refresh, clientId, userId, 3600);
  service.db('disable', userId);
  const access = `access-${crypto.randomBytes(12).toString('base64url')}`;
  secrets.add(access);
  // Stored after the disabling, so only the user's status can refuse it.
  service.db('access', access, clientId, userId, 3600);

  const byCode = await exchange(clientId, code, verifier);
  assert.equal(byCode.status, 400);
  assert.equal(json(byCode).error, 'invalid_grant');
  const byRefresh = await tokenRequest({ grant_type: 'refresh_token', refresh_token: refresh, client_id: clientId });
  assert.equal(byRefresh.status, 400);
  assert.equal(json(byRefresh).error, 'invalid_grant');
  assert.equal((await post('/mcp', INITIALIZE, mcpHeaders(access))).status, 401);
});

test('bearer check against the database: live, revoked, expired and unknown tokens', async () => {
  const clientId = await newClient();
  const make = (ttl) => {
    const t = `access-${crypto.randomBytes(12).toString('base64url')}`;
    secrets.add(t);
    service.db('access', t, clientId, 1, ttl);
    return t;
  };
  const revoked = make(3600);
  service.db('revoke-access', revoked);
  const cases = [
    ['live', make(3600), 200],
    ['revoked', revoked, 401],
    ['expired a second ago', make(-1), 401],
    ['never issued', secret(`unknown-${crypto.randomBytes(8).toString('hex')}`), 401],
  ];
  for (const [label, token, status] of cases) {
    const res = await post('/mcp', INITIALIZE, mcpHeaders(token));
    assert.equal(res.status, status, label);
    if (status === 401) {
      assert.equal(res.headers['www-authenticate'], `Bearer resource_metadata="${service.base}/.well-known/oauth-protected-resource", scope="offline_access", error="invalid_token"`, label);
    }
  }
});

test('the official SDK client works with a token issued by the token endpoint', async () => {
  const clientId = await newClient();
  const { verifier, challenge } = pkce();
  const pair = json(await exchange(clientId, storeCode(clientId, { challenge }), verifier));
  secrets.add(pair.access_token).add(pair.refresh_token);
  const transport = new StreamableHTTPClientTransport(new URL(service.url), {
    requestInit: { headers: { Authorization: `Bearer ${pair.access_token}` } },
  });
  const client = new Client({ name: 'jx-e2e-oauth', version: '1.0.0' });
  await client.connect(transport);
  const tools = await client.listTools();
  assert.ok(tools.tools.length > 0);
  const result = await client.callTool({ name: 'get_issue', arguments: { issue_id: 'ABC-1' } });
  assert.notEqual(result.isError, true, JSON.stringify(result));
  assert.equal(JSON.parse(result.content[0].text).issue.idReadable, 'ABC-1');
  await client.close();
});
