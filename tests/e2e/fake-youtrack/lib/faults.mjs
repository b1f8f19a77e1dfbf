// The out-of-band test surface's two pieces of bookkeeping: the request log and scripted faults.

import { FaultRules, applyFaultStep, reason } from '../../lib/fault_rules.mjs';

export { reason };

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

// Rules: { path: prefix of the raw path+query, method?: "GET", steps: [503, 503, 200] | [{...}] }
//   or   { path, method?, times: N, step: {...} } for N identical steps.
// take(method, url) matches the raw path and query.
export class Faults extends FaultRules {
  constructor() {
    super(normalizeStep);
  }
}

// Answers a request according to a fault step. Returns true when the step fully handled the request,
// false when the request should go on to the normal handling (after any delay).
export function applyFault(step, req, res) {
  return applyFaultStep(step, req, res, {
    htmlPage: HTML_PAGE,
    invalidJson: '{"$type":"Issue","idReadable":"ABC-1","summary":',
    errorBody: (status) => ({ error: reason(status), error_description: `${reason(status)} (scripted fault)` }),
  });
}
