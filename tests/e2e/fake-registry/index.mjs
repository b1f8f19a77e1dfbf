// A fake generic package registry for the end-to-end tests of `jx version check` and
// `jx version update`. Node built-ins only.
//
//   import { startFakeRegistry, shellExecutable } from '../fake-registry/index.mjs';
//   const reg = await startFakeRegistry({ versions: ['v0.12.0'], files: { 'v0.12.0': shellExecutable('echo jx 0.12.0') } });
//   // reg.base   "http://127.0.0.1:PORT/api/packages/vexil/generic/jx"  (the package base URL)
//   // reg.requests  ["GET /api/v1/packages/vexil?type=generic&q=jx", ...]
//   reg.set({ sidecar: 'missing' });
//   await reg.close();
//
// What it serves, on 127.0.0.1:
//   GET /api/v1/packages/<owner>?type=generic&q=<text>
//       the version list: every published entry whose name contains <text> (as the registry's name
//       search does), JSON objects with more members than `name` and `version`;
//   GET /api/packages/<owner>/generic/<name>/<version>/<asset>
//       a published file (<version> is "v<semver>" or "latest");
//   GET ... /<asset>.sha256
//       its checksum sidecar, in the layout chosen by `sidecar`.
//
// Options (all may be changed later with set()):
//   owner, name       the package ("vexil", "jx")
//   asset             the file name of the executable ("jx-linux-x86_64")
//   versions          the package's published versions, as the list shows them (e.g. "v0.12.0")
//   others            further list entries [{ name, version }] (other packages found by the name search)
//   files             { "<version path segment>": Buffer | string } the asset published under each version
//   listStatus        status of the version list (200)
//   sidecar           "plain" (digest, two blanks, file name), "equals" (`SHA256 (file) = DIGEST`, upper case),
//                     "missing" (404), "wrong" (the digest of other bytes), "garbage" (no digest), "drop"
//                     (the connection is closed without an answer)
//   unreachable       every connection is closed without an answer
import http from 'node:http';
import { createHash } from 'node:crypto';

export const ASSET = 'jx-linux-x86_64';

// A POSIX shell script that stands in for a new jx executable.
export function shellExecutable(body) {
  return Buffer.from(`#!/bin/sh\n${body}\n`);
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function sidecarBody(mode, asset, bytes) {
  const digest = sha256(bytes);
  switch (mode) {
    case 'plain':
      return `${digest}  ${asset}\n`;
    case 'equals':
      return `SHA256 (${asset}) = ${digest.toUpperCase()}\n`;
    case 'wrong':
      return `${sha256(Buffer.concat([bytes, Buffer.from('tampered')]))}  ${asset}\n`;
    case 'garbage':
      return `${asset}\n`;
    default:
      return null;
  }
}

export async function startFakeRegistry(options = {}) {
  const settings = {
    owner: 'vexil',
    name: 'jx',
    asset: ASSET,
    versions: [],
    others: [],
    files: {},
    listStatus: 200,
    sidecar: 'plain',
    unreachable: false,
    ...options,
  };
  const requests = [];

  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (settings.unreachable) {
      req.socket.destroy();
      return;
    }
    const url = new URL(req.url, 'http://registry');
    const send = (status, body, type = 'text/plain') => {
      res.writeHead(status, { 'content-type': type });
      res.end(body);
    };
    if (req.method !== 'GET') {
      send(405, 'method not allowed\n');
      return;
    }

    const list = url.pathname.match(/^\/api\/v1\/packages\/([^/]+)$/);
    if (list) {
      if (settings.listStatus !== 200) {
        send(settings.listStatus, `{"message":"status ${settings.listStatus}"}`, 'application/json');
        return;
      }
      const owner = decodeURIComponent(list[1]);
      const q = url.searchParams.get('q') ?? '';
      const entries = owner !== settings.owner || url.searchParams.get('type') !== 'generic'
        ? []
        : [...settings.versions.map((version) => ({ name: settings.name, version })), ...settings.others];
      const body = entries
        .filter((e) => e.name.includes(q))
        .map((e, i) => ({
          id: i + 1,
          owner: { id: 1, login: settings.owner },
          name: e.name,
          type: 'generic',
          version: e.version,
          created_at: '2026-07-17T01:02:05Z',
        }));
      send(200, JSON.stringify(body), 'application/json');
      return;
    }

    const prefix = `/api/packages/${settings.owner}/generic/${settings.name}/`;
    if (url.pathname.startsWith(prefix)) {
      const [version, file, ...rest] = url.pathname.slice(prefix.length).split('/');
      const bytes = settings.files[version];
      if (rest.length === 0 && bytes !== undefined) {
        const content = Buffer.from(bytes);
        if (file === settings.asset) {
          send(200, content, 'application/octet-stream');
          return;
        }
        if (file === `${settings.asset}.sha256`) {
          if (settings.sidecar === 'drop') {
            req.socket.destroy();
            return;
          }
          const body = sidecarBody(settings.sidecar, settings.asset, content);
          if (body !== null) {
            send(200, body);
            return;
          }
        }
      }
    }
    send(404, 'Not Found\n');
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const port = server.address().port;
  const url = `http://127.0.0.1:${port}`;

  return {
    url,
    port,
    requests,
    get base() {
      return `${url}/api/packages/${settings.owner}/generic/${settings.name}`;
    },
    set(changes) {
      Object.assign(settings, changes);
    },
    close() {
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}
