// Issue comments: /api/issues/{id}/comments[/{commentId}].
import { badRequest, notFound } from '../lib/router.mjs';
import { issueView } from './issues.mjs';
import { userRef } from './users.mjs';

export function commentView(state, issue, c) {
  return {
    $type: 'IssueComment',
    id: c.id,
    text: c.text,
    textPreview: c.text,
    created: c.created,
    updated: c.updated,
    author: () => userRef(state, c.author),
    issue: () => issueView(state, issue),
    deleted: c.deleted,
    pinned: false,
    attachments: [],
    visibility: { $type: 'UnlimitedVisibility' },
  };
}

export function addComment(state, issue, text, login, created) {
  const c = { id: state.nextId('comment'), text, created: created ?? state.now(), updated: null, author: login, deleted: false };
  issue.comments.push(c);
  state.recordActivity(issue, login, {
    timestamp: c.created,
    category: 'CommentsCategory',
    $type: 'CommentActivityItem',
    field: { $type: 'PredefinedFilterField', name: 'comments' },
    added: () => [commentView(state, issue, c)],
    removed: [],
  });
  state.touch(issue, login);
  return c;
}

function checkText(text) {
  if (text !== undefined && text !== null && typeof text !== 'string') {
    throw badRequest('text must be a string');
  }
}

export function register(router) {
  const commentOf = (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const c = issue.comments.find((x) => x.id === ctx.params.comment && !x.deleted);
    if (!c) {
      throw notFound(ctx.params.comment);
    }
    return [issue, c];
  };

  router.add('GET', '/api/issues/:issue/comments', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    return ctx.page(issue.comments.filter((c) => !c.deleted).map((c) => commentView(ctx.state, issue, c)));
  });

  router.add('POST', '/api/issues/:issue/comments', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const body = ctx.json();
    checkText(body.text);
    return commentView(ctx.state, issue, addComment(ctx.state, issue, body.text ?? '', ctx.user.login));
  });

  router.add('GET', '/api/issues/:issue/comments/:comment', (ctx) => {
    const [issue, c] = commentOf(ctx);
    return commentView(ctx.state, issue, c);
  });

  router.add('POST', '/api/issues/:issue/comments/:comment', (ctx) => {
    const [issue, c] = commentOf(ctx);
    const body = ctx.json();
    checkText(body.text);
    if (body.text !== undefined) {
      c.text = body.text ?? '';
      c.updated = ctx.state.now();
      ctx.state.touch(issue, ctx.user.login);
    }
    return commentView(ctx.state, issue, c);
  });

  router.add('DELETE', '/api/issues/:issue/comments/:comment', (ctx) => {
    const [issue, c] = commentOf(ctx);
    issue.comments.splice(issue.comments.indexOf(c), 1);
    ctx.state.recordActivity(issue, ctx.user.login, {
      category: 'CommentsCategory',
      $type: 'CommentActivityItem',
      field: { $type: 'PredefinedFilterField', name: 'comments' },
      added: [],
      removed: [{ ...commentView(ctx.state, issue, c), deleted: true }],
    });
    ctx.state.touch(issue, ctx.user.login);
  });
}
