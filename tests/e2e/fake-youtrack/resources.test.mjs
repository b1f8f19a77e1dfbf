import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeYouTrack } from './index.mjs';
import { call } from './testing.mjs';

let yt;
before(async () => {
  yt = await startFakeYouTrack();
});
after(() => yt.close());
beforeEach(() => yt.reset());

const ATTACHMENT_FIELDS = 'id,name,url,size,mimeType,created,author(login,fullName)';

describe('attachments', () => {
  test('multipart upload, listing, signed download without a token, deletion', async () => {
    const form = new FormData();
    const bytes = Buffer.from([0x00, 0xff, 0x10, 0x0d, 0x0a, 0x2d, 0x2d, 0x41]);
    form.append('file', new Blob([bytes]), 'report.bin');
    const up = await call(yt, 'POST', `/api/issues/ABC-2/attachments?fields=${ATTACHMENT_FIELDS}`, { body: form });
    assert.equal(up.status, 200);
    assert.equal(up.json.length, 1);
    const [a] = up.json;
    assert.equal(a.name, 'report.bin');
    assert.equal(a.size, bytes.length);
    assert.equal(a.mimeType, 'application/octet-stream');
    assert.deepEqual(a.author, { login: 'alice', fullName: 'Alice Anders', $type: 'User' });
    assert.match(a.url, /^\/api\/files\/[\w-]+\?sign=[\w-]+&updated=\d+$/);

    const listed = await call(yt, 'GET', `/api/issues/ABC-2/attachments?fields=${ATTACHMENT_FIELDS}&$top=100&$skip=0`);
    assert.deepEqual(listed.json, [a]);

    const download = await fetch(yt.url + a.url);
    assert.equal(download.status, 200);
    assert.deepEqual(Buffer.from(await download.arrayBuffer()), bytes);
    assert.equal((await fetch(`${yt.url}/api/files/${a.id}?sign=forged`)).status, 401);

    assert.equal((await call(yt, 'DELETE', `/api/issues/ABC-2/attachments/${a.id}`)).status, 200);
    assert.equal((await fetch(yt.url + a.url)).status, 404);
    assert.equal((await call(yt, 'DELETE', `/api/issues/ABC-2/attachments/${a.id}`)).status, 404);
  });

  test('file names: quoted UTF-8, RFC 5987 and the type from the extension', async () => {
    const boundary = 'XyZ';
    const body = Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="Bericht \\"ä\\".txt"\r\n\r\n`),
      Buffer.from('one'),
      Buffer.from(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="x.pdf"; filename*=UTF-8''%C3%BCber.pdf\r\n\r\n`),
      Buffer.from('%PDF'),
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]);
    const r = await call(yt, 'POST', '/api/issues/ABC-1/attachments?fields=name,mimeType,size', {
      body,
      headers: { 'content-type': `multipart/form-data; boundary=${boundary}` },
    });
    assert.deepEqual(r.json, [
      { name: 'Bericht "ä".txt', mimeType: 'text/plain', size: 3, $type: 'IssueAttachment' },
      { name: 'über.pdf', mimeType: 'application/pdf', size: 4, $type: 'IssueAttachment' },
    ]);
    const notMultipart = await call(yt, 'POST', '/api/issues/ABC-1/attachments', { body: { name: 'x' } });
    assert.equal(notMultipart.status, 400);
  });

  test('the attachment URL carries the base path of a YouTrack served under a sub-path', async () => {
    const sub = await startFakeYouTrack({ basePath: '/youtrack' });
    try {
      const list = await call(sub, 'GET', '/api/issues/ABC-3/attachments?fields=url');
      assert.match(list.json[0].url, /^\/youtrack\/api\/files\//);
      const origin = new URL(sub.url).origin;
      assert.equal(await (await fetch(origin + list.json[0].url)).text(), 'storage notes\n');
    } finally {
      await sub.close();
    }
  });
});

describe('work items', () => {
  const path = '/api/issues/ABC-3/timeTracking/workItems';
  const full = 'id,date,duration(minutes,presentation),author(login,fullName),text';

  test('add, list, delete; Spent time follows', async () => {
    const added = await call(yt, 'POST', `${path}?fields=date,duration(minutes),author(login),text`, {
      body: { duration: { presentation: '90m' }, text: 'Review' },
    });
    assert.equal(added.status, 200);
    assert.deepEqual(added.json.duration, { minutes: 90, $type: 'DurationValue' });
    assert.equal(added.json.date % 86_400_000, 0);
    const listed = (await call(yt, 'GET', `${path}?fields=${full}&$top=100&$skip=0`)).json;
    assert.equal(listed.length, 1);
    assert.deepEqual(listed[0].duration, { minutes: 90, presentation: '1h 30m', $type: 'DurationValue' });
    assert.deepEqual(listed[0].author, { login: 'alice', fullName: 'Alice Anders', $type: 'User' });
    const spent = (await call(yt, 'GET', '/api/issues/ABC-3?fields=customFields(name,value(minutes))')).json.customFields.find((f) => f.name === 'Spent time');
    assert.equal(spent.value.minutes, 90);

    for (const body of [{ text: 'no duration' }, { duration: { presentation: 'soon' }, text: 'x' }]) {
      assert.equal((await call(yt, 'POST', `${path}?fields=id`, { body })).status, 400);
    }
    assert.equal((await call(yt, 'DELETE', `${path}/${listed[0].id}`)).status, 200);
    assert.equal((await call(yt, 'DELETE', `${path}/${listed[0].id}`)).status, 404);
    assert.deepEqual((await call(yt, 'GET', `${path}?fields=${full}`)).json, []);
  });
});

describe('activities', () => {
  test('categories, time window and order', async () => {
    const base = '/api/issues/ABC-1/activities?fields=id,timestamp,author(login),category(id),field(name,customField(name)),added(name,text),removed(name,text)';
    assert.deepEqual((await call(yt, 'GET', base)).json, []);
    yt.setClock('2025-03-01');
    await call(yt, 'POST', '/api/issues/ABC-1?fields=id', {
      body: { customFields: [{ name: 'State', $type: 'StateIssueCustomField', value: { name: 'Open' } }] },
    });
    const changes = (await call(yt, 'GET', `${base}&categories=${encodeURIComponent('CustomFieldCategory,CommentsCategory')}`)).json;
    assert.deepEqual(
      changes.map((a) => a.category.id),
      ['CommentsCategory', 'CustomFieldCategory'],
    );
    const stateChange = changes[1];
    assert.deepEqual(stateChange.field, { name: 'State', customField: { name: 'State', $type: 'CustomField' }, $type: 'CustomFilterField' });
    assert.deepEqual(stateChange.added, [{ name: 'Open', $type: 'StateBundleElement' }]);
    assert.deepEqual(stateChange.removed, [{ name: 'Fixed', $type: 'StateBundleElement' }]);
    assert.equal(stateChange.timestamp, Date.UTC(2025, 2, 1));
    const comment = changes[0];
    assert.deepEqual(comment.added, [{ text: 'Reproduced on macOS 14.', $type: 'IssueComment' }]);
    const windowed = (await call(yt, 'GET', `${base}&categories=CustomFieldCategory,CommentsCategory&start=${Date.UTC(2025, 1, 1)}&end=${Date.UTC(2025, 2, 2)}`)).json;
    assert.deepEqual(windowed.map((a) => a.category.id), ['CustomFieldCategory']);
    const reversed = (await call(yt, 'GET', `${base}&categories=CustomFieldCategory,CommentsCategory&reverse=true&$top=1`)).json;
    assert.deepEqual(reversed.map((a) => a.category.id), ['CustomFieldCategory']);
  });
});

describe('comments', () => {
  test('add and read back', async () => {
    const r = await call(yt, 'POST', '/api/issues/ABC-3/comments?fields=id,text', { body: { text: 'Looks good' } });
    assert.deepEqual(Object.keys(r.json), ['id', 'text', '$type']);
    const all = (await call(yt, 'GET', '/api/issues/ABC-3/comments?fields=id,created,updated,text,author(login,fullName)&$top=100&$skip=0')).json;
    assert.deepEqual(all.map((c) => [c.text, c.updated, c.author.login]), [['Looks good', null, 'alice']]);
  });
});

describe('projects and VCS processors', () => {
  test('create, update, delete a processor', async () => {
    const project = (await call(yt, 'GET', '/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)&$top=100&$skip=0')).json[0];
    assert.deepEqual(project.leader, { id: project.leader.id, login: 'alice', fullName: 'Alice Anders', email: 'alice@example.com', banned: false, $type: 'User' });
    const servers = (await call(yt, 'GET', '/api/admin/vcsServers?fields=id,url&$top=100&$skip=0')).json;
    const processors = `/api/admin/projects/${project.id}/plugins/vcsIntegrationSettings/processors`;
    const projection = 'id,$type,enabled,path,branchSpecification,committers,server(id,url)';
    const body = { $type: 'GiteaChangesProcessor', server: { id: servers[0].id }, path: 'team/beta', enabled: false };
    const created = await call(yt, 'POST', `${processors}?fields=${projection}`, { body });
    assert.equal(created.status, 200);
    assert.deepEqual(created.json, {
      id: created.json.id,
      enabled: false,
      path: 'team/beta',
      branchSpecification: null,
      committers: null,
      server: { id: servers[0].id, url: 'https://git.example.com', $type: 'GiteaServer' },
      $type: 'GiteaChangesProcessor',
    });
    for (const bad of [{ ...body, $type: undefined }, { ...body, $type: 'GitHubChangesProcessor' }, { ...body, path: ' ' }]) {
      assert.equal((await call(yt, 'POST', `${processors}?fields=id`, { body: bad })).status, 400);
    }
    const updated = await call(yt, 'POST', `${processors}/${created.json.id}?fields=${projection}`, { body: { enabled: true } });
    assert.equal(updated.json.enabled, true);
    const viaPlugins = (await call(yt, 'GET', `/api/admin/projects/${project.id}?fields=plugins(vcsIntegrationSettings(processors(${projection})))`)).json;
    assert.deepEqual(viaPlugins.plugins.vcsIntegrationSettings.processors.map((p) => p.path), ['team/alpha', 'team/beta']);
    assert.equal((await call(yt, 'DELETE', `${processors}/${created.json.id}`)).status, 200);
    assert.equal((await call(yt, 'DELETE', `${processors}/${created.json.id}`)).status, 404);
  });
});

describe('users and articles', () => {
  test('users', async () => {
    const fields = 'id,login,fullName,email,banned';
    assert.deepEqual((await call(yt, 'GET', `/api/users?fields=${fields}&$top=100&query=${encodeURIComponent('bob brown')}`)).json.map((u) => u.login), ['bob']);
    assert.equal((await call(yt, 'GET', `/api/users/carol?fields=${fields}`)).json.fullName, 'Carol Chen');
    assert.equal((await call(yt, 'GET', `/api/users/jo%20doe?fields=${fields}`)).status, 404);
  });

  test('articles: create under a parent, list by project, update, delete with children', async () => {
    const fullFields = 'id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)';
    const project = (await call(yt, 'GET', '/api/admin/projects?fields=id,shortName')).json.find((p) => p.shortName === 'ABC');
    const top = (await call(yt, 'GET', `/api/articles/ABC-A-1?fields=${fullFields}`)).json;
    assert.equal(top.hasChildren, true);
    assert.deepEqual(top.tags.map((t) => t.name), ['docs']);
    assert.deepEqual(top.visibility, { $type: 'UnlimitedVisibility' });
    const created = await call(yt, 'POST', `/api/articles?fields=${fullFields}`, {
      body: { project: { id: project.id }, summary: 'Runbook', content: '', parentArticle: { id: top.id } },
    });
    assert.equal(created.json.idReadable, 'ABC-A-3');
    assert.deepEqual(created.json.parentArticle, { id: top.id, idReadable: 'ABC-A-1', summary: 'Getting started', $type: 'Article' });
    const listFields = 'id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)';
    const listed = (await call(yt, 'GET', `/api/articles?fields=${listFields}&query=${encodeURIComponent('project: {ABC} runbook')}`)).json;
    assert.deepEqual(listed.map((a) => a.idReadable), ['ABC-A-3']);
    assert.equal(Object.hasOwn(listed[0], 'content'), false);
    const updated = await call(yt, 'POST', `/api/articles/ABC-A-3?fields=${fullFields}`, { body: { content: 'Step 1' } });
    assert.deepEqual([updated.json.summary, updated.json.content], ['Runbook', 'Step 1']);
    assert.equal((await call(yt, 'DELETE', `/api/articles/${top.id}`)).status, 200);
    assert.deepEqual((await call(yt, 'GET', '/api/articles?fields=idReadable')).json, []);
    assert.equal((await call(yt, 'DELETE', '/api/articles/ABC-A-1')).status, 404);
  });
});
