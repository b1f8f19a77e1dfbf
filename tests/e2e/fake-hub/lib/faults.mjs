// Scripted faults of the fake Hub: a rule matches a path prefix (below the Hub root), optionally a method and, at
// the token endpoint, a grant type; each matching request consumes the next step of the rule.

const REASONS = {
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
};

export function reason(status) {
  return REASONS[status] ?? `HTTP ${status}`;
}

export const HTML_PAGE =
  '<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>Hub</title></head>' +
  '<body><div id="hub-root">Hub is starting…</div></body></html>\n';

const NAMED = {
  pass: { pass: true },
  drop: { drop: true },
  html: { html: true },
  'invalid-json': { invalidJson: true },
  empty: { empty: true },
  // Never answers; ends when the client gives up or the fake closes.
  hang: { hang: true },
};

// Shorthands: a 2xx number passes through; another number answers that status with an OAuth error body;
// { error: "invalid_grant", status?, description? } answers that OAuth error (status 400, 401 for invalid_client).
function normalizeStep(step) {
  if (typeof step === 'number') {
    if (step >= 200 && step < 300) {
      return { pass: true };
    }
    return { status: step, body: { error: step >= 500 ? 'server_error' : 'invalid_request', error_description: `${reason(step)} (scripted fault)` } };
  }
  if (typeof step === 'string') {
    const named = NAMED[step];
    if (!named) {
      throw new Error(`unknown fault step "${step}"`);
    }
    return { ...named };
  }
  if (step === null || typeof step !== 'object') {
    throw new Error('a fault step is a number, a name or an object');
  }
  const s = { ...step };
  if (typeof s.error === 'string') {
    s.status ??= s.error === 'invalid_client' ? 401 : 400;
    s.body = { error: s.error, ...(s.description ? { error_description: s.description } : {}) };
    delete s.error;
    delete s.description;
  }
  const answers = s.drop || s.html || s.invalidJson || s.empty || s.hang || s.body !== undefined;
  if (!answers && (s.status === undefined || (s.status >= 200 && s.status < 300))) {
    s.pass = true;
  } else if (!answers) {
    s.body = { error: s.status >= 500 ? 'server_error' : 'invalid_request', error_description: `${reason(s.status)} (scripted fault)` };
  }
  return s;
}

export class Faults {
  constructor() {
    this.rules = [];
    this.nextId = 1;
  }

  // rule: { path: "/api/rest/oauth2/token", method?: "POST", grant?: "refresh_token", steps: [...] }
  //   or  { path, method?, grant?, times: N, step } for N identical steps.
  add(rule) {
    if (typeof rule.path !== 'string' || !rule.path.startsWith('/')) {
      throw new Error('a fault rule needs a "path" prefix starting with "/"');
    }
    let steps = rule.steps;
    if (!steps) {
      if (rule.step === undefined) {
        throw new Error('a fault rule needs "steps" or "step"');
      }
      steps = Array(rule.times ?? 1).fill(rule.step);
    }
    const stored = {
      id: this.nextId++,
      path: rule.path,
      method: rule.method ? rule.method.toUpperCase() : null,
      grant: rule.grant ?? null,
      steps: steps.map(normalizeStep),
    };
    this.rules.push(stored);
    return stored;
  }

  clear() {
    this.rules.length = 0;
  }

  // Consumes and returns the next step of the first matching rule, or null.
  take(method, path, grant) {
    for (const rule of this.rules) {
      if ((rule.method === null || rule.method === method) && path.startsWith(rule.path) && (rule.grant === null || rule.grant === grant)) {
        const step = rule.steps.shift();
        if (rule.steps.length === 0) {
          this.rules.splice(this.rules.indexOf(rule), 1);
        }
        return step;
      }
    }
    return null;
  }
}

function waitUnlessClosed(res, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    res.once('close', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// Answers according to a step. True when the step answered (or dropped) the request; false to go on normally.
export async function applyFault(step, req, res, hangs) {
  if (step.delayMs) {
    await waitUnlessClosed(res, step.delayMs);
    if (res.destroyed || req.socket.destroyed) {
      return true;
    }
  }
  if (step.hang) {
    hangs.add(res);
    await new Promise((resolve) => res.once('close', resolve));
    hangs.delete(res);
    return true;
  }
  if (step.drop) {
    req.socket.destroy();
    return true;
  }
  if (step.pass) {
    return false;
  }
  const headers = { ...(step.headers ?? {}) };
  const status = step.status ?? 200;
  let body;
  if (step.html) {
    headers['content-type'] ??= 'text/html;charset=UTF-8';
    body = typeof step.body === 'string' ? step.body : HTML_PAGE;
  } else if (step.invalidJson) {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    body = '{"access_token":"eyJhbGciOi';
  } else if (step.empty) {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    body = '';
  } else {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    body = typeof step.body === 'string' ? step.body : JSON.stringify(step.body);
  }
  res.writeHead(status, headers);
  res.end(body);
  return true;
}
