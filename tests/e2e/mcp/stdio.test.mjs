// `jx mcp stdio` driven by the official MCP TypeScript SDK client against the fake YouTrack: the
// handshake, the tool listing (every input schema compiled as JSON Schema 2020-12), every tool on
// its main path checked against the fake's state, and the error answers.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import Ajv2020Module from 'ajv/dist/2020.js';
import { startFakeYouTrack, DEFAULT_TOKEN } from '../fake-youtrack/index.mjs';
import { EXPECTED_TOOLS, callError, connectClient, serverEnv } from './harness.mjs';

const Ajv2020 = Ajv2020Module.default ?? Ajv2020Module;

// The whole suite talks to one server process, as an editor would; each tool test starts from the
// default fixture again.
const yt = await startFakeYouTrack({ activitiesWithoutCategories: 'all' });
const server = await connectClient(serverEnv(yt.url, DEFAULT_TOKEN));
const { client } = server;
const { tools } = await client.listTools();
const listed = new Map(tools.map((t) => [t.name, t]));

after(async () => {
  await server.close();
  await yt.close();
});

// Formats are annotations in 2020-12; these are the ones the argument records use, checked for real.
function schemaValidator() {
  const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
  ajv.addFormat('uint32', { type: 'number', validate: (n) => Number.isInteger(n) && n >= 0 && n <= 0xffffffff });
  ajv.addFormat('int64', { type: 'number', validate: (n) => Number.isInteger(n) });
  return ajv;
}
const ajv = schemaValidator();

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const issueOf = (state, id) => state.issues.find((i) => i.idReadable === id);
const articleOf = (state, id) => state.articles.find((a) => a.idReadable === id);
const utcDay = (text) => Date.parse(`${text}T00:00:00Z`);

// The one text item of a successful call, parsed; it must be two-space pretty JSON.
function replyJson(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  assert.equal(result.structuredContent, undefined);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const { text } = result.content[0];
  const value = JSON.parse(text);
  assert.equal(text, JSON.stringify(value, null, 2));
  return value;
}

test('initialize names the server, its protocol revision and only the tools capability', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'vexil-mcp', version: '0.2.2' });
  assert.equal(server.protocolVersion, '2025-11-25');
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  const instructions = client.getInstructions();
  assert.equal(Buffer.byteLength(instructions), 400);
  assert.match(instructions, /^YouTrack MCP server\. .*Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN\.$/);
});

test('tools/list shows the 38 tools in byte order, each with a JSON Schema 2020-12 object schema', () => {
  const names = tools.map((t) => t.name);
  assert.deepEqual(names, [...names].sort(byteOrder));
  assert.deepEqual(names, EXPECTED_TOOLS);
  for (const tool of tools) {
    assert.ok(tool.description.length > 0, tool.name);
    assert.equal(tool.inputSchema.$schema, 'https://json-schema.org/draft/2020-12/schema', tool.name);
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);
  }
});

// ---- every tool on its main path ---------------------------------------------------------------------
//
// Each row: the tool, its arguments (or a function of what `setup` returned), and a check of the
// parsed reply against the fake's state as it is after the call. `cleanup` undoes `setup`.

const uploadFile = {
  async setup() {
    const dir = await mkdtemp(path.join(os.tmpdir(), 'jx-mcp-upload-'));
    const file = path.join(dir, 'report.csv');
    await writeFile(file, 'a,b\n1,2\n');
    return { dir, file };
  },
  cleanup: ({ dir }) => rm(dir, { recursive: true, force: true }),
};

const MAIN_PATHS = [
  {
    tool: 'search_issues',
    args: { query: 'project: ABC', top: 10 },
    check(out, state) {
      const abc = state.issues.filter((i) => i.idReadable.startsWith('ABC-')).sort((a, b) => b.created - a.created);
      assert.deepEqual(out.map((i) => i.idReadable), abc.map((i) => i.idReadable));
      assert.deepEqual(out.map((i) => i.summary), abc.map((i) => i.summary));
      for (const issue of out) {
        assert.deepEqual((issue.sprints ?? []).map((s) => `Team/${s.name}`), issueOf(state, issue.idReadable).sprints);
      }
    },
  },
  {
    tool: 'get_issue',
    args: { issue_id: 'ABC-1' },
    check(out, state) {
      const abc1 = issueOf(state, 'ABC-1');
      assert.deepEqual(Object.keys(out), ['issue', 'comments', 'workItems', 'sprints', 'links', 'warnings']);
      assert.equal(out.issue.idReadable, 'ABC-1');
      assert.equal(out.issue.summary, abc1.summary);
      assert.equal(out.issue.description, abc1.description);
      assert.deepEqual(out.comments.map((c) => c.text), abc1.comments.map((c) => c.text));
      assert.deepEqual(out.workItems.map((w) => [w.text, w.duration.minutes]), abc1.workItems.map((w) => [w.text, w.minutes]));
      assert.deepEqual(out.sprints.map((s) => `Team/${s.name}`), abc1.sprints);
      assert.deepEqual(out.warnings, []);
    },
  },
  {
    tool: 'create_issue',
    args: { project_short_name: 'XYZ', summary: 'Created over MCP', description: 'Body', issue_type: ' Feature ', assignee: 'carol' },
    check(out, state) {
      const created = issueOf(state, out.idReadable);
      assert.match(out.idReadable, /^XYZ-\d+$/);
      assert.equal(out.summary, 'Created over MCP');
      assert.equal(created.summary, 'Created over MCP');
      assert.equal(created.description, 'Body');
      assert.equal(created.fields.Type, 'Feature');
      assert.equal(created.fields.Assignee, 'carol');
    },
  },
  {
    tool: 'update_issue',
    args: { issue_id: 'ABC-3', summary: 'Refactor the storage layer', description: '' },
    check(out, state) {
      assert.equal(out.idReadable, 'ABC-3');
      assert.equal(out.summary, 'Refactor the storage layer');
      assert.equal(issueOf(state, 'ABC-3').summary, 'Refactor the storage layer');
    },
  },
  {
    tool: 'delete_issue',
    args: { issue_id: 'XYZ-1' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, deleted_issue_id: 'XYZ-1' });
      assert.equal(issueOf(state, 'XYZ-1'), undefined);
    },
  },
  {
    tool: 'apply_command',
    args: { issue_id: 'ABC-3', command: 'State Fixed' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, issue_id: 'ABC-3', command: 'State Fixed' });
      assert.equal(issueOf(state, 'ABC-3').fields.State, 'Fixed');
    },
  },
  {
    tool: 'get_issue_activities',
    args: { issue_id: 'ABC-1', limit: 2 },
    check(out) {
      const issueId = yt.state.issueOrThrow('ABC-1').id;
      const expected = yt.state.activities
        .filter((a) => a.issueId === issueId)
        .map((a, i) => [a, i])
        .sort((x, y) => x[0].timestamp - y[0].timestamp || x[1] - y[1])
        .slice(0, 2)
        .map(([a]) => a);
      assert.equal(expected.length, 2, 'the fixture gives ABC-1 at least two activities');
      assert.deepEqual(out.map((a) => a.id), expected.map((a) => a.id));
      assert.deepEqual(out.map((a) => a.category.id), expected.map((a) => a.category));
    },
  },
  {
    tool: 'list_issue_custom_fields',
    args: { issue_id: 'ABC-1' },
    check(out, state) {
      const fields = issueOf(state, 'ABC-1').fields;
      assert.deepEqual(out.map((f) => f.name), Object.keys(fields));
      const value = (name) => out.find((f) => f.name === name).value;
      assert.equal(value('State').name, fields.State);
      assert.equal(value('Assignee').login, fields.Assignee);
      assert.equal(value('Estimation').minutes, fields.Estimation);
      assert.equal(value('Due date'), null);
    },
  },
  {
    tool: 'list_issue_attachments',
    args: { issue_id: 'ABC-3' },
    check(out, state) {
      const [notes] = issueOf(state, 'ABC-3').attachments;
      assert.equal(out.length, 1);
      assert.deepEqual(
        { id: out[0].id, name: out[0].name, size: out[0].size, mimeType: out[0].mimeType },
        { id: notes.id, name: notes.name, size: notes.size, mimeType: notes.mimeType },
      );
      assert.equal(out[0].author.login, 'alice');
    },
  },
  {
    tool: 'add_issue_attachment',
    args: { issue_id: 'ABC-1', content: Buffer.from('hello, world\n').toString('base64'), filename: 'dir/hello.txt' },
    check(out, state) {
      assert.deepEqual(out.map((a) => [a.name, a.size]), [['hello.txt', 13]]);
      assert.deepEqual(issueOf(state, 'ABC-1').attachments.map((a) => [a.id, a.name, a.size]), [[out[0].id, 'hello.txt', 13]]);
    },
  },
  {
    tool: 'add_issue_attachment',
    name: 'add_issue_attachment from a file path (single-user stdio server)',
    ...uploadFile,
    args: ({ file }) => ({ issue_id: 'ABC-2', file_path: file }),
    check(out, state) {
      assert.deepEqual(out.map((a) => [a.name, a.size]), [['report.csv', 8]]);
      assert.deepEqual(issueOf(state, 'ABC-2').attachments.map((a) => a.name), ['report.csv']);
    },
  },
  {
    tool: 'get_issue_attachment',
    args: { issue_id: 'ABC-3', attachment_id: '6-0' },
    check(out) {
      assert.deepEqual(Object.keys(out), ['id', 'name', 'url', 'size', 'mimeType', 'content_base64']);
      assert.equal(out.name, 'notes.txt');
      assert.equal(out.size, 14);
      assert.equal(Buffer.from(out.content_base64, 'base64').toString('utf8'), 'storage notes\n');
    },
  },
  {
    tool: 'delete_issue_attachment',
    args: { issue_id: 'ABC-3', attachment_id: '6-0' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, issue_id: 'ABC-3', attachment_id: '6-0' });
      assert.deepEqual(issueOf(state, 'ABC-3').attachments, []);
    },
  },
  {
    tool: 'list_link_types',
    args: {},
    check(out) {
      assert.deepEqual(out.map((t) => t.name), yt.state.linkTypes.map((t) => t.name));
      const depend = out.find((t) => t.name === 'Depend');
      assert.deepEqual([depend.sourceToTarget, depend.targetToSource, depend.directed], ['depends on', 'is required for', true]);
    },
  },
  {
    tool: 'get_issue_timeline',
    args: { issue_ids: ['ABC-2', 'ABC-3'] },
    check(out) {
      assert.deepEqual(out.entries.map((e) => e.id), ['ABC-2', 'ABC-3']);
      const [abc2] = out.entries;
      assert.equal(abc2.start_date, '2025-01-20');
      assert.equal(abc2.end_date, '2025-01-31');
      assert.equal(abc2.end_date_stored, true);
      assert.deepEqual(abc2.dependencies, ['ABC-3']);
    },
  },
  {
    tool: 'link_issues',
    args: { issue_id: 'ABC-1', link_type: ' Relates To ', target_issue_id: 'XYZ-1' },
    check(out, state) {
      assert.deepEqual(out, {
        ok: true,
        issue_id: 'ABC-1',
        link_type: ' Relates To ',
        target_issue_id: 'XYZ-1',
        linkedIssueCounts: { 'relates to': 1 },
      });
      assert.ok(state.links.some((l) => l.type === 'Relates' && l.source === 'ABC-1' && l.target === 'XYZ-1'));
    },
  },
  {
    tool: 'remove_issue_link',
    args: { issue_id: 'ABC-2', link_type: 'depends on', target_issue_id: 'ABC-3' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, issue_id: 'ABC-2', link_type: 'depends on', target_issue_id: 'ABC-3', linkedIssueCounts: {} });
      assert.deepEqual(state.links, []);
    },
  },
  {
    tool: 'list_issue_links',
    args: { issue_id: 'ABC-3' },
    check(out) {
      assert.deepEqual(out, [{ link_type: 'Depend', direction: 'INWARD', verb: 'is required for', targets: ['ABC-2'] }]);
    },
  },
  {
    tool: 'set_issue_schedule',
    args: { issue_id: 'ABC-3', start_date: '2025-02-03', due_date: '2025-02-14', estimation_minutes: 90 },
    check(out, state) {
      assert.deepEqual(out, {
        ok: true,
        issue_id: 'ABC-3',
        applied: { 'Start date': '2025-02-03', 'Due date': '2025-02-14', Estimation: '90m' },
      });
      const { fields } = issueOf(state, 'ABC-3');
      assert.deepEqual([fields['Start date'], fields['Due date'], fields.Estimation], [utcDay('2025-02-03'), utcDay('2025-02-14'), 90]);
    },
  },
  {
    tool: 'list_comments',
    args: { issue_id: 'ABC-1' },
    check(out, state) {
      const [comment] = issueOf(state, 'ABC-1').comments;
      assert.deepEqual(out, [
        { id: comment.id, created: comment.created, updated: null, text: comment.text, author: { login: 'bob', fullName: 'Bob Brown' } },
      ]);
    },
  },
  {
    tool: 'add_comment',
    args: { issue_id: 'ABC-2', text: 'Looks good' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, issue_id: 'ABC-2' });
      assert.deepEqual(issueOf(state, 'ABC-2').comments.map((c) => [c.text, c.author]), [['Looks good', 'alice']]);
    },
  },
  {
    tool: 'list_work_items',
    args: { issue_id: 'ABC-1' },
    check(out, state) {
      const [item] = issueOf(state, 'ABC-1').workItems;
      assert.deepEqual(out, [
        {
          id: item.id,
          date: item.date,
          duration: { minutes: 45, presentation: '45m' },
          author: { login: 'alice', fullName: 'Alice Anders' },
          text: item.text,
        },
      ]);
    },
  },
  {
    tool: 'add_work_item',
    args: { issue_id: 'ABC-2', minutes: 30, description: 'Pairing' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, issue_id: 'ABC-2', minutes: 30 });
      assert.deepEqual(issueOf(state, 'ABC-2').workItems.map((w) => [w.minutes, w.text, w.author]), [[30, 'Pairing', 'alice']]);
      assert.equal(issueOf(state, 'ABC-2').fields['Spent time'], 30);
    },
  },
  {
    tool: 'delete_work_item',
    args: { issue_id: 'ABC-1', work_item_id: '143-0' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, deleted_work_item_id: '143-0' });
      assert.deepEqual(issueOf(state, 'ABC-1').workItems, []);
    },
  },
  {
    tool: 'list_projects',
    args: {},
    check(out, state) {
      assert.deepEqual(out.map((p) => [p.id, p.shortName, p.name]), state.projects.map((p) => [p.id, p.shortName, p.name]));
      assert.deepEqual(out.map((p) => p.leader.login), ['alice', 'bob']);
    },
  },
  {
    tool: 'get_project',
    args: { short_name: 'XYZ' },
    check(out) {
      assert.deepEqual(out, {
        id: '0-1',
        shortName: 'XYZ',
        name: 'Xylophone',
        description: '',
        archived: false,
        leader: { id: '1-1', login: 'bob', fullName: 'Bob Brown', email: 'bob@example.com', banned: false },
      });
    },
  },
  {
    tool: 'list_project_states',
    args: { short_name: 'ABC' },
    check(out) {
      assert.deepEqual(
        out.map((s) => [s.name, s.isResolved]),
        [['Open', false], ['In Progress', false], ['Fixed', true], ['Verified', true], ["Won't fix", true]],
      );
      assert.ok(out.every((s) => typeof s.description === 'string'));
    },
  },
  {
    tool: 'list_project_vcs_processors',
    args: { short_name: 'ABC' },
    check(out, state) {
      const [processor] = state.processors;
      assert.deepEqual(out, [
        {
          id: processor.id,
          $type: processor.$type,
          enabled: true,
          path: 'team/alpha',
          branchSpecification: '+:refs/heads/*',
          committers: '',
          serverUrl: 'https://git.example.com',
          serverId: processor.serverId,
        },
      ]);
    },
  },
  {
    tool: 'list_articles',
    args: { project_short_name: 'ABC' },
    check(out, state) {
      assert.deepEqual(out.map((a) => [a.idReadable, a.summary]), state.articles.map((a) => [a.idReadable, a.summary]));
      assert.equal(out[1].parentArticle.idReadable, 'ABC-A-1');
    },
  },
  {
    tool: 'get_article',
    args: { id: 'ABC-A-1' },
    check(out, state) {
      const article = articleOf(state, 'ABC-A-1');
      assert.deepEqual([out.id, out.summary, out.content], [article.id, article.summary, article.content]);
      assert.deepEqual(out.tags.map((t) => t.name), article.tags);
      assert.equal(out.hasChildren, true);
    },
  },
  {
    tool: 'create_article',
    args: { project_short_name: 'ABC', summary: 'Release notes', content: '## 1.0\n', parent_id: 'ABC-A-1' },
    check(out, state) {
      const created = articleOf(state, out.idReadable);
      assert.deepEqual([created.summary, created.content, created.parent], ['Release notes', '## 1.0\n', '9-0']);
      assert.equal(out.parentArticle.idReadable, 'ABC-A-1');
      assert.equal(out.project.shortName, 'ABC');
    },
  },
  {
    tool: 'update_article',
    args: { id: 'ABC-A-2', content: 'Deploy on Tuesdays.\n' },
    check(out, state) {
      assert.deepEqual([out.summary, out.content], ['Deployment', 'Deploy on Tuesdays.\n']);
      assert.equal(articleOf(state, 'ABC-A-2').content, 'Deploy on Tuesdays.\n');
    },
  },
  {
    tool: 'delete_article',
    args: { id: 'ABC-A-2' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, deleted_article_id: 'ABC-A-2' });
      assert.deepEqual(state.articles.map((a) => a.idReadable), ['ABC-A-1']);
    },
  },
  {
    tool: 'list_boards',
    args: undefined,
    check(out, state) {
      assert.deepEqual(out, state.agiles.map((a) => ({ id: a.id, name: a.name })));
    },
  },
  {
    tool: 'list_sprints',
    args: { board_name: 'Team' },
    check(out, state) {
      const { sprints } = state.agiles[0];
      assert.deepEqual(
        out.map((s) => [s.id, s.name, s.start, s.finish, s.archived]),
        sprints.map((s) => [s.id, s.name, s.start, s.finish, false]),
      );
    },
  },
  {
    tool: 'set_issue_sprint',
    args: { issue_id: 'XYZ-1', board_name: 'Team', sprint_name: 'Sprint 1' },
    check(out, state) {
      assert.deepEqual(out, { ok: true, issue_id: 'XYZ-1', board: 'Team', sprint: 'Sprint 1' });
      assert.deepEqual(issueOf(state, 'XYZ-1').sprints, ['Team/Sprint 1']);
    },
  },
  {
    tool: 'get_current_user',
    args: {},
    check(out, state) {
      assert.deepEqual(out, state.users.find((u) => u.login === state.me));
    },
  },
  {
    tool: 'list_users',
    args: { query: 'bob', top: 5 },
    check(out, state) {
      assert.deepEqual(out, state.users.filter((u) => u.login === 'bob'));
    },
  },
  {
    tool: 'get_user',
    args: { login: 'carol' },
    check(out, state) {
      assert.deepEqual(out, state.users.find((u) => u.login === 'carol'));
    },
  },
];

test('the main-path table covers every tool', () => {
  assert.deepEqual(EXPECTED_TOOLS.filter((name) => !MAIN_PATHS.some((row) => row.tool === name)), []);
});

for (const row of MAIN_PATHS) {
  test(row.name ?? row.tool, async () => {
    await yt.reset();
    const context = row.setup ? await row.setup() : {};
    try {
      const args = typeof row.args === 'function' ? row.args(context) : row.args;
      const validate = ajv.compile(listed.get(row.tool).inputSchema);
      assert.ok(validate(args ?? {}), `arguments fit the published schema: ${ajv.errorsText(validate.errors)}`);
      const result = await client.callTool({ name: row.tool, arguments: args });
      row.check(replyJson(result), yt.state.dump());
    } finally {
      if (row.cleanup) {
        await row.cleanup(context);
      }
    }
  });
}

// ---- errors ------------------------------------------------------------------------------------------

test('an unknown tool name is -32602 "tool not found", also in another letter case', async () => {
  for (const name of ['no_such_tool', 'Get_User', 'get_user ', '']) {
    assert.deepEqual(await callError(client, name, {}), { code: -32602, message: 'tool not found' }, name);
  }
});

test('arguments that do not decode are -32602 before anything is sent', async () => {
  const cases = [
    ['get_user', {}, /`login`/],
    ['get_user', { login: null }, /null/],
    ['get_user', { login: 5 }, /./],
    ['list_users', { top: -1 }, /./],
    ['list_users', { top: 4294967296 }, /./],
    ['add_work_item', { issue_id: 'ABC-1', minutes: 1.5, description: 'x' }, /./],
    ['add_work_item', { issue_id: 'ABC-1', minutes: '30', description: 'x' }, /./],
    ['get_issue', {}, /`issue_id`/],
    ['search_issues', { top: -1 }, /./],
    ['get_issue_timeline', { issue_ids: 'ABC-1' }, /./],
    ['link_issues', { issue_id: 'ABC-1', link_type: 'relates to' }, /`target_issue_id`/],
  ];
  yt.log.clear();
  for (const [name, args, detail] of cases) {
    const { code, message } = await callError(client, name, args);
    const label = `${name} ${JSON.stringify(args)}: ${message}`;
    assert.equal(code, -32602, label);
    assert.ok(message.startsWith('failed to deserialize parameters: '), label);
    assert.match(message.slice('failed to deserialize parameters: '.length), detail, label);
  }
  assert.deepEqual(yt.log.entries, []);
});

test('YouTrack refusing the token is -32603 with its answer, and stdio does not retry', async () => {
  await yt.reset();
  yt.faults.add({ path: '/api/users/me', steps: [401] });
  const { code, message } = await callError(client, 'get_current_user', {});
  assert.equal(code, -32603);
  assert.ok(message.startsWith(`HTTP 401 from ${yt.url}/api/users/me?fields=`), message);
  assert.match(message, /"error":"Unauthorized"/);
  assert.equal(yt.log.entries.filter((e) => e.path === '/api/users/me').length, 1);
});

test('a YouTrack server error is -32603 "HTTP 500 from ..." and changes nothing', async () => {
  await yt.reset();
  yt.faults.add({ path: '/api/issues/ABC-2/comments', method: 'POST', steps: [500] });
  const { code, message } = await callError(client, 'add_comment', { issue_id: 'ABC-2', text: 'lost' });
  assert.equal(code, -32603);
  assert.ok(message.startsWith(`HTTP 500 from ${yt.url}/api/issues/ABC-2/comments?fields=`), message);
  assert.deepEqual(issueOf(yt.state.dump(), 'ABC-2').comments, []);
});

test('an answer that is not JSON is -32603 "decode response from ..."', async () => {
  await yt.reset();
  yt.faults.add({ path: '/api/users/carol', steps: ['invalid-json'] });
  const { code, message } = await callError(client, 'get_user', { login: 'carol' });
  assert.equal(code, -32603);
  assert.ok(message.startsWith(`decode response from ${yt.url}/api/users/carol?fields=`), message);
});

test('the server is still serving after the failures, and never logged the token', async () => {
  await yt.reset();
  const me = replyJson(await client.callTool({ name: 'get_current_user', arguments: {} }));
  assert.equal(me.login, 'alice');
  assert.match(server.stderr(), /tool call failed/);
  assert.ok(!server.stderr().includes(DEFAULT_TOKEN));
});
