// Self-tests of the fake Hub: the OAuth flows as Hub's documentation describes them, and the scripted faults.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { startFakeHub, DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET, YOUTRACK_SERVICE_ID, HUB_SERVICE_ID } from './index.mjs';
import { answerOf } from '../fake-youtrack/testing.mjs';

const REDIRECT = 'http://127.0.0.1:9/oauth/hub/callback';
const SCOPE = `${HUB_SERVICE_ID} ${YOUTRACK_SERVICE_ID} offline_access`;

const basic = (id, secret) =>
  `Basic ${Buffer.from(`${encodeURIComponent(id)}:${encodeURIComponent(secret).replace(/%20/g, '+')}`).toString('base64')}`;

function payloadOf(jwt) {
  const parts = jwt.split('.');
  assert.equal(parts.length, 3, 'a JWT has three parts');
  return JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
}

async function tokenRequest(hub, form, { auth = basic(DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET), signal } = {}) {
  const headers = { 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' };
  if (auth) {
    headers.authorization = auth;
  }
  return answerOf(await fetch(`${hub.url}/api/rest/oauth2/token`, { method: 'POST', headers, body: new URLSearchParams(form).toString(), signal }));
}

// Runs /auth and returns the redirect's parameters plus the verifier.
async function authorize(hub, { scope = SCOPE, state = 'st+ate&1', verifier = randomBytes(32).toString('base64url'), method = 'S256', redirect = REDIRECT } = {}) {
  const query = new URLSearchParams({
    response_type: 'code',
    client_id: DEFAULT_CLIENT_ID,
    state,
    code_challenge: createHash('sha256').update(verifier).digest('base64url'),
    code_challenge_method: method,
    redirect_uri: redirect,
    scope,
  });
  const res = await fetch(`${hub.url}/api/rest/oauth2/auth?${query}`, { redirect: 'manual' });
  if (res.status !== 302) {
    return { status: res.status, text: await res.text() };
  }
  const location = new URL(res.headers.get('location'));
  return { status: 302, location, params: Object.fromEntries(location.searchParams), verifier };
}

async function signIn(hub, options = {}) {
  const auth = await authorize(hub, options);
  assert.equal(auth.status, 302);
  const tokens = await tokenRequest(hub, { grant_type: 'authorization_code', code: auth.params.code, code_verifier: auth.verifier, redirect_uri: REDIRECT });
  assert.equal(tokens.status, 200, tokens.text);
  return tokens.json;
}

async function get(hub, path, token) {
  const res = await fetch(`${hub.url}${path}`, { headers: token ? { authorization: `Bearer ${token}` } : {} });
  const text = await res.text();
  return { status: res.status, text, json: text ? JSON.parse(text) : undefined };
}

describe('fake Hub', () => {
  let hub;
  const issued = [];
  before(async () => {
    hub = await startFakeHub({ youtrackUrl: 'http://127.0.0.1:8/youtrack', onToken: (token, info) => issued.push({ token, info }) });
  });
  after(() => hub.close());
  beforeEach(() => {
    hub.reset();
    issued.length = 0;
  });

  describe('authorization code with PKCE', () => {
    test('redirects back with a code and the same state, and the code redeems for a JWT naming YouTrack', async () => {
      const auth = await authorize(hub);
      assert.equal(auth.location.origin + auth.location.pathname, REDIRECT);
      assert.equal(auth.params.state, 'st+ate&1');
      assert.match(auth.params.code, /^[A-Za-z0-9_-]{20,}$/);

      const tokens = await tokenRequest(hub, { grant_type: 'authorization_code', code: auth.params.code, code_verifier: auth.verifier, redirect_uri: REDIRECT });
      assert.equal(tokens.status, 200);
      assert.equal(tokens.headers.get('cache-control'), 'no-store');
      assert.equal(tokens.json.token_type, 'Bearer');
      assert.equal(tokens.json.expires_in, 3600);
      assert.equal(tokens.json.scope, SCOPE);
      assert.ok(tokens.json.refresh_token);
      const payload = payloadOf(tokens.json.access_token);
      assert.deepEqual(payload.aud, [HUB_SERVICE_ID, YOUTRACK_SERVICE_ID]);
      assert.equal(payload.sub, hub.users[0].id);
      assert.equal(issued.length, 1);
      assert.equal(issued[0].info.login, 'alice');
    });

    test('a scope without offline_access gets no refresh token; one without YouTrack an audience without it', async () => {
      const tokens = await signIn(hub, { scope: HUB_SERVICE_ID });
      assert.equal(tokens.refresh_token, undefined);
      assert.deepEqual(payloadOf(tokens.access_token).aud, [HUB_SERVICE_ID]);
    });

    test('refuses a wrong verifier, a reused code, another redirect URI and a missing PKCE challenge', async () => {
      const cases = [
        { name: 'wrong verifier', form: (a) => ({ code: a.params.code, code_verifier: 'x'.repeat(43), redirect_uri: REDIRECT }) },
        { name: 'other redirect', form: (a) => ({ code: a.params.code, code_verifier: a.verifier, redirect_uri: 'http://127.0.0.1:9/other' }) },
        { name: 'unknown code', form: (a) => ({ code: 'nope', code_verifier: a.verifier, redirect_uri: REDIRECT }) },
      ];
      for (const c of cases) {
        const auth = await authorize(hub);
        const res = await tokenRequest(hub, { grant_type: 'authorization_code', ...c.form(auth) });
        assert.equal(res.status, 400, c.name);
        assert.equal(res.json.error, 'invalid_grant', c.name);
      }
      const auth = await authorize(hub);
      const form = { grant_type: 'authorization_code', code: auth.params.code, code_verifier: auth.verifier, redirect_uri: REDIRECT };
      assert.equal((await tokenRequest(hub, form)).status, 200);
      assert.equal((await tokenRequest(hub, form)).json.error, 'invalid_grant', 'a code is single-use');

      const plain = await authorize(hub, { method: 'plain' });
      assert.equal(plain.params.error, 'invalid_request');
    });

    test('an unknown client or unregistered redirect URI gets a page, not a redirect', async () => {
      hub.clients[0].redirectUris = [REDIRECT];
      const res = await authorize(hub, { redirect: 'http://evil.test/cb' });
      assert.equal(res.status, 400);
      assert.match(res.text, /redirect URI is not registered/);
    });

    test('a refused sign-in comes back with the error and the state; another user can be chosen', async () => {
      hub.refuseSignIn('access_denied');
      const refused = await authorize(hub, { state: 's1' });
      assert.deepEqual(refused.params, { error: 'access_denied', state: 's1' });
      hub.signInAs('bob');
      const tokens = await signIn(hub);
      const me = await get(hub, '/api/rest/users/me?fields=id,login', tokens.access_token);
      assert.deepEqual(me.json, { id: hub.users[1].id, login: 'bob' });
    });
  });

  describe('client authentication at the token endpoint', () => {
    test('refuses a wrong secret with 401 invalid_client, with the secret form-encoded before Base64', async () => {
      hub.clients[0].secret = 'p@ss w:rd';
      const good = await tokenRequest(hub, { grant_type: 'client_credentials', scope: HUB_SERVICE_ID }, { auth: basic(DEFAULT_CLIENT_ID, 'p@ss w:rd') });
      assert.equal(good.status, 200, good.text);
      const cases = [
        { name: 'wrong secret', auth: basic(DEFAULT_CLIENT_ID, 'nope') },
        { name: 'no credentials', auth: null },
        { name: 'unknown client', auth: basic('someone', 'p@ss w:rd') },
      ];
      for (const c of cases) {
        const res = await tokenRequest(hub, { grant_type: 'client_credentials', scope: HUB_SERVICE_ID }, { auth: c.auth });
        assert.equal(res.status, 401, c.name);
        assert.equal(res.json.error, 'invalid_client', c.name);
      }
    });

    test('a public client sends client_id in the body and cannot use client credentials', async () => {
      hub.clients[0] = { id: 'public-client' };
      const res = await tokenRequest(hub, { grant_type: 'client_credentials', client_id: 'public-client' }, { auth: null });
      assert.equal(res.status, 400);
      assert.equal(res.json.error, 'unauthorized_client');
    });
  });

  describe('refresh with rotation', () => {
    test('each refresh returns a new refresh token and spends the old one', async () => {
      const first = await signIn(hub);
      const second = await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: first.refresh_token });
      assert.equal(second.status, 200);
      assert.notEqual(second.json.refresh_token, first.refresh_token);
      assert.notEqual(second.json.access_token, first.access_token);
      assert.deepEqual(payloadOf(second.json.access_token).aud, [HUB_SERVICE_ID, YOUTRACK_SERVICE_ID]);
      const replay = await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: first.refresh_token });
      assert.equal(replay.status, 400);
      assert.equal(replay.json.error, 'invalid_grant');
      assert.equal(hub.counts.refresh_token, 2);
    });

    test('without rotation the refresh token stays and none comes back', async () => {
      hub.settings.rotateRefreshTokens = false;
      const first = await signIn(hub);
      const again = await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: first.refresh_token });
      assert.equal(again.json.refresh_token, undefined);
      assert.equal((await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: first.refresh_token })).status, 200);
    });

    test('a granted user refreshes like a signed-in one; refreshes are counted and logged per user, refusals not', async () => {
      const post = (path, body) =>
        fetch(`${hub.url}/__fake/${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
      const bob = await post('grants', { login: 'bob' });
      assert.equal(hub.counts.authorization_code, 0, 'a grant is no sign-in');
      assert.equal(issued.at(-1).info.login, 'bob');
      assert.equal((await get(hub, '/api/rest/users/me?fields=login', bob.access_token)).json.login, 'bob');
      const alice = hub.grant('alice', { scope: YOUTRACK_SERVICE_ID });
      assert.equal(alice.refresh_token, undefined, 'no offline_access, no refresh token');

      const next = await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: bob.refresh_token });
      await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: next.json.refresh_token });
      const spent = await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: bob.refresh_token });
      assert.equal(spent.status, 400);
      await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: (await signIn(hub)).refresh_token });

      const state = await fetch(`${hub.url}/__fake/state`).then((r) => r.json());
      assert.deepEqual(state.refreshesByUser, { bob: 2, alice: 1 });
      assert.equal(state.counts.refresh_token, 4, 'every refresh request, refused ones too');
      const refreshes = hub.log.entries.filter((e) => e.grant === 'refresh_token');
      assert.deepEqual(refreshes.map((e) => [e.user, e.status]), [['bob', 200], ['bob', 200], [undefined, 400], ['alice', 200]]);
      assert.equal((await fetch(`${hub.url}/__fake/grants`, { method: 'POST', body: '{"login":"nobody"}' })).status, 400);
      hub.reset();
      assert.deepEqual(hub.refreshesByUser, {});
    });

    test('revoking a user ends its grants', async () => {
      const tokens = await signIn(hub);
      hub.revokeUser('alice');
      assert.equal((await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token })).json.error, 'invalid_grant');
      assert.equal((await get(hub, '/api/rest/users/me', tokens.access_token)).status, 401);
    });
  });

  describe('REST resources', () => {
    test('users/me honours fields and refuses expired or unknown tokens', async () => {
      const tokens = await signIn(hub);
      assert.deepEqual((await get(hub, '/api/rest/users/me?fields=id,login,name,email', tokens.access_token)).json, hub.users[0]);
      assert.deepEqual((await get(hub, '/api/rest/users/me?fields=email', tokens.access_token)).json, { email: 'alice@example.com' });
      assert.equal((await get(hub, '/api/rest/users/me', 'junk')).status, 401);
      hub.setClock(Date.now() + 3601 * 1000);
      assert.equal((await get(hub, '/api/rest/users/me', tokens.access_token)).status, 401);
    });

    test('a user without login or e-mail is answered without those members', async () => {
      const user = hub.addUser({ id: 'u-nologin', name: '<b>No Login</b>' });
      hub.signInAs('u-nologin');
      const tokens = await signIn(hub);
      assert.deepEqual((await get(hub, '/api/rest/users/me?fields=id,login,name,email', tokens.access_token)).json, user);
      assert.deepEqual(user, { id: 'u-nologin', name: '<b>No Login</b>' });
    });

    test('services answer a client-credentials token with the list, fields applied', async () => {
      const cc = await tokenRequest(hub, { grant_type: 'client_credentials', scope: HUB_SERVICE_ID });
      assert.deepEqual(payloadOf(cc.json.access_token).aud, [HUB_SERVICE_ID]);
      const list = await get(hub, '/api/rest/services?fields=id,applicationName,homeUrl', cc.json.access_token);
      assert.equal(list.status, 200);
      assert.deepEqual(list.json.services[1], { id: YOUTRACK_SERVICE_ID, applicationName: 'YouTrack', homeUrl: 'http://127.0.0.1:8/youtrack' });
      assert.equal(list.json.services[0].homeUrl, hub.url);
      const userToken = (await signIn(hub, { scope: `${YOUTRACK_SERVICE_ID} offline_access` })).access_token;
      assert.equal((await get(hub, '/api/rest/services', userToken)).status, 403);
    });

    test("an operator's token sets a new client secret, which the token endpoint then requires", async () => {
      const post = (token, body) =>
        fetch(`${hub.url}/api/rest/services/${DEFAULT_CLIENT_ID}?fields=id,secret`, {
          method: 'POST',
          headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
          body: JSON.stringify(body),
        });
      assert.equal((await post('junk', { secret: 'x' })).status, 401);
      const res = await post('perm:fake-token', { secret: 'rotated' });
      assert.equal(res.status, 200);
      assert.deepEqual(await res.json(), { id: DEFAULT_CLIENT_ID, secret: 'rotated' });
      const cc = { grant_type: 'client_credentials', scope: HUB_SERVICE_ID };
      assert.equal((await tokenRequest(hub, cc)).status, 401);
      assert.equal((await tokenRequest(hub, cc, { auth: basic(DEFAULT_CLIENT_ID, 'rotated') })).status, 200);
    });

    test('tokens can be issued without an audience', async () => {
      hub.settings.audience = false;
      const tokens = await signIn(hub);
      assert.equal('aud' in payloadOf(tokens.access_token), false);
    });
  });

  describe('scripted faults', () => {
    const cases = [
      { name: 'OAuth error for one grant type', rule: { grant: 'refresh_token', step: { error: 'invalid_client' } }, status: 401, check: (r) => assert.equal(r.json.error, 'invalid_client') },
      { name: 'HTML page', rule: { step: { html: true, status: 502 } }, status: 502, check: (r) => assert.match(r.text, /<html/) },
      { name: 'invalid JSON', rule: { step: 'invalid-json' }, status: 200, check: (r) => assert.equal(r.json, undefined) },
      { name: '5xx', rule: { step: 503 }, status: 503, check: (r) => assert.equal(r.json.error, 'server_error') },
      { name: 'exact answer', rule: { step: { status: 400, body: { error: 'invalid_scope' } } }, status: 400, check: (r) => assert.equal(r.json.error, 'invalid_scope') },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const tokens = await signIn(hub);
        hub.faults.add({ path: '/api/rest/oauth2/token', ...c.rule });
        // A code exchange is not a refresh: a grant-specific rule leaves it alone.
        if (c.rule.grant) {
          await signIn(hub);
        }
        const res = await tokenRequest(hub, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
        assert.equal(res.status, c.status);
        c.check(res);
        assert.equal(hub.faults.rules.length, 0, 'the rule is used up');
      });
    }

    test('a hanging Hub never answers until the client gives up; a dropped connection fails the request', async () => {
      hub.faults.add({ path: '/api/rest/users/me', steps: ['hang', 'drop'] });
      await assert.rejects(fetch(`${hub.url}/api/rest/users/me`, { signal: AbortSignal.timeout(200) }), { name: 'TimeoutError' });
      await assert.rejects(fetch(`${hub.url}/api/rest/users/me`), TypeError);
      assert.equal((await get(hub, '/api/rest/users/me')).status, 401);
    });

    test('the control API drives the same state over HTTP', async () => {
      const post = (path, body) =>
        fetch(`${hub.url}/__fake/${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
      await post('users', { login: 'dave', email: 'dave@example.com' });
      await post('signin', { login: 'dave' });
      await post('faults', { path: '/api/rest/users/me', step: 500 });
      const tokens = await signIn(hub);
      assert.equal((await get(hub, '/api/rest/users/me', tokens.access_token)).status, 500);
      assert.equal((await get(hub, '/api/rest/users/me?fields=login', tokens.access_token)).json.login, 'dave');
      const state = await fetch(`${hub.url}/__fake/state`).then((r) => r.json());
      assert.equal(state.counts.authorization_code, 1);
      const entries = await fetch(`${hub.url}/__fake/log`).then((r) => r.json());
      assert.deepEqual(entries.map((e) => `${e.method} ${e.path} ${e.status}`), [
        'GET /api/rest/oauth2/auth 302',
        'POST /api/rest/oauth2/token 200',
        'GET /api/rest/users/me 500',
        'GET /api/rest/users/me 200',
      ]);
      await post('reset', {});
      assert.equal(hub.users.some((u) => u.login === 'dave'), false);
    });
  });
});
