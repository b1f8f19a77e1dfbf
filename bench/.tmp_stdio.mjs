#!/usr/bin/env node
// Whole-process costs of `jx mcp stdio` against the fake YouTrack on loopback, through the stdio
// transport (run by hand: `JX_BIN=build/release/jx-cli/jx node bench/mcp_stdio.mjs`):
//
//   - initialize + tools/list round trip of a fresh process, and tools/list alone on a warm one;
//   - the time a tool call adds on top of the YouTrack requests it makes: the call's round trip
//     against the same requests sent directly over HTTP (keep-alive) by this script, each call
//     timed next to its baseline: the difference of the medians, and the median of the pairs;
//   - 1,000 sequential calls with the server's RSS sampled every 100 calls (memory must stay flat);
//   - idle RSS of the server after the handshake.
//
// Budgets: tools/list under 1 ms; added time per call under 0.5 ms at the median; idle RSS under
// 15 MB. The fake runs as its own process so that this script's event loop times only the client.
// Options: --calls N (default 1000), --pairs N (timed calls next to their baselines, default 1000),
// --tool NAME (default get_issue, else get_user when this build has no get_issue).
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const jx = process.env.JX_BIN ?? path.join(root, 'build/release/jx-cli/jx');
const TOKEN = 'perm:fake-token';
const { values: options } = parseArgs({
  options: { calls: { type: 'string', default: '1000' }, pairs: { type: 'string', default: '1000' }, tool: { type: 'string' } },
});

const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const fmt = (ms) => `${ms.toFixed(3)} ms`;
const rssKb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

function startFake() {
  const child = spawn(process.execPath, [path.join(root, 'tests/e2e/fake-youtrack/server.mjs'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve({ child, url: d.toString().trim() }));
    child.once('error', reject);
  });
}

// A lean client: one pending promise per id, answers parsed as they arrive.
function startServer(url) {
  const child = spawn(jx, ['mcp', 'stdio'], {
    env: { PATH: process.env.PATH, YOUTRACK_BASE_URL: url, YOUTRACK_TOKEN: TOKEN, VEXIL_LOG: 'error', ...(process.env.XENV ? Object.fromEntries([process.env.XENV.split('=')]) : {}) },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const pending = new Map();
  let buffer = '';
  let nextId = 1;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      const resolve = pending.get(message.id);
      pending.delete(message.id);
      resolve?.(message);
    }
  });
  const request = (method, params) =>
    new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    });
  const notify = (method) => child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method })}\n`);
  const exited = new Promise((resolve) => child.on('close', resolve));
  return {
    child,
    request,
    async initialize() {
      const answer = await request('initialize', {
        protocolVersion: '2025-11-25',
        capabilities: {},
        clientInfo: { name: 'bench', version: '1' },
      });
      notify('notifications/initialized');
      return answer;
    },
    async call(name, args) {
      const answer = await request('tools/call', { name, arguments: args });
      if (!answer.result) {
        throw new Error(`${name} failed: ${JSON.stringify(answer.error)}`);
      }
      return answer;
    },
    async close() {
      child.stdin.end();
      await exited;
    },
  };
}

// The baseline client: one kept-alive socket and hand-written GETs, so that what it measures is
// the fake's answer time and the loopback, not an HTTP library (Node's own adds ~0.1 ms a request).
function rawClient(base) {
  const { hostname, port } = new URL(base);
  const socket = net.connect({ host: hostname, port: Number(port), noDelay: true });
  let buffer = Buffer.alloc(0);
  let waiting = null;
  const complete = () => {
    const head = buffer.indexOf('\r\n\r\n');
    if (head < 0) {
      return false;
    }
    const headers = buffer.subarray(0, head).toString('latin1').toLowerCase();
    const length = /content-length: (\d+)/.exec(headers);
    if (length) {
      return buffer.length >= head + 4 + Number(length[1]);
    }
    // Chunked: the answer ends with the empty last chunk (JSON bodies hold no CRLF of their own).
    return buffer.subarray(buffer.length - 5).toString('latin1') === '0\r\n\r\n';
  };
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    if (waiting && complete()) {
      const resolve = waiting;
      waiting = null;
      buffer = Buffer.alloc(0);
      resolve();
    }
  });
  const ready = new Promise((resolve) => socket.once('connect', resolve));
  return {
    async get(pathAndQuery, headers) {
      await ready;
      const lines = [`GET ${pathAndQuery} HTTP/1.1`, `Host: ${hostname}:${port}`];
      for (const [name, value] of Object.entries(headers)) {
        lines.push(`${name}: ${value}`);
      }
      await new Promise((resolve) => {
        waiting = resolve;
        socket.write(`${lines.join('\r\n')}\r\n\r\n`);
      });
    },
    close: () => socket.destroy(),
  };
}
const fakeLog = async (url) => {
  const chunks = [];
  await new Promise((resolve, reject) => {
    http.get(`${url}/__fake/log`, (res) => {
      res.on('data', (d) => chunks.push(d));
      res.on('end', resolve);
    }).on('error', reject);
  });
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
};
const clearFakeLog = (url) =>
  new Promise((resolve, reject) => {
    http.request(`${url}/__fake/log`, { method: 'DELETE' }, (res) => res.resume().on('end', resolve)).on('error', reject).end();
  });

const fake = await startFake();
try {
  // 1. A fresh process: initialize, then tools/list.
  const handshakes = [];
  const firstLists = [];
  for (let i = 0; i < 20; i += 1) {
    const server = startServer(fake.url);
    const t0 = now();
    await server.initialize();
    const t1 = now();
    await server.request('tools/list');
    handshakes.push(t1 - t0);
    firstLists.push(now() - t1);
    await server.close();
  }

  const server = startServer(fake.url);
  await server.initialize();
  const tools = (await server.request('tools/list')).result.tools.map((t) => t.name);
  const warmLists = [];
  for (let i = 0; i < 500; i += 1) {
    const t0 = now();
    await server.request('tools/list');
    warmLists.push(now() - t0);
  }
  // The MCP layer alone: a call refused while decoding its arguments makes no YouTrack request.
  const refused = [];
  for (let i = 0; i < 500; i += 1) {
    const t0 = now();
    await server.request('tools/call', { name: 'get_issue', arguments: {} });
    refused.push(now() - t0);
  }
  console.log(`tools: ${tools.length}`);
  console.log(`spawn + initialize (fresh process):     median ${fmt(median(handshakes))}`);
  console.log(`first tools/list (fresh process):       median ${fmt(median(firstLists))}`);
  console.log(`tools/list (warm), 500 runs:            median ${fmt(median(warmLists))}, p90 ${fmt(percentile(warmLists, 90))}   budget < 1 ms`);
  console.log(`tools/call without YouTrack (refused):  median ${fmt(median(refused))}, p90 ${fmt(percentile(refused, 90))}`);

  // 2. The time a call adds on top of its YouTrack requests.
  const tool = options.tool ?? (tools.includes('get_issue') ? 'get_issue' : 'get_user');
  const args = tool === 'get_issue' ? { issue_id: 'ABC-1' } : tool === 'get_user' ? { login: 'carol' } : {};
  await clearFakeLog(fake.url);
  await server.call(tool, args);
  const requests = (await fakeLog(fake.url)).map((e) => e.url);
  const headers = { Authorization: `Bearer ${TOKEN}`, Accept: 'application/json' };
  const direct = rawClient(fake.url);
  for (let i = 0; i < 50; i += 1) {
    await server.call(tool, args);
    for (const url of requests) {
      await direct.get(url, headers);
    }
  }
  const viaTool = [];
  const baseline = [];
  for (let i = 0; i < Number(options.pairs); i += 1) {
    let t0 = now();
    await server.call(tool, args);
    viaTool.push(now() - t0);
    t0 = now();
    for (const url of requests) {
      await direct.get(url, headers);
    }
    baseline.push(now() - t0);
  }
  console.log(`${tool} makes ${requests.length} request(s): ${requests.join(' ')}`);
  console.log(`${tool} through jx mcp stdio:           median ${fmt(median(viaTool))}, p90 ${fmt(percentile(viaTool, 90))}`);
  console.log(`the same requests direct over HTTP:     median ${fmt(median(baseline))}, p90 ${fmt(percentile(baseline, 90))}`);
  console.log(`added per call (difference of medians): ${fmt(median(viaTool) - median(baseline))}`);
  // Each call is timed next to its baseline, so the pairs share the machine's state of the moment;
  // the median of their differences is the steadier figure on a machine whose speed drifts.
  const added = viaTool.map((t, i) => t - baseline[i]);
  console.log(`added per call (median of pairs):       ${fmt(median(added))}, p90 ${fmt(percentile(added, 90))}   budget < 0.5 ms`);
  direct.close();

  // 3. Idle RSS after the handshake and the calls above, then 1,000 sequential calls.
  const idle = startServer(fake.url);
  await idle.initialize();
  await new Promise((resolve) => setTimeout(resolve, 200));
  console.log(`idle RSS after initialize:              ${(rssKb(idle.child.pid) / 1024).toFixed(1)} MB   budget < 15 MB`);
  await idle.close();

  const calls = Number(options.calls);
  const samples = [rssKb(server.child.pid)];
  for (let i = 1; i <= calls; i += 1) {
    await server.call(tool, args);
    if (i % 100 === 0) {
      samples.push(rssKb(server.child.pid));
    }
  }
  const mb = samples.map((kb) => (kb / 1024).toFixed(1));
  console.log(`RSS every 100 of ${calls} calls (MB):    ${mb.join(' ')}`);
  console.log(`RSS growth over the calls:              ${((samples.at(-1) - samples[0]) / 1024).toFixed(2)} MB`);
  await server.close();
} finally {
  fake.child.kill('SIGTERM');
}
