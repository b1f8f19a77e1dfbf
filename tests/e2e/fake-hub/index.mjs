// A stateful fake of YouTrack Hub's OAuth 2.0 server and the parts of its REST API that the service uses
// (see README.md).
//
//   import { startFakeHub } from './fake-hub/index.mjs';
//   const hub = await startFakeHub({ onToken: (token, info) => yt.state.tokens.set(token, info.login) });
//   ... run the service with VEXIL_MCP_HUB_ISSUER=hub.url ...
//   await hub.close();
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { RequestLog } from '../fake-youtrack/lib/faults.mjs';
import { Faults, applyFault } from './lib/faults.mjs';
import { readBody, serveFake } from '../lib/fake_server.mjs';

export const HUB_SERVICE_ID = '0-0-0-0-0';
export const YOUTRACK_SERVICE_ID = '8f3c1d2e-5b6a-4c7d-9e8f-0a1b2c3d4e5f';
export const DEFAULT_CLIENT_ID = 'c7a9e0f2-1b3d-4e5f-8a6b-9c0d1e2f3a4b';
export const DEFAULT_CLIENT_SECRET = 'hub-client-secret';

export const DEFAULT_USERS = [
  { id: '1d0c5a3e-0001-4000-8000-000000000001', login: 'alice', name: 'Alice Anders', email: 'alice@example.com' },
  { id: '1d0c5a3e-0002-4000-8000-000000000002', login: 'bob', name: 'Bob Brown', email: 'bob@example.com' },
  { id: '1d0c5a3e-0003-4000-8000-000000000003', login: 'carol', name: 'Carol Chen', email: 'carol@example.com' },
];

const b64url = (value) => Buffer.from(value).toString('base64url');

function formDecode(text) {
  return decodeURIComponent(text.replace(/\+/g, ' '));
}

function json(res, status, value, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json;charset=UTF-8', 'cache-control': 'no-store', ...headers });
  res.end(JSON.stringify(value));
  return status;
}

function oauthError(res, status, error, description, headers = {}) {
  return json(res, status, { error, error_description: description }, headers);
}

function page(res, status, text) {
  res.writeHead(status, { 'content-type': 'text/html;charset=UTF-8' });
  res.end(`<!doctype html>\n<html><head><title>Hub</title></head><body><p>${text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)}</p></body></html>\n`);
  return status;
}

// Hub's `fields` projection of a flat object: only the named members (all of them without `fields`).
function project(value, fields) {
  if (!fields) {
    return value;
  }
  const names = fields.split(',').map((f) => f.trim()).filter(Boolean);
  const out = {};
  for (const name of names) {
    if (name in value) {
      out[name] = value[name];
    }
  }
  return out;
}

/**
 * Starts the fake on `host:port` (port 0 picks a free one), serving Hub under `basePath` (default "/hub").
 * Options: users, clients ([{ id, secret?, redirectUris? }]), youtrackUrl (homeUrl of the YouTrack service),
 * services (replaces the default list), accessTokenTtl (seconds, default 3600), codeTtl (seconds, default 600),
 * rotateRefreshTokens (default true), audience (default true: tokens carry `aud`), onToken(token, info),
 * operatorTokens (bearer tokens allowed to change a service's secret; default the fake YouTrack's token).
 */
export async function startFakeHub(options = {}) {
  const { port = 0, host = '127.0.0.1', basePath = '/hub' } = options;
  const log = new RequestLog();
  const faults = new Faults();
  const hangs = new Set();
  const operatorTokens = options.operatorTokens ?? ['perm:fake-token'];
  let url = '';

  const hub = {
    log,
    faults,
    users: [],
    clients: [],
    services: [],
    settings: {},
    signIn: null, // { login } or { error }
    codes: new Map(),
    accessTokens: new Map(),
    refreshTokens: new Map(),
    fixedNow: null,
    counts: { authorization_code: 0, refresh_token: 0, client_credentials: 0 },
    refreshesByUser: {}, // login (or id) -> refreshes granted
    onToken: options.onToken ?? null,

    now() {
      return this.fixedNow ?? Date.now();
    },
    reset() {
      this.users = structuredClone(options.users ?? DEFAULT_USERS);
      this.clients = structuredClone(options.clients ?? [{ id: DEFAULT_CLIENT_ID, secret: DEFAULT_CLIENT_SECRET }]);
      this.services = structuredClone(
        options.services ?? [
          { id: HUB_SERVICE_ID, name: 'Hub', applicationName: 'Hub', homeUrl: url },
          { id: YOUTRACK_SERVICE_ID, name: 'YouTrack', applicationName: 'YouTrack', homeUrl: options.youtrackUrl ?? 'http://127.0.0.1:1/youtrack' },
          ...this.clients.map((c) => ({ id: c.id, name: 'vexil-mcp', applicationName: 'vexil-mcp', homeUrl: null })),
        ],
      );
      this.settings = {
        accessTokenTtl: options.accessTokenTtl ?? 3600,
        codeTtl: options.codeTtl ?? 600,
        rotateRefreshTokens: options.rotateRefreshTokens ?? true,
        audience: options.audience ?? true,
      };
      this.signIn = { login: this.users[0]?.login };
      this.codes.clear();
      this.accessTokens.clear();
      this.refreshTokens.clear();
      this.fixedNow = null;
      this.counts = { authorization_code: 0, refresh_token: 0, client_credentials: 0 };
      this.refreshesByUser = {};
      log.clear();
      faults.clear();
    },
    // Who the next authorizations sign in as (a login, or an id for a user without one), or the OAuth error they answer with (e.g. "access_denied").
    signInAs(login) {
      this.signIn = { login };
    },
    refuseSignIn(error = 'access_denied') {
      this.signIn = { error };
    },
    // A user; members left out (login, name, email) are absent from Hub's answers too.
    addUser(user) {
      const full = { id: user.id ?? randomUUID() };
      for (const key of ['login', 'name', 'email']) {
        if (user[key] !== undefined) {
          full[key] = user[key];
        }
      }
      this.users.push(full);
      return full;
    },
    // Ends every grant of a user, as an administrator revoking sessions in Hub would.
    revokeUser(login) {
      const user = this.users.find((u) => u.login === login);
      for (const map of [this.accessTokens, this.refreshTokens]) {
        for (const [token, info] of map) {
          if (user && info.userId === user.id) {
            map.delete(token);
          }
        }
      }
    },
    // Tokens for `login` as if that user had just signed in and the client redeemed the code: lets a test
    // or benchmark start from many signed-in users without an authorization flow each. Not counted.
    grant(login, { scope = `${HUB_SERVICE_ID} ${YOUTRACK_SERVICE_ID} offline_access`, clientId = this.clients[0]?.id } = {}) {
      const user = this.users.find((u) => u.login === login || u.id === login);
      if (!user) {
        throw new Error(`no user ${login}`);
      }
      if (!this.clients.some((c) => c.id === clientId)) {
        throw new Error(`no client ${clientId}`);
      }
      return tokenGrant({ user, clientId, scope: scopeWords(scope).join(' '), refresh: scopeWords(scope).includes('offline_access') });
    },
    setClock(now) {
      this.fixedNow = now === null ? null : Number(now);
    },
    dump() {
      return {
        users: this.users,
        clients: this.clients.map((c) => ({ id: c.id, confidential: c.secret !== undefined, redirectUris: c.redirectUris ?? null })),
        services: this.services,
        settings: this.settings,
        signIn: this.signIn,
        counts: this.counts,
        refreshesByUser: this.refreshesByUser,
        liveAccessTokens: [...this.accessTokens.values()].filter((t) => t.expiresAt > this.now()).length,
        liveRefreshTokens: this.refreshTokens.size,
      };
    },
  };

  // ---- tokens ---------------------------------------------------------------------------------------

  function scopeWords(scope) {
    return (scope ?? '').split(/\s+/).filter(Boolean);
  }

  // The services a scope names: Hub's own API and every known service id; offline_access only asks for a refresh token.
  function audienceOf(scope) {
    const ids = new Set(hub.services.map((s) => s.id));
    return scopeWords(scope).filter((w) => w !== 'offline_access' && ids.has(w));
  }

  function issueAccessToken({ user, clientId, scope }) {
    const iat = Math.floor(hub.now() / 1000);
    const ttl = hub.settings.accessTokenTtl;
    const payload = { iss: url, sub: user ? user.id : clientId, iat, exp: iat + ttl, jti: randomUUID(), scope, client_id: clientId };
    if (hub.settings.audience) {
      payload.aud = audienceOf(scope);
    }
    const token = `${b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT' }))}.${b64url(JSON.stringify(payload))}.${randomBytes(32).toString('base64url')}`;
    const info = { userId: user?.id ?? null, login: user?.login ?? null, clientId, scope, aud: payload.aud ?? null, expiresAt: hub.now() + ttl * 1000 };
    hub.accessTokens.set(token, info);
    hub.onToken?.(token, info);
    return { token, ttl };
  }

  function tokenGrant({ user, clientId, scope, refresh }) {
    const { token, ttl } = issueAccessToken({ user, clientId, scope });
    const answer = { access_token: token, token_type: 'Bearer', expires_in: ttl, scope };
    if (refresh) {
      const refreshToken = randomBytes(24).toString('base64url');
      hub.refreshTokens.set(refreshToken, { userId: user.id, clientId, scope });
      answer.refresh_token = refreshToken;
    }
    return answer;
  }

  function tokenAnswer(res, grant) {
    return json(res, 200, tokenGrant(grant));
  }

  function countRefresh(user, entry) {
    const name = user.login ?? user.id;
    hub.refreshesByUser[name] = (hub.refreshesByUser[name] ?? 0) + 1;
    entry.user = name;
  }

  function bearerToken(req) {
    const header = req.headers.authorization ?? '';
    const m = /^Bearer (.+)$/.exec(header);
    if (!m) {
      return null;
    }
    const info = hub.accessTokens.get(m[1]);
    if (!info || info.expiresAt <= hub.now()) {
      return null;
    }
    return info;
  }

  // RFC 6749 section 2.3.1: Basic with form-encoded parts, or client_id in the body for a public client.
  function authenticateClient(req, form) {
    const header = req.headers.authorization ?? '';
    let id;
    let secret;
    if (header.startsWith('Basic ')) {
      const decoded = Buffer.from(header.slice(6), 'base64').toString('utf8');
      const colon = decoded.indexOf(':');
      if (colon < 0) {
        return { error: 'malformed Basic credentials' };
      }
      id = formDecode(decoded.slice(0, colon));
      secret = formDecode(decoded.slice(colon + 1));
    } else {
      id = form.get('client_id');
      secret = form.get('client_secret') ?? undefined;
    }
    const client = hub.clients.find((c) => c.id === id);
    if (!client) {
      return { error: 'unknown client' };
    }
    if (client.secret !== undefined && client.secret !== secret) {
      return { error: 'client authentication failed' };
    }
    return { client };
  }

  // ---- endpoints ------------------------------------------------------------------------------------

  function authorize(res, query) {
    const client = hub.clients.find((c) => c.id === query.get('client_id'));
    const redirectUri = query.get('redirect_uri');
    if (!client) {
      return page(res, 400, 'Unknown OAuth client.');
    }
    if (!redirectUri || (client.redirectUris && !client.redirectUris.includes(redirectUri)) || !/^https?:\/\//.test(redirectUri)) {
      return page(res, 400, 'The redirect URI is not registered for this client.');
    }
    const back = new URL(redirectUri);
    const state = query.get('state');
    const answer = (params) => {
      for (const [k, v] of Object.entries(params)) {
        back.searchParams.set(k, v);
      }
      if (state !== null) {
        back.searchParams.set('state', state);
      }
      res.writeHead(302, { location: back.toString() });
      res.end();
      return 302;
    };
    if (query.get('response_type') !== 'code') {
      return answer({ error: 'unsupported_response_type' });
    }
    if (query.get('code_challenge_method') !== 'S256' || !query.get('code_challenge')) {
      return answer({ error: 'invalid_request', error_description: 'PKCE with S256 is required' });
    }
    if (hub.signIn?.error) {
      return answer({ error: hub.signIn.error });
    }
    const user = hub.users.find((u) => u.login === hub.signIn?.login || u.id === hub.signIn?.login);
    if (!user) {
      return answer({ error: 'access_denied', error_description: 'no such user' });
    }
    const code = randomBytes(24).toString('base64url');
    hub.codes.set(code, {
      clientId: client.id,
      redirectUri,
      challenge: query.get('code_challenge'),
      scope: scopeWords(query.get('scope')).join(' '),
      userId: user.id,
      expiresAt: hub.now() + hub.settings.codeTtl * 1000,
    });
    return answer({ code });
  }

  function token(req, res, body, entry) {
    if (!/^application\/x-www-form-urlencoded/i.test(req.headers['content-type'] ?? '')) {
      return oauthError(res, 400, 'invalid_request', 'the token request must be form-encoded');
    }
    const form = new URLSearchParams(body.toString('utf8'));
    const auth = authenticateClient(req, form);
    if (auth.error) {
      return oauthError(res, 401, 'invalid_client', auth.error, req.headers.authorization?.startsWith('Basic ') ? { 'www-authenticate': 'Basic realm="hub"' } : {});
    }
    const { client } = auth;
    const grant = form.get('grant_type');
    if (grant in hub.counts) {
      hub.counts[grant] += 1;
    }
    switch (grant) {
      case 'authorization_code': {
        const code = hub.codes.get(form.get('code') ?? '');
        // A code is spent by its first redemption, good or bad.
        hub.codes.delete(form.get('code') ?? '');
        if (!code || code.expiresAt <= hub.now() || code.clientId !== client.id) {
          return oauthError(res, 400, 'invalid_grant', 'the authorization code is unknown, used or expired');
        }
        if (form.get('redirect_uri') !== code.redirectUri) {
          return oauthError(res, 400, 'invalid_grant', 'redirect_uri does not match the authorization request');
        }
        const verifier = form.get('code_verifier') ?? '';
        if (createHash('sha256').update(verifier).digest('base64url') !== code.challenge) {
          return oauthError(res, 400, 'invalid_grant', 'code_verifier does not match the code challenge');
        }
        const user = hub.users.find((u) => u.id === code.userId);
        return tokenAnswer(res, { user, clientId: client.id, scope: code.scope, refresh: scopeWords(code.scope).includes('offline_access') });
      }
      case 'refresh_token': {
        const presented = form.get('refresh_token') ?? '';
        const grantInfo = hub.refreshTokens.get(presented);
        if (!grantInfo || grantInfo.clientId !== client.id) {
          return oauthError(res, 400, 'invalid_grant', 'the refresh token is unknown or revoked');
        }
        const user = hub.users.find((u) => u.id === grantInfo.userId);
        if (!user) {
          return oauthError(res, 400, 'invalid_grant', 'the user no longer exists');
        }
        countRefresh(user, entry);
        if (!hub.settings.rotateRefreshTokens) {
          const { token: accessToken, ttl } = issueAccessToken({ user, clientId: client.id, scope: grantInfo.scope });
          return json(res, 200, { access_token: accessToken, token_type: 'Bearer', expires_in: ttl, scope: grantInfo.scope });
        }
        hub.refreshTokens.delete(presented);
        return tokenAnswer(res, { user, clientId: client.id, scope: grantInfo.scope, refresh: true });
      }
      case 'client_credentials': {
        if (client.secret === undefined) {
          return oauthError(res, 400, 'unauthorized_client', 'a public client cannot use client credentials');
        }
        const scope = scopeWords(form.get('scope')).join(' ') || HUB_SERVICE_ID;
        return tokenAnswer(res, { user: null, clientId: client.id, scope, refresh: false });
      }
      default:
        return oauthError(res, 400, 'unsupported_grant_type', `grant_type ${grant ?? '(none)'} is not supported`);
    }
  }

  function usersMe(req, res, query) {
    const info = bearerToken(req);
    if (!info || info.userId === null) {
      return json(res, 401, { error: 'unauthorized', error_description: 'Token is invalid or expired' });
    }
    const user = hub.users.find((u) => u.id === info.userId);
    if (!user) {
      return json(res, 401, { error: 'unauthorized', error_description: 'User is gone' });
    }
    return json(res, 200, project(user, query.get('fields')));
  }

  function services(req, res, query) {
    const info = bearerToken(req);
    if (!info) {
      return json(res, 401, { error: 'unauthorized', error_description: 'Token is invalid or expired' });
    }
    if (!scopeWords(info.scope).includes(HUB_SERVICE_ID)) {
      return json(res, 403, { error: 'forbidden', error_description: "The token does not grant Hub's API" });
    }
    const list = hub.services.map((s) => project(s, query.get('fields')));
    return json(res, 200, { skip: 0, top: list.length, total: list.length, services: list });
  }

  // POST services/{id}: how an operator's token sets a new client secret on the service record.
  function updateService(req, res, id, query, body) {
    const header = req.headers.authorization ?? '';
    const bearer = /^Bearer (.+)$/.exec(header)?.[1];
    const operator = bearer !== undefined && operatorTokens.includes(bearer);
    const info = bearerToken(req);
    if (!operator && !(info && scopeWords(info.scope).includes(HUB_SERVICE_ID))) {
      return json(res, 401, { error: 'unauthorized', error_description: 'Token is invalid or expired' });
    }
    const service = hub.services.find((s) => s.id === id);
    if (!service) {
      return json(res, 404, { error: 'not_found', error_description: `no service ${id}` });
    }
    let update;
    try {
      update = JSON.parse(body.toString('utf8'));
    } catch {
      return json(res, 400, { error: 'bad_request', error_description: 'the body is not JSON' });
    }
    const client = hub.clients.find((c) => c.id === id);
    if (typeof update?.secret === 'string') {
      if (client) {
        client.secret = update.secret;
      }
      service.secret = update.secret;
    }
    return json(res, 200, project({ id: service.id, name: service.name, secret: client?.secret ?? service.secret ?? null }, query.get('fields')));
  }

  async function control(method, path, query, body, res) {
    let value;
    try {
      value = body.length === 0 ? undefined : JSON.parse(body.toString('utf8'));
    } catch (e) {
      return json(res, 400, { error: `invalid JSON: ${e.message}` });
    }
    try {
      switch (`${method} ${path.replace(/\/+$/, '')}`) {
        case 'GET /__fake/log':
          return json(res, 200, query.has('since') ? log.since(Number(query.get('since'))) : log.entries);
        case 'DELETE /__fake/log':
          log.clear();
          return json(res, 200, { ok: true });
        case 'GET /__fake/faults':
          return json(res, 200, faults.rules);
        case 'POST /__fake/faults':
          return json(res, 200, (Array.isArray(value) ? value : [value ?? {}]).map((r) => faults.add(r)));
        case 'DELETE /__fake/faults':
          faults.clear();
          return json(res, 200, { ok: true });
        case 'POST /__fake/reset':
          hub.reset();
          return json(res, 200, { ok: true });
        case 'GET /__fake/state':
          return json(res, 200, hub.dump());
        case 'POST /__fake/signin':
          if (value?.error) {
            hub.refuseSignIn(value.error);
          } else {
            hub.signInAs(value?.login);
          }
          return json(res, 200, hub.signIn);
        case 'POST /__fake/users':
          return json(res, 200, hub.addUser(value ?? {}));
        case 'POST /__fake/grants':
          return json(res, 200, hub.grant(value?.login, value ?? {}));
        case 'POST /__fake/revoke':
          hub.revokeUser(value?.login);
          return json(res, 200, { ok: true });
        case 'POST /__fake/settings':
          Object.assign(hub.settings, value ?? {});
          return json(res, 200, hub.settings);
        case 'POST /__fake/clock':
          hub.setClock(value?.now ?? null);
          return json(res, 200, { now: hub.fixedNow });
        default:
          return json(res, 404, { error: `no control endpoint ${method} ${path}` });
      }
    } catch (e) {
      return json(res, 400, { error: e.message });
    }
  }

  const served = await serveFake('fake-hub', { host, port, hangs }, async (req, res) => {
    const body = await readBody(req);
    const method = req.method.toUpperCase();
    const raw = req.url;
    if (!raw.startsWith(`${basePath}/`)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not under the Hub base path\n');
      return;
    }
    const local = raw.slice(basePath.length);
    const q = local.indexOf('?');
    const path = q < 0 ? local : local.slice(0, q);
    const query = new URLSearchParams(q < 0 ? '' : local.slice(q + 1));
    if (path.startsWith('/__fake/')) {
      await control(method, path, query, body, res);
      return;
    }
    const entry = log.add({ method, url: raw, headers: req.headers, body });
    entry.path = path;
    const grant = path === '/api/rest/oauth2/token' ? new URLSearchParams(body.toString('utf8')).get('grant_type') : null;
    entry.grant = grant;
    const step = faults.take(method, path, grant);
    if (step) {
      entry.fault = Object.keys(step).join(',');
      if (await applyFault(step, req, res, hangs)) {
        entry.status = step.drop || step.hang ? null : res.statusCode;
        return;
      }
    }
    const route = `${method} ${path}`;
    if (route === 'GET /api/rest/oauth2/auth') {
      entry.status = authorize(res, query);
    } else if (route === 'POST /api/rest/oauth2/token') {
      entry.status = token(req, res, body, entry);
    } else if (route === 'GET /api/rest/users/me') {
      entry.status = usersMe(req, res, query);
    } else if (route === 'GET /api/rest/services') {
      entry.status = services(req, res, query);
    } else if (method === 'POST' && path.startsWith('/api/rest/services/') && path.length > '/api/rest/services/'.length) {
      entry.status = updateService(req, res, decodeURIComponent(path.slice('/api/rest/services/'.length)), query, body);
    } else if (['/api/rest/oauth2/auth', '/api/rest/oauth2/token', '/api/rest/users/me', '/api/rest/services'].includes(path)) {
      entry.status = json(res, 405, { error: 'method_not_allowed', error_description: `${method} is not allowed here` });
    } else if (path.startsWith('/api/')) {
      entry.status = json(res, 404, { error: 'not_found', error_description: `no resource ${path}` });
    } else {
      entry.status = page(res, 200, 'Hub');
    }
  });
  url = `${served.origin}${basePath}`;
  hub.reset();

  return Object.assign(hub, {
    url,
    port: served.port,
    close: served.close,
  });
}
