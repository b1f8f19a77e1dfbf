#!/usr/bin/env node
// The multi-user HTTP service side by side with a peer on the official TypeScript SDK
// (bench/mcp_peer.mjs), both against the fake YouTrack on loopback, in one run (by hand:
// `node bench/http_service.mjs` after a release build):
//
//   - tools/call get_issue latency (p50, p99) with 1, 8 and 64 concurrent clients, each client on
//     its own MCP session and kept-alive connection, calling back to back for a fixed time;
//   - next to it the floor: the same YouTrack requests sent directly by the same clients, so the
//     latency a server adds is the difference of the medians;
//   - calls per second per core: calls divided by the CPU seconds the server process used, read
//     from /proc/<pid>/stat before and after each step (shown as CPU ms per call too);
//   - the bare floor server (bench/mcp_floor.cpp) beside the two: the same work with the bare
//     libraries, one thread per connection, no bearer check, session or log; a third of the peer's
//     CPU per call (the budget below) is set against its CPU per call;
//   - errors (any answer that is not a tool result);
//   - the transport alone: CPU per ping (no YouTrack request) at 8 clients, for each server;
//   - RSS with 1,000 open sessions.
//
// The fake YouTrack is a single Node process and saturates long before either server does (a few
// hundred get_issue calls a second, five requests each), so calls per second is the fake's figure,
// not the servers'; the comparison is therefore CPU per call, which does not depend on how fast the
// fake answers. Each server gets a fake of its own, in its own process, so neither one's
// leftovers (kept-alive connections, a backlog) slow the other's fake, and the fake's CPU is never
// counted as the server's. On a shared machine the figures are noisy: run it several times.
//
// Budgets: p50 added latency under 1 ms at 8 clients; at least 3x the peer's calls per second per
// core; no error at 64 clients; RSS under 100 MB at 1,000 sessions. Both servers log at the
// level given by --log (default info, the service's default): the service to a file, as a deployed
// one would, rather than to this process, whose clients would otherwise take turns with reading
// its log; the peer to this process's standard error, which it does not read. Options: --seconds
// N per step (default 5), --sessions N (default 1000), --log FILTER (which must keep the service's
// info lines of vexil_mcp::web, by which its start is seen).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { startService as startJxService, TOKEN } from '../tests/e2e/http/harness.mjs';
import { directClient, mcpClient, startBare, waitForLine } from './lib/mcp_http.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const YT_TOKEN = 'perm:fake-token';
const BEARER = TOKEN;
const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '5' },
    sessions: { type: 'string', default: '1000' },
    log: { type: 'string', default: 'info' },
  },
});
const SECONDS = Number(options.seconds);
const TICKS = os.constants ? 100 : 100; // USER_HZ on Linux

const now = () => Number(process.hrtime.bigint()) / 1e6;
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))] : NaN;
};
const rssMb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
// CPU seconds used by a process so far (user + system).
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
};

async function startFake() {
  const child = spawn(process.execPath, [path.join(root, 'tests/e2e/fake-youtrack/server.mjs'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(d.toString().trim())));
  return { child, url };
}

// `jx mcp serve` with a fresh state database and a fake Hub, seeded with a user whose bearer token is
// BEARER and whose Hub grant is the fake YouTrack's token (see tests/e2e/http/harness.mjs).
async function startService(youtrack) {
  const service = await startJxService(youtrack, YT_TOKEN, { VEXIL_LOG: options.log }, { logToFile: true });
  return { url: service.url, child: { pid: service.pid, kill: () => service.close() } };
}

async function startPeer(youtrack, requests) {
  const child = spawn(
    process.execPath,
    [path.join(root, 'bench/mcp_peer.mjs'), '--youtrack', youtrack, '--youtrack-token', YT_TOKEN, '--bearer', BEARER, '--requests', JSON.stringify(requests)],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const line = await waitForLine(child, 'listening on');
  return { child, url: `http://127.0.0.1:${line.split(' ').pop()}/mcp` };
}

// `clients` loops of back-to-back calls for SECONDS; latencies, errors, CPU of `pid`.
async function load(makeClient, clients, pid) {
  const all = await Promise.all(Array.from({ length: clients }, async () => {
    const c = makeClient();
    await c.open();
    return c;
  }));
  // Warm-up.
  await Promise.all(all.map((c) => c.call().catch(() => {})));
  const latencies = [];
  let errors = 0;
  const cpu0 = pid ? cpuSeconds(pid) : 0;
  const end = now() + SECONDS * 1000;
  const t0 = now();
  await Promise.all(
    all.map(async (c) => {
      while (now() < end) {
        const s = now();
        try {
          await c.call();
          latencies.push(now() - s);
        } catch {
          errors += 1;
        }
      }
    }),
  );
  const wall = (now() - t0) / 1000;
  const cpu = pid ? cpuSeconds(pid) - cpu0 : 0;
  all.forEach((c) => c.close());
  return { calls: latencies.length, errors, p50: percentile(latencies, 50), p99: percentile(latencies, 99), perSecond: latencies.length / wall, perCore: cpu > 0 ? latencies.length / cpu : NaN };
}

async function openSessions(url, count) {
  const clients = [];
  for (let i = 0; i < count; i += 50) {
    const batch = Array.from({ length: Math.min(50, count - i) }, () => mcpClient(url, BEARER));
    await Promise.all(batch.map((c) => c.open()));
    batch.forEach((c) => c.close());
    clients.push(...batch);
  }
  return clients.length;
}

const fmt = (x, digits = 3) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const dir = mkdtempSync(path.join(os.tmpdir(), 'jx-bench-http-'));
const fake = await startFake();
const peerFake = await startFake();
const bareFake = await startFake();
const service = await startService(fake.url);
let peer;
let bare;
try {
  // The YouTrack requests of one get_issue call, as the service makes them.
  const probe = mcpClient(service.url, BEARER);
  await probe.open();
  await new Promise((resolve) => http.request(`${fake.url}/__fake/log`, { method: 'DELETE' }, (r) => r.resume().on('end', resolve)).end());
  await probe.call();
  probe.close();
  const log = await new Promise((resolve) =>
    http.get(`${fake.url}/__fake/log`, (r) => {
      const chunks = [];
      r.on('data', (c) => chunks.push(c));
      r.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString())));
    }),
  );
  const requests = log.filter((e) => !e.url.startsWith('/__fake')).map((e) => e.url);
  console.log(`get_issue makes ${requests.length} YouTrack request(s): ${requests.map((r) => r.split('?')[0]).join(', ')}`);
  peer = await startPeer(peerFake.url, requests);
  bare = await startBare(bareFake.url, YT_TOKEN, requests);

  console.log(`\n${'clients'.padEnd(8)} ${'server'.padEnd(8)} ${'p50 ms'.padStart(8)} ${'p99 ms'.padStart(8)} ${'added p50'.padStart(10)} ${'calls/s'.padStart(9)} ${'calls/s/core'.padStart(13)} ${'cpu ms/call'.padStart(12)} ${'errors'.padStart(7)}`);
  const summary = {};
  for (const clients of [1, 8, 64]) {
    const floor = await load(() => directClient(fake.url, requests, YT_TOKEN), clients, null);
    console.log(`${String(clients).padEnd(8)} ${'floor'.padEnd(8)} ${fmt(floor.p50).padStart(8)} ${fmt(floor.p99).padStart(8)} ${''.padStart(10)} ${fmt(floor.perSecond, 0).padStart(9)} ${''.padStart(13)} ${''.padStart(12)} ${String(floor.errors).padStart(7)}`);
    for (const [name, target] of [['jx', service], ['sdk-peer', peer], ['bare', bare]]) {
      const r = await load(() => mcpClient(target.url, BEARER), clients, target.child.pid);
      summary[`${name}@${clients}`] = { ...r, added: r.p50 - floor.p50 };
      console.log(`${String(clients).padEnd(8)} ${name.padEnd(8)} ${fmt(r.p50).padStart(8)} ${fmt(r.p99).padStart(8)} ${fmt(r.p50 - floor.p50).padStart(10)} ${fmt(r.perSecond, 0).padStart(9)} ${fmt(r.perCore, 0).padStart(13)} ${fmt(1000 / r.perCore, 2).padStart(12)} ${String(r.errors).padStart(7)}`);
    }
  }
  const pings = {};
  for (const [name, target] of [['jx', service], ['sdk-peer', peer]]) {
    const r = await load(() => {
      const c = mcpClient(target.url, BEARER);
      return { ...c, call: c.ping };
    }, 8, target.child.pid);
    pings[name] = r;
  }
  console.log(`\nping at 8 clients, CPU per request: jx ${fmt(1e6 / pings.jx.perCore, 0)} us, sdk-peer ${fmt(1e6 / pings['sdk-peer'].perCore, 0)} us (${fmt(pings.jx.perCore / pings['sdk-peer'].perCore, 2)}x); errors jx ${pings.jx.errors}, sdk-peer ${pings['sdk-peer'].errors}`);
  const sessions = Number(options.sessions);
  const before = { jx: rssMb(service.child.pid), peer: rssMb(peer.child.pid) };
  await openSessions(service.url, sessions);
  await openSessions(peer.url, sessions);
  console.log(`\nRSS before / with ${sessions} open sessions: jx ${fmt(before.jx, 1)} / ${fmt(rssMb(service.child.pid), 1)} MB, sdk-peer ${fmt(before.peer, 1)} / ${fmt(rssMb(peer.child.pid), 1)} MB   budget < 100 MB`);
  const ratio = (n) => summary[`jx@${n}`].perCore / summary[`sdk-peer@${n}`].perCore;
  console.log(`calls per second per core, jx / sdk-peer: ${[1, 8, 64].map((n) => `${n}: ${fmt(ratio(n), 2)}x`).join(', ')}   budget >= 3x`);
  // 3x the peer's calls per core is a third of its CPU per call; below the bare server's, no server
  // doing this work reaches it.
  const cpu = (name, n) => 1000 / summary[`${name}@${n}`].perCore;
  console.log(`CPU ms per call that 3x the peer allows / bare floor / jx: ${[1, 8, 64].map((n) => `${n}: ${fmt(cpu('sdk-peer', n) / 3, 2)} / ${fmt(cpu('bare', n), 2)} / ${fmt(cpu('jx', n), 2)} (jx ${fmt(cpu('jx', n) / cpu('bare', n), 2)}x the floor)`).join(', ')}`);
  console.log(`added p50 at 8 clients: jx ${fmt(summary['jx@8'].added)} ms   budget < 1 ms`);
  console.log(`errors at 64 clients: jx ${summary['jx@64'].errors}, sdk-peer ${summary['sdk-peer@64'].errors}   budget 0`);
} finally {
  peer?.child.kill('SIGTERM');
  bare?.child.kill('SIGTERM');
  bareFake.child.kill('SIGTERM');
  service.child.kill('SIGTERM');
  fake.child.kill('SIGTERM');
  peerFake.child.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 300));
  rmSync(dir, { recursive: true, force: true });
}
