#!/usr/bin/env node
// Command-line start of the fake YouTrack: prints its URL on stdout and serves until SIGINT/SIGTERM.
//   node tests/e2e/fake-youtrack/server.mjs [--port 0] [--host 127.0.0.1] [--generate N]
//        [--token T]... [--fixture file.json|default|empty] [--base-path /youtrack] [--now YYYY-MM-DD|ms]
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { startFakeYouTrack } from './index.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    generate: { type: 'string' },
    token: { type: 'string', multiple: true },
    fixture: { type: 'string' },
    'base-path': { type: 'string', default: '' },
    now: { type: 'string' },
  },
});

let fixture = values.fixture;
if (fixture !== undefined && fixture !== 'default' && fixture !== 'empty') {
  fixture = JSON.parse(readFileSync(fixture, 'utf8'));
}

const fake = await startFakeYouTrack({
  port: Number(values.port),
  host: values.host,
  tokens: values.token,
  fixture,
  generate: values.generate === undefined ? undefined : Number(values.generate),
  basePath: values['base-path'],
});
if (values.now !== undefined) {
  fake.setClock(/^\d+$/.test(values.now) ? Number(values.now) : values.now);
}
process.stdout.write(`${fake.url}\n`);

const stop = () => fake.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
