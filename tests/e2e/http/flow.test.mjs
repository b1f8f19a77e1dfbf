// Signing in through Hub against the Hub-backed service: authorize -> Hub -> callback -> consent ->
// code, the refusals on the way (state, cookie, expiry, return path, consent without its
// anti-forgery value, framing), the admin console, and, where the service registers clients and
// issues tokens, the official SDK client calling tools as the signed-in user.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';
import { ADMIN_LOGIN, Browser, CLIENT_NAME, REDIRECT_URI, authorizeQuery, hiddenFields, sealSession, startHubBacked } from './flow-harness.mjs';

let env;
before(async () => {
  env = await startHubBacked();
});
after(async () => {
  assert.equal(await env.close(), 0);
});

const base = () => env.service.base;

// A browser signed in as `login` (the fake Hub's user), standing on the consent page.
async function toConsent(browser, login, query = authorizeQuery()) {
  env.hub.signInAs(login);
  return browser.follow(`${base()}/authorize?${query}`);
}

async function allow(login) {
  const admin = await adminBrowser();
  const res = await admin.post(`${base()}/admin/allowlist/add`, { entry: login }, { origin: base() });
  assert.equal(res.status, 302, res.body);
}

async function adminBrowser() {
  const browser = new Browser();
  env.hub.signInAs(ADMIN_LOGIN);
  const res = await browser.follow(`${base()}/login/start`);
  assert.equal(res.status, 200, res.body);
  assert.equal(new URL(res.url).pathname, '/admin');
  return browser;
}

test('authorize, Hub sign-in and consent end in a code for the client, with its state', async () => {
  await allow('alice');
  const browser = new Browser();
  const first = await browser.get(`${base()}/authorize?${authorizeQuery()}`);
  assert.equal(first.status, 302);
  assert.ok(first.location.startsWith(env.hub.url), first.location);
  assert.match(first.headers.get('set-cookie'), /^jx_mcp_session=[^;]+; Path=\/; HttpOnly; Secure; SameSite=Lax$/);

  const page = await toConsent(browser, 'alice');
  assert.equal(page.status, 200, page.body);
  assert.equal(page.headers.get('x-frame-options'), 'DENY');
  assert.equal(page.headers.get('content-security-policy'), "frame-ancestors 'none'");
  assert.ok(page.body.includes('E2E &lt;Client&gt; &amp; Co'), 'client name escaped');
  assert.ok(page.body.includes(`<code>${REDIRECT_URI}</code>`), 'redirect URI shown');
  const fields = hiddenFields(page.body);
  assert.equal(fields.state, 'st ate&1');
  assert.ok(fields.consent_token);

  // Without the page's anti-forgery value consent is asked again, and no code leaves.
  const { consent_token: token, ...withoutToken } = fields;
  const forged = await browser.get(`${base()}/authorize?${new URLSearchParams({ ...withoutToken, consent: 'granted' })}`);
  assert.equal(forged.status, 200);
  assert.equal(forged.location, null);

  const granted = await browser.get(`${base()}/authorize?${new URLSearchParams({ ...fields, consent: 'granted' })}`);
  assert.equal(granted.status, 302);
  const target = new URL(granted.location);
  assert.equal(`${target.origin}${target.pathname}`, REDIRECT_URI);
  assert.equal(target.searchParams.get('state'), 'st ate&1', 'the client gets its own state back');
  assert.match(target.searchParams.get('code'), /^[A-Za-z0-9_-]{43}$/);

  const denied = await browser.get(`${base()}/authorize?${new URLSearchParams({ ...fields, consent: 'denied' })}`);
  assert.equal(new URL(denied.location).searchParams.get('error'), 'access_denied');
});

test('the Hub callback refuses forged, replayed, cookie-less and expired answers', async () => {
  await allow('bob');
  const browser = new Browser();
  const start = await browser.get(`${base()}/authorize?${authorizeQuery()}`);
  env.hub.signInAs('bob');
  const atHub = await browser.get(start.location);
  const callback = new URL(atHub.location);
  const pendingCookie = browser.cookieHeader();

  const forgedUrl = new URL(callback);
  forgedUrl.searchParams.set('state', 'forged');
  const forged = await browser.get(forgedUrl.toString());
  assert.equal(forged.status, 400);
  assert.equal(forged.body, 'Bad Request: Hub callback state mismatch');

  const bare = await new Browser().get(callback.toString());
  assert.equal(bare.body, 'Bad Request: no browser session for Hub callback');

  const expired = sealSession(env.sessionKey, {
    hub_state: callback.searchParams.get('state'),
    pkce_verifier: 'x'.repeat(43),
    expires_at: Math.floor(Date.now() / 1000) - 5,
  });
  const late = await new Browser().get(callback.toString(), { cookie: `jx_mcp_session=${expired}` });
  assert.equal(late.body, 'Bad Request: invalid browser session');

  const done = await browser.get(callback.toString(), { cookie: pendingCookie });
  assert.equal(done.status, 302, done.body);
  assert.ok(done.location.startsWith('/authorize?'));

  // The same answer of Hub again, on the now signed-in session.
  const replay = await browser.get(callback.toString());
  assert.equal(replay.status, 400);
  assert.equal(replay.body, 'Bad Request: Hub callback state mismatch');

  env.hub.refuseSignIn('access_denied');
  const refusedBrowser = new Browser();
  const refused = await refusedBrowser.follow(`${base()}/authorize?${authorizeQuery()}`);
  assert.equal(refused.body, 'Bad Request: Hub login failed: access_denied');
  env.hub.signInAs('alice');
});

test('identities off the allowlist are refused and unsafe return paths fall back', async () => {
  const stranger = new Browser();
  env.hub.addUser({ id: 'u-dave', login: 'dave', name: 'Dave <b>', email: 'dave@example.com' });
  const refused = await toConsent(stranger, 'dave');
  assert.equal(refused.status, 403);
  assert.equal(refused.body, 'Access denied: not on the allowlist');

  const admin = new Browser();
  env.hub.signInAs(ADMIN_LOGIN);
  const back = await admin.follow(`${base()}/login/start?return_to=${encodeURIComponent('//evil.example/')}`);
  assert.equal(new URL(back.url).pathname, '/admin');
});

test('the admin console: sign-in, allowlist add and remove, disabling a user, cross-site posts refused', async () => {
  assert.equal((await new Browser().get(`${base()}/admin`)).status, 403);
  const admin = await adminBrowser();
  const evil = await admin.post(`${base()}/admin/allowlist/add`, { entry: 'mallory' }, { origin: 'https://evil.example' });
  assert.equal(evil.status, 403);
  assert.equal((await admin.post(`${base()}/admin/allowlist/add`, { entry: ' erin ' }, { origin: base() })).location, '/admin');
  let page = await admin.get(`${base()}/admin`);
  assert.ok(page.body.includes('erin'));
  assert.ok(!page.body.includes('mallory'));
  await admin.post(`${base()}/admin/allowlist/remove`, { entry: 'erin' }, { origin: base() });
  page = await admin.get(`${base()}/admin`);
  assert.ok(!page.body.includes('<td>erin</td>'));

  // A signed-in user, disabled by the administrator, is refused at the next authorize.
  await allow('alice');
  const alice = new Browser();
  const consent = await toConsent(alice, 'alice');
  assert.equal(consent.status, 200);
  page = await admin.get(`${base()}/admin`);
  const id = [...page.body.matchAll(/name="user_id" value="(\d+)"/g)].map((m) => m[1]);
  assert.ok(id.length >= 1);
  const aliceRow = page.body.split('<tr>').find((row) => row.includes('alice@example.com'));
  const aliceId = /name="user_id" value="(\d+)"/.exec(aliceRow)[1];
  assert.equal((await admin.post(`${base()}/admin/users/disable`, { user_id: aliceId }, { origin: base() })).status, 302);
  const fields = hiddenFields(consent.body);
  const after = await alice.get(`${base()}/authorize?${new URLSearchParams({ ...fields, consent: 'granted' })}`);
  assert.equal(new URL(after.location).searchParams.get('error'), 'access_denied');
});

// The rest needs client registration and the token endpoint of the service.
async function serviceIssuesTokens() {
  const res = await fetch(`${base()}/register`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
  return res.status !== 404 && res.status !== 405;
}

class Provider {
  constructor() {
    this.info = undefined;
    this.saved = undefined;
    this.verifier = undefined;
    this.authUrl = undefined;
    this.invalidated = [];
    this.stateValue = `st-${Math.random().toString(36).slice(2)}`;
  }
  get redirectUrl() {
    return REDIRECT_URI;
  }
  get clientMetadata() {
    return { client_name: 'jx e2e', redirect_uris: [REDIRECT_URI], grant_types: ['authorization_code', 'refresh_token'], response_types: ['code'], token_endpoint_auth_method: 'none' };
  }
  state() {
    return this.stateValue;
  }
  clientInformation() {
    return this.info;
  }
  saveClientInformation(info) {
    this.info = info;
  }
  tokens() {
    return this.saved;
  }
  saveTokens(tokens) {
    this.saved = tokens;
  }
  redirectToAuthorization(url) {
    this.authUrl = url;
  }
  saveCodeVerifier(v) {
    this.verifier = v;
  }
  codeVerifier() {
    return this.verifier;
  }
  invalidateCredentials(scope) {
    this.invalidated.push(scope);
    if (scope === 'all' || scope === 'tokens') {
      this.saved = undefined;
    }
  }
}

async function signInWithSdk(provider, login) {
  const transport = new StreamableHTTPClientTransport(new URL(env.service.url), { authProvider: provider });
  const client = new Client({ name: 'jx-e2e-flow', version: '1.0.0' });
  await assert.rejects(client.connect(transport), UnauthorizedError);
  assert.ok(provider.authUrl);
  env.hub.signInAs(login);
  const browser = new Browser();
  const page = await browser.follow(provider.authUrl.toString());
  assert.equal(page.status, 200, page.body);
  const answer = await browser.get(`${base()}/authorize?${new URLSearchParams({ ...hiddenFields(page.body), consent: 'granted' })}`);
  const code = new URL(answer.location);
  assert.equal(code.searchParams.get('state'), provider.stateValue, 'state checked by the test, not the SDK');
  await transport.finishAuth(code.searchParams.get('code'));
}

async function connected(provider) {
  const transport = new StreamableHTTPClientTransport(new URL(env.service.url), { authProvider: provider });
  const client = new Client({ name: 'jx-e2e-flow', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Ends bob's grants at Hub, and so (as the real YouTrack would) the access tokens Hub gave him.
function revokeAtHub(login) {
  env.hub.revokeUser(login);
  for (const [token, owner] of env.yt.state.tokens) {
    if (owner === login) env.yt.state.tokens.delete(token);
  }
}

async function userId(login) {
  const admin = await adminBrowser();
  const page = await admin.get(`${base()}/admin`);
  const row = page.body.split('<tr>').find((r) => r.includes(`${login}@example.com`));
  return { admin, id: /name="user_id" value="(\d+)"/.exec(row)[1] };
}

test('the SDK client signs in and calls tools as the signed-in user, through both refreshes, a refused grant and a disabled user', async () => {
  assert.ok(await serviceIssuesTokens(), 'the service registers clients');
  await allow('bob');
  const provider = new Provider();
  await signInWithSdk(provider, 'bob');
  assert.ok(provider.info.client_id, 'registered dynamically');
  assert.ok(provider.saved.refresh_token, 'a refresh token came with the access token');
  let client = await connected(provider);
  const me = await client.callTool({ name: 'get_current_user', arguments: {} });
  assert.equal(JSON.parse(me.content[0].text).login, 'bob', 'the call ran with bob\'s own Hub token');

  // Hub tokens expire: the next call refreshes at Hub once, whatever the number of calls.
  await env.hub.setClock(Date.now() + 2 * 3600 * 1000);
  const before = env.hub.counts.refresh_token;
  const wave = await Promise.all([1, 2, 3, 4].map(() => client.callTool({ name: 'get_current_user', arguments: {} })));
  await env.hub.setClock(null);
  assert.ok(wave.every((r) => r.isError !== true), JSON.stringify(wave));
  assert.ok(env.hub.counts.refresh_token - before <= 1);
  await client.close();

  // The service's own access token no longer works: the SDK redeems its refresh token and goes on.
  const spent = provider.saved.access_token;
  provider.saved = { ...provider.saved, access_token: 'expired-or-unknown' };
  client = await connected(provider);
  assert.notEqual(provider.saved.access_token, spent);
  assert.notEqual(provider.saved.access_token, 'expired-or-unknown');
  assert.notEqual((await client.callTool({ name: 'get_current_user', arguments: {} })).isError, true);

  // Hub refuses the stored grant: the user is sent back to sign in, and can.
  revokeAtHub('bob');
  const refused = await client.callTool({ name: 'get_current_user', arguments: {} }).catch((e) => e);
  assert.match(String(refused.message ?? JSON.stringify(refused)), /Sign in again at .*\/authorize/);
  await client.close();
  const again = new Provider();
  await signInWithSdk(again, 'bob');
  client = await connected(again);
  assert.equal(JSON.parse((await client.callTool({ name: 'get_current_user', arguments: {} })).content[0].text).login, 'bob');
  await client.close();

  // A user the administrator disables is refused, refresh token included.
  const { admin, id } = await userId('bob');
  assert.equal((await admin.post(`${base()}/admin/users/disable`, { user_id: id }, { origin: base() })).status, 302);
  const transport = new StreamableHTTPClientTransport(new URL(env.service.url), { authProvider: again });
  await assert.rejects(new Client({ name: 'jx-e2e-flow', version: '1.0.0' }).connect(transport), UnauthorizedError);
});
