// Starting the multi-user HTTP service's test entry point on 127.0.0.1 and talking to it raw.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { JX, cleanEnv } from '../lib/jx.mjs';

// Beside the jx binary's build tree: <build>/jx-cli/jx -> <build>/tests/service/jx_test_service.
export const SERVICE = process.env.JX_TEST_SERVICE_BIN ?? path.resolve(path.dirname(JX), '../tests/service/jx_test_service');

export const TOKEN = 'test-access-token-1';
export const OTHER_TOKEN = 'test-access-token-2';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The service serving the tools against `youtrackUrl` with a fresh state database in a temporary
// directory; its public base URL is its own origin.
export async function startService(youtrackUrl, youtrackToken, extraEnv = {}) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'jx-service-'));
  const databaseUrl = `sqlite://${dir}/state.db`;
  const env = cleanEnv({
    VEXIL_MCP_DATABASE_URL: databaseUrl,
    YOUTRACK_BASE_URL: youtrackUrl,
    YOUTRACK_TOKEN: youtrackToken,
    VEXIL_MCP_BIND_ADDR: `127.0.0.1:${port}`,
    VEXIL_MCP_PUBLIC_BASE_URL: base,
    JX_TEST_BEARER_TOKEN: TOKEN,
    JX_TEST_OTHER_BEARER_TOKEN: OTHER_TOKEN,
    VEXIL_LOG: 'debug',
    ...extraEnv,
  });
  const child = spawn(SERVICE, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d.toString('utf8');
  });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d.toString('utf8');
      if (out.includes('listening on')) {
        resolve();
      }
    });
    child.once('exit', (code) => reject(new Error(`service exited with ${code}: ${stderr}`)));
  });
  return {
    base,
    port,
    pid: child.pid,
    url: `${base}/mcp`,
    logs: () => stderr,
    databaseUrl,
    // Changes rows of the service's database (see the entry point's `db` operations); returns
    // what the operation printed, trimmed.
    db(...args) {
      return execFileSync(SERVICE, ['db', databaseUrl, ...args.map(String)], { env, encoding: 'utf8' }).trim();
    },
    async close() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(dir, { recursive: true, force: true });
      return child.exitCode;
    },
  };
}

// One raw request (node:http lets the test set Host freely). Resolves with status, headers, body.
export function request(base, { method = 'GET', path: target = '/', headers = {}, body } = {}) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: url.hostname, port: url.port, method, path: target, headers, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (body !== undefined) {
      req.write(body);
    }
    req.end();
  });
}

export const INITIALIZE = JSON.stringify({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw-test', version: '1.0.0' } },
});

export function mcpHeaders(token, extra = {}) {
  return {
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    ...(token ? { authorization: `Bearer ${token}` } : {}),
    ...extra,
  };
}
