// Runs jx on a real pseudo-terminal, the way a user types at its prompts.
//
// Node cannot open a pseudo-terminal itself; `script` from util-linux (in Debian's essential
// bsdutils package) runs a shell command on one and relays our writes as the user's keystrokes.
// jx's stdout and stderr go to files, so the terminal shows only what jx wrote to the terminal
// device itself: the prompt and what the terminal echoed.
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { JX } from './jx.mjs';

// A word for /bin/sh, quoted so that it stays one word whatever it holds.
export function shellQuote(word) {
  return `'${String(word).replace(/'/g, `'\\''`)}'`;
}

// Runs `jx args...` on a pseudo-terminal. `keys` is a list of steps, each { after: text, type:
// text }: once the terminal has shown `after` (cumulatively), `type` is typed. `shell` wraps the
// command: a function from the quoted jx command line to the shell text to run (default: as is).
// Resolves to { code, screen, stdout, stderr } once the command has ended.
export async function runOnTerminal(args, { env, keys = [], shell = (cmd) => cmd, timeoutMs = 30_000 } = {}) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'jx-tty-'));
  try {
    const out = path.join(dir, 'stdout');
    const err = path.join(dir, 'stderr');
    const jx = [JX, ...args].map(shellQuote).join(' ');
    const command = shell(`${jx} >${shellQuote(out)} 2>${shellQuote(err)}`);
    const child = spawn('script', ['-qec', command, '/dev/null'], {
      env: { ...env, SHELL: '/bin/sh' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let screen = '';
    const pending = [...keys];
    const typeReady = () => {
      while (pending.length > 0 && screen.includes(pending[0].after)) {
        child.stdin.write(pending.shift().type);
      }
    };
    child.stdout.on('data', (d) => {
      screen += d.toString('utf8');
      typeReady();
    });
    child.stderr.on('data', (d) => {
      screen += d.toString('utf8');
    });
    const code = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      child.on('error', reject);
      child.on('close', (status) => {
        clearTimeout(timer);
        resolve(status);
      });
      typeReady();
    });
    const read = (file) => fs.readFile(file, 'utf8').catch(() => '');
    return { code, screen, stdout: await read(out), stderr: await read(err) };
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
}
