// An issue's activity stream: /api/issues/{id}/activities with `categories=`, `start=`, `end=`,
// `reverse=` and `author=`. Without `categories` YouTrack returns no activities at all.
import { issueView } from './issues.mjs';
import { userRef } from './users.mjs';

export function activityView(state, issue, a) {
  return {
    $type: a.$type,
    id: a.id,
    timestamp: a.timestamp,
    author: () => userRef(state, a.author),
    category: { $type: 'ActivityCategory', id: a.category },
    field: a.field,
    target: () => issueView(state, issue),
    targetMember: a.targetMember,
    added: a.added,
    removed: a.removed,
  };
}

export function register(router) {
  router.add('GET', '/api/issues/:issue/activities', (ctx) => {
    const { state, query } = ctx;
    const issue = state.issueOrThrow(ctx.params.issue);
    const categories = (query.get('categories') ?? '')
      .split(',')
      .map((c) => c.trim())
      .filter((c) => c !== '');
    if (categories.length === 0 && state.activitiesWithoutCategories === 'empty') {
      return ctx.page([]);
    }
    const start = ctx.intParam('start', Number.MIN_SAFE_INTEGER);
    const end = ctx.intParam('end', Number.MAX_SAFE_INTEGER);
    const author = query.get('author');
    const authorUser = author ? state.userByKey(author) : null;
    let found = state.activities.filter(
      (a) =>
        a.issueId === issue.id &&
        (categories.length === 0 || categories.includes(a.category)) &&
        a.timestamp >= start &&
        a.timestamp <= end &&
        (!author || a.author === authorUser?.login),
    );
    found = found.map((a, i) => [a, i]).sort((x, y) => x[0].timestamp - y[0].timestamp || x[1] - y[1]).map(([a]) => a);
    if (query.get('reverse') === 'true') {
      found.reverse();
    }
    return ctx.page(found.map((a) => activityView(state, issue, a)));
  });
}
