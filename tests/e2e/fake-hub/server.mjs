#!/usr/bin/env node
// Command-line start of the fake Hub: prints its URL (the issuer) on stdout and serves until SIGINT/SIGTERM.
//   node tests/e2e/fake-hub/server.mjs [--port 0] [--host 127.0.0.1] [--base-path /hub] [--youtrack-url URL]
//        [--client-id ID] [--client-secret S | --public] [--redirect-uri URI]... [--access-token-ttl SECONDS]
import { parseArgs } from 'node:util';
import { startFakeHub, DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET } from './index.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    'base-path': { type: 'string', default: '/hub' },
    'youtrack-url': { type: 'string' },
    'client-id': { type: 'string', default: DEFAULT_CLIENT_ID },
    'client-secret': { type: 'string', default: DEFAULT_CLIENT_SECRET },
    public: { type: 'boolean', default: false },
    'redirect-uri': { type: 'string', multiple: true },
    'access-token-ttl': { type: 'string' },
  },
});

const client = { id: values['client-id'] };
if (!values.public) {
  client.secret = values['client-secret'];
}
if (values['redirect-uri']) {
  client.redirectUris = values['redirect-uri'];
}
const hub = await startFakeHub({
  port: Number(values.port),
  host: values.host,
  basePath: values['base-path'],
  youtrackUrl: values['youtrack-url'],
  clients: [client],
  accessTokenTtl: values['access-token-ttl'] === undefined ? undefined : Number(values['access-token-ttl']),
});
process.stdout.write(`${hub.url}\n`);

const stop = () => hub.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
