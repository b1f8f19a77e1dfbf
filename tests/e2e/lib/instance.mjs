// A throw-away per-user configuration directory holding one named instance, as `jx auth login`
// leaves it: $XDG_CONFIG_HOME/vexil-cli/config-<name>.yml (0600) and the pointer config.yml.
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { cleanEnv } from './jx.mjs';

// YAML double-quoted scalar: safe for any text the tests use.
const quote = (text) => JSON.stringify(text);

export function instanceYaml({ url, token, sprint, board }) {
  let text = `url: ${quote(url ?? '')}\ntoken: ${quote(token ?? '')}\n`;
  if (sprint) text += `default_sprint: ${quote(sprint)}\n`;
  if (board) text += `board_name: ${quote(board)}\n`;
  return text;
}

// Options: url, token, sprint, board (the instance's settings), name ("local"); `instance: false`
// leaves the directory empty. Returns { home, dir, env(extra), file(name, text), cleanup() }.
export async function tempConfigHome({ name = 'local', instance = true, ...settings } = {}) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'jx-e2e-'));
  const dir = path.join(home, 'vexil-cli');
  if (instance) {
    await mkdir(dir, { recursive: true, mode: 0o700 });
    await writeFile(path.join(dir, `config-${name}.yml`), instanceYaml(settings), { mode: 0o600 });
    await writeFile(path.join(dir, 'config.yml'), `default: ${name}\n`, { mode: 0o600 });
  }
  return {
    home,
    dir,
    env: (extra = {}) => cleanEnv({ XDG_CONFIG_HOME: home, ...extra }),
    file: async (fileName, text) => {
      const file = path.join(home, fileName);
      await writeFile(file, text, { mode: 0o600 });
      return file;
    },
    cleanup: () => rm(home, { recursive: true, force: true }),
  };
}
