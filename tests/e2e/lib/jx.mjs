// Runs the built jx binary as a user would and collects what it printed.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// Absolute, so that a test may link to it from elsewhere.
export const JX = path.resolve(process.env.JX_BIN ?? path.resolve(here, '../../../build/release/jx-cli/jx'));

// Environment with nothing of the caller's jx settings in it, plus `extra`.
export function cleanEnv(extra = {}) {
  const env = { PATH: process.env.PATH, HOME: process.env.HOME ?? '/tmp', NO_COLOR: '1' };
  return { ...env, ...extra };
}

export function run(args, { env = cleanEnv(), input, timeoutMs = 30_000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(JX, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({
        code,
        signal,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
      });
    });
    // A process that exits before reading its input closes the pipe; that is not a test failure.
    child.stdin.on('error', () => {});
    child.stdin.end(input ?? '');
  });
}
