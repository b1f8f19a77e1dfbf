// `jx auth`: login at a real terminal prompt, then list, use, verify and logout, against the fake
// YouTrack, with the registry in a temporary XDG_CONFIG_HOME.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { JX, run, cleanEnv } from '../lib/jx.mjs';
import { runOnTerminal } from '../lib/terminal.mjs';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { closedPort } from '../lib/suite.mjs';

const PROMPT = 'API token: ';

let yt;
let home;      // XDG_CONFIG_HOME of the current test
let registry;  // its vexil-cli directory

before(async () => {
  yt = await startFakeYouTrack({ port: 0 });
});
after(async () => {
  await yt.close();
});
beforeEach(async (t) => {
  home = await fs.mkdtemp(path.join(os.tmpdir(), 'jx-auth-'));
  registry = path.join(home, 'vexil-cli');
  yt.log.clear();
  yt.faults.clear();
  t.after(() => fs.rm(home, { recursive: true, force: true }));
});

function env(extra = {}) {
  return cleanEnv({ XDG_CONFIG_HOME: home, ...extra });
}

function jx(args, extra = {}) {
  return run(args, { env: env(extra) });
}

// `jx auth login` with the token typed at the prompt.
function login(args, token = DEFAULT_TOKEN, extra = {}) {
  return runOnTerminal(['auth', 'login', ...args], { env: env(extra), keys: [{ after: PROMPT, type: `${token}\n` }] });
}

// The base URL of the fake under a host name whose first label names an instance.
function hostUrl(label) {
  return `http://${label}.localhost:${yt.port}`;
}

async function files() {
  try {
    return (await fs.readdir(registry)).sort();
  } catch {
    return [];
  }
}

const read = (name) => fs.readFile(path.join(registry, name), 'utf8');

function meRequests() {
  return yt.log.entries.filter((e) => e.path === '/api/users/me');
}

describe('jx auth login', () => {
  test('first login: token typed without echo, instance and default created', async () => {
    const base = hostUrl('work');
    const r = await login(['--base-url', `  ${base}//  `]);
    assert.equal(r.code, 0, r.stderr);
    // The terminal shows the prompt and the line break for the Enter, never the token.
    assert.equal(r.screen, `${PROMPT}\r\n`);
    assert.equal(
      r.stdout,
      `Authenticated as alice (Alice Anders) on ${base}\nSaved credentials to instance 'work'\nSet default instance to 'work'\n`,
    );
    assert.equal(r.stderr, '');
    assert.deepEqual(await files(), ['config-work.yml', 'config.yml']);
    assert.equal(await read('config-work.yml'), `url: ${base}\ntoken: ${DEFAULT_TOKEN}\n`);
    assert.equal(await read('config.yml'), 'default: work\n');
    for (const name of ['config-work.yml', 'config.yml']) {
      const { mode } = await fs.stat(path.join(registry, name));
      assert.equal(mode & 0o777, 0o600, name);
    }
    const requests = meRequests();
    assert.equal(requests.length, 1);
    assert.equal(requests[0].method, 'GET');
    assert.equal(requests[0].url, '/api/users/me?fields=login,fullName');
    assert.equal(requests[0].headers.authorization, `Bearer ${DEFAULT_TOKEN}`);
    assert.equal(requests[0].headers.accept, 'application/json');
  });

  test('the whole round: list, second login, use, verify, logout', async () => {
    assert.equal((await login(['--base-url', hostUrl('work')])).code, 0);

    let r = await jx(['auth', 'list']);
    assert.equal(r.stdout, '+---------+------+\n| DEFAULT | NAME |\n+================+\n| *       | work |\n+---------+------+\n');

    // Neither flag changes login: it still checks, saves and prints.
    r = await login(['--base-url', `${yt.url}/`, '--instance', 'ci', '--quiet', '--dry-run']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `Authenticated as alice (Alice Anders) on ${yt.url}\nSaved credentials to instance 'ci'\n`);
    assert.equal(await read('config.yml'), 'default: work\n');

    r = await jx(['auth', 'list', '--json']);
    assert.deepEqual(JSON.parse(r.stdout), [{ name: 'ci', default: false }, { name: 'work', default: true }]);

    r = await jx(['auth', 'use', 'ci', '--dry-run']);
    assert.equal(r.stdout, `DRY-RUN: would set default instance to 'ci' (write ${path.join(registry, 'config.yml')})\n`);
    assert.equal(await read('config.yml'), 'default: work\n');
    r = await jx(['auth', 'use', 'ci']);
    assert.equal(r.stdout, "Default instance is now 'ci'.\n");
    assert.equal(await read('config.yml'), 'default: ci\n');

    r = await jx(['auth', 'verify']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `OK: authenticated as alice (Alice Anders) on ${yt.url} (instance 'ci').\n`);
    r = await jx(['auth', 'verify', '--instance', 'work', '--json', '--quiet']);
    const answer = JSON.parse(r.stdout);
    assert.deepEqual(Object.keys(answer), ['ok', 'instance', 'user']);
    assert.equal(answer.ok, true);
    assert.equal(answer.instance, "instance 'work'");
    assert.equal(answer.user.login, 'alice');
    r = await jx(['auth', 'verify', '--quiet']);
    assert.equal(r.stdout, '');

    r = await jx(['auth', 'logout', 'work']);
    assert.equal(r.stdout, "Removed instance 'work'.\n");
    r = await jx(['auth', 'logout']);
    assert.equal(r.code, 1);
    assert.equal(
      r.stderr,
      "Error: 'ci' is the default instance; switch the default with `jx auth use <other>` first or pass `--force`\n",
    );
    r = await jx(['auth', 'logout', '--force']);
    assert.equal(r.stdout, "Removed instance 'ci'.\n(Was the default; no instance is currently default.)\n");
    assert.deepEqual(await files(), []);

    r = await jx(['auth', 'verify']);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'Error: no instance configured. Run `jx auth login --base-url <url>` to create one.\n');
    r = await jx(['auth', 'list']);
    assert.equal(r.stdout, 'No instances. Run `jx auth login --base-url <url>`.\n');
  });

  test('a login for an existing instance keeps its sprint and board', async () => {
    await fs.mkdir(registry, { recursive: true });
    await fs.writeFile(path.join(registry, 'config-work.yml'), 'url: https://old\ntoken: old\ndefault_sprint: S 1\nboard_name: Main\n');
    await fs.writeFile(path.join(registry, 'config.yml'), 'default: other\n');
    const r = await login(['--base-url', hostUrl('work')], DEFAULT_TOKEN, { VEXIL_CLI_INSTANCE: '' });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `Authenticated as alice (Alice Anders) on ${hostUrl('work')}\nSaved credentials to instance 'work'\n`);
    assert.equal(await read('config-work.yml'), `url: ${hostUrl('work')}\ntoken: ${DEFAULT_TOKEN}\ndefault_sprint: S 1\nboard_name: Main\n`);
  });

  test('VEXIL_CLI_INSTANCE names the instance; --config writes only that file', async () => {
    let r = await login(['--base-url', yt.url], DEFAULT_TOKEN, { VEXIL_CLI_INSTANCE: 'staging' });
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(await files(), ['config-staging.yml', 'config.yml']);

    const file = path.join(home, 'own', 'jx.yml');
    r = await login(['--base-url', yt.url, '--config', file]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, `Authenticated as alice (Alice Anders) on ${yt.url}\nSaved credentials to ${file}\n`);
    assert.equal(await fs.readFile(file, 'utf8'), `url: ${yt.url}\ntoken: ${DEFAULT_TOKEN}\n`);
    assert.deepEqual(await files(), ['config-staging.yml', 'config.yml']);

    r = await jx(['auth', 'verify', '--config', file]);
    assert.equal(r.stdout, `OK: authenticated as alice (Alice Anders) on ${yt.url} (${file}).\n`);
  });

  test('failures end with the message and write nothing', async (t) => {
    const gone = `http://127.0.0.1:${await closedPort()}`;
    const cases = [
      {
        name: 'refused token',
        args: ['--base-url', yt.url, '--instance', 'work'],
        token: 'perm:wrong',
        stderr: `Error: token rejected by ${yt.url} (HTTP 401 Unauthorized); not saved\n`,
        requests: 1,
      },
      {
        name: 'empty token',
        args: ['--base-url', yt.url, '--instance', 'work'],
        token: ' \t ',
        stderr: 'Error: token is empty\n',
        requests: 0,
      },
      {
        name: 'unreachable YouTrack',
        args: ['--base-url', gone, '--instance', 'work'],
        stderrStart: `Error: GET ${gone}/api/users/me?fields=login,fullName\n\nCaused by:\n    `,
        requests: 0,
      },
      {
        name: 'bad URL',
        args: ['--base-url', 'not a url', '--instance', 'work'],
        stderrStart: 'Error: GET not a url/api/users/me?fields=login,fullName\n\nCaused by:\n    ',
        requests: 0,
      },
      {
        name: 'server error',
        args: ['--base-url', yt.url, '--instance', 'work'],
        fault: { path: '/api/users/me', steps: [{ status: 500, body: 'down for maintenance' }] },
        stderr: `Error: unexpected response from ${yt.url} (HTTP 500 Internal Server Error): down for maintenance\n`,
        requests: 1,
      },
      {
        name: 'IP address without --instance',
        args: ['--base-url', yt.url],
        stderr:
          'Error: could not derive instance name from --base-url; pass --instance <name> explicitly\n\nCaused by:\n' +
          '    cannot derive instance name from IP address 127.0.0.1; pass --instance <name>\n',
        requests: 1,
      },
      {
        // Refused before the token is asked: `auth use` and `auth logout` could not use it later.
        name: 'a name the registry would refuse later',
        args: ['--base-url', yt.url, '--instance', 'My_Team'],
        stderr: "Error: instance name must start with a lowercase letter: 'My_Team'\n",
        requests: 0,
      },
      {
        name: 'a name that is a path',
        args: ['--base-url', yt.url, '--instance', '../x'],
        stderr: "Error: invalid instance name '../x' from --instance: it may not contain '/' or NUL, nor be '.' or '..'\n",
        requests: 0,
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        yt.log.clear();
        if (c.fault) {
          yt.faults.add(c.fault);
        }
        const r = await login(c.args, c.token ?? DEFAULT_TOKEN);
        assert.equal(r.code, 1);
        if (c.stderr !== undefined) {
          assert.equal(r.stderr, c.stderr);
        } else {
          assert.ok(r.stderr.startsWith(c.stderrStart), r.stderr);
        }
        assert.equal(r.stdout, '');
        assert.equal(meRequests().length, c.requests);
        assert.deepEqual(await files(), []);
      });
    }
  });

  test('a failed login leaves an existing instance file as it was', async () => {
    const before = 'url: https://keep\ntoken: keep-token\nboard_name: Main\n';
    await fs.mkdir(registry, { recursive: true });
    await fs.writeFile(path.join(registry, 'config-work.yml'), before);
    const r = await login(['--base-url', yt.url, '--instance', 'work'], 'perm:wrong');
    assert.equal(r.code, 1);
    assert.equal(await read('config-work.yml'), before);
    assert.deepEqual(await files(), ['config-work.yml']);
  });

  test('a redirected stdin is not read for the token', async () => {
    // A new session has no controlling terminal, so the terminal device cannot be opened.
    const r = await new Promise((resolve, reject) => {
      const child = spawn(JX, ['auth', 'login', '--base-url', yt.url, '--instance', 'work'], {
        env: env(),
        stdio: ['pipe', 'pipe', 'pipe'],
        detached: true,
      });
      const out = [];
      const err = [];
      child.stdout.on('data', (d) => out.push(d));
      child.stderr.on('data', (d) => err.push(d));
      child.on('error', reject);
      child.on('close', (code) =>
        resolve({ code, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString() }),
      );
      child.stdin.end(`${DEFAULT_TOKEN}\n`);
    });
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^Error: read token from stdin\n\nCaused by:\n    0: open \/dev\/tty\n    1: .+\n$/);
    assert.equal(meRequests().length, 0);
    assert.deepEqual(await files(), []);
  });

  test('Ctrl-C at the prompt puts echo back and saves nothing', async () => {
    const r = await runOnTerminal(['auth', 'login', '--base-url', yt.url, '--instance', 'work'], {
      env: env(),
      keys: [{ after: PROMPT, type: 'perm:half' }, { after: `${PROMPT}`, type: '\x03' }],
      shell: (cmd) => `trap 'echo interrupted' INT; ${cmd}; echo "status=$?"; stty -a`,
    });
    assert.equal(r.code, 0, r.screen);
    assert.match(r.screen, /status=130/);
    assert.match(r.screen, /(^|\s)echo(\s|$)/);
    assert.doesNotMatch(r.screen, /(^|\s)-echo(\s|$)/);
    assert.doesNotMatch(r.screen, /perm:half/);
    assert.equal(meRequests().length, 0);
    assert.deepEqual(await files(), []);
  });
});

describe('jx auth list, use and logout', () => {
  async function seed(names, pointer) {
    await fs.mkdir(registry, { recursive: true });
    for (const name of names) {
      await fs.writeFile(path.join(registry, `config-${name}.yml`), `url: https://${name}.example.com\ntoken: t\n`);
    }
    if (pointer !== undefined) {
      await fs.writeFile(path.join(registry, 'config.yml'), pointer);
    }
  }

  test('list ignores other files and a pointer to nothing', async () => {
    await seed(['prod', 'dev'], 'default: gone\n');
    await fs.writeFile(path.join(registry, 'mcp.env'), '');
    await fs.writeFile(path.join(registry, 'config-.yml'), '');
    await fs.writeFile(path.join(registry, 'Config-x.yml'), '');
    const r = await jx(['auth', 'list', '--json']);
    assert.equal(r.stdout, '[\n  {\n    "name": "dev",\n    "default": false\n  },\n  {\n    "name": "prod",\n    "default": false\n  }\n]\n');
  });

  test('bad input ends with the message, status 1, and changes nothing', async (t) => {
    // "<pointer>" stands for the pointer's path (each subtest gets its own directory).
    const cases = [
      {
        name: 'use of a missing instance',
        args: ['auth', 'use', 'nope'],
        stderr:
          "Error: instance 'nope' does not exist; run `jx auth login --base-url <url>` first or `jx auth list` to see what's available\n",
      },
      {
        name: 'use of a path',
        args: ['auth', 'use', '../vexil-cli/config-dev'],
        stderr: "Error: invalid instance name '../vexil-cli/config-dev': it may not contain '/' or NUL, nor be '.' or '..'\n",
      },
      { name: 'logout of a missing instance', args: ['auth', 'logout', 'nope'], stderr: "Error: instance 'nope' does not exist\n" },
      {
        name: 'list with a malformed pointer',
        pointer: 'work\n',
        args: ['auth', 'list'],
        stderr: `Error: read default\n\nCaused by:\n    0: parse <pointer>\n    1: invalid type: string, expected struct DefaultPointer at line 1 column 1\n`,
      },
      {
        name: 'logout without a name and no default',
        pointer: null,
        args: ['auth', 'logout', '--dry-run'],
        stderr: 'Error: no instance name supplied and no default set; pass a name or run `jx auth list`\n',
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await fs.rm(registry, { recursive: true, force: true });
        await seed(['dev'], c.pointer === undefined ? 'default: dev\n' : (c.pointer ?? undefined));
        const before = await files();
        const r = await jx(c.args);
        assert.equal(r.code, 1);
        assert.equal(r.stderr, c.stderr.replace('<pointer>', path.join(registry, 'config.yml')));
        assert.equal(r.stdout, '');
        assert.deepEqual(await files(), before);
      });
    }
  });

  test('logout of the default under --dry-run and --quiet', async () => {
    await seed(['dev'], 'default: dev\n');
    let r = await jx(['auth', 'logout', '--force', '--dry-run']);
    assert.equal(r.stdout, `DRY-RUN: would delete ${path.join(registry, 'config-dev.yml')} and clear the default pointer\n`);
    assert.deepEqual(await files(), ['config-dev.yml', 'config.yml']);
    r = await jx(['auth', 'logout', '--force', '--quiet']);
    assert.equal(r.code, 0);
    assert.equal(r.stdout, '');
    assert.deepEqual(await files(), []);
  });
});
