// Knowledge-base articles: /api/articles (with `query=` over project and text) and /api/articles/{id},
// addressed by database id or readable id ("ABC-A-3").
import { badRequest, notFound } from '../lib/router.mjs';
import { searchArticles } from '../lib/search.mjs';
import { tagView } from './issues.mjs';
import { projectView } from './projects.mjs';
import { userRef } from './users.mjs';

export function articleView(state, a) {
  const children = () => state.articles.filter((x) => x.parentId === a.id);
  return {
    $type: 'Article',
    id: a.id,
    idReadable: `${state.projectOf(a).shortName}-A-${a.number}`,
    summary: a.summary,
    content: a.content,
    created: a.created,
    updated: a.updated,
    ordinal: a.number,
    hasChildren: children().length > 0,
    hasStar: false,
    childArticles: () => children().map((c) => articleView(state, c)),
    parentArticle: () => {
      const parent = state.articles.find((x) => x.id === a.parentId);
      return parent ? articleView(state, parent) : null;
    },
    project: () => projectView(state, state.projectOf(a)),
    tags: () => a.tagIds.map((id) => tagView(state, state.tags.find((t) => t.id === id))),
    visibility: { $type: 'UnlimitedVisibility' },
    reporter: () => userRef(state, a.reporter),
    updatedBy: () => userRef(state, a.updatedBy),
    attachments: [],
    comments: [],
  };
}

export function createArticle(state, project, { summary, content, parentId = null, reporter, tags = [], number, created }) {
  const now = created ?? state.now();
  const a = {
    id: state.nextId('article'),
    projectId: project.id,
    number: number ?? project.nextArticleNumber,
    summary,
    content,
    created: now,
    updated: now,
    reporter,
    updatedBy: reporter,
    parentId,
    tagIds: tags.map((name) => state.tagByName(name, true, reporter).id),
  };
  project.nextArticleNumber = Math.max(project.nextArticleNumber, a.number + 1);
  state.articles.push(a);
  return a;
}

function checkStrings(body) {
  for (const key of ['summary', 'content']) {
    if (body[key] !== undefined && body[key] !== null && typeof body[key] !== 'string') {
      throw badRequest(`${key} must be a string`);
    }
  }
}

export function register(router) {
  const articleOf = (ctx) => {
    const a = ctx.state.articleByKey(ctx.params.article);
    if (!a) {
      throw notFound(ctx.params.article);
    }
    return a;
  };

  router.add('GET', '/api/articles', (ctx) => {
    const found = ctx.query.has('query') ? searchArticles(ctx.state, ctx.query.get('query')) : ctx.state.articles;
    return ctx.page(found.map((a) => articleView(ctx.state, a)));
  });

  router.add('POST', '/api/articles', (ctx) => {
    const body = ctx.json();
    if (!body.project?.id) {
      throw badRequest('Project is required');
    }
    const project = ctx.state.projects.find((p) => p.id === body.project.id);
    if (!project) {
      throw notFound(body.project.id);
    }
    checkStrings(body);
    let parentId = null;
    if (body.parentArticle) {
      const parent = ctx.state.articleByKey(body.parentArticle.id ?? body.parentArticle.idReadable);
      if (!parent) {
        throw notFound(body.parentArticle.id ?? body.parentArticle.idReadable);
      }
      if (parent.projectId !== project.id) {
        throw badRequest('The parent article belongs to another project');
      }
      parentId = parent.id;
    }
    const a = createArticle(ctx.state, project, {
      summary: body.summary ?? '',
      content: body.content ?? '',
      parentId,
      reporter: ctx.user.login,
    });
    return articleView(ctx.state, a);
  });

  router.add('GET', '/api/articles/:article', (ctx) => articleView(ctx.state, articleOf(ctx)));

  router.add('GET', '/api/articles/:article/childArticles', (ctx) => {
    const a = articleOf(ctx);
    return ctx.page(articleView(ctx.state, a).childArticles());
  });

  router.add('POST', '/api/articles/:article', (ctx) => {
    const a = articleOf(ctx);
    const body = ctx.json();
    checkStrings(body);
    for (const key of ['summary', 'content']) {
      if (body[key] !== undefined) {
        a[key] = body[key] ?? '';
      }
    }
    a.updated = ctx.state.now();
    a.updatedBy = ctx.user.login;
    return articleView(ctx.state, a);
  });

  // Deleting an article deletes its sub-articles too.
  router.add('DELETE', '/api/articles/:article', (ctx) => {
    const doomed = new Set([articleOf(ctx).id]);
    let grew = true;
    while (grew) {
      grew = false;
      for (const x of ctx.state.articles) {
        if (x.parentId && doomed.has(x.parentId) && !doomed.has(x.id)) {
          doomed.add(x.id);
          grew = true;
        }
      }
    }
    ctx.state.articles = ctx.state.articles.filter((x) => !doomed.has(x.id));
  });
}
