// Request routing for the fake: path patterns, authentication, `fields=` projection, paging and
// YouTrack's JSON error bodies.
import { DEFAULT_FIELDS, ProjectionError, parseFields, project } from './projection.mjs';
import { HTML_PAGE, reason } from './faults.mjs';

export class HttpError extends Error {
  constructor(status, description) {
    super(description);
    this.status = status;
  }
}

export const badRequest = (description) => new HttpError(400, description);
export const notFound = (id) => new HttpError(404, `Entity with id ${id} not found`);

// A response that bypasses projection (file downloads, empty answers).
export class Raw {
  constructor(status, headers, body) {
    this.status = status;
    this.headers = headers;
    this.body = body;
  }
}

const JSON_TYPE = 'application/json;charset=UTF-8';

function send(res, status, headers, body) {
  res.writeHead(status, headers);
  res.end(body);
}

export function sendError(res, status, description) {
  send(res, status, { 'content-type': JSON_TYPE }, JSON.stringify({ error: reason(status), error_description: description }));
}

// Splits a raw path into percent-decoded segments; a %2F stays inside its segment.
function segments(rawPath) {
  return rawPath
    .split('/')
    .filter((s) => s !== '')
    .map((s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        return s;
      }
    });
}

export class Router {
  constructor() {
    this.routes = [];
  }

  // pattern: "/api/issues/:issue/comments"; options.public skips the bearer check.
  add(method, pattern, handler, options = {}) {
    this.routes.push({ method, parts: segments(pattern), handler, public: options.public ?? false });
  }

  match(pathSegments) {
    const found = [];
    for (const route of this.routes) {
      if (route.parts.length !== pathSegments.length) {
        continue;
      }
      const params = {};
      const ok = route.parts.every((p, i) => {
        if (p.startsWith(':')) {
          params[p.slice(1)] = pathSegments[i];
          return true;
        }
        return p === pathSegments[i];
      });
      if (ok) {
        found.push({ route, params });
      }
    }
    return found;
  }

  // Handles one API request. `env` carries the state, the raw url (base path removed) and the body.
  async handle(env, req, res) {
    const { state, url, body } = env;
    const q = url.indexOf('?');
    const rawPath = q < 0 ? url : url.slice(0, q);
    const query = new URLSearchParams(q < 0 ? '' : url.slice(q + 1));
    const method = req.method.toUpperCase();

    if (!rawPath.startsWith('/api/') && rawPath !== '/api') {
      // Everything outside the REST API is YouTrack's web application.
      if (method === 'GET') {
        send(res, 200, { 'content-type': 'text/html;charset=UTF-8' }, HTML_PAGE);
      } else {
        sendError(res, 404, 'HTTP 404 Not Found');
      }
      return 404;
    }

    const candidates = this.match(segments(rawPath));
    if (candidates.length === 0) {
      sendError(res, 404, 'HTTP 404 Not Found');
      return 404;
    }
    const chosen = candidates.find((c) => c.route.method === method);
    if (!chosen) {
      sendError(res, 405, 'HTTP 405 Method Not Allowed');
      return 405;
    }

    const user = state.userForAuthorization(req.headers.authorization);
    if (!chosen.route.public && !user) {
      sendError(res, 401, 'You are not logged in.');
      return 401;
    }

    try {
      let fields = DEFAULT_FIELDS;
      if (query.has('fields')) {
        try {
          fields = parseFields(query.get('fields'));
        } catch (e) {
          if (e instanceof ProjectionError) {
            throw badRequest(e.message);
          }
          throw e;
        }
      }
      const ctx = new Context({ state, req, method, params: chosen.params, query, body, user, fields });
      const result = await chosen.route.handler(ctx);
      if (result instanceof Raw) {
        send(res, result.status, result.headers, result.body);
        return result.status;
      }
      if (result === undefined) {
        send(res, 200, {}, '');
        return 200;
      }
      send(res, 200, { 'content-type': JSON_TYPE }, JSON.stringify(project(result, fields)));
      return 200;
    } catch (e) {
      if (e instanceof HttpError) {
        sendError(res, e.status, e.message);
        return e.status;
      }
      console.error('fake-youtrack: handler failed:', e);
      sendError(res, 500, e.message);
      return 500;
    }
  }
}

export class Context {
  constructor({ state, req, method, params, query, body, user, fields }) {
    Object.assign(this, { state, req, method, params, query, rawBody: body, user, fields });
  }

  // The request body as JSON; YouTrack answers 400 to a body it cannot read.
  json() {
    const text = this.rawBody.toString('utf8');
    if (text.trim() === '') {
      return {};
    }
    try {
      return JSON.parse(text);
    } catch (e) {
      throw badRequest(`Failed to parse request body: ${e.message}`);
    }
  }

  // `$skip`/`$top` paging of a top-level collection. `$top=-1` means everything.
  page(list) {
    const skip = this.intParam('$skip', 0);
    const top = this.intParam('$top', this.state.defaultTop);
    const from = Math.max(0, skip);
    return top < 0 ? list.slice(from) : list.slice(from, from + top);
  }

  intParam(name, fallback) {
    if (!this.query.has(name)) {
      return fallback;
    }
    const text = this.query.get(name);
    if (!/^-?\d+$/.test(text)) {
      throw badRequest(`Invalid value of parameter ${name}: ${text}`);
    }
    return Number(text);
  }
}
