// Small helpers shared by the fakes' own tests.
import { DEFAULT_TOKEN } from './index.mjs';

export async function call(fake, method, path, { body, token = DEFAULT_TOKEN, headers = {} } = {}) {
  const h = { accept: 'application/json', ...headers };
  if (token) {
    h.authorization = `Bearer ${token}`;
  }
  let payload = body;
  if (body !== undefined && !(body instanceof Uint8Array) && typeof body !== 'string' && !(body instanceof FormData)) {
    payload = JSON.stringify(body);
    h['content-type'] = 'application/json';
  }
  return answerOf(await fetch(fake.url + path, { method, headers: h, body: payload }));
}

// A fetch answer read whole: its body as text and, when that is JSON, parsed.
export async function answerOf(res) {
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}
