// Scripted faults of the fake Hub: a rule matches a path prefix (below the Hub root), optionally a method and, at
// the token endpoint, a grant type; each matching request consumes the next step of the rule.

import { FaultRules, applyFaultStep, reason } from '../../lib/fault_rules.mjs';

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
    return { status: step, body: oauthError(step) };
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
    s.body = oauthError(s.status);
  }
  return s;
}

function oauthError(status) {
  return { error: status >= 500 ? 'server_error' : 'invalid_request', error_description: `${reason(status)} (scripted fault)` };
}

// Rules: { path: "/api/rest/oauth2/token", method?: "POST", grant?: "refresh_token", steps: [...] }
//   or   { path, method?, grant?, times: N, step } for N identical steps.
export class Faults extends FaultRules {
  constructor() {
    super(normalizeStep);
  }

  add(rule) {
    return super.add(rule, { grant: rule.grant ?? null });
  }

  // Consumes and returns the next step of the first matching rule, or null.
  take(method, path, grant) {
    return super.take(method, path, (rule) => rule.grant === null || rule.grant === grant);
  }
}

// Answers according to a step. True when the step answered (or dropped) the request; false to go on normally.
export function applyFault(step, req, res, hangs) {
  return applyFaultStep(step, req, res, {
    htmlPage: HTML_PAGE,
    invalidJson: '{"access_token":"eyJhbGciOi',
    errorBody: oauthError,
    hangs,
  });
}
