// `jx config` and the choice of the active instance: --config, --instance, VEXIL_CLI_INSTANCE and
// the default pointer, with the registry in a temporary XDG_CONFIG_HOME. No YouTrack is involved.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { run, cleanEnv } from '../lib/jx.mjs';

let home;
let registry;

beforeEach(async (t) => {
  home = await fs.mkdtemp(path.join(os.tmpdir(), 'jx-config-'));
  registry = path.join(home, 'vexil-cli');
  await fs.mkdir(registry);
  t.after(() => fs.rm(home, { recursive: true, force: true }));
});

function jx(args, extra = {}) {
  return run(args, { env: cleanEnv({ XDG_CONFIG_HOME: home, ...extra }) });
}

const instancePath = (name) => path.join(registry, `config-${name}.yml`);
const pointerPath = () => path.join(registry, 'config.yml');

async function writeInstance(name, text) {
  await fs.writeFile(instancePath(name), text);
}

// An instance whose URL names it, so `config show` tells which one was picked.
async function seedInstances(names, pointer) {
  for (const name of names) {
    await writeInstance(name, `url: https://${name}.example.com\ntoken: t\n`);
  }
  if (pointer !== undefined) {
    await fs.writeFile(pointerPath(), `default: ${pointer}\n`);
  }
}

async function activeUrl(args, extra) {
  const r = await jx([...args, 'config', 'show'], extra);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout.split('\n')[0].replace('YouTrack URL: ', '');
}

describe('choice of the active configuration', () => {
  test('--config beats --instance, which beats VEXIL_CLI_INSTANCE, which beats the pointer', async () => {
    await seedInstances(['work', 'ci', 'prod'], 'work');
    const file = path.join(home, 'own.yml');
    await fs.writeFile(file, 'url: https://file.example.com\ntoken: t\n');
    const cases = [
      { args: [], env: {}, url: 'https://work.example.com' },
      { args: [], env: { VEXIL_CLI_INSTANCE: '' }, url: 'https://work.example.com' },
      { args: [], env: { VEXIL_CLI_INSTANCE: 'ci' }, url: 'https://ci.example.com' },
      { args: [], env: { VEXIL_CLI_INSTANCE: '  ci  ' }, url: 'https://ci.example.com' },
      { args: ['--instance', 'prod'], env: { VEXIL_CLI_INSTANCE: 'ci' }, url: 'https://prod.example.com' },
      { args: ['--instance', '  '], env: { VEXIL_CLI_INSTANCE: 'ci' }, url: 'https://ci.example.com' },
      { args: ['--instance', '  '], env: {}, url: 'https://work.example.com' },
      { args: ['--config', file, '--instance', 'prod'], env: { VEXIL_CLI_INSTANCE: 'ci' }, url: 'https://file.example.com' },
      { args: [], env: { VEXIL_CLI_CONFIG: file, VEXIL_CLI_INSTANCE: 'ci' }, url: 'https://file.example.com' },
    ];
    for (const c of cases) {
      assert.equal(await activeUrl(c.args, c.env), c.url, JSON.stringify(c));
    }
  });

  test('switching the default with auth use changes what config reads', async () => {
    await seedInstances(['work', 'ci'], 'work');
    assert.equal(await activeUrl([]), 'https://work.example.com');
    assert.equal((await jx(['auth', 'use', 'ci'])).code, 0);
    assert.equal(await activeUrl([]), 'https://ci.example.com');
  });

  test('--config works without HOME and XDG_CONFIG_HOME; the registry does not', async () => {
    const file = path.join(home, 'own.yml');
    await fs.writeFile(file, 'url: https://file.example.com\ntoken: t\n');
    const bare = { PATH: process.env.PATH, NO_COLOR: '1' };
    let r = await run(['--config', file, 'config', 'show'], { env: bare });
    assert.equal(r.code, 0, r.stderr);
    r = await run(['config', 'show'], { env: { ...bare, XDG_CONFIG_HOME: '' } });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'Error: HOME not set\n');
  });
});

describe('jx config set, view and show', () => {
  test('set saves into the active source and names it', async () => {
    await seedInstances(['work'], 'work');
    let r = await jx(['config', 'set', 'board', 'Main']);
    assert.equal(r.stdout, "Set board in instance 'work'\n");
    assert.equal(await fs.readFile(instancePath('work'), 'utf8'), 'url: https://work.example.com\ntoken: t\nboard_name: Main\n');

    const file = path.join(home, 'own.yml');
    await fs.writeFile(file, 'url: https://file.example.com\ntoken: t\ndefault_sprint: S1\n');
    // Quiet and dry-run change nothing for config.
    r = await jx(['--config', file, 'config', 'set', 'sprint', '', '--quiet', '--dry-run']);
    assert.equal(r.stdout, `Set sprint in ${file}\n`);
    assert.equal(await fs.readFile(file, 'utf8'), 'url: https://file.example.com\ntoken: t\n');
    const { mode } = await fs.stat(file);
    assert.equal(mode & 0o777, 0o600);

    r = await jx(['config', 'set', 'token', '']);
    assert.equal(r.code, 0);
    assert.equal(await fs.readFile(instancePath('work'), 'utf8'), "url: https://work.example.com\ntoken: ''\nboard_name: Main\n");
    r = await jx(['auth', 'verify']);
    assert.equal(r.stderr, "Error: url and token must be set; run 'jx auth login --base-url <url>'\n");
  });

  test('show and view mask the token; a short token entirely', async () => {
    const long = `perm:${'a'.repeat(31)}WXYZ`;
    const cases = [
      { token: long, masked: 'perm...WXYZ' },
      { token: 'perm:abc', masked: '********' },
      { token: '123456789', masked: '********' },
      { token: '12345678901234567', masked: '1234...4567' },
      { token: 'ééééxxxxxxxxxxüüüü', masked: 'éééé...üüüü' },
    ];
    for (const c of cases) {
      await writeInstance('work', `url: https://yt.example.com\ntoken: ${c.token}\nboard_name: Team\n`);
      let r = await jx(['--instance', 'work', 'config', 'show']);
      assert.equal(
        r.stdout,
        `YouTrack URL: https://yt.example.com\nAPI Token: ${c.masked}\nDefault Board: Team\nDefault Sprint: \n`,
        c.token,
      );
      r = await jx(['--instance', 'work', 'config', 'view']);
      // The writer may quote the masked text (it must, for one starting with "*").
      const lines = r.stdout.split('\n');
      assert.deepEqual([lines[0], lines[2], lines[3], lines.length], ['url: https://yt.example.com', 'board_name: Team', '', 4]);
      assert.match(lines[1], /^token: ('?)(.*)\1$/);
      assert.equal(lines[1].replace(/^token: '?/, '').replace(/'$/, ''), c.masked, c.token);
      assert.ok(!r.stdout.includes(c.token));
    }
  });

  test('bad input ends with the message through the error report, status 1', async (t) => {
    const work = () => instancePath('work');
    const notFound = (p) => `config file not found at ${p}, please run 'jx auth login --base-url <url>'`;
    // Paths are functions: each subtest gets its own directory.
    const cases = [
      {
        name: 'no instance at all',
        setup: async () => {},
        args: () => ['config', 'set', 'board', 'x', '--dry-run'],
        stderr: () => 'Error: no instance configured. Run `jx auth login --base-url <url>` to create one.\n',
      },
      {
        name: 'missing instance file',
        setup: () => fs.writeFile(pointerPath(), 'default: work\n'),
        stderr: () =>
          `Error: load instance 'work' from ${work()}\n\nCaused by:\n    0: ${notFound(work())}\n    1: No such file or directory\n`,
      },
      {
        name: 'missing --config file',
        setup: async () => {},
        args: () => ['--config', path.join(home, 'nope', 'x.yml'), 'config', 'view'],
        stderr: () => `Error: ${notFound(path.join(home, 'nope', 'x.yml'))}\n\nCaused by:\n    No such file or directory\n`,
      },
      {
        name: 'unreadable instance file',
        setup: async () => {
          await fs.writeFile(pointerPath(), 'default: work\n');
          await fs.mkdir(work());  // exists, but cannot be read as a file
        },
        stderr: () => `Error: load instance 'work' from ${work()}\n\nCaused by:\n    0: read ${work()}\n    1: Is a directory\n`,
      },
      {
        name: 'non-UTF-8 instance file',
        setup: async () => {
          await fs.writeFile(pointerPath(), 'default: work\n');
          await fs.writeFile(work(), Buffer.from('url: \xff\n', 'latin1'));
        },
        stderrStart: () => `Error: load instance 'work' from ${work()}\n\nCaused by:\n    0: read ${work()}\n    1: `,
      },
      {
        name: 'malformed instance file',
        setup: async () => {
          await fs.writeFile(pointerPath(), 'default: work\n');
          await fs.writeFile(work(), 'url: a\nurl: b\n');
        },
        stderrStart: () => `Error: load instance 'work' from ${work()}\n\nCaused by:\n    0: parse ${work()}\n    1: duplicate field \`url\``,
      },
      {
        name: 'instance file that is a list',
        setup: async () => {
          await fs.writeFile(pointerPath(), 'default: work\n');
          await fs.writeFile(work(), '- url\n');
        },
        stderrStart: () => `Error: load instance 'work' from ${work()}\n\nCaused by:\n    0: parse ${work()}\n    1: `,
      },
      {
        name: 'pointer that is not a mapping',
        setup: () => fs.writeFile(pointerPath(), 'work\n'),
        stderrStart: () => `Error: parse ${pointerPath()}\n\nCaused by:\n    invalid type: string, expected struct DefaultPointer`,
      },
      {
        name: 'pointer leading out of the directory',
        setup: () => fs.writeFile(pointerPath(), 'default: ../../etc/x\n'),
        stderr: () =>
          `Error: invalid instance name '../../etc/x' from the default pointer ${pointerPath()}: it may not contain '/' or NUL, nor be '.' or '..'\n`,
      },
      {
        name: 'malformed pointer beats --instance',
        setup: async () => {
          await seedInstances(['work']);
          await fs.writeFile(pointerPath(), 'default: [a\n');
        },
        args: () => ['--instance', 'work', 'config', 'show'],
        stderrStart: () => `Error: parse ${pointerPath()}\n\nCaused by:\n    `,
      },
      {
        name: 'unknown key',
        setup: () => seedInstances(['work'], 'work'),
        args: () => ['config', 'set', 'default_sprint', 'x'],
        stderr: () => 'Error: unknown config key: default_sprint (valid: url, token, sprint, board)\n',
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await c.setup();
        const before = await snapshot();
        const r = await jx(c.args ? c.args() : ['config', 'show']);
        assert.equal(r.code, 1);
        assert.equal(r.stdout, '');
        if (c.stderr) {
          assert.equal(r.stderr, c.stderr());
        } else {
          assert.ok(r.stderr.startsWith(c.stderrStart()), r.stderr);
          assert.ok(r.stderr.endsWith('\n'));
        }
        assert.deepEqual(await snapshot(), before);
      });
    }
  });

  test('an empty instance file reads as an empty configuration', async () => {
    await writeInstance('work', '');
    await fs.writeFile(pointerPath(), 'default: work\n');
    let r = await jx(['config', 'show']);
    assert.equal(r.stdout, 'YouTrack URL: \nAPI Token: \nDefault Board: \nDefault Sprint: \n');
    r = await jx(['config', 'view']);
    assert.equal(r.stdout, "url: ''\ntoken: ''\n");
  });
});

// Every file of the registry with its content, to show that nothing was touched.
async function snapshot() {
  const out = {};
  for (const name of (await fs.readdir(registry)).sort()) {
    const p = path.join(registry, name);
    const stat = await fs.stat(p);
    out[name] = stat.isDirectory() ? '<dir>' : (await fs.readFile(p)).toString('base64');
  }
  return out;
}
