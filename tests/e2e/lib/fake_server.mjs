// The HTTP side both fakes share: reading a request body, answering 500 when a handler throws, listening on a
// host and port (0 picks a free one) and closing with every connection.

import http from 'node:http';

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Serves `handle(req, res)` on host:port. `hangs` holds answers a fault keeps open; closing destroys them.
// Returns { origin: "http://host:port" (an IPv6 host in brackets), port, close() }.
export async function serveFake(name, { host, port, hangs }, handle) {
  const server = http.createServer(async (req, res) => {
    try {
      await handle(req, res);
    } catch (e) {
      console.error(`${name}: request failed:`, e);
      if (!res.headersSent) {
        res.writeHead(500);
      }
      res.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;
  const hostPart = host.includes(':') ? `[${host}]` : host;
  return {
    origin: `http://${hostPart}:${actualPort}`,
    port: actualPort,
    close() {
      return new Promise((resolve) => {
        for (const res of hangs ?? []) {
          res.destroy();
        }
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}
