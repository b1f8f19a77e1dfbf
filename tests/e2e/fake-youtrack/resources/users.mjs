// Users: /api/users, /api/users/me, /api/users/{id or login}.
import { notFound } from '../lib/router.mjs';

export function userView(state, user) {
  return {
    $type: 'User',
    id: user.id,
    login: user.login,
    fullName: user.fullName,
    email: user.email,
    banned: user.banned,
    guest: false,
    online: false,
    ringId: user.ringId,
    avatarUrl: state.url(`/api/files/avatar-${user.id}`),
  };
}

// A user referenced by login from a record (author, reporter); null when unknown or unset.
export function userRef(state, login) {
  const user = login ? state.userByLogin(login) : null;
  return user ? userView(state, user) : null;
}

export function register(router) {
  router.add('GET', '/api/users', (ctx) => {
    const q = (ctx.query.get('query') ?? '').trim().toLowerCase();
    const users = ctx.state.users.filter(
      (u) => q === '' || [u.login, u.fullName, u.email ?? ''].some((s) => s.toLowerCase().includes(q)),
    );
    return ctx.page(users.map((u) => userView(ctx.state, u)));
  });

  router.add('GET', '/api/users/:user', (ctx) => {
    const key = ctx.params.user;
    const user = key === 'me' ? ctx.user : ctx.state.userByKey(key);
    if (!user) {
      throw notFound(key);
    }
    return userView(ctx.state, user);
  });
}
