// The official MCP conformance suite's server scenarios that apply to a tools-only server, run
// against the service through a loopback proxy that adds the bearer token (the suite has no way
// to send one). The suite needs Node 22, which the npm registry serves as a package; it runs
// from this folder's node_modules while the rest of the tests keep the system's Node.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { TOKEN, startService } from './harness.mjs';

const e2e = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const NODE22 = path.join(e2e, 'node_modules/.bin/node');
const SUITE = path.join(e2e, 'node_modules/@modelcontextprotocol/conformance/dist/index.js');

const SCENARIOS = ['server-initialize', 'ping', 'tools-list', 'server-sse-multiple-streams', 'dns-rebinding-protection'];

// Forwards every request unchanged (Host and Origin included) with the bearer token added, and
// streams both bodies so event streams pass through. `target()` is the service's port.
function forward(target) {
  return (req, res) => {
    const upstream = http.request(
      {
        host: '127.0.0.1',
        port: target(),
        method: req.method,
        path: req.url,
        headers: { ...req.headers, authorization: `Bearer ${TOKEN}` },
      },
      (up) => {
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
      },
    );
    upstream.on('error', () => res.destroy());
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  };
}

function run(args) {
  return new Promise((resolve) => {
    const child = spawn(NODE22, [SUITE, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('exit', (code) => resolve({ code, out }));
  });
}

const available = existsSync(NODE22) && existsSync(SUITE);
const yt = await startFakeYouTrack();
// The proxy is bound first: the service's public base URL (and so its allowed Origin) names the
// proxy's port, as the suite sends Host and Origin of the URL it was given.
let service;
const front = http.createServer(forward(() => service.port));
await new Promise((resolve) => front.listen(0, '127.0.0.1', resolve));
const frontPort = front.address().port;
service = await startService(yt.url, DEFAULT_TOKEN, {
  VEXIL_MCP_PUBLIC_BASE_URL: `http://127.0.0.1:${frontPort}`,
  VEXIL_LOG: 'info',
});

after(async () => {
  front.close();
  front.closeAllConnections();
  await service.close();
  await yt.close();
});

for (const scenario of SCENARIOS) {
  test(`conformance scenario ${scenario}`, { skip: available ? false : 'conformance suite not installed (npm ci in tests/e2e)' }, async () => {
    const { code, out } = await run(['server', '--url', `http://127.0.0.1:${frontPort}/mcp`, '--scenario', scenario]);
    assert.equal(code, 0, out);
    // Checks really ran and none failed or warned.
    assert.match(out, /Passed: ([1-9]\d*)\/\1, 0 failed, 0 warnings/, out);
  });
}
