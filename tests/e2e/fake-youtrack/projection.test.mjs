import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { parseFields, project } from './lib/projection.mjs';
import { startFakeYouTrack } from './index.mjs';
import { call } from './testing.mjs';

describe('parseFields', () => {
  const asObject = (tree) => (tree === null ? null : Object.fromEntries([...tree].map(([k, v]) => [k, asObject(v)])));

  test('reads nested parentheses and merges repeated attributes', () => {
    const cases = [
      ['a,b', { a: null, b: null }],
      ['idReadable,customFields(name,value(name,login))', { idReadable: null, customFields: { name: null, value: { name: null, login: null } } }],
      ['a(b),a(c(d))', { a: { b: null, c: { d: null } } }],
      [' id , $type ,x( y )', { id: null, $type: null, x: { y: null } }],
      ['a,,b,', { a: null, b: null }],
    ];
    for (const [text, expected] of cases) {
      assert.deepEqual(asObject(parseFields(text)), expected, text);
    }
  });

  test('refuses unbalanced projections', () => {
    for (const text of ['a(b', 'a)b', 'a(b))', '(b)']) {
      assert.throws(() => parseFields(text), /fields/, text);
    }
  });
});

describe('project', () => {
  const view = {
    $type: 'Issue',
    id: '2-1',
    summary: 'S',
    resolved: null,
    reporter: () => ({ $type: 'User', id: '1-0', login: 'a', fullName: 'A' }),
    customFields: [{ $type: 'DateIssueCustomField', name: 'Due', value: 5 }],
  };

  test('keeps only what was asked, $type always, lazy attributes evaluated only when asked', () => {
    let evaluated = false;
    const v = { ...view, links: () => { evaluated = true; return []; } };
    assert.deepEqual(project(v, parseFields('summary,resolved,nope')), { summary: 'S', resolved: null, $type: 'Issue' });
    assert.equal(evaluated, false);
    assert.deepEqual(project(v, parseFields('reporter')), { reporter: { $type: 'User' }, $type: 'Issue' });
    assert.deepEqual(project(v, parseFields('reporter(login,email)')), { reporter: { login: 'a', $type: 'User' }, $type: 'Issue' });
    assert.deepEqual(project(v, parseFields('customFields(value(name))')).customFields, [{ value: 5, $type: 'DateIssueCustomField' }]);
  });
});

describe('projection over HTTP', () => {
  let yt;
  before(async () => {
    yt = await startFakeYouTrack();
  });
  after(() => yt.close());

  // Every object anywhere in a response carries $type.
  const everyObjectTyped = (value) =>
    value === null || typeof value !== 'object' || (Array.isArray(value) ? value.every(everyObjectTyped) : typeof value.$type === 'string' && Object.values(value).every(everyObjectTyped));

  test('the search projection returns exactly the requested attributes', async () => {
    const fields = 'idReadable,summary,customFields(name,value(login,fullName,presentation,name)),assignee(fullName,login)';
    const r = await call(yt, 'GET', `/api/issues?fields=${fields}&query=${encodeURIComponent('issue id: ABC-1')}`);
    assert.equal(r.status, 200);
    const [issue] = r.json;
    assert.deepEqual(Object.keys(issue), ['idReadable', 'summary', 'customFields', '$type']); // Issue has no "assignee"
    assert.ok(everyObjectTyped(r.json));
    const byName = Object.fromEntries(issue.customFields.map((f) => [f.name, f]));
    assert.deepEqual(byName.State, { name: 'State', value: { name: 'Fixed', $type: 'StateBundleElement' }, $type: 'StateIssueCustomField' });
    assert.deepEqual(byName.Assignee.value, { login: 'alice', fullName: 'Alice Anders', $type: 'User' });
    // PeriodValue has a presentation but no name; minutes were not asked for.
    assert.deepEqual(byName.Estimation.value, { presentation: '1h 30m', $type: 'PeriodValue' });
    assert.equal(byName['Start date'].value, null);
  });

  test('minutes, nested entities without sub-projection, and the default projection', async () => {
    let r = await call(yt, 'GET', '/api/issues/ABC-1?fields=customFields(name,value(minutes)),reporter,project(shortName)');
    const est = r.json.customFields.find((f) => f.name === 'Estimation');
    assert.deepEqual(est.value, { minutes: 90, $type: 'PeriodValue' });
    assert.deepEqual(r.json.reporter, { $type: 'User' });
    assert.deepEqual(r.json.project, { shortName: 'ABC', $type: 'Project' });
    r = await call(yt, 'GET', '/api/issues/ABC-1');
    assert.deepEqual(Object.keys(r.json).sort(), ['$type', 'id']);
    r = await call(yt, 'GET', '/api/issues/ABC-1?fields=customFields(name,value)');
    assert.deepEqual(r.json.customFields.find((f) => f.name === 'State').value, { $type: 'StateBundleElement' });
  });

  test('a malformed projection is a 400 with a JSON error body', async () => {
    const r = await call(yt, 'GET', '/api/issues/ABC-1?fields=customFields(name');
    assert.equal(r.status, 400);
    assert.equal(r.json.error, 'Bad Request');
    assert.match(r.json.error_description, /parentheses/);
  });
});
