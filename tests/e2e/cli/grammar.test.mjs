// The command line as a user meets it: help, version, usage errors, streams and exit statuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { JX, cleanEnv, run } from '../lib/jx.mjs';

const ROOT_HELP_START = 'Command-line interface for YouTrack\n\nUsage: jx [OPTIONS] <COMMAND>\n\nCommands:\n';

// Runs jx with arguments given as shell words, so that they may hold bytes that are not UTF-8.
function runBytes(shellArgs) {
  const r = spawnSync('/bin/sh', ['-c', `exec "$0" ${shellArgs}`, JX], { env: cleanEnv(), encoding: 'utf8' });
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

test('jx alone prints the root help on stderr with status 2; --help prints it on stdout', async () => {
  const bare = await run([]);
  assert.equal(bare.code, 2);
  assert.equal(bare.stdout, '');
  assert.ok(bare.stderr.startsWith(ROOT_HELP_START), bare.stderr);
  assert.match(bare.stderr, /\n {2}mcp {10}Run the YouTrack MCP server \(web service or stdio transport\)\n/);

  const help = await run(['--help']);
  assert.equal(help.code, 0);
  assert.equal(help.stderr, '');
  assert.equal(help.stdout, bare.stderr);
  assert.match(help.stdout, /-v, --verbose\.\.\. +Verbosity: -v = info, -vv = debug, -vvv = trace\. `VEXIL_LOG` overrides this\n/);
});

test('a group alone prints its help on stderr with status 2', async () => {
  const r = await run(['auth']);
  assert.equal(r.code, 2);
  assert.equal(r.stdout, '');
  assert.ok(r.stderr.startsWith('Authenticate against a YouTrack instance\n\nUsage: jx auth [OPTIONS] <COMMAND>\n'), r.stderr);
  for (const line of [
    '  login   Log in to a YouTrack instance and persist the credentials\n',
    '  verify  Verify the active token by GET /api/users/me (prints the authenticated user)\n',
    '  help    Print this message or the help of the given subcommand(s)\n',
  ]) {
    assert.ok(r.stderr.includes(line), line);
  }
});

test('--version on the root only', async () => {
  const r = await run(['--version']);
  assert.deepEqual([r.code, r.stdout, r.stderr], [0, 'jx 0.11.0 (f1f3135a6350, built 2026-07-17T01:02:05Z)\n', '']);

  const sub = await run(['auth', '--version']);
  assert.equal(sub.code, 2);
  assert.equal(sub.stdout, '');
  assert.equal(
    sub.stderr,
    "error: unexpected argument '--version' found\n\nUsage: jx auth [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n",
  );
});

test('a flag given twice at one level is a usage error', async () => {
  const r = await run(['-q', '-q', 'list']);
  assert.equal(r.code, 2);
  assert.equal(r.stdout, '');
  assert.equal(
    r.stderr,
    "error: the argument '--quiet' cannot be used multiple times\n\nUsage: jx [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n",
  );
});

test('--instance must be UTF-8, --config may be any path', () => {
  const instance = runBytes(`--instance "$(printf 'a\\377')" list`);
  assert.equal(instance.code, 2);
  assert.equal(instance.stdout, '');
  assert.match(instance.stderr, /^error: invalid UTF-8 was detected in one or more arguments\n\nUsage: jx /);

  // The parse accepts it; whatever the command then makes of the missing file is not a usage error.
  const config = runBytes(`--config "/nonexistent/$(printf '\\377').yml" config show`);
  assert.notEqual(config.code, 2, config.stderr);
  assert.doesNotMatch(config.stderr, /invalid UTF-8/);
});

test('usage lines name the program as it was started; the version line always says jx', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'jx-name-'));
  try {
    const alias = path.join(dir, 'jx-alt');
    fs.symlinkSync(JX, alias);
    const r = spawnSync(alias, ['list', '--top', 'many'], { env: cleanEnv(), encoding: 'utf8' });
    assert.equal(r.status, 2);
    assert.match(r.stderr, /^error: invalid value 'many' for '--top <TOP>': invalid digit found in string\n\nUsage: jx-alt list \[OPTIONS\]\n/);
    const v = spawnSync(alias, ['-V'], { env: cleanEnv(), encoding: 'utf8' });
    assert.ok(v.stdout.startsWith('jx 0.11.0 '), v.stdout);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a message that cannot be written leaves the exit status as it is', () => {
  const r = spawnSync('/bin/sh', ['-c', '"$0" --help >&-; echo "$?"; "$0" 2>&-; echo "$?"', JX], {
    env: cleanEnv(),
    encoding: 'utf8',
  });
  assert.equal(r.stdout, '0\n2\n');
});
