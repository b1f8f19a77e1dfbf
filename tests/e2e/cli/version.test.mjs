import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { JX, run, cleanEnv } from '../lib/jx.mjs';
import { startFakeRegistry, shellExecutable, sha256, ASSET } from '../fake-registry/index.mjs';

test('--version prints the version text on stdout and exits 0', async () => {
  const r = await run(['--version']);
  assert.equal(r.code, 0);
  assert.equal(r.stdout, 'jx 0.11.0 (f1f3135a6350, built 2026-07-17T01:02:05Z)\n');
  assert.equal(r.stderr, '');
});

// Runs another copy of the jx binary.
function runAt(bin, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { env: cleanEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60_000);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    });
  });
}

async function tempDir(t, prefix) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rm(dir, { recursive: true, force: true }));
  return dir;
}

// What the running build says about itself.
async function buildVersions() {
  const r = await run(['--version']);
  const longVersion = r.stdout.trim().replace(/^jx /, '');
  const running = longVersion.split(' ')[0];
  const [major, minor] = running.split('.').map(Number);
  return { longVersion, running, newer: `${major}.${minor + 1}.0` };
}

describe('jx version show', () => {
  test('prints the banner and the hint, the hint not under --quiet', async () => {
    const { longVersion } = await buildVersions();
    const banner = `jx ${longVersion}\n`;
    const hint = 'Check for a new version with `jx version check`\n';
    const cases = [
      [['version'], banner + hint],
      [['version', 'show'], banner + hint],
      [['version', '--quiet'], banner],
      [['-q', 'version', 'show'], banner],
      [['version', 'show', '--quiet'], banner],
    ];
    for (const [args, expected] of cases) {
      const r = await run(args, { env: cleanEnv({ XDG_CONFIG_HOME: '/nonexistent/config' }) });
      assert.deepEqual({ args, code: r.code, stdout: r.stdout, stderr: r.stderr }, { args, code: 0, stdout: expected, stderr: '' });
    }
  });
});

describe('jx version check', () => {
  let registry;
  let jx;
  let versions;
  before(async (t) => {
    versions = await buildVersions();
    registry = await startFakeRegistry({ owner: 'o' });
    // The check always asks the registry built into the binary; a copy whose built-in base points at
    // the fake stands in for a build configured that way.
    const dry = await run(['version', 'update', '--train', 'latest', '--dry-run']);
    const builtIn = dry.stdout.match(/^Downloading (.*)\/latest\/jx-linux-x86_64$/m)?.[1];
    assert.ok(builtIn, `no built-in base in: ${dry.stdout}${dry.stderr}`);
    // Same length, padded with trailing slashes (which every use of the base ignores): the compiler
    // may have folded the text's length into the code.
    const needle = Buffer.from(builtIn);
    assert.ok(registry.base.length <= needle.length, `the fake's base does not fit in place of ${builtIn}`);
    const replacement = Buffer.from(registry.base.padEnd(needle.length, '/'));
    const bytes = await fs.readFile(JX);
    let patched = 0;
    for (let at = bytes.indexOf(needle); at >= 0; at = bytes.indexOf(needle, at + needle.length)) {
      replacement.copy(bytes, at);
      patched += 1;
    }
    assert.ok(patched > 0);
    const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'jx-check-'));
    jx = path.join(dir, 'jx');
    await fs.writeFile(jx, bytes, { mode: 0o755 });
  });
  after(async () => {
    await registry?.close();
    if (jx) {
      await fs.rm(path.dirname(jx), { recursive: true, force: true });
    }
  });

  test('says whether a newer version is published, and never fails because of the registry', async () => {
    const { running, newer } = versions;
    const list = `${registry.url}/api/v1/packages/o?type=generic&q=jx`;
    const cases = [
      {
        label: 'newer',
        set: { versions: [`v${running}`, `v${newer}`, `${newer}-rc.1`], others: [{ name: 'jx-extras', version: '99.0.0' }] },
        stdout: `New version available: ${newer} (running: ${running})\nRun \`jx version update\` to install.\n`,
      },
      { label: 'equal', set: { versions: [`v${running}`, 'latest'] }, stdout: `Up to date (running: ${running}).\n` },
      { label: 'none', set: { versions: [] }, stdout: `Up to date (running: ${running}).\n` },
      {
        label: '404',
        set: { versions: [], listStatus: 404 },
        stdout: `Could not check for updates from the package registry: version list ${list}: HTTP status client error (404 Not Found) for url (${list})\n`,
      },
      {
        label: 'unreachable',
        set: { unreachable: true },
        stdout: new RegExp(`^Could not check for updates from the package registry: GET ${list.replace(/[?.]/g, '\\$&')}: .+\\n$`),
      },
    ];
    for (const c of cases) {
      registry.set({ versions: [], others: [], listStatus: 200, unreachable: false, ...c.set });
      registry.requests.length = 0;
      const r = await runAt(jx, ['version', 'check']);
      assert.equal(r.code, 0, c.label);
      assert.equal(r.stderr, '', c.label);
      if (c.stdout instanceof RegExp) {
        assert.match(r.stdout, c.stdout, c.label);
      } else {
        assert.equal(r.stdout, c.stdout, c.label);
      }
      assert.deepEqual(registry.requests, ['GET /api/v1/packages/o?type=generic&q=jx'], c.label);
    }
  });
});

describe('jx version update', () => {
  let registry;
  let versions;
  before(async () => {
    versions = await buildVersions();
    registry = await startFakeRegistry();
  });
  after(() => registry?.close());
  beforeEach(() => {
    registry.set({ versions: [], others: [], files: {}, sidecar: 'plain', unreachable: false, listStatus: 200 });
    registry.requests.length = 0;
  });

  // A copy of jx in a directory of its own, with a mode the update must keep.
  async function copyOfJx(t, name = 'jx') {
    const dir = await tempDir(t, 'jx-update-');
    const bin = path.join(dir, name);
    await fs.copyFile(JX, bin);
    await fs.chmod(bin, 0o751);
    return { dir, bin, original: await fs.readFile(bin) };
  }

  async function assertUntouched({ dir, bin, original }) {
    assert.deepEqual(await fs.readdir(dir), ['jx']);
    assert.ok((await fs.readFile(bin)).equals(original), 'the executable was changed');
    assert.equal((await fs.stat(bin)).mode & 0o7777, 0o751);
    const r = await runAt(bin, ['--version']);
    assert.equal(r.stdout, `jx ${versions.longVersion}\n`);
  }

  const releasePath = (version) => `/api/packages/vexil/generic/jx/v${version}/${ASSET}`;

  test('installs a verified release and keeps the mode', async (t) => {
    const { newer, longVersion } = versions;
    // An executable named like the temporary file must not be mistaken for it.
    for (const [sidecar, name] of [['plain', 'jx'], ['equals', 'jx.new']]) {
      registry.requests.length = 0;
      const copy = await copyOfJx(t, name);
      const newBinary = shellExecutable(`echo "jx ${newer} (0123456789ab, built 2026-08-01T00:00:00Z)"`);
      registry.set({ versions: [`v${versions.running}`, `v${newer}`], files: { [`v${newer}`]: newBinary }, sidecar });
      const r = await runAt(copy.bin, ['version', 'update', '--url', `${registry.base}/`]);
      assert.equal(r.stderr, '', sidecar);
      assert.equal(r.code, 0, sidecar);
      assert.equal(
        r.stdout,
        `Downloading ${registry.base}/v${newer}/${ASSET}\nVerifying checksum\nUpdated ${copy.bin} ${longVersion.split(' ')[0]} -> ${newer}\n`,
        sidecar,
      );
      assert.deepEqual(registry.requests, [
        'GET /api/v1/packages/vexil?type=generic&q=jx',
        `GET ${releasePath(newer)}`,
        `GET ${releasePath(newer)}.sha256`,
      ]);
      assert.ok((await fs.readFile(copy.bin)).equals(newBinary));
      assert.equal((await fs.stat(copy.bin)).mode & 0o7777, 0o751);
      assert.deepEqual(await fs.readdir(copy.dir), [name]);
      const after = await runAt(copy.bin, ['--version']);
      assert.equal(after.stdout, `jx ${newer} (0123456789ab, built 2026-08-01T00:00:00Z)\n`);
    }
  });

  test('refuses a download that its checksum sidecar does not vouch for', async (t) => {
    const { newer } = versions;
    const sidecarUrl = `${registry.base}/v${newer}/${ASSET}.sha256`;
    const newBinary = shellExecutable(`echo "jx ${newer}"`);
    const cases = [
      { sidecar: 'missing', stderr: `Error: no checksum sidecar at ${sidecarUrl} (HTTP 404 Not Found); refusing to install an unverified binary\n` },
      {
        sidecar: 'wrong',
        stderr: `Error: checksum mismatch: expected ${sha256(Buffer.concat([newBinary, Buffer.from('tampered')]))} (from ${sidecarUrl}), got ${sha256(newBinary)}. Refusing to install. Re-run \`jx version update\` later, or fetch the binary manually.\n`,
      },
      { sidecar: 'garbage', stderr: `Error: sidecar at ${sidecarUrl} did not contain a SHA-256 digest: ${ASSET}\n` },
      {
        sidecar: 'drop',
        stderr: new RegExp(`^Error: could not fetch the checksum sidecar ${sidecarUrl.replace(/[.]/g, '\\.')}; refusing to install an unverified binary\\n\\nCaused by:\\n    .+\\n$`),
      },
    ];
    for (const c of cases) {
      const copy = await copyOfJx(t);
      registry.set({ versions: [`v${newer}`], files: { [`v${newer}`]: newBinary }, sidecar: c.sidecar });
      const r = await runAt(copy.bin, ['version', 'update', '--url', registry.base]);
      assert.equal(r.code, 1, c.sidecar);
      assert.equal(r.stdout, `Downloading ${registry.base}/v${newer}/${ASSET}\nVerifying checksum\n`, c.sidecar);
      if (c.stderr instanceof RegExp) {
        assert.match(r.stderr, c.stderr, c.sidecar);
      } else {
        assert.equal(r.stderr, c.stderr, c.sidecar);
      }
      await assertUntouched(copy);
    }
  });

  test('puts the previous binary back when the new one fails --version', async (t) => {
    const { newer } = versions;
    const cases = [
      { body: 'echo broken >&2; exit 3', cause: 'exited with exit status: 3: broken' },
      { body: 'exit 0', cause: 'produced no output (expected the version banner)' },
    ];
    for (const c of cases) {
      const copy = await copyOfJx(t);
      registry.set({ versions: [`v${newer}`], files: { [`v${newer}`]: shellExecutable(c.body) } });
      const r = await runAt(copy.bin, ['version', 'update', '--url', registry.base]);
      assert.equal(r.code, 1);
      assert.equal(r.stdout, `Downloading ${registry.base}/v${newer}/${ASSET}\nVerifying checksum\n`);
      assert.equal(
        r.stderr,
        `Error: smoke test of the new binary at ${copy.bin} failed; the previous binary was put back\n\nCaused by:\n    ${copy.bin} --version ${c.cause}\n`,
      );
      await assertUntouched(copy);
    }
  });

  test('stops before downloading: up to date, --dry-run, insecure address, unreachable registry', async (t) => {
    const { running, newer } = versions;
    const list = `${registry.url}/api/v1/packages/vexil?type=generic&q=jx`;
    const cases = [
      {
        label: 'up to date',
        set: { versions: [`v${running}`, '0.0.1'] },
        args: ['version', 'update', '--url', registry.base],
        code: 0,
        stdout: `Already up to date (running: ${running}). Pass \`--force\` to reinstall anyway.\n`,
        requests: ['GET /api/v1/packages/vexil?type=generic&q=jx'],
      },
      {
        label: 'dry run (global flag)',
        set: { versions: [`v${newer}`] },
        args: ['--dry-run', 'version', 'update', '--url', registry.base],
        code: 0,
        stdout: `Downloading ${registry.base}/v${newer}/${ASSET}\n(dry-run) would download and replace the running binary\n`,
        requests: ['GET /api/v1/packages/vexil?type=generic&q=jx'],
      },
      {
        label: 'no release published',
        set: { versions: ['latest'] },
        args: ['version', 'update', '--url', registry.base],
        code: 1,
        stderr: `Error: no published \`v<semver>\` release found at ${registry.base} for the release train\n`,
        requests: ['GET /api/v1/packages/vexil?type=generic&q=jx'],
      },
      {
        label: 'unreachable registry',
        set: { unreachable: true },
        args: ['version', 'update', '--url', registry.base],
        code: 1,
        stderr: new RegExp(`^Error: resolve latest release from ${registry.base.replace(/[.]/g, '\\.')}\\n\\nCaused by:\\n    0: GET ${list.replace(/[?.]/g, '\\$&')}\\n    1: .+\\n$`),
        requests: ['GET /api/v1/packages/vexil?type=generic&q=jx'],
      },
      {
        label: 'plain http to another host',
        set: {},
        args: ['version', 'update', '--train', 'latest', '--url', 'http://example.invalid/api/packages/vexil/generic/jx'],
        code: 1,
        stderr: `Error: refusing to download http://example.invalid/api/packages/vexil/generic/jx/latest/${ASSET}: the self-update only downloads over https (plain http only from a loopback host)\n`,
        requests: [],
      },
    ];
    for (const c of cases) {
      registry.set({ versions: [], unreachable: false, ...c.set });
      registry.requests.length = 0;
      const copy = await copyOfJx(t);
      const r = await runAt(copy.bin, c.args);
      assert.equal(r.code, c.code, c.label);
      if (c.stdout !== undefined) {
        assert.equal(r.stdout, c.stdout, c.label);
      }
      if (c.stderr instanceof RegExp) {
        assert.match(r.stderr, c.stderr, c.label);
      } else {
        assert.equal(r.stderr, c.stderr ?? '', c.label);
      }
      assert.deepEqual(registry.requests, c.requests, c.label);
      await assertUntouched(copy);
    }
  });

  test('--force reinstalls the same version; the latest train skips the version list', async (t) => {
    const { running, longVersion } = versions;
    const sameBanner = `${running} (fedcba987654, built 2026-08-01T00:00:00Z)`;

    const forced = await copyOfJx(t);
    registry.set({ versions: [`v${running}`], files: { [`v${running}`]: shellExecutable(`echo "jx ${sameBanner}"`) } });
    const r = await runAt(forced.bin, ['version', 'update', '--force', '--url', registry.base]);
    assert.equal(r.stderr, '');
    assert.equal(
      r.stdout,
      `Downloading ${registry.base}/v${running}/${ASSET}\nVerifying checksum\nUpdated ${forced.bin}\n  from: ${longVersion}\n  to:   ${sameBanner}\n`,
    );

    registry.requests.length = 0;
    const latest = await copyOfJx(t);
    registry.set({ versions: [], files: { latest: shellExecutable('echo "moving build"') } });
    const l = await runAt(latest.bin, ['version', 'update', '--train', 'latest', '--url', registry.base]);
    assert.equal(l.stderr, '');
    assert.equal(
      l.stdout,
      `Downloading ${registry.base}/latest/${ASSET}\nVerifying checksum\nUpdated ${latest.bin} ${running} -> moving\n`,
    );
    assert.deepEqual(registry.requests, [
      `GET /api/packages/vexil/generic/jx/latest/${ASSET}`,
      `GET /api/packages/vexil/generic/jx/latest/${ASSET}.sha256`,
    ]);
    assert.equal((await runAt(latest.bin, ['--version'])).stdout, 'moving build\n');
  });
});
