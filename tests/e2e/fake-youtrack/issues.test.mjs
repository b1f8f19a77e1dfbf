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

const ids = (r) => r.json.map((i) => i.idReadable);
const search = (query, extra = '') => call(yt, 'GET', `/api/issues?fields=idReadable&query=${encodeURIComponent(query)}${extra}`);
const fieldValue = async (id, name) => {
  const r = await call(yt, 'GET', `/api/issues/${id}?fields=customFields(name,value(name,login,minutes))`);
  return r.json.customFields.find((f) => f.name === name).value;
};

describe('authentication', () => {
  test('a missing or unknown token is answered 401 with YouTrack\'s JSON error', async () => {
    for (const token of [null, 'perm:wrong']) {
      const r = await call(yt, 'GET', '/api/users/me?fields=login', { token });
      assert.equal(r.status, 401);
      assert.match(r.headers.get('content-type'), /^application\/json/);
      assert.deepEqual(r.json, { error: 'Unauthorized', error_description: 'You are not logged in.' });
    }
    const ok = await call(yt, 'GET', '/api/users/me?fields=login');
    assert.deepEqual(ok.json, { login: 'alice', $type: 'User' });
  });

  test('tokens can belong to different users', async () => {
    const other = await startFakeYouTrack({ tokens: { 'perm:bob': 'bob' } });
    try {
      assert.equal((await call(other, 'GET', '/api/users/me?fields=login', { token: 'perm:bob' })).json.login, 'bob');
      assert.equal((await call(other, 'GET', '/api/users/me', { token: 'perm:fake-token' })).status, 401);
    } finally {
      await other.close();
    }
  });
});

describe('paging', () => {
  test('$top and $skip page a collection; without $top YouTrack returns 42', async () => {
    const big = await startFakeYouTrack({ generate: 100 });
    try {
      const all = (await call(big, 'GET', '/api/issues?fields=idReadable&$top=-1')).json;
      assert.equal(all.length, 100);
      assert.equal((await call(big, 'GET', '/api/issues?fields=idReadable')).json.length, 42);
      const page = (await call(big, 'GET', '/api/issues?fields=idReadable&$top=30&$skip=90')).json;
      assert.deepEqual(page, all.slice(90));
      assert.deepEqual((await call(big, 'GET', '/api/issues?fields=idReadable&$top=100&$skip=100')).json, []);
      assert.equal((await call(big, 'GET', '/api/issues?fields=idReadable&$top=ten')).status, 400);
    } finally {
      await big.close();
    }
  });
});

describe('search', () => {
  test('queries as our client builds them', async () => {
    const cases = [
      ['#Unresolved for:me', ['ABC-2']],
      ['for:me', ['ABC-2', 'ABC-1']],
      ['#Unresolved assignee: unassigned', ['XYZ-1']],
      ['#Unresolved for: bob', ['ABC-3']],
      ['#Unresolved for:me Type: Feature Board Team: {Sprint 2}', ['ABC-2']],
      ['for:me Board Team: {Sprint 1}', ['ABC-1']],
      ['Board Team: {Current sprint}', ['ABC-3', 'ABC-2']],
      ['Board Nope: {Sprint 1}', []],
      ['project: XYZ', ['XYZ-1']],
      ['State: {In Progress}, Open', ['XYZ-1', 'ABC-3', 'ABC-2']],
      ['#Resolved', ['ABC-1']],
      ['issue id: ABC-3', ['ABC-3']],
      ['tag: wip', ['ABC-2']],
      ['safari', ['ABC-1']],
      ['"storage layer"', ['ABC-3']],
      ['project: ABC sort by: created asc', ['ABC-1', 'ABC-2', 'ABC-3']],
      ['Priority: Nonexistent', []],
    ];
    for (const [query, expected] of cases) {
      const r = await search(query);
      assert.equal(r.status, 200, query);
      assert.deepEqual(ids(r), expected, query);
    }
  });

  test('an issue\'s sprints', async () => {
    const r = await call(yt, 'GET', '/api/issues/ABC-2/sprints?fields=id,name');
    assert.deepEqual(r.json.map((s) => s.name), ['Sprint 2']);
    assert.equal((await call(yt, 'GET', '/api/issues/ABC-99/sprints?fields=id,name')).status, 404);
  });
});

describe('issues', () => {
  test('create, update, delete', async () => {
    const projects = (await call(yt, 'GET', '/api/admin/projects?fields=id,shortName&$top=100')).json;
    const abc = projects.find((p) => p.shortName === 'ABC');
    const fields = 'idReadable,summary,customFields(name,value(login,fullName,presentation,name))';
    const created = await call(yt, 'POST', `/api/issues?fields=${fields}`, {
      body: {
        project: { id: abc.id },
        summary: 'New thing',
        customFields: [
          { name: 'Type', $type: 'SingleEnumIssueCustomField', value: { name: 'Task' } },
          { name: 'Assignee', $type: 'SingleUserIssueCustomField', value: { login: 'bob' } },
        ],
      },
    });
    assert.equal(created.status, 200);
    assert.equal(created.json.idReadable, 'ABC-4');
    assert.deepEqual(created.json.customFields.find((f) => f.name === 'Type').value, { name: 'Task', $type: 'EnumBundleElement' });
    assert.deepEqual(created.json.customFields.find((f) => f.name === 'State').value, { name: 'Open', $type: 'StateBundleElement' });

    const refusals = [
      [{ project: { id: 'ABC' }, summary: 'x' }, /Project/],
      [{ project: { id: abc.id }, summary: '  ' }, /Summary/],
      [{ project: { id: abc.id }, summary: 'x', customFields: [{ name: 'Type', value: { name: 'Task' } }] }, /\$type/],
      [{ project: { id: abc.id }, summary: 'x', customFields: [{ name: 'Type', $type: 'SingleEnumIssueCustomField', value: { name: 'Epic' } }] }, /Unknown value/],
    ];
    for (const [body, message] of refusals) {
      const r = await call(yt, 'POST', '/api/issues?fields=idReadable', { body });
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.match(r.json.error_description, message);
    }

    const updated = await call(yt, 'POST', `/api/issues/ABC-4?fields=${fields}`, { body: { description: '' } });
    assert.equal(updated.json.summary, 'New thing');
    assert.equal((await call(yt, 'DELETE', '/api/issues/ABC-4')).status, 200);
    const gone = await call(yt, 'GET', '/api/issues/ABC-4?fields=idReadable');
    assert.equal(gone.status, 404);
    assert.deepEqual(gone.json, { error: 'Not Found', error_description: 'Entity with id ABC-4 not found' });
    assert.equal((await call(yt, 'DELETE', '/api/issues/ABC%201')).status, 404);
  });

  test('a custom-field update with the wrong $type is refused with 400 and changes nothing', async () => {
    const path = '/api/issues/ABC-3?fields=idReadable,customFields(name,value(name))';
    const wrong = await call(yt, 'POST', path, {
      body: { customFields: [{ name: 'State', $type: 'SingleEnumIssueCustomField', value: { name: 'Fixed' } }] },
    });
    assert.equal(wrong.status, 400);
    assert.equal(wrong.json.error, 'Bad Request');
    assert.match(wrong.json.error_description, /SingleEnumIssueCustomField/);
    assert.equal((await fieldValue('ABC-3', 'State')).name, 'Open');

    const right = await call(yt, 'POST', path, {
      body: { customFields: [{ name: 'State', $type: 'StateIssueCustomField', value: { name: 'Fixed' } }] },
    });
    assert.equal(right.status, 200);
    assert.equal((await fieldValue('ABC-3', 'State')).name, 'Fixed');
    assert.equal(ids(await search('#Resolved')).includes('ABC-3'), true);

    // The same rule on the per-field resource, which is addressed by the project field's id.
    const fields = (await call(yt, 'GET', '/api/issues/ABC-3/customFields?fields=id,name')).json;
    const estimation = fields.find((f) => f.name === 'Estimation');
    const base = `/api/issues/ABC-3/customFields/${estimation.id}?fields=value(minutes,presentation)`;
    assert.equal((await call(yt, 'POST', base, { body: { $type: 'SimpleIssueCustomField', value: { presentation: '90m' } } })).status, 400);
    const ok = await call(yt, 'POST', base, { body: { $type: 'PeriodIssueCustomField', value: { presentation: '90m', $type: 'PeriodValue' } } });
    assert.deepEqual(ok.json.value, { minutes: 90, presentation: '1h 30m', $type: 'PeriodValue' });
  });

  test('date fields take epoch milliseconds; the project tells each field\'s configured type', async () => {
    const body = { customFields: [{ name: 'Due date', $type: 'DateIssueCustomField', value: 1740787200000 }] };
    assert.equal((await call(yt, 'POST', '/api/issues/ABC-3?fields=idReadable,customFields(name,value)', { body })).status, 200);
    assert.equal(await fieldValue('ABC-3', 'Due date'), 1740787200000);
    const project = (await call(yt, 'GET', '/api/admin/projects?fields=id,shortName')).json.find((p) => p.shortName === 'ABC');
    const cf = (await call(yt, 'GET', `/api/admin/projects/${project.id}/customFields?fields=$type,field(name)`)).json;
    const types = Object.fromEntries(cf.map((f) => [f.field.name, f.$type]));
    assert.equal(types.State, 'StateProjectCustomField');
    assert.equal(types.Priority, 'EnumProjectCustomField');
    assert.equal(types['Due date'], 'SimpleProjectCustomField');
    const states = (await call(yt, 'GET', `/api/admin/projects/${project.id}/customFields?fields=field(name),bundle(values(name,description,isResolved))`)).json;
    const values = states.find((f) => f.field.name === 'State').bundle.values;
    assert.deepEqual(values.find((v) => v.name === 'Fixed'), { name: 'Fixed', description: null, isResolved: true, $type: 'StateBundleElement' });
  });
});

describe('commands', () => {
  const command = (query, issues) => call(yt, 'POST', '/api/commands', { body: { query, issues: issues.map((id) => ({ idReadable: id })) } });

  test('the command words our client sends', async () => {
    assert.equal((await command('Board {Team} {Sprint 1}', ['ABC-2', 'XYZ-1'])).status, 200);
    assert.deepEqual(ids(await search('Board Team: {Sprint 1}')), ['XYZ-1', 'ABC-2', 'ABC-1']);
    assert.equal((await command('remove Board Team', ['ABC-2'])).status, 200);
    assert.deepEqual((await call(yt, 'GET', '/api/issues/ABC-2/sprints?fields=name')).json, []);

    assert.equal((await command('tag regression', ['ABC-3'])).status, 200);
    assert.deepEqual(ids(await search('tag: regression')), ['ABC-3']);
    assert.equal((await command('remove tag regression', ['ABC-3'])).status, 200);
    assert.deepEqual(ids(await search('tag: regression')), []);

    assert.equal((await command('is required for XYZ-1', ['ABC-3'])).status, 200);
    const links = (await call(yt, 'GET', '/api/issues/XYZ-1/links?fields=direction,linkType(name),issues(idReadable)')).json;
    assert.deepEqual(links.find((l) => l.direction === 'OUTWARD' && l.linkType.name === 'Depend').issues.map((i) => i.idReadable), ['ABC-3']);
    assert.equal((await command('remove is required for XYZ-1', ['ABC-3'])).status, 200);
    assert.equal((await call(yt, 'GET', '/api/issues/ABC-3?fields=links(issues(idReadable))')).json.links.flatMap((l) => l.issues).length, 1);

    assert.equal((await command('state In Progress for me priority Critical Estimation 2h 30m', ['XYZ-1'])).status, 200);
    assert.equal((await fieldValue('XYZ-1', 'State')).name, 'In Progress');
    assert.equal((await fieldValue('XYZ-1', 'Assignee')).login, 'alice');
    assert.equal((await fieldValue('XYZ-1', 'Priority')).name, 'Critical');
    assert.equal((await fieldValue('XYZ-1', 'Estimation')).minutes, 150);
    assert.equal((await command('Fixed', ['XYZ-1'])).status, 200);
    assert.equal((await fieldValue('XYZ-1', 'State')).name, 'Fixed');
  });

  test('a command that cannot be applied is a 400 and changes nothing', async () => {
    const cases = [
      ['tag urgent frobnicate', /Unknown command: frobnicate/],
      ['State Exploded', /Unknown value/],
      ['Board {Nope} {Sprint 1}', /Unknown board/],
      ['Board {Team} {Sprint 9}', /Unknown sprint/],
      ['depends on ABC-3', /itself/],
      ['', /empty/],
    ];
    for (const [query, message] of cases) {
      const r = await command(query, ['ABC-3']);
      assert.equal(r.status, 400, query);
      assert.match(r.json.error_description, message, query);
    }
    assert.equal((await command('depends on ABC-404', ['ABC-3'])).status, 404);
    assert.equal((await command('tag x', ['ABC-404'])).status, 404);
    assert.deepEqual(ids(await search('tag: urgent')), []);
  });
});

describe('links', () => {
  test('slots, adding and removing through a slot', async () => {
    const slots = (await call(yt, 'GET', '/api/issues/ABC-3/links?fields=id,direction,linkType(name,sourceToTarget,targetToSource,directed),issues(idReadable,summary)')).json;
    const inward = slots.find((s) => s.linkType.name === 'Depend' && s.direction === 'INWARD');
    assert.deepEqual(inward.issues, [{ idReadable: 'ABC-2', summary: 'Add export to CSV', $type: 'Issue' }]);
    const relates = slots.find((s) => s.linkType.name === 'Relates');
    assert.equal(relates.direction, 'BOTH');
    assert.equal((await call(yt, 'POST', `/api/issues/ABC-3/links/${relates.id}/issues`, { body: { idReadable: 'XYZ-1' } })).status, 200);
    const back = (await call(yt, 'GET', '/api/issues/XYZ-1/links?fields=linkType(name),issues(idReadable)')).json;
    assert.deepEqual(back.find((s) => s.linkType.name === 'Relates').issues.map((i) => i.idReadable), ['ABC-3']);
    assert.equal((await call(yt, 'DELETE', `/api/issues/ABC-3/links/${relates.id}/issues/XYZ-1`)).status, 200);
    assert.equal((await call(yt, 'DELETE', `/api/issues/ABC-3/links/${relates.id}/issues/XYZ-1`)).status, 404);
    const types = (await call(yt, 'GET', '/api/issueLinkTypes?fields=name,sourceToTarget,targetToSource,directed')).json;
    assert.deepEqual(types.find((t) => t.name === 'Subtask'), { name: 'Subtask', sourceToTarget: 'parent for', targetToSource: 'subtask of', directed: true, $type: 'IssueLinkType' });
  });
});

describe('agile boards', () => {
  test('boards, sprints and the current sprint', async () => {
    const boards = (await call(yt, 'GET', '/api/agiles?fields=id,name,currentSprint(name)&$top=100&$skip=0')).json;
    assert.deepEqual(boards.map((b) => [b.name, b.currentSprint.name]), [['Team', 'Sprint 2']]);
    const sprintsPath = `/api/agiles/${boards[0].id}/sprints`;
    const sprints = (await call(yt, 'GET', `${sprintsPath}?fields=id,name,isCurrent,start,finish&$top=100&$skip=0`)).json;
    assert.deepEqual(sprints[0], { id: sprints[0].id, name: 'Sprint 1', start: 1736121600000, finish: 1737244800000, $type: 'Sprint' });

    const projection = 'id,name,isCurrent,start,finish,archived';
    const created = await call(yt, 'POST', `${sprintsPath}?fields=${projection}`, { body: { name: 'Sprint 3', start: 1738540800000 } });
    assert.deepEqual(created.json, { id: created.json.id, name: 'Sprint 3', start: 1738540800000, finish: null, archived: false, $type: 'Sprint' });
    assert.equal((await call(yt, 'POST', `${sprintsPath}?fields=id`, { body: { name: 'Sprint 3' } })).status, 400);
    assert.equal((await call(yt, 'POST', `${sprintsPath}?fields=id`, { body: {} })).status, 400);
    const renamed = await call(yt, 'POST', `${sprintsPath}/${created.json.id}?fields=${projection}`, { body: { name: 'Sprint 3b' } });
    assert.equal(renamed.json.name, 'Sprint 3b');
    assert.equal(renamed.json.start, 1738540800000);
  });
});
