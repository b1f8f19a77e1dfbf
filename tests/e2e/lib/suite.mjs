// What the command-line suites share: the usual setting (a fake YouTrack and a configuration
// directory with one instance aimed at it), a port where nothing listens, the search request.
import net from 'node:net';
import { before, after } from 'node:test';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { tempConfigHome } from './instance.mjs';

// Starts the setting before the suite's tests and removes it after them. Options: `youtrack` (the
// options of startFakeYouTrack) and `instance` (more settings of the instance as tempConfigHome
// takes them; url and token are the fake's). Returns an object whose `yt` (the fake) and `home`
// (the configuration directory) are set once the suite has started.
export function youTrackSuite({ youtrack = {}, instance = {} } = {}) {
  const suite = {};
  before(async () => {
    suite.yt = await startFakeYouTrack(youtrack);
    suite.home = await tempConfigHome({ url: suite.yt.url, token: DEFAULT_TOKEN, ...instance });
  });
  after(async () => {
    await suite.yt?.close();
    await suite.home?.cleanup();
  });
  return suite;
}

// A port on 127.0.0.1 where nothing listens.
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The search request of `jx list` and `jx search` up to its query text.
export const SEARCH_PATH =
  '/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),assignee(fullName,login)&query=';
