#!/usr/bin/env node
// Many signed-in users of the multi-user HTTP service whose Hub tokens expire while they work, against
// the fake YouTrack and the fake Hub on loopback (by hand: `node bench/http_users.mjs` after a release
// build):
//
//   - every user (default 50) is seeded straight into the state database with a Hub grant that falls due
//     a few seconds into the run; the fake Hub issues tokens living 30 s + --period, so with the service
//     refreshing 30 s before expiry each user's token falls due again every --period seconds;
//   - step 1: one client per user calling tools/call get_issue every --interval ms (default 200) for
//     --seconds: the service is not saturated, so the latency it adds per call shows; step 2:
//     --clients-per-user clients per user (default 4) calling back to back, so the service is saturated
//     and several calls of one user meet its refresh;
//   - within each step, in turns of 2 s with the service's clients, the floor: the same YouTrack
//     requests sent directly by as many clients (--floor-seconds in all), so the latency the service
//     adds is the difference of the percentiles; the bare floor server (bench/mcp_floor.cpp) takes
//     the same turns, and what it adds is the least an MCP server in between adds; so does a second
//     one that also does, with bare calls, the work the service cannot leave out around a call (the
//     bearer and the Hub token read from the service's database, the token opened, three log lines,
//     a hand-off to a worker thread and back): what it adds is the floor of this service's design;
//     calls whose own user's refresh reached Hub while they ran are reported apart ("refreshing")
//     from the others ("outside");
//   - the refreshes Hub saw per user over the whole run, against the expiries each user passed through
//     while calling: budget exactly one per user per expiry; errors: budget 0.
//
// Options: --users N (50), --seconds N per step (16), --period N (8), --interval MS (200),
// --clients-per-user N (4), --floor-seconds N (5), --hub-delay MS (0: Hub answers each refresh after
// this long, to show whether calls of other users stall meanwhile), --log FILTER (info: the service's
// VEXIL_LOG, which must keep the info lines of vexil_mcp::web, by which its start is seen, as
// `warn,vexil_mcp::web=info` does), --service-log FILE (where the service's log is copied at the end;
// while it runs, it logs to a file as a deployed service would, not to this process, whose clients
// would otherwise take turns with reading the log).
// The fakes run in a child process of their own (this file with --fakes), so that the fake YouTrack
// accepts the tokens the fake Hub issues.
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { directClient, mcpClient, startBare } from './lib/mcp_http.mjs';

const here = fileURLToPath(import.meta.url);
const YT_TOKEN = 'perm:fake-token';
const MARGIN_S = 30; // the service refreshes a Hub token this long before it expires
const { values: options } = parseArgs({
  options: {
    users: { type: 'string', default: '50' },
    seconds: { type: 'string', default: '16' },
    period: { type: 'string', default: '8' },
    'clients-per-user': { type: 'string', default: '4' },
    'floor-seconds': { type: 'string', default: '5' },
    interval: { type: 'string', default: '200' },
    'hub-delay': { type: 'string', default: '0' },
    'service-log': { type: 'string' },
    log: { type: 'string', default: 'info' },
    fakes: { type: 'boolean', default: false },
  },
});
const USERS = Number(options.users);
const SECONDS = Number(options.seconds);
const PERIOD = Number(options.period);
const HUB_TTL = MARGIN_S + PERIOD;

// ---- the fakes' process -----------------------------------------------------------------------------

async function runFakes() {
  const { startFakeYouTrack } = await import('../tests/e2e/fake-youtrack/index.mjs');
  const { startFakeHub } = await import('../tests/e2e/fake-hub/index.mjs');
  const yt = await startFakeYouTrack({ tokens: [YT_TOKEN] });
  // YouTrack accepts a Hub token until it expires, as the real one does.
  const hub = await startFakeHub({
    youtrackUrl: yt.url,
    accessTokenTtl: HUB_TTL,
    onToken: (token, info) => {
      yt.state.tokens.set(token, yt.state.me);
      setTimeout(() => yt.state.tokens.delete(token), Math.max(0, info.expiresAt - Date.now())).unref();
    },
  });
  process.stdout.write(`${JSON.stringify({ youtrack: yt.url, hub: hub.url })}\n`);
  const stop = () => Promise.all([yt.close(), hub.close()]).then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

// ---- measuring ------------------------------------------------------------------------------------

function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))] : NaN;
}
// Wall-clock milliseconds, comparable with the times the fake Hub logs.
const clock = () => performance.timeOrigin + performance.now();

function requestJson(url, { method = 'GET', body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers: body === undefined ? {} : { 'content-type': 'application/json' } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        if (res.statusCode !== 200) {
          reject(new Error(`${method} ${url}: HTTP ${res.statusCode} ${text.slice(0, 200)}`));
        } else {
          resolve(JSON.parse(text));
        }
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}


const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every (open) client calls for `seconds`, starting a call every `interval` ms (at a random phase) or
// back to back (0); each call is added to `into` as { user, start, end } (or to its errors).
async function load(clients, seconds, interval, into) {
  const { calls, errors } = into;
  const end = clock() + seconds * 1000;
  await Promise.all(
    clients.map(async ({ user, client }) => {
      let next = clock() + Math.random() * interval;
      while (clock() < end) {
        if (interval > 0) {
          await sleep(Math.max(0, next - clock()));
          next += interval;
          if (clock() >= end) break;
        }
        const start = clock();
        try {
          await client.call();
          calls.push({ user, start, end: clock() });
        } catch (e) {
          errors.push({ user, at: start, message: e.message });
        }
      }
    }),
  );
}

// The service's clients and each floor's take turns in slices, so that a change in the machine's load
// during the run weighs on all alike. `floors` maps a name to its clients; the runs come back by name.
async function step(clients, floors, interval) {
  const all = [clients, ...Object.values(floors)].flat();
  await Promise.all(all.map((c) => c.client.open()));
  const run = { calls: [], errors: [] };
  const floorRuns = Object.fromEntries(Object.keys(floors).map((name) => [name, { calls: [], errors: [] }]));
  const slice = 2;
  for (let done = 0; done < SECONDS; done += slice) {
    const seconds = Math.min(slice, SECONDS - done);
    await load(clients, seconds, interval, run);
    for (const [name, floorClients] of Object.entries(floors)) {
      await load(floorClients, (seconds * Number(options['floor-seconds'])) / SECONDS, interval, floorRuns[name]);
    }
  }
  all.forEach((c) => c.client.close());
  return { run, ...floorRuns };
}

const fmt = (x, digits = 3) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const stats = (calls) => {
  const ms = calls.map((c) => c.end - c.start);
  return { n: ms.length, p50: percentile(ms, 50), p99: percentile(ms, 99), max: ms.length ? Math.max(...ms) : NaN };
};

// The refreshes Hub saw for each user, checked against the expiries the user passed through. A token is
// due from the whole second MARGIN_S before its expiry (the service counts in whole seconds, so a due
// moment is known to within a second); the next one is due HUB_TTL - MARGIN_S after the refresh that
// fetched it. A refresh before its due moment is a second refresh for the same expiry; a due moment
// well before the user's last call without a refresh after it is a missed one; a due moment within a
// second of the last call is counted either way.
function checkRefreshes(users, refreshes, lastCall) {
  const report = [];
  for (const u of users) {
    const mine = refreshes.filter((r) => r.user === u.login).map((r) => r.time).sort((a, b) => a - b);
    let due = (u.grantSecond + u.grantTtl - MARGIN_S) * 1000;
    let early = 0;
    let expected = 0;
    for (const time of mine) {
      if (time < due - 1000) {
        early += 1; // a second refresh before this token was due
        continue;
      }
      expected += 1;
      due = (Math.floor(time / 1000) + HUB_TTL - MARGIN_S) * 1000;
    }
    const last = lastCall.get(u.login) ?? 0;
    const missed = due + 1000 < last ? 1 + Math.floor((last - due - 1000) / ((HUB_TTL - MARGIN_S) * 1000)) : 0;
    report.push({ login: u.login, refreshes: mine.length, expiries: expected + missed, early, missed });
  }
  return report;
}

async function main() {
  const { startService, STATE_DB } = await import('../tests/e2e/http/harness.mjs');
  const fakes = spawn(process.execPath, [here, '--fakes', '--period', String(PERIOD)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const urls = await new Promise((resolve, reject) => {
    fakes.stdout.once('data', (d) => resolve(JSON.parse(d.toString())));
    fakes.once('exit', (code) => reject(new Error(`the fakes exited with ${code}`)));
  });
  let service;
  let bare;
  let work;
  try {
    service = await startService(urls.youtrack, undefined, { VEXIL_LOG: options.log }, { hub: { url: urls.hub }, logToFile: true });

    // The users: each signed in at Hub (tokens without a browser flow) and in the service's database.
    const seed = (lines) =>
      execFileSync(STATE_DB, [service.databaseUrl, '-'], { env: { ...service.env, VEXIL_LOG: 'warn' }, input: lines.join('\n'), encoding: 'utf8' })
        .split('\n')
        .filter(Boolean);
    const users = [];
    for (let i = 0; i < USERS; i += 1) {
      const login = `bench-user-${String(i + 1).padStart(3, '0')}`;
      const hubUser = await requestJson(`${urls.hub}/__fake/users`, { method: 'POST', body: { login } });
      users.push({ login, hubId: hubUser.id, bearer: `bench-bearer-${i + 1}` });
    }
    const ids = seed(['client bench-client', ...users.map((u) => `user ${u.hubId}`)]);
    users.forEach((u, i) => (u.id = ids[i]));
    seed(users.map((u) => `access ${u.bearer} bench-client ${u.id} 86400`));
    // The seeded grants fall due 3 to 6 s from now, a quarter of the users at a time.
    const grants = [];
    for (const [i, u] of users.entries()) {
      const grant = await requestJson(`${urls.hub}/__fake/grants`, { method: 'POST', body: { login: u.login } });
      u.grantTtl = MARGIN_S + 3 + (i % 4);
      grants.push(`grant ${u.id} ${grant.access_token} ${u.grantTtl} ${grant.refresh_token}`);
    }
    const grantSecond = Math.floor(Date.now() / 1000);
    seed(grants);
    users.forEach((u) => (u.grantSecond = grantSecond));
    await requestJson(`${urls.hub}/__fake/log`, { method: 'DELETE' });

    // The YouTrack requests of one get_issue call, as the service makes them (the floor repeats them).
    await requestJson(`${urls.youtrack}/__fake/log`, { method: 'DELETE' });
    const probe = mcpClient(service.url, users[0].bearer);
    await probe.open();
    await probe.call();
    probe.close();
    const requests = (await requestJson(`${urls.youtrack}/__fake/log`)).filter((e) => !e.url.startsWith('/__fake')).map((e) => e.url);
    // What the bare floor server adds to the floor is the least an MCP server in between adds.
    bare = await startBare(urls.youtrack, YT_TOKEN, requests);
    work = await startBare(urls.youtrack, YT_TOKEN, requests, { service, log: path.join(path.dirname(service.databaseFile), 'floor.log') });
    const loadAtStart = os.loadavg()[0];
    console.log(`${USERS} users, Hub tokens due every ${PERIOD} s (expires_in ${HUB_TTL} s, refreshed ${MARGIN_S} s ahead); get_issue makes ${requests.length} YouTrack request(s)`);

    console.log(`\n(clients: N, or N/MS when each calls every MS ms; otherwise back to back)`);
    console.log(`${'clients'.padEnd(8)} ${'calls'.padEnd(12)} ${'n'.padStart(7)} ${'p50 ms'.padStart(8)} ${'p99 ms'.padStart(8)} ${'max ms'.padStart(8)} ${'added p50'.padStart(10)} ${'added p99'.padStart(10)} ${'errors'.padStart(7)}`);
    const allCalls = [];
    const allErrors = [];
    const summary = [];
    if (Number(options['hub-delay']) > 0) {
      await requestJson(`${urls.hub}/__fake/faults`, { method: 'POST', body: { path: '/api/rest/oauth2/token', grant: 'refresh_token', times: 10_000, step: { delayMs: Number(options['hub-delay']) } } });
    }
    for (const [perUser, interval] of [[1, Number(options.interval)], [Number(options['clients-per-user']), 0]]) {
      const clients = users.flatMap((u) => Array.from({ length: perUser }, () => ({ user: u.login, bearer: u.bearer, client: mcpClient(service.url, u.bearer) })));
      const { run, floorRun, bareRun, workRun } = await step(clients, {
        floorRun: clients.map((c) => ({ user: c.user, client: directClient(urls.youtrack, requests, YT_TOKEN) })),
        bareRun: clients.map((c) => ({ user: c.user, client: mcpClient(bare.url, 'any') })),
        workRun: clients.map((c) => ({ user: c.user, client: mcpClient(work.url, c.bearer) })),
      }, interval);
      allCalls.push(...run.calls);
      allErrors.push(...run.errors);
      const floor = stats(floorRun.calls);
      const bareStats = stats(bareRun.calls);
      const workStats = stats(workRun.calls);
      // A call is "refreshing" when its own user's refresh reached Hub while it ran.
      const hubLog = await requestJson(`${urls.hub}/__fake/log`);
      const refreshAt = new Map();
      for (const e of hubLog.filter((x) => x.grant === 'refresh_token')) {
        refreshAt.set(e.user, [...(refreshAt.get(e.user) ?? []), e.time]);
      }
      const during = (c) => (refreshAt.get(c.user) ?? []).some((t) => t >= c.start - 1 && t <= c.end + 1);
      const rows = [
        ['all', stats(run.calls)],
        ['outside', stats(run.calls.filter((c) => !during(c)))],
        ['refreshing', stats(run.calls.filter(during))],
      ];
      const n = `${clients.length}${interval ? '/' + interval : ''}`;
      console.log(`${String(n).padEnd(8)} ${'floor'.padEnd(12)} ${String(floor.n).padStart(7)} ${fmt(floor.p50).padStart(8)} ${fmt(floor.p99).padStart(8)} ${fmt(floor.max).padStart(8)} ${''.padStart(10)} ${''.padStart(10)} ${String(floorRun.errors.length).padStart(7)}`);
      const row = (label, s, errors) =>
        console.log(`${String(n).padEnd(8)} ${label.padEnd(12)} ${String(s.n).padStart(7)} ${fmt(s.p50).padStart(8)} ${fmt(s.p99).padStart(8)} ${fmt(s.max).padStart(8)} ${fmt(s.p50 - floor.p50).padStart(10)} ${fmt(s.p99 - floor.p99).padStart(10)} ${String(errors).padStart(7)}`);
      for (const [name, s] of rows) {
        row(`jx ${name}`, s, name === 'all' ? run.errors.length : '');
      }
      row('bare', bareStats, bareRun.errors.length);
      row('bare+work', workStats, workRun.errors.length);
      summary.push({ n, outside: rows[1][1], floor, bare: bareStats, work: workStats });
    }

    const hubState = await requestJson(`${urls.hub}/__fake/state`);
    const refreshes = (await requestJson(`${urls.hub}/__fake/log`)).filter((e) => e.grant === 'refresh_token');
    const lastCall = new Map();
    for (const c of allCalls) lastCall.set(c.user, Math.max(lastCall.get(c.user) ?? 0, c.start));
    const report = checkRefreshes(users, refreshes.filter((r) => r.status === 200), lastCall);
    const span = (key) => `${Math.min(...report.map((r) => r[key]))}/${Math.max(...report.map((r) => r[key]))}`;
    const off = report.filter((r) => r.early || r.missed);
    console.log(`\nHub refreshes per user (min/max): ${span('refreshes')}; expiries passed per user (min/max): ${span('expiries')}; ` +
      `refresh requests in all: ${hubState.counts.refresh_token}, refused: ${refreshes.filter((r) => r.status !== 200).length}`);
    console.log(`users with a second refresh for one expiry: ${report.filter((r) => r.early).length}, with a missed refresh: ${report.filter((r) => r.missed).length}   budget 0 and 0`);
    for (const r of off.slice(0, 5)) console.log(`  ${r.login}: ${r.refreshes} refreshes, ${r.expiries} expiries, ${r.early} early, ${r.missed} missed`);
    for (const s of summary) {
      console.log(`added p50 outside refreshes, ${s.n} clients: ${fmt(s.outside.p50 - s.floor.p50)} ms   budget < 1 ms; ` +
        `the bare floor server adds ${fmt(s.bare.p50 - s.floor.p50)} ms, with the service's work ${fmt(s.work.p50 - s.floor.p50)} ms`);
    }
    console.log(`errors: ${allErrors.length}   budget 0`);
    // Latencies on loopback mean little on a machine busy with other work: say how busy it was.
    console.log(`load average at start / end: ${fmt(loadAtStart, 1)} / ${fmt(os.loadavg()[0], 1)} on ${os.cpus().length} cores`);
    for (const e of allErrors.slice(0, 5)) console.log(`  ${e.user}: ${e.message}`);
  } finally {
    if (service && options['service-log']) writeFileSync(options['service-log'], service.logs());
    await service?.close();
    bare?.child.kill('SIGTERM');
    work?.child.kill('SIGTERM');
    fakes.kill('SIGTERM');
  }
}

await (options.fakes ? runFakes() : main());
