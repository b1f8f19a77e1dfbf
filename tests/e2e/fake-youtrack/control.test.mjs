import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startFakeYouTrack } from './index.mjs';
import { call } from './testing.mjs';

let yt;
before(async () => {
  yt = await startFakeYouTrack();
});
after(() => yt.close());
beforeEach(() => yt.reset());

const control = async (method, path, body) => {
  const res = await fetch(yt.url + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: res.status, json: await res.json() };
};
const me = () => call(yt, 'GET', '/api/users/me?fields=login');

describe('scripted faults', () => {
  test('a status sequence is consumed request by request, then the route behaves normally', async () => {
    await control('POST', '/__fake/faults', { path: '/api/users/me', steps: [503, 503, 200] });
    const first = await me();
    assert.equal(first.status, 503);
    assert.deepEqual(first.json.error, 'Service Unavailable');
    assert.equal((await me()).status, 503);
    assert.equal((await me()).json.login, 'alice'); // the 200 step passes through
    assert.equal((await me()).json.login, 'alice'); // the rule is used up
    assert.deepEqual((await control('GET', '/__fake/faults')).json, []);
    assert.deepEqual(yt.log.entries.map((e) => [e.status, e.fault]), [
      [503, 'status=503'],
      [503, 'status=503'],
      [200, 'pass'],
      [200, null],
    ]);
  });

  test('dropped connections, HTML pages, invalid JSON, empty bodies, delays', async () => {
    yt.faults.add({ path: '/api/users/me', method: 'GET', steps: ['drop', 'html', 'invalid-json', 'empty', { status: 502, html: true }, { delayMs: 150 }] });
    await assert.rejects(me());
    const html = await me();
    assert.equal(html.status, 200);
    assert.match(html.headers.get('content-type'), /^text\/html/);
    assert.match(html.text, /^<!doctype html>/);
    const invalid = await me();
    assert.equal(invalid.status, 200);
    assert.throws(() => JSON.parse(invalid.text));
    const empty = await me();
    assert.deepEqual([empty.status, empty.text], [200, '']);
    const gateway = await me();
    assert.deepEqual([gateway.status, gateway.headers.get('content-type')], [502, 'text/html;charset=UTF-8']);
    const started = Date.now();
    assert.equal((await me()).json.login, 'alice');
    assert.ok(Date.now() - started >= 140);
  });

  test('a long delay does not outlive close()', async () => {
    const slow = await startFakeYouTrack();
    slow.faults.add({ path: '/api/', step: { delayMs: 60_000 } });
    const pending = call(slow, 'GET', '/api/users/me').catch((e) => e);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const started = Date.now();
    await slow.close();
    assert.ok((await pending) instanceof Error);
    assert.ok(Date.now() - started < 5_000);
  });

  test('rules match by method and path prefix; other requests are untouched', async () => {
    yt.faults.add({ path: '/api/issues/ABC-1/sprints', method: 'GET', times: 2, step: 404 });
    assert.equal((await call(yt, 'GET', '/api/issues/ABC-2/sprints?fields=name')).status, 200);
    assert.equal((await call(yt, 'POST', '/api/issues/ABC-1/sprints', { body: {} })).status, 405);
    assert.equal((await call(yt, 'GET', '/api/issues/ABC-1/sprints?fields=name')).status, 404);
    assert.equal((await call(yt, 'GET', '/api/issues/ABC-1/sprints?fields=name')).status, 404);
    assert.equal((await call(yt, 'GET', '/api/issues/ABC-1/sprints?fields=name')).status, 200);
    assert.equal((await control('POST', '/__fake/faults', { steps: [500] })).status, 400);
  });
});

describe('request log', () => {
  test('records method, raw path and query, headers and body; can be read since a point and cleared', async () => {
    await call(yt, 'GET', '/api/issues?fields=idReadable&query=%23Unresolved%20for%3Ame&$top=5');
    await call(yt, 'POST', '/api/issues/ABC-1/comments?fields=id,text', { body: { text: 'hi' } });
    const { json: entries } = await control('GET', '/__fake/log');
    assert.equal(entries.length, 2);
    const [search, post] = entries;
    assert.equal(search.url, '/api/issues?fields=idReadable&query=%23Unresolved%20for%3Ame&$top=5');
    assert.equal(search.path, '/api/issues');
    assert.deepEqual(search.query, { fields: 'idReadable', query: '#Unresolved for:me', $top: '5' });
    assert.equal(search.headers.authorization, 'Bearer perm:fake-token');
    assert.deepEqual([post.method, post.body, post.json, post.status], ['POST', '{"text":"hi"}', { text: 'hi' }, 200]);
    assert.deepEqual((await control('GET', `/__fake/log?since=${search.seq}`)).json.map((e) => e.method), ['POST']);
    await control('DELETE', '/__fake/log');
    assert.deepEqual((await control('GET', '/__fake/log')).json, []);
  });
});

describe('state control', () => {
  test('seed adds to the state; reset goes back to the start fixture or to a new one', async () => {
    await control('POST', '/__fake/seed', {
      users: [{ login: 'dora', fullName: 'Dora D' }],
      tokens: { 'perm:dora': 'dora' },
      issues: [{ project: 'XYZ', summary: 'Seeded', reporter: 'dora', fields: { Assignee: 'dora' } }],
    });
    const mine = await call(yt, 'GET', '/api/issues?fields=idReadable,summary&query=for:me', { token: 'perm:dora' });
    assert.deepEqual(mine.json, [{ idReadable: 'XYZ-2', summary: 'Seeded', $type: 'Issue' }]);
    const snapshot = (await control('GET', '/__fake/state')).json;
    assert.deepEqual(snapshot.issues.find((i) => i.idReadable === 'XYZ-2').fields.Assignee, 'dora');

    await control('POST', '/__fake/reset');
    assert.equal((await call(yt, 'GET', '/api/issues/XYZ-2?fields=id')).status, 404);
    assert.equal((await call(yt, 'GET', '/api/users/me', { token: 'perm:dora' })).status, 401);

    await control('POST', '/__fake/reset', { fixture: 'empty' });
    assert.deepEqual((await call(yt, 'GET', '/api/admin/projects?fields=id')).json, []);
    await control('POST', '/__fake/reset', { fixture: 'default' });
    assert.equal((await call(yt, 'GET', '/api/admin/projects?fields=id')).json.length, 2);
    assert.equal((await control('POST', '/__fake/seed', { issues: [{ project: 'NOPE', summary: 'x' }] })).status, 400);
  });

  test('the web UI answers outside /api; unknown API paths are JSON 404s', async () => {
    const page = await fetch(`${yt.url}/issue/ABC-1`);
    assert.match(page.headers.get('content-type'), /^text\/html/);
    const r = await call(yt, 'GET', '/api/nothing/here');
    assert.deepEqual([r.status, r.json.error], [404, 'Not Found']);
  });
});

describe('command line', () => {
  test('server.mjs prints its URL and serves the generated world', async () => {
    const script = fileURLToPath(new URL('./server.mjs', import.meta.url));
    const child = spawn(process.execPath, [script, '--port', '0', '--generate', '7', '--token', 'perm:cli'], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const url = await new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (d) => {
          out += d;
          if (out.includes('\n')) {
            resolve(out.trim());
          }
        });
        child.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
      });
      assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
      const res = await fetch(`${url}/api/issues?fields=idReadable&$top=-1`, { headers: { authorization: 'Bearer perm:cli' } });
      assert.equal((await res.json()).length, 7);
    } finally {
      child.kill('SIGTERM');
    }
  });
});
