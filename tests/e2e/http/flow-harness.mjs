// The service signing users in through the fake Hub, for the sign-in suites: the fake YouTrack, the
// fake Hub, `jx mcp serve` with a state database of its own (one registered client), and a small
// cookie-keeping browser made of fetch.
import crypto from 'node:crypto';
import { startFakeYouTrack } from '../fake-youtrack/index.mjs';
import { startFakeHub, YOUTRACK_SERVICE_ID } from '../fake-hub/index.mjs';
import { startService } from './harness.mjs';

export const CLIENT_ID = 'e2e-client';
export const REDIRECT_URI = 'http://127.0.0.1:9/callback';
export const CLIENT_NAME = 'E2E <Client> & Co';
export const ADMIN_LOGIN = 'carol';

export async function startHubBacked({ scope = `0-0-0-0-0 ${YOUTRACK_SERVICE_ID} offline_access`, hubOptions = {} } = {}) {
  const yt = await startFakeYouTrack();
  const hub = await startFakeHub({
    youtrackUrl: yt.url,
    onToken: (token, info) => yt.state.tokens.set(token, info.login),
    ...hubOptions,
  });
  const sessionKey = crypto.randomBytes(32);
  const service = await startService(
    yt.url,
    undefined,
    {
      VEXIL_MCP_SESSION_KEY: sessionKey.toString('base64'),
      VEXIL_MCP_HUB_SCOPE: scope,
      VEXIL_MCP_ADMIN_HUB_LOGIN: ADMIN_LOGIN,
    },
    { hub, seed: [['client', CLIENT_ID, REDIRECT_URI, CLIENT_NAME]] },
  );
  return {
    yt,
    hub,
    service,
    sessionKey,
    async close() {
      const code = await service.close();
      await hub.close();
      await yt.close();
      return code;
    },
  };
}

// A session cookie value signed with the service's key, as the service seals one.
export function sealSession(key, session) {
  const payload = Buffer.from(JSON.stringify(session));
  const mac = crypto.createHmac('sha256', key).update(payload).digest();
  return `${payload.toString('base64url')}.${mac.toString('base64url')}`;
}

export function authorizeQuery({ state = 'st ate&1', challenge = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM' } = {}) {
  return new URLSearchParams({
    response_type: 'code',
    client_id: CLIENT_ID,
    redirect_uri: REDIRECT_URI,
    code_challenge: challenge,
    code_challenge_method: 'S256',
    state,
  }).toString();
}

// fetch without following redirects, with a cookie jar of one cookie per name.
export class Browser {
  constructor() {
    this.cookies = new Map();
  }
  cookieHeader() {
    return [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; ');
  }
  async get(url, headers = {}) {
    return this.send(url, { method: 'GET', headers });
  }
  async post(url, form, headers = {}) {
    return this.send(url, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded', ...headers },
      body: new URLSearchParams(form).toString(),
    });
  }
  async send(url, init) {
    const headers = { ...init.headers };
    if (this.cookies.size && !('cookie' in headers)) {
      headers.cookie = this.cookieHeader();
    }
    const res = await fetch(url, { ...init, headers, redirect: 'manual' });
    for (const line of res.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const eq = pair.indexOf('=');
      this.cookies.set(pair.slice(0, eq).trim(), pair.slice(eq + 1).trim());
    }
    const body = await res.text();
    return { status: res.status, headers: res.headers, body, location: res.headers.get('location') };
  }
  // Follows redirects within the service and Hub until an answer that is not a redirect, or one to
  // the client's redirect URI. Returns the last answer and the URL it came from.
  async follow(url, base) {
    let current = url;
    for (let hops = 0; hops < 10; hops += 1) {
      const res = await this.get(current);
      if (res.status !== 302 && res.status !== 303) {
        return { ...res, url: current };
      }
      const next = new URL(res.location, current).toString();
      if (next.startsWith(REDIRECT_URI)) {
        return { ...res, url: current, redirect: next };
      }
      current = next;
    }
    throw new Error(`too many redirects from ${url} (base ${base})`);
  }
}

// The hidden inputs of the consent form, decoded.
export function hiddenFields(html) {
  const fields = {};
  const unescape = (s) =>
    s.replace(/&quot;/g, '"').replace(/&#x27;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  for (const m of html.matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)) {
    fields[unescape(m[1])] = unescape(m[2]);
  }
  return fields;
}
