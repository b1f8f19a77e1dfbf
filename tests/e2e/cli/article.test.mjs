// `jx article` as a user runs it: files in a temporary directory, a fake YouTrack behind.
import { test, beforeEach, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, lstat, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { JX, run } from '../lib/jx.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

const FIXTURE = {
  now: '2026-07-16',
  me: 'alice',
  users: [{ login: 'alice', fullName: 'Alice Anders' }],
  projects: [{ shortName: 'ABC', name: 'Alpha', leader: 'alice' }],
  articles: [
    { project: 'ABC', summary: 'Getting started', content: '# Getting started\n\nHello.\n', tags: ['docs', 'wip'] },
    { project: 'ABC', summary: 'Child', content: '', parent: 'ABC-A-1' },
  ],
};

const suite = youTrackSuite({ youtrack: { fixture: FIXTURE } });
let dir;
before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'jx-articles-'));
});
after(() => rm(dir, { recursive: true, force: true }));
beforeEach(async () => {
  await suite.yt.reset();
  suite.yt.setClock('2026-07-16');
});

const jx = (args, opts = {}) => run(args, { env: suite.home.env(), ...opts });
const inDir = (args, opts = {}) => jx(args, opts);
const sha = (text) => createHash('sha256').update(text).digest('hex');
const posts = () => suite.yt.log.entries.filter((e) => e.method === 'POST');
const file = (name) => path.join(dir, name);
const ok = (r) => assert.equal(r.code, 0, `${r.stdout}\n${r.stderr}`);

async function remote(id) {
  return JSON.parse((await jx(['article', 'inspect', id, '--json'])).stdout);
}

test('pull writes front matter and body; an untouched push sends nothing; an edit is pushed and refreshed', async () => {
  const out = file('start.md');
  const pulled = await inDir(['article', 'pull', 'ABC-A-1', '--out', out]);
  ok(pulled);
  assert.equal(pulled.stdout, `Pulled article ABC-A-1 to ${out}\n`);
  const article = await remote('ABC-A-1');
  const text = await readFile(out, 'utf8');
  assert.equal(
    text,
    `---\nid: ${article.id}\nid_readable: ABC-A-1\nsummary: Getting started\nproject: ABC\nparent: ""\n` +
      `tags:\n- docs\n- wip\nupdated: ${article.updated}\ncontent_sha256: ${sha(article.content)}\n---\n\n` +
      article.content,
  );

  suite.yt.log.clear();
  const same = await jx(['article', 'push', out]);
  ok(same);
  assert.equal(same.stdout, `No changes to push for ${article.id} (${out}).\n`);
  assert.deepEqual(posts(), []);
  assert.equal(await readFile(out, 'utf8'), text, 'the file is not rewritten');

  suite.yt.setClock('2026-07-17');
  await writeFile(out, text.replace('summary: Getting started', 'summary: First steps') + 'More.\r\n');
  suite.yt.log.clear();
  const pushed = await jx(['article', 'push', out, '--json']);
  ok(pushed);
  const report = JSON.parse(pushed.stdout);
  assert.deepEqual(Object.keys(report), ['action', 'id', 'id_readable', 'summary', 'updated', 'file', 'ok']);
  assert.equal(report.summary, 'First steps');
  const [post] = posts();
  assert.deepEqual(post.json, { summary: 'First steps', content: `${article.content}More.\r\n` });
  const after = await readFile(out, 'utf8');
  assert.match(after, new RegExp(`updated: ${report.updated}\n`));
  assert.ok(after.endsWith('Hello.\nMore.\r\n'), 'body kept byte for byte, carriage returns included');

  suite.yt.log.clear();
  const again = await jx(['article', 'push', out]);
  assert.equal(again.stdout, `No changes to push for ${article.id} (${out}).\n`);
  assert.deepEqual(posts(), []);
});

test('push is refused over a newer remote edit and accepted with --ignore-stale', async () => {
  const out = file('stale.md');
  ok(await jx(['article', 'pull', 'ABC-A-1', '--out', out]));
  const before = await readFile(out, 'utf8');
  suite.yt.setClock('2026-07-18');
  await jx(['article', 'inspect', 'ABC-A-1']); // nothing changes on a read
  const { id } = await remote('ABC-A-1');
  // Someone else edits the article after our pull.
  await fetch(`${suite.yt.url}/api/articles/${id}?fields=id`, {
    method: 'POST',
    headers: { Authorization: 'Bearer perm:fake-token', 'Content-Type': 'application/json' },
    body: JSON.stringify({ content: 'theirs' }),
  });
  const newer = (await remote('ABC-A-1')).updated;
  await writeFile(out, `${before}mine\n`);
  suite.yt.log.clear();
  const refused = await jx(['article', 'push', out]);
  assert.equal(refused.code, 1);
  const local = before.match(/updated: (\d+)/)[1];
  assert.equal(
    refused.stderr,
    `Error: remote article ${id} was updated after local snapshot (remote: ${newer}, local: ${local}); pass --ignore-stale to push anyway\n`,
  );
  assert.deepEqual(posts(), []);
  assert.equal(await readFile(out, 'utf8'), `${before}mine\n`, 'the local file is untouched');

  ok(await jx(['article', 'push', out, '--ignore-stale']));
  assert.equal(posts().length, 1);
  assert.equal((await remote('ABC-A-1')).content, '# Getting started\n\nHello.\nmine\n');
});

test('create from plain Markdown takes the title from the first heading and writes the front matter back', async () => {
  const md = file('plain.md');
  const body = '# My new page\n\nSome text.\n';
  await writeFile(md, body);
  const r = await jx(['article', 'create', md, '--project', 'ABC']);
  ok(r);
  const text = await readFile(md, 'utf8');
  const idReadable = text.match(/id_readable: (\S+)/)[1];
  assert.equal(r.stdout, `Created article ${idReadable}: My new page (frontmatter written back to ${md})\n`);
  assert.ok(text.startsWith('---\nid: '));
  assert.ok(text.endsWith(`---\n\n${body}`), 'the text follows the front matter unchanged');
  const created = await remote(idReadable);
  assert.equal(created.summary, 'My new page');
  assert.equal(created.content, body);
  assert.match(text, new RegExp(`content_sha256: ${sha(body)}\n`));

  // A file produced by pull makes a second article with its project and parent.
  const pulled = file('child.md');
  ok(await jx(['article', 'pull', 'ABC-A-2', '--out', pulled]));
  const second = await jx(['article', 'create', pulled, '--json']);
  ok(second);
  const report = JSON.parse(second.stdout);
  assert.deepEqual(Object.keys(report), ['action', 'id', 'id_readable', 'summary', 'project', 'file', 'ok']);
  assert.equal(report.summary, 'Child');
  const copy = await remote(report.id_readable);
  assert.equal(copy.parentArticle.idReadable, 'ABC-A-1');
});

test('create refusals and dry run', async () => {
  const cases = [
    ['\n---\nid: x\n---\n', [], 'Error: parse frontmatter in FILE\n\nCaused by:\n    missing opening `---` frontmatter fence; file was not produced by `jx article pull`\n'],
    ['no heading\n', ['--project', 'ABC'], 'Error: article summary is required: pass --summary, set `summary:` in the file\'s frontmatter, or start the body with a `# Heading` line\n'],
    ['# T\n', [], 'Error: project short name is required: pass --project or set `project:` in the file\'s frontmatter\n'],
    ['# T\n', ['--project', '  '], 'Error: create article\n\nCaused by:\n    project short name is required\n'],
    ['# T\n', ['--project', 'NOPE'], "Error: create article\n\nCaused by:\n    project 'NOPE' not found\n"],
  ];
  for (const [content, options, stderr] of cases) {
    const md = file('refused.md');
    await writeFile(md, content);
    const r = await jx(['article', 'create', md, ...options]);
    assert.equal(r.code, 1, content);
    assert.equal(r.stderr, stderr.replace('FILE', md));
    assert.equal(await readFile(md, 'utf8'), content, 'no local file is changed');
  }
  const md = file('dry.md');
  await writeFile(md, '# T\n');
  suite.yt.log.clear();
  const dry = await jx(['--dry-run', 'article', 'create', md, '--project', '  ', '--json']);
  ok(dry);
  assert.equal(dry.stdout, "DRY-RUN: would POST /api/articles for project '  ' with summary 'T'\n");
  assert.deepEqual(posts(), []);
  assert.equal(await readFile(md, 'utf8'), '# T\n');
});

test('pull: default name, existing files, symbolic links and directories are never overwritten silently', async () => {
  const cwd = await mkdtemp(path.join(dir, 'cwd-'));
  const pullHere = (args) =>
    new Promise((resolve, reject) => {
      // Runs in `cwd` so that the default path lands there.
      const child = spawn(JX, args, { cwd, env: suite.home.env(), stdio: ['ignore', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (d) => (stdout += d));
      child.stderr.on('data', (d) => (stderr += d));
      child.on('error', reject);
      child.on('close', (code) => resolve({ code, stdout, stderr }));
    });
  const first = await pullHere(['article', 'pull', 'ABC-A-1']);
  ok(first);
  assert.equal(first.stdout, 'Pulled article ABC-A-1 to ABC-A-1.md\n');
  const text = await readFile(path.join(cwd, 'ABC-A-1.md'), 'utf8');

  const second = await pullHere(['article', 'pull', 'ABC-A-1']);
  assert.equal(second.code, 1);
  assert.equal(second.stderr, 'Error: ABC-A-1.md already exists; pass --overwrite to replace it\n');
  const dry = await pullHere(['--dry-run', 'article', 'pull', 'ABC-A-1']);
  assert.equal(dry.stdout, 'DRY-RUN: would write article ABC-A-1 to ABC-A-1.md\n');

  // A symbolic link where the file should go: refused without --overwrite, replaced (not
  // followed) with it.
  const victim = path.join(dir, 'victim.txt');
  await writeFile(victim, 'keep me');
  const link = path.join(cwd, 'link.md');
  await symlink(victim, link);
  const viaLink = await jx(['article', 'pull', 'ABC-A-1', '--out', link]);
  assert.equal(viaLink.code, 1);
  assert.equal(viaLink.stderr, `Error: ${link} already exists; pass --overwrite to replace it\n`);
  const dangling = path.join(cwd, 'dangling.md');
  await symlink(path.join(dir, 'nowhere.txt'), dangling);
  assert.equal((await jx(['article', 'pull', 'ABC-A-1', '--out', dangling])).code, 1);
  await assert.rejects(readFile(path.join(dir, 'nowhere.txt')), 'nothing is written through a dangling link');
  ok(await jx(['article', 'pull', 'ABC-A-1', '--out', link, '--overwrite']));
  assert.equal(await readFile(victim, 'utf8'), 'keep me');
  assert.ok((await lstat(link)).isFile());
  assert.equal(await readFile(link, 'utf8'), text);

  const sub = path.join(cwd, 'a-directory');
  await mkdir(sub);
  const overDir = await jx(['article', 'pull', 'ABC-A-1', '--out', sub, '--overwrite']);
  assert.equal(overDir.code, 1);
  assert.ok(overDir.stderr.startsWith(`Error: write ${sub}\n`), overDir.stderr);
  assert.ok((await lstat(sub)).isDirectory());

  if (process.getuid?.() !== 0) {
    const locked = path.join(cwd, 'locked');
    await mkdir(locked);
    await chmod(locked, 0o500);
    const ro = await jx(['article', 'pull', 'ABC-A-1', '--out', path.join(locked, 'a.md')]);
    assert.equal(ro.code, 1);
    assert.match(ro.stderr, /^Error: write .*a\.md\n\nCaused by:\n    Permission denied\n$/);
    await chmod(locked, 0o700);
  }
});

test('push refuses files it cannot use, leaving them as they were', async () => {
  const cases = [
    ['# no front matter\n', 'parse frontmatter in FILE\n\nCaused by:\n    missing opening `---` frontmatter fence; file was not produced by `jx article pull`'],
    ['---\nid: 1\nid: 2\n---\n\nx', 'parse frontmatter in FILE\n\nCaused by:\n    0: parse YAML frontmatter\n    1: duplicate field `id`'],
    ['---\nupdated: [1]\n---\n\nx', 'parse frontmatter in FILE\n\nCaused by:\n    0: parse YAML frontmatter\n    1: updated: invalid type: sequence, expected i64'],
    ['---\nsummary: s\n---\n\nx', 'frontmatter is missing `id:`; cannot push without an article id. Use `jx article create` for new articles.'],
    ['---\nid: 1-1\n---\n\n\xff', 'read FILE\n\nCaused by:\n    stream did not contain valid UTF-8 (byte 17)'],
    ['---\nid: nosuch\n---\n\nx', 'fetch remote article nosuch for stale check\n\nCaused by:\n    HTTP 404 from '],
  ];
  for (const [content, message] of cases) {
    const f = file('bad.md');
    await writeFile(f, Buffer.from(content, 'latin1'));
    const r = await jx(['article', 'push', f]);
    assert.equal(r.code, 1, content);
    assert.ok(r.stderr.startsWith(`Error: ${message.replaceAll('FILE', f)}`), r.stderr);
    assert.deepEqual(await readFile(f), Buffer.from(content, 'latin1'));
  }
  const missing = await jx(['article', 'push', file('missing.md')]);
  assert.equal(missing.stderr, `Error: read ${file('missing.md')}\n\nCaused by:\n    No such file or directory\n`);
  const directory = await jx(['article', 'push', dir]);
  assert.equal(directory.stderr, `Error: read ${dir}\n\nCaused by:\n    Is a directory\n`);
});

test('YouTrack failures reach the error report and leave files alone', async () => {
  const out = file('faults.md');
  ok(await jx(['article', 'pull', 'ABC-A-1', '--out', out]));
  const text = await readFile(out, 'utf8');
  await writeFile(out, `${text}edit\n`);
  for (const step of [401, 404, 'html', 'invalid-json']) {
    suite.yt.faults.add({ path: '/api/articles/', method: 'POST', steps: [step] });
    const r = await jx(['article', 'push', out]);
    suite.yt.faults.clear();
    assert.equal(r.code, 1, String(step));
    assert.match(r.stderr, /^Error: update article \S+\n\nCaused by:\n    (0: )?(HTTP \d+ from|decode response from)/);
    assert.equal(await readFile(out, 'utf8'), `${text}edit\n`);
    suite.yt.faults.add({ path: '/api/articles/', method: 'GET', times: 3, step });
    const p = await jx(['article', 'pull', 'ABC-A-1', '--out', file('never.md')]);
    suite.yt.faults.clear();
    assert.equal(p.code, 1);
    assert.match(p.stderr, /^Error: fetch article ABC-A-1\n\nCaused by:\n    (0: )?(HTTP \d+ from|decode response from)/);
    await assert.rejects(readFile(file('never.md')));
  }
});

test('push under dry-run compares the body digest only and sends nothing; quiet silences status lines', async () => {
  const out = file('dry-push.md');
  ok(await jx(['article', 'pull', 'ABC-A-1', '--out', out]));
  const text = await readFile(out, 'utf8');
  const id = text.match(/^id: (\S+)$/m)[1];
  await writeFile(out, text.replace('summary: Getting started', 'summary: Other'));
  suite.yt.log.clear();
  const unchanged = await jx(['--dry-run', 'article', 'push', out]);
  assert.equal(unchanged.stdout, `DRY-RUN: body unchanged for ${id} (${out}); would skip POST\n`);
  await writeFile(out, `${text}x`);
  const changed = await jx(['--dry-run', 'article', 'push', out, '--json']);
  assert.equal(changed.stdout, `DRY-RUN: would POST /api/articles/${id} with updated content from ${out}\n`);
  assert.deepEqual(suite.yt.log.entries, []);
  await writeFile(out, text);
  assert.equal((await jx(['--quiet', 'article', 'push', out, '--json'])).stdout, '');
});

test('list, inspect and delete', async () => {
  const list = await jx(['article', 'list', '--project', 'ABC', '-q', '   ']);
  ok(list);
  assert.match(list.stdout, /^\+-+\+/);
  assert.match(list.stdout, /\| ID +\| SUMMARY +\| PROJECT \| PARENT +\| UPDATED +\|/);
  assert.match(list.stdout, /\| ABC-A-2 \| Child +\| ABC +\| ABC-A-1 \| 2026-07-16 00:00 \|/);
  const query = suite.yt.log.entries.at(-1).query;
  assert.equal(query.query, 'project: {ABC}');
  assert.equal((await jx(['article', 'list', '-q', 'nothing-matches-this'])).stdout, 'No articles.\n');
  assert.equal((await jx(['article', 'list', '-q', 'nothing-matches-this', '--json'])).stdout, '[]\n');

  const inspect = await jx(['article', 'inspect', 'ABC-A-2']);
  ok(inspect);
  assert.equal(
    inspect.stdout,
    'ABC-A-2: Child\n\nFields:\n  Project:     Alpha (ABC)\n  Parent:      ABC-A-1 (Getting started)\n' +
      '  Updated:     2026-07-16 00:00\n  Created:     2026-07-16 00:00\n  Tags:        N/A\n' +
      `  Internal ID: ${(await remote('ABC-A-2')).id}\n\nContent:\n  (empty)\n`,
  );
  const long = file('long.md');
  await writeFile(long, `---\nid: ${(await remote('ABC-A-1')).id}\n---\n\n${Array.from({ length: 21 }, (_, i) => `l${i + 1}`).join('\n')}\n`);
  ok(await jx(['article', 'push', long, '--ignore-stale']));
  const preview = (await jx(['article', 'inspect', 'ABC-A-1'])).stdout;
  assert.ok(preview.endsWith('  l20\n  ... (1 more lines, pass --full or `jx article pull` to read the rest)\n'), preview);
  assert.ok((await jx(['article', 'inspect', 'ABC-A-1', '--full'])).stdout.endsWith('  l20\n  l21\n'));

  for (const answer of ['n\n', '\n', '', 'yess\n']) {
    const declined = await jx(['article', 'delete', 'ABC-A-2'], { input: answer });
    ok(declined);
    assert.equal(declined.stdout, 'Delete article ABC-A-2? [y/N] Aborted.\n');
  }
  assert.equal((await jx(['--dry-run', 'article', 'delete', 'ABC-A-2', '-y'])).stdout, 'DRY-RUN: would DELETE /api/articles/ABC-A-2\n');
  const yes = await jx(['--quiet', 'article', 'delete', 'ABC-A-2'], { input: '  YES \n' });
  ok(yes);
  assert.equal(yes.stdout, 'Delete article ABC-A-2? [y/N] ');
  assert.equal((await jx(['article', 'inspect', 'ABC-A-2'])).code, 1);
});
