// `jx issue attachment` list, add, get and remove.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { JX, run } from '../lib/jx.mjs';
import { youTrackSuite } from '../lib/suite.mjs';

// A file host on another origin, answering by path: a whole file, an HTML page without a content
// type, and a body cut off half way. It records the headers it received.
const host = { requests: [] };
before(async () => {
  host.server = net.createServer((socket) => {
    let head = '';
    socket.on('data', (chunk) => {
      head += chunk.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      const [requestLine, ...lines] = head.split('\r\n\r\n')[0].split('\r\n');
      const target = requestLine.split(' ')[1];
      host.requests.push({ target, headers: Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()])) });
      const reply = (headers, body) => socket.end(`HTTP/1.1 200 OK\r\n${headers}Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
      if (target === '/file.bin') reply('Content-Type: application/octet-stream\r\n', 'remote bytes');
      else if (target === '/page') reply('', '  \n<!DOCTYPE HTML><html></html>');
      else {
        socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\nonly the start');
        setTimeout(() => socket.destroy(), 20);
      }
    });
  });
  await new Promise((resolve) => host.server.listen(0, '127.0.0.1', resolve));
  host.url = `http://127.0.0.1:${host.server.address().port}`;
});
after(() => new Promise((resolve) => host.server.close(resolve)));

const suite = youTrackSuite();
let work; // the current directory of the downloads

beforeEach(async () => {
  await suite.yt.reset();
  await suite.yt.seed({
    issues: [{
      id: 'ABC-8', summary: 'Files', reporter: 'alice',
      attachments: [
        { name: 'report.pdf', content: 'first', created: '2026-02-03' },
        { name: 'report.pdf', content: 'second' },
        { name: 'Big.bin', base64: Buffer.alloc(1536).toString('base64') },
        { name: '../escape.txt', content: 'x' },
        { name: '..', content: 'x' },
        { name: 'remote.bin', content: 'unused', url: `${host.url}/file.bin` },
        { name: 'page.bin', content: 'unused', url: `${host.url}/page` },
        { name: 'cut.bin', content: 'unused', url: `${host.url}/cut` },
      ],
    }],
  });
  host.requests = [];
  work = await mkdtemp(path.join(os.tmpdir(), 'jx-attach-'));
});

const jx = (args) => run(['issue', ...args], { env: suite.home.env() });
const writes = () => suite.yt.log.entries.filter((e) => e.method !== 'GET');

// Runs jx in the download directory.
function jxIn(dir, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(JX, ['issue', 'attachment', ...args], { cwd: dir, env: suite.home.env(), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

test('list: the table with sizes and dates, JSON, and the empty forms', async () => {
  let r = await jx(['attachment', 'list', 'ABC-3']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /^\+-+\+-+\+-+\+-+\+\n\| ID +\| NAME +\| SIZE +\| CREATED +\|\n\+=+\+\n\| \S+ +\| notes\.txt \| 14 B \| \d{4}-\d\d-\d\d \d\d:\d\d \|\n\+/);
  assert.equal(suite.yt.log.entries[0].url,
    '/api/issues/ABC-3/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)&$top=100&$skip=0');
  r = await jx(['-q', '--dry-run', 'attachment', 'list', 'ABC-8']);
  const rows = r.stdout.split('\n').filter((l) => l.startsWith('| ') && !l.startsWith('| ID'));
  assert.deepEqual(rows.map((l) => l.split('|').slice(2, 4).map((c) => c.trim())).slice(0, 3),
    [['report.pdf', '5 B'], ['report.pdf', '6 B'], ['Big.bin', '1.50 KB']]);
  assert.match(rows[0], /\| 2026-02-03 00:00 \|$/);
  r = await jx(['attachment', 'list', 'XYZ-1']);
  assert.deepEqual([r.code, r.stdout], [0, 'No attachments on XYZ-1.\n']);
  r = await jx(['attachment', 'list', 'XYZ-1', '--json']);
  assert.equal(r.stdout, '[]\n');
  r = await jx(['attachment', 'list', 'ABC-3', '--json']);
  assert.deepEqual(Object.keys(JSON.parse(r.stdout)[0]), ['id', 'name', 'url', 'size', 'mimeType', 'created', 'author']);
  r = await jx(['attachment', 'list', 'NOPE-1']);
  assert.match(r.stderr, /^Error: list attachments\n\nCaused by:\n {4}HTTP 404 from /);
});

test('get: to the current directory or --output, replacing a file whole', async () => {
  await writeFile(path.join(work, 'report.pdf'), 'an older and longer file');
  let r = await jxIn(work, ['get', 'ABC-8', 'report.pdf']);
  assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', 'Saved report.pdf (5 bytes) to report.pdf.\n']);
  assert.equal(await readFile(path.join(work, 'report.pdf'), 'utf8'), 'first');
  const download = suite.yt.log.entries.at(-1);
  assert.match(download.url, /^\/api\/files\/\S+\?sign=/);
  assert.equal(download.headers.authorization, 'Bearer perm:fake-token', 'the instance itself gets the token');
  assert.equal(download.headers.accept, '*/*');

  const out = path.join(work, 'sub', 'big.bin');
  await mkdir(path.dirname(out));
  r = await jxIn(work, ['-q', '--dry-run', 'get', 'ABC-8', 'Big.bin', '--output', out]);
  assert.deepEqual([r.code, r.stdout], [0, `Saved Big.bin (1536 bytes) to ${out}.\n`]);
  assert.equal((await readFile(out)).length, 1536);
  assert.deepEqual((await readdir(work)).sort(), ['report.pdf', 'sub']);
});

test('get: another origin gets no token; an HTML page or a cut-off body writes nothing', async () => {
  let r = await jxIn(work, ['get', 'ABC-8', 'remote.bin']);
  assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', 'Saved remote.bin (12 bytes) to remote.bin.\n']);
  assert.equal(host.requests[0].headers.authorization, undefined);
  assert.equal(await readFile(path.join(work, 'remote.bin'), 'utf8'), 'remote bytes');

  await writeFile(path.join(work, 'page.bin'), 'keep me');
  await writeFile(path.join(work, 'cut.bin'), 'keep me too');
  r = await jxIn(work, ['get', 'ABC-8', 'page.bin']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, `Error: download ${host.url}/page\n\nCaused by:\n    attachment download from ${host.url}/page returned an HTML page instead of file bytes; the YouTrack web UI was served rather than the file endpoint\n`);
  r = await jxIn(work, ['get', 'ABC-8', 'cut.bin']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, new RegExp(`^Error: download ${host.url}/cut\\n\\nCaused by:\\n {4}0: transport error to `));
  assert.equal(host.requests.filter((q) => q.target === '/cut').length, 1);
  assert.equal(await readFile(path.join(work, 'page.bin'), 'utf8'), 'keep me');
  assert.equal(await readFile(path.join(work, 'cut.bin'), 'utf8'), 'keep me too');
  assert.deepEqual((await readdir(work)).sort(), ['cut.bin', 'page.bin', 'remote.bin'], 'no temporary file is left');

  suite.yt.faults.add({ path: '/api/files/', step: { status: 200, headers: { 'content-type': 'Text/HTML; charset=utf-8' }, body: '\u0089PNG' } });
  r = await jxIn(work, ['get', 'ABC-8', 'Big.bin']);
  assert.match(r.stderr, /returned an HTML page \(Content-Type: Text\/HTML; charset=utf-8\) instead of file bytes;/);
  assert.deepEqual((await readdir(work)).sort(), ['cut.bin', 'page.bin', 'remote.bin']);
});

test('get: names that are not safe file names, unknown names, unwritable destinations', async () => {
  const readOnly = path.join(work, 'ro');
  await mkdir(readOnly);
  await chmod(readOnly, 0o500);
  const table = [
    [['get', 'ABC-8', '../escape.txt'], 'Error: attachment name `../escape.txt` is not a safe file name; pass --output <path>\n'],
    [['get', 'ABC-8', '..'], 'Error: attachment name `..` is not a safe file name; pass --output <path>\n'],
    [['get', 'ABC-8', 'REPORT.PDF'], 'Error: no attachment named `REPORT.PDF` on ABC-8\n'],
    [['get', 'NOPE-1', 'x'], /^Error: list attachments to find target\n\nCaused by:\n {4}HTTP 404 from /],
  ];
  if (process.getuid?.() !== 0) {
    table.push([['get', 'ABC-8', 'report.pdf', '--output', path.join(readOnly, 'r.pdf')],
      new RegExp(`^Error: write ${readOnly}/r\\.pdf\\n\\nCaused by:\\n`)]);
  }
  for (const [args, stderr] of table) {
    const r = await jxIn(work, args);
    assert.deepEqual([r.code, r.stdout], [1, ''], args.join(' '));
    if (typeof stderr === 'string') assert.equal(r.stderr, stderr);
    else assert.match(r.stderr, stderr);
  }
  assert.deepEqual(await readdir(work), ['ro']);
  const r = await jxIn(work, ['get', 'ABC-8', '../escape.txt', '--output', 'escape.txt']);
  assert.deepEqual([r.code, r.stdout], [0, 'Saved ../escape.txt (1 bytes) to escape.txt.\n']);
  await chmod(readOnly, 0o700);
});

test('add: uploads the file as one multipart part; dry-run, quiet and refusals', async () => {
  const file = path.join(work, 'notes v2.md');
  await writeFile(file, '# notes\n');
  let r = await jx(['attachment', 'add', 'ABC-1', file]);
  assert.deepEqual([r.code, r.stderr, r.stdout], [0, '', 'Attached notes v2.md to ABC-1.\n']);
  const upload = writes()[0];
  assert.equal(upload.url, '/api/issues/ABC-1/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)');
  assert.match(upload.body, /Content-Disposition: form-data; name="file"; filename="notes v2.md"\r\n\r\n# notes\n\r\n/);
  assert.doesNotMatch(upload.body, /Content-Type/i);

  suite.yt.log.clear();
  r = await jx(['--dry-run', 'attachment', 'add', 'ABC-1', file]);
  assert.equal(r.stdout, `DRY-RUN: would attach ${file} to ABC-1.\n`);
  r = await jx(['--dry-run', '-q', 'attachment', 'add', 'ABC-1', file]);
  assert.deepEqual([r.code, r.stdout], [0, '']);
  assert.deepEqual(suite.yt.log.entries, []);

  for (const flags of [[], ['--dry-run']]) {
    r = await jx([...flags, 'attachment', 'add', 'ABC-1', work]);
    assert.deepEqual([r.code, r.stderr], [1, `Error: ${work} is not a regular file\n`]);
  }
  r = await jx(['attachment', 'add', 'ABC-1', path.join(work, 'missing')]);
  assert.equal(r.stderr, `Error: ${work}/missing is not a regular file\n`);
  r = await jx(['attachment', 'add', 'NOPE-1', file]);
  assert.match(r.stderr, new RegExp(`^Error: upload ${file}\\n\\nCaused by:\\n {4}HTTP 404 from `));

  suite.yt.faults.add({ path: '/api/issues/ABC-1/attachments', method: 'POST', step: { status: 200, body: [] } });
  r = await jx(['attachment', 'add', 'ABC-1', file]);
  assert.equal(r.stdout, `Attached ${file} to ABC-1.\n`);
});

test('remove: no question, dry-run, and an unknown attachment', async () => {
  const [notes] = JSON.parse((await jx(['attachment', 'list', 'ABC-3', '--json'])).stdout);
  let r = await jx(['--dry-run', 'attachment', 'remove', 'ABC-3', notes.id]);
  assert.equal(r.stdout, `DRY-RUN: would remove attachment ${notes.id} from ABC-3.\n`);
  assert.deepEqual(writes(), []);
  r = await jx(['attachment', 'remove', 'ABC-3', notes.id]);
  assert.deepEqual([r.code, r.stdout], [0, `Removed attachment ${notes.id} from ABC-3.\n`]);
  assert.deepEqual(writes().map((e) => `${e.method} ${e.url}`), [`DELETE /api/issues/ABC-3/attachments/${notes.id}`]);
  r = await jx(['attachment', 'remove', 'ABC-3', notes.id]);
  assert.match(r.stderr, new RegExp(`^Error: delete attachment ${notes.id}\\n\\nCaused by:\\n {4}HTTP 404 from `));
});
