#!/usr/bin/env node
// Whole-process costs of `jx mcp stdio` against the fake YouTrack on loopback, through the stdio
// transport (run by hand: `JX_BIN=build/release/jx-cli/jx node bench/mcp_stdio.mjs`):
//
//   - initialize + tools/list round trip of a fresh process, and tools/list alone on a warm one;
//   - the time a tool call adds on top of the YouTrack requests it makes: the call's round trip
//     against the same requests sent directly over HTTP (keep-alive) by this script, medians;
//   - 1,000 sequential calls with the server's RSS sampled every 100 calls (memory must stay flat);
//   - idle RSS of the server after the handshake.
//
// Budgets: tools/list under 1 ms; added time per call under 0.5 ms at the median; idle RSS under
// 15 MB. The fake runs as its own process so that this script's event loop times only the client.
// Options: --calls N (default 1000), --tool NAME (default get_issue, else get_user when this build
// has no get_issue).
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const jx = process.env.JX_BIN ?? path.join(root, 'build/release/jx-cli/jx');
const TOKEN = 'perm:fake-token';
const { values: options } = parseArgs({
  options: { calls: { type: 'string', default: '1000' }, tool: { type: 'string' } },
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
    env: { PATH: process.env.PATH, YOUTRACK_BASE_URL: url, YOUTRACK_TOKEN: TOKEN, VEXIL_LOG: 'error' },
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

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function get(base, pathAndQuery, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(`${base}${pathAndQuery}`, { agent, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
  });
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
  console.log(`tools: ${tools.length}`);
  console.log(`spawn + initialize (fresh process):     median ${fmt(median(handshakes))}`);
  console.log(`first tools/list (fresh process):       median ${fmt(median(firstLists))}`);
  console.log(`tools/list (warm), 500 runs:            median ${fmt(median(warmLists))}, p90 ${fmt(percentile(warmLists, 90))}   budget < 1 ms`);

  // 2. The time a call adds on top of its YouTrack requests.
  const tool = options.tool ?? (tools.includes('get_issue') ? 'get_issue' : 'get_user');
  const args = tool === 'get_issue' ? { issue_id: 'ABC-1' } : tool === 'get_user' ? { login: 'carol' } : {};
  await clearFakeLog(fake.url);
  await server.call(tool, args);
  const requests = (await fakeLog(fake.url)).map((e) => e.url);
  const headers = { Authorization: `Bearer ${TOKEN}`, Accept: 'application/json' };
  for (let i = 0; i < 50; i += 1) {
    await server.call(tool, args);
    for (const url of requests) {
      await get(fake.url, url, headers);
    }
  }
  const viaTool = [];
  const direct = [];
  for (let i = 0; i < 500; i += 1) {
    let t0 = now();
    await server.call(tool, args);
    viaTool.push(now() - t0);
    t0 = now();
    for (const url of requests) {
      await get(fake.url, url, headers);
    }
    direct.push(now() - t0);
  }
  console.log(`${tool} makes ${requests.length} request(s): ${requests.join(' ')}`);
  console.log(`${tool} through jx mcp stdio:           median ${fmt(median(viaTool))}, p90 ${fmt(percentile(viaTool, 90))}`);
  console.log(`the same requests direct over HTTP:     median ${fmt(median(direct))}, p90 ${fmt(percentile(direct, 90))}`);
  console.log(`added per call (difference of medians): ${fmt(median(viaTool) - median(direct))}   budget < 0.5 ms`);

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
  agent.destroy();
  fake.child.kill('SIGTERM');
}
