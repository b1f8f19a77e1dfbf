// Running `jx mcp stdio` for the MCP suites: through the official TypeScript SDK client, or as a
// raw child process whose pipes the test drives message by message.
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { JX, cleanEnv } from '../lib/jx.mjs';

// Every tool of the server, in the byte order in which tools/list shows them.
export const EXPECTED_TOOLS = [
  'add_comment',
  'add_issue_attachment',
  'add_work_item',
  'apply_command',
  'create_article',
  'create_issue',
  'delete_article',
  'delete_issue',
  'delete_issue_attachment',
  'delete_work_item',
  'get_article',
  'get_current_user',
  'get_issue',
  'get_issue_activities',
  'get_issue_attachment',
  'get_issue_timeline',
  'get_project',
  'get_user',
  'link_issues',
  'list_articles',
  'list_boards',
  'list_comments',
  'list_issue_attachments',
  'list_issue_custom_fields',
  'list_issue_links',
  'list_link_types',
  'list_project_states',
  'list_project_vcs_processors',
  'list_projects',
  'list_sprints',
  'list_users',
  'list_work_items',
  'remove_issue_link',
  'search_issues',
  'set_issue_schedule',
  'set_issue_sprint',
  'update_article',
  'update_issue',
];

export const INITIALIZE = {
  jsonrpc: '2.0',
  id: 'initialize',
  method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw-test', version: '1.0.0' } },
};
export const INITIALIZED = { jsonrpc: '2.0', method: 'notifications/initialized' };

// The environment of a server pointed at `url` with `token`, nothing else of the caller's.
export function serverEnv(url, token, extra = {}) {
  return cleanEnv({ YOUTRACK_BASE_URL: url, YOUTRACK_TOKEN: token, ...extra });
}

// An SDK client connected to a freshly spawned `jx mcp stdio`. `stderr()` is what the server logged
// so far; `protocolVersion` the revision that the initialize answer named.
export async function connectClient(env, args = ['mcp', 'stdio']) {
  let protocolVersion = null;
  const transport = new StdioClientTransport({ command: JX, args, env, stderr: 'pipe' });
  // The client hands the negotiated revision to transports that want it (HTTP ones do).
  transport.setProtocolVersion = (version) => {
    protocolVersion = version;
  };
  let stderr = '';
  transport.stderr.on('data', (d) => {
    stderr += d.toString('utf8');
  });
  const client = new Client({ name: 'jx-e2e', version: '1.0.0' });
  await client.connect(transport);
  return {
    client,
    transport,
    get protocolVersion() {
      return protocolVersion;
    },
    stderr: () => stderr,
    close: () => client.close(),
  };
}

// The JSON-RPC error of a call that the SDK raised as McpError: { code, message } with the SDK's
// "MCP error <code>: " prefix taken off again.
export async function callError(client, name, args) {
  try {
    const result = await client.callTool({ name, arguments: args });
    throw new Error(`expected a JSON-RPC error, got ${JSON.stringify(result)}`);
  } catch (e) {
    if (typeof e.code !== 'number') {
      throw e;
    }
    const prefix = `MCP error ${e.code}: `;
    return { code: e.code, message: e.message.startsWith(prefix) ? e.message.slice(prefix.length) : e.message };
  }
}

// `jx mcp stdio` on plain pipes. Every stdout line is kept (parsed when it is JSON, else as
// { unparsable: line }); `response(id)` waits for the answer carrying that id.
export function spawnRaw(env, args = ['mcp', 'stdio']) {
  const child = spawn(JX, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const messages = [];
  const waiters = new Set();
  let pending = '';
  let stdout = '';
  let stderr = '';
  const notify = () => {
    for (const waiter of waiters) {
      waiter();
    }
  };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      lines.push(line);
      try {
        messages.push(JSON.parse(line));
      } catch {
        messages.push({ unparsable: line });
      }
    }
    notify();
  });
  child.stderr.on('data', (d) => {
    stderr += d.toString('utf8');
    notify();
  });
  // A process that exits before reading its input closes the pipe; that is not a test failure.
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => {
    child.on('close', (code, signal) => {
      notify();
      resolve({ code, signal });
    });
  });

  const waitFor = (predicate, what, timeoutMs = 15_000) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const value = predicate();
        if (value !== undefined && value !== false) {
          waiters.delete(check);
          clearTimeout(timer);
          resolve(value);
        }
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`timed out waiting for ${what}; stdout: ${stdout}; stderr: ${stderr}`));
      }, timeoutMs);
      waiters.add(check);
      check();
    });

  return {
    child,
    lines,
    messages,
    exited,
    get stdout() {
      return stdout;
    },
    get stderr() {
      return stderr;
    },
    // A message object, a text, or bytes; a line end is added.
    send(message) {
      if (Buffer.isBuffer(message)) {
        child.stdin.write(Buffer.concat([message, Buffer.from('\n')]));
      } else {
        child.stdin.write(`${typeof message === 'string' ? message : JSON.stringify(message)}\n`);
      }
    },
    end() {
      child.stdin.end();
    },
    response(id, timeoutMs) {
      const key = JSON.stringify(id);
      return waitFor(
        () => messages.find((m) => 'id' in m && JSON.stringify(m.id) === key),
        `the answer to id ${key}`,
        timeoutMs,
      );
    },
    waitFor,
    waitForStderr(text, timeoutMs) {
      return waitFor(() => stderr.includes(text), `"${text}" on stderr`, timeoutMs);
    },
  };
}

// Sends initialize and the initialized notification; resolves to the initialize answer.
export async function initialize(server) {
  server.send(INITIALIZE);
  const answer = await server.response(INITIALIZE.id);
  server.send(INITIALIZED);
  return answer;
}

export function toolCall(id, name, args) {
  return { jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } };
}
