// The MCP-over-HTTP client, the direct YouTrack client and the bare floor server the service
// benchmarks share.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

// One MCP client holding `bearer`: its own kept-alive connection and session.
export function mcpClient(url, bearer) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const { hostname, port, pathname } = new URL(url);
  let session;
  let nextId = 1;
  const post = (message) =>
    new Promise((resolve, reject) => {
      const body = JSON.stringify(message);
      const req = http.request(
        {
          host: hostname,
          port,
          path: pathname,
          method: 'POST',
          agent,
          headers: {
            'content-type': 'application/json',
            accept: 'application/json, text/event-stream',
            authorization: `Bearer ${bearer}`,
            'content-length': Buffer.byteLength(body),
            ...(session ? { 'mcp-session-id': session, 'mcp-protocol-version': '2025-11-25' } : {}),
          },
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            session ??= res.headers['mcp-session-id'];
            const text = Buffer.concat(chunks).toString('utf8');
            if (res.statusCode === 202) return resolve(null);
            if (res.statusCode !== 200) return reject(new Error(`HTTP ${res.statusCode}: ${text.slice(0, 200)}`));
            // An event stream carries the message in a data line.
            const json = text.startsWith('{') ? text : text.split('\n').filter((l) => l.startsWith('data: {')).map((l) => l.slice(6)).pop();
            resolve(JSON.parse(json));
          });
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      req.end(body);
    });
  return {
    async open() {
      await post({ jsonrpc: '2.0', id: nextId++, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
      await post({ jsonrpc: '2.0', method: 'notifications/initialized' });
    },
    async call() {
      const answer = await post({ jsonrpc: '2.0', id: nextId++, method: 'tools/call', params: { name: 'get_issue', arguments: { issue_id: 'ABC-1' } } });
      if (!answer?.result || answer.result.isError) throw new Error(`call failed: ${JSON.stringify(answer).slice(0, 200)}`);
    },
    async ping() {
      const answer = await post({ jsonrpc: '2.0', id: nextId++, method: 'ping' });
      if (!answer?.result) throw new Error(`ping failed: ${JSON.stringify(answer).slice(0, 200)}`);
    },
    close: () => agent.destroy(),
  };
}

// The floor: the recorded YouTrack requests of one call, sent directly with `token`.
export function directClient(youtrack, requests, token) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const get = (pathAndQuery) =>
    new Promise((resolve, reject) => {
      http
        .get(`${youtrack}${pathAndQuery}`, { agent, headers: { Authorization: `Bearer ${token}`, Accept: 'application/json' } }, (res) => {
          res.resume();
          res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`HTTP ${res.statusCode}`))));
        })
        .on('error', reject);
    });
  return {
    async open() {},
    async call() {
      for (const r of requests) await get(r);
    },
    close: () => agent.destroy(),
  };
}

// The first line of `child`'s standard output that holds `text`, trimmed; rejects if the child exits
// before printing it.
export function waitForLine(child, text) {
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d.toString();
      const line = out.split('\n').find((l) => l.includes(text));
      if (line) resolve(line.trim());
    });
    child.once('exit', (code) => reject(new Error(`exited with ${code} before "${text}"`)));
  });
}

// The bare floor server (bench/mcp_floor.cpp, from the release build) making `requests` to `youtrack`
// with `token`: the same work with the bare libraries, one thread per connection, no bearer check,
// session or log. With `work` ({ service, log }) it also does what the multi-user `service` (of
// tests/e2e/http/harness.mjs) must do around a call: each call finds its caller's Hub token in the
// service's state database (a second client of it, with the service's key) and calls YouTrack with
// it, logs three lines to the file `log`, and runs on a worker thread. Resolves with the child and its
// MCP endpoint once it listens.
export async function startBare(youtrack, token, requests, work = undefined) {
  const binary = fileURLToPath(new URL('../../build/release/bench/mcp_floor', import.meta.url));
  const args = ['--youtrack', youtrack, '--youtrack-token', token, '--requests', JSON.stringify(requests)];
  if (work) args.push('--database', work.service.databaseFile, '--log', work.log, '--handoff', '1');
  const env = work ? { ...process.env, VEXIL_MCP_MASTER_KEY: work.service.env.VEXIL_MCP_MASTER_KEY } : process.env;
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'], env });
  const line = await waitForLine(child, 'listening on');
  return { child, url: `http://127.0.0.1:${line.split(' ').pop()}/mcp` };
}
