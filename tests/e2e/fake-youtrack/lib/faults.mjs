// The out-of-band test surface's two pieces of bookkeeping: the request log and scripted faults.

export class RequestLog {
  constructor() {
    this.entries = [];
    this.seq = 0;
  }

  // `url` is the raw path and query exactly as received, so tests can check percent-encoding.
  add({ method, url, headers, body }) {
    const text = body.toString('utf8');
    let json;
    if (text !== '' && /json/i.test(headers['content-type'] ?? '')) {
      try {
        json = JSON.parse(text);
      } catch {
        json = undefined;
      }
    }
    const q = url.indexOf('?');
    const entry = {
      seq: ++this.seq,
      time: Date.now(),
      method,
      url,
      path: q < 0 ? url : url.slice(0, q),
      query: Object.fromEntries(new URLSearchParams(q < 0 ? '' : url.slice(q + 1))),
      headers: { ...headers },
      body: text,
      json,
      status: null,
      fault: null,
    };
    this.entries.push(entry);
    return entry;
  }

  clear() {
    this.entries.length = 0;
  }

  since(seq) {
    return this.entries.filter((e) => e.seq > seq);
  }

  filter(pred) {
    return this.entries.filter(pred);
  }

  last() {
    return this.entries.at(-1);
  }
}

const REASONS = {
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  405: 'Method Not Allowed',
  409: 'Conflict',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
};

export function reason(status) {
  return REASONS[status] ?? `HTTP ${status}`;
}

export const HTML_PAGE =
  '<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>YouTrack</title></head>' +
  '<body><div id="app-root">Loading YouTrack…</div></body></html>\n';

// One step of a fault rule. Shorthands: a 2xx number passes the request through, any other number answers
// that status with a YouTrack-style JSON error; "drop", "html", "invalid-json", "empty" and "pass" name the
// corresponding object forms.
function normalizeStep(step) {
  if (typeof step === 'number') {
    return step >= 200 && step < 300 ? { pass: true } : { status: step };
  }
  if (typeof step === 'string') {
    const named = {
      drop: { drop: true },
      html: { html: true },
      'invalid-json': { invalidJson: true },
      empty: { empty: true },
      pass: { pass: true },
    }[step];
    if (!named) {
      throw new Error(`unknown fault step "${step}"`);
    }
    return named;
  }
  const s = { ...step };
  const answers = s.drop || s.html || s.invalidJson || s.empty || s.body !== undefined;
  if (!answers && (s.status === undefined || (s.status >= 200 && s.status < 300))) {
    s.pass = true;
  }
  return s;
}

export class Faults {
  constructor() {
    this.rules = [];
    this.nextId = 1;
  }

  // rule: { path: prefix of the raw path+query, method?: "GET", steps: [503, 503, 200] | [{...}] }
  //   or  { path, method?, times: N, step: {...} } for N identical steps.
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
      steps: steps.map(normalizeStep),
    };
    this.rules.push(stored);
    return stored;
  }

  clear() {
    this.rules.length = 0;
  }

  // Consumes and returns the next step of the first matching rule, or null.
  take(method, url) {
    for (const rule of this.rules) {
      if ((rule.method === null || rule.method === method) && url.startsWith(rule.path)) {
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

// Answers a request according to a fault step. Returns true when the step fully handled the request,
// false when the request should go on to the normal handling (after any delay).
export async function applyFault(step, req, res) {
  if (step.delayMs) {
    // Ends early when the client gives up or the server closes, so no timer outlives the connection.
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, step.delayMs);
      res.once('close', () => {
        clearTimeout(timer);
        resolve();
      });
    });
    if (res.destroyed || req.socket.destroyed) {
      return true;
    }
  }
  if (step.drop) {
    req.socket.destroy();
    return true;
  }
  if (step.pass) {
    return false;
  }
  const headers = { ...(step.headers ?? {}) };
  let status = step.status ?? 200;
  let body;
  if (step.html) {
    headers['content-type'] ??= 'text/html;charset=UTF-8';
    body = typeof step.body === 'string' ? step.body : HTML_PAGE;
  } else if (step.invalidJson) {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    body = '{"$type":"Issue","idReadable":"ABC-1","summary":';
  } else if (step.empty) {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    body = '';
  } else if (step.body !== undefined) {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    body = typeof step.body === 'string' ? step.body : JSON.stringify(step.body);
  } else {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    body = JSON.stringify({ error: reason(status), error_description: `${reason(status)} (scripted fault)` });
  }
  res.writeHead(status, headers);
  res.end(body);
  return true;
}
