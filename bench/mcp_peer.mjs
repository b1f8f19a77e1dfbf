#!/usr/bin/env node
// A peer MCP server on the official TypeScript SDK, for side-by-side measurements of the HTTP
// service: StreamableHTTPServerTransport in stateful mode (one transport per session, JSON
// answers), a bearer check of one fixed token, and one tool, get_issue, that makes the same
// YouTrack requests as the service's get_issue (given as a JSON list of path-and-query texts)
// and answers their bodies as text.
//
//   node bench/mcp_peer.mjs --youtrack URL --youtrack-token T --bearer B --requests JSON [--port N]
//
// Prints "listening on PORT" once bound. Uses the SDK installed for the end-to-end suites.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'tests/e2e/package.json'));
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { isInitializeRequest } = require('@modelcontextprotocol/sdk/types.js');
const { z } = require('zod');

const { values: options } = parseArgs({
  options: {
    youtrack: { type: 'string' },
    'youtrack-token': { type: 'string' },
    bearer: { type: 'string' },
    requests: { type: 'string' },
    port: { type: 'string', default: '0' },
  },
});
const requests = JSON.parse(options.requests);
const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });

function youtrackGet(pathAndQuery) {
  return new Promise((resolve, reject) => {
    const req = http.get(
      `${options.youtrack}${pathAndQuery}`,
      { agent, headers: { Authorization: `Bearer ${options['youtrack-token']}`, Accept: 'application/json' } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const body = Buffer.concat(chunks).toString('utf8');
          if (res.statusCode !== 200) {
            reject(new Error(`HTTP ${res.statusCode} from ${pathAndQuery}: ${body}`));
          } else {
            resolve(JSON.parse(body));
          }
        });
        res.on('error', reject);
      },
    );
    req.on('error', reject);
  });
}

function newServer() {
  const server = new McpServer({ name: 'mcp-peer', version: '1.0.0' });
  server.registerTool(
    'get_issue',
    { description: 'Get an issue with its custom fields', inputSchema: { issue_id: z.string() } },
    async ({ issue_id: id }) => {
      const answers = [];
      for (const template of requests) {
        answers.push(await youtrackGet(template.replaceAll('ABC-1', encodeURIComponent(id))));
      }
      return { content: [{ type: 'text', text: JSON.stringify({ issue: answers[0], more: answers.slice(1) }) }] };
    },
  );
  return server;
}

const transports = new Map();

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const listener = http.createServer(async (req, res) => {
  try {
    if (req.headers.authorization !== `Bearer ${options.bearer}`) {
      res.writeHead(401, { 'content-type': 'text/plain' }).end('Unauthorized');
      return;
    }
    const body = req.method === 'POST' ? JSON.parse(await readBody(req)) : undefined;
    const id = req.headers['mcp-session-id'];
    let transport = id ? transports.get(id) : undefined;
    if (!transport) {
      if (id || !isInitializeRequest(body)) {
        res.writeHead(id ? 404 : 400).end();
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: true,
        onsessioninitialized: (sid) => transports.set(sid, transport),
      });
      transport.onclose = () => transports.delete(transport.sessionId);
      await newServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (error) {
    if (!res.headersSent) {
      res.writeHead(500).end(String(error));
    }
  }
});
listener.keepAliveTimeout = 60_000;
listener.listen(Number(options.port), '127.0.0.1', () => {
  console.log(`listening on ${listener.address().port}`);
});
process.on('SIGTERM', () => process.exit(0));
