// `jx mcp` as a user starts it: the HTTP service's first checks, where `jx mcp stdio`
// takes its base URL and token from, and the warning for a terminal on standard input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startFakeYouTrack } from '../fake-youtrack/index.mjs';
import { cleanEnv, run } from '../lib/jx.mjs';
import { instanceYaml, tempConfigHome } from '../lib/instance.mjs';
import { runOnTerminal } from '../lib/terminal.mjs';
import { initialize, spawnRaw, toolCall } from './harness.mjs';

const ENV_TOKEN = 'perm:from-environment';
const INSTANCE_TOKEN = 'perm:from-instance';
const OTHER_TOKEN = 'perm:from-other-instance';
const UNREACHABLE = 'http://127.0.0.1:9';

let yt;
const homes = [];

before(async () => {
  // Each token belongs to another user, so the user a call acts as tells which token it carried.
  yt = await startFakeYouTrack({ tokens: { [ENV_TOKEN]: 'alice', [INSTANCE_TOKEN]: 'bob', [OTHER_TOKEN]: 'carol' } });
});

after(async () => {
  await yt.close();
  await Promise.all(homes.map((h) => h.cleanup()));
});

async function home(settings) {
  const h = await tempConfigHome(settings);
  homes.push(h);
  return h;
}

test('`jx mcp serve` checks its settings before anything else', async () => {
  const cases = [
    [[], {}, 'Error: YOUTRACK_BASE_URL environment variable is required\n'],
    [['--bind-addr', '127.0.0.1:0'], { YOUTRACK_BASE_URL: 'http://127.0.0.1:9' },
      'Error: public base URL is required (pass --public-base-url or set VEXIL_MCP_PUBLIC_BASE_URL)\n'],
    [['--public-base-url', 'not a url'], { YOUTRACK_BASE_URL: 'http://127.0.0.1:9' },
      'Error: public base URL is not a valid URL: not a url\n'],
  ];
  for (const [flags, env, expected] of cases) {
    const r = await run(['mcp', 'serve', ...flags], { env: cleanEnv(env) });
    assert.deepEqual([r.code, r.stdout, r.stderr.startsWith(expected)], [1, '', true], `${flags.join(' ')}: ${r.stderr}`);
  }
});

// Starts `jx [global...] mcp stdio [flags...]`, asks who the token belongs to, and closes the input.
async function whoAmI(env, { global = [], flags = [] } = {}) {
  const server = spawnRaw(env, [...global, 'mcp', 'stdio', ...flags]);
  try {
    await initialize(server);
    server.send(toolCall(1, 'get_current_user', {}));
    const answer = await server.response(1);
    server.end();
    const { code } = await server.exited;
    assert.equal(code, 0, server.stderr);
    assert.ok(answer.result, JSON.stringify(answer));
    return JSON.parse(answer.result.content[0].text).login;
  } finally {
    server.child.kill('SIGKILL');
  }
}

test('credentials: flag, environment and active instance, each filling what the others leave out', async () => {
  const instance = await home({ url: yt.url, token: INSTANCE_TOKEN });
  const empty = await home({ instance: false });
  const cases = [
    // [what is set, environment, global options, stdio flags, the user the token belongs to]
    ['both variables, no instance at all', empty.env({ YOUTRACK_BASE_URL: yt.url, YOUTRACK_TOKEN: ENV_TOKEN }), [], [], 'alice'],
    ['an empty YOUTRACK_TOKEN counts as unset', instance.env({ YOUTRACK_BASE_URL: yt.url, YOUTRACK_TOKEN: '' }), [], [], 'bob'],
    ['an empty YOUTRACK_BASE_URL counts as unset', instance.env({ YOUTRACK_BASE_URL: '', YOUTRACK_TOKEN: ENV_TOKEN }), [], [], 'alice'],
    ['the instance alone', instance.env(), [], [], 'bob'],
    ['--base-url wins over YOUTRACK_BASE_URL', empty.env({ YOUTRACK_BASE_URL: UNREACHABLE, YOUTRACK_TOKEN: ENV_TOKEN }), [], ['--base-url', yt.url], 'alice'],
    ['--base-url with the instance token', instance.env({ YOUTRACK_BASE_URL: UNREACHABLE }), [], ['--base-url', yt.url], 'bob'],
  ];
  for (const [label, env, global, flags, login] of cases) {
    assert.equal(await whoAmI(env, { global, flags }), login, label);
  }
});

test('credentials: --instance and --config choose the instance that fills in', async () => {
  const h = await home({ url: yt.url, token: INSTANCE_TOKEN });
  await writeFile(path.join(h.dir, 'config-other.yml'), instanceYaml({ url: yt.url, token: OTHER_TOKEN }), { mode: 0o600 });
  const file = await h.file('explicit.yml', instanceYaml({ url: yt.url, token: OTHER_TOKEN }));
  assert.equal(await whoAmI(h.env(), { global: ['--instance', 'other'] }), 'carol');
  assert.equal(await whoAmI(h.env(), { global: ['--config', file] }), 'carol');
  assert.equal(await whoAmI(h.env({ VEXIL_CLI_INSTANCE: 'other' })), 'carol');
});

test('credentials that cannot be found end the command before serving, with status 1', async () => {
  const empty = await home({ instance: false });
  const noUrl = await home({ url: '', token: INSTANCE_TOKEN });
  const noToken = await home({ url: yt.url, token: '' });
  const neither = await home({ url: '', token: '' });
  const NO_INSTANCE = 'Error: no instance configured. Run `jx auth login --base-url <url>` to create one.\n';
  const NO_URL = 'Error: no YouTrack base URL: pass --base-url, set YOUTRACK_BASE_URL, or run `jx auth login`\n';
  const NO_TOKEN = 'Error: no YouTrack token: set YOUTRACK_TOKEN, or run `jx auth login`\n';
  const cases = [
    ['nothing anywhere', [], empty.env(), NO_INSTANCE],
    ['--base-url but no token and no instance: the instance error', ['--base-url', yt.url], empty.env(), NO_INSTANCE],
    ['YOUTRACK_BASE_URL but no token and no instance', [], empty.env({ YOUTRACK_BASE_URL: yt.url }), NO_INSTANCE],
    ['an instance without url', [], noUrl.env(), NO_URL],
    ['an instance without token', [], noToken.env(), NO_TOKEN],
    ['an instance with neither: the base URL is checked first', [], neither.env(), NO_URL],
    ['an instance without token, token from the environment', [], noUrl.env({ YOUTRACK_TOKEN: ENV_TOKEN }), NO_URL],
  ];
  for (const [label, flags, env, stderr] of cases) {
    const r = await run(['mcp', 'stdio', ...flags], { env });
    assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', stderr], label);
  }
});

test('a base URL that is not an absolute URL is refused with the parser\'s reason', async () => {
  const empty = await home({ instance: false });
  const cases = [
    [['--base-url', ''], {}, ''],
    [[], { YOUTRACK_BASE_URL: 'youtrack.example.com' }, 'youtrack.example.com'],
  ];
  for (const [flags, vars, shown] of cases) {
    const r = await run(['mcp', 'stdio', ...flags], { env: empty.env({ YOUTRACK_TOKEN: ENV_TOKEN, ...vars }) });
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, new RegExp(`^Error: YouTrack base URL is not a valid URL: ${shown}\\n\\nCaused by:\\n    \\S`));
  }
});

test('a terminal on standard input gets the warning before the usual start-up', async () => {
  const dir = await home({ instance: false });
  const env = cleanEnv({ XDG_CONFIG_HOME: dir.home, YOUTRACK_BASE_URL: yt.url, YOUTRACK_TOKEN: ENV_TOKEN, LOG_FORMAT: 'json' });
  // Ctrl-D on an empty line ends the terminal's input: the server then explains that no client is attached.
  const r = await runOnTerminal(['mcp', 'stdio'], { env, keys: [{ after: '', type: '\x04' }] });
  assert.equal(r.code, 1, r.stderr);
  const events = r.stderr
    .split('\n')
    .filter((line) => line.startsWith('{'))
    .map((line) => JSON.parse(line));
  assert.deepEqual(
    events.map((e) => [e.level, e.fields.message.slice(0, 40)]),
    [
      ['WARN', 'stdin is a terminal; `jx mcp stdio` expe'],
      ['INFO', 'starting vexil-mcp on stdio'],
      ['ERROR', 'no MCP client is attached to stdin: the '],
    ],
  );
  assert.equal(
    events[0].fields.message,
    'stdin is a terminal; `jx mcp stdio` expects to be launched by an MCP client that owns stdin/stdout, not run ' +
      'interactively. For a long-lived service use `jx mcp serve` (see docs/deployment.md).',
  );
  assert.equal(events[1].fields.instance, yt.url);
  assert.ok(r.stderr.endsWith('Error: connection closed: initialize request\n'));
});
