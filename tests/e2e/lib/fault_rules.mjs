// The scripted-fault engine both fakes share: rules that match requests and hand out their steps in order, and
// the answer a step gives. Each fake keeps its own step shorthands and the bodies that look like its service.

export class FaultRules {
  // normalizeStep turns one step of a rule (number, name or object) into its object form.
  constructor(normalizeStep) {
    this.normalizeStep = normalizeStep;
    this.rules = [];
    this.nextId = 1;
  }

  // rule: { path: prefix starting with "/", method?, steps: [...] } or { path, method?, times: N, step } for N
  // identical steps. `extra` holds the fake's own match fields, stored between the method and the steps.
  add(rule, extra = {}) {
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
      ...extra,
      steps: steps.map(this.normalizeStep),
    };
    this.rules.push(stored);
    return stored;
  }

  clear() {
    this.rules.length = 0;
  }

  // Consumes and returns the next step of the first rule with the method whose path prefixes `target` and that
  // `matches` (the fake's own fields), or null.
  take(method, target, matches = () => true) {
    for (const rule of this.rules) {
      if ((rule.method === null || rule.method === method) && target.startsWith(rule.path) && matches(rule)) {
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

// The reason phrase of a status, as both fakes write it in their error bodies.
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

// Ends early when the client gives up or the server closes, so no timer outlives the connection.
function waitUnlessClosed(res, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    res.once('close', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// Answers a request according to a step. True when the step answered (or dropped) the request; false when the
// request goes on to the normal handling (after any delay). `look` gives the fake's bodies: `htmlPage`,
// `invalidJson` (a cut-off document), `errorBody(status)` for a step with neither body nor form, and `hangs`, the
// set that holds hanging answers until the fake closes (without it, no step hangs).
export async function applyFaultStep(step, req, res, look) {
  if (step.delayMs) {
    await waitUnlessClosed(res, step.delayMs);
    if (res.destroyed || req.socket.destroyed) {
      return true;
    }
  }
  if (step.hang && look.hangs) {
    look.hangs.add(res);
    await new Promise((resolve) => res.once('close', resolve));
    look.hangs.delete(res);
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
    body = typeof step.body === 'string' ? step.body : look.htmlPage;
  } else {
    headers['content-type'] ??= 'application/json;charset=UTF-8';
    if (step.invalidJson) {
      body = look.invalidJson;
    } else if (step.empty) {
      body = '';
    } else {
      const value = step.body !== undefined ? step.body : look.errorBody(status);
      body = typeof value === 'string' ? value : JSON.stringify(value);
    }
  }
  res.writeHead(status, headers);
  res.end(body);
  return true;
}
