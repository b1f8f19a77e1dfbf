import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/jx.mjs';

test('--version prints the version text on stdout and exits 0', async () => {
  const r = await run(['--version']);
  assert.equal(r.code, 0);
  assert.equal(r.stdout, 'jx 0.11.0 (f1f3135a6350, built 2026-07-17T01:02:05Z)\n');
  assert.equal(r.stderr, '');
});
