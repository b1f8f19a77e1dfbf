// YouTrack's `fields=` projections: parse the attribute tree and cut entity views down to it.
//
// A view is a plain object carrying `$type` and every attribute its entity type has (null when unset).
// Attributes that are expensive or cyclic (an issue's links, a sprint's issues) are functions, evaluated
// only when the projection asks for them. Anything not requested is left out; `$type` is always kept.

export class ProjectionError extends Error {}

// Parses "a,b(c,d(e)),f" into Map { a → null, b → Map { c → null, d → Map { e → null } }, f → null }.
export function parseFields(text) {
  let pos = 0;
  const list = () => {
    const tree = new Map();
    for (;;) {
      const start = pos;
      while (pos < text.length && !',()'.includes(text[pos])) {
        pos += 1;
      }
      const name = text.slice(start, pos).trim();
      let sub = null;
      if (text[pos] === '(') {
        pos += 1;
        sub = list();
        if (text[pos] !== ')') {
          throw new ProjectionError(`unbalanced parentheses in fields: ${text}`);
        }
        pos += 1;
      }
      if (name === '') {
        if (sub !== null) {
          throw new ProjectionError(`missing attribute name before '(' in fields: ${text}`);
        }
      } else {
        tree.set(name, merge(tree.get(name), sub));
      }
      if (text[pos] !== ',') {
        return tree;
      }
      pos += 1;
    }
  };
  const tree = list();
  if (pos !== text.length) {
    throw new ProjectionError(`unexpected '${text[pos]}' in fields: ${text}`);
  }
  return tree;
}

// "a(b),a(c)" asks for a(b,c).
function merge(a, b) {
  if (!a) {
    return b;
  }
  if (!b) {
    return a;
  }
  const out = new Map(a);
  for (const [k, v] of b) {
    out.set(k, merge(out.get(k), v));
  }
  return out;
}

// What YouTrack returns for an entity when the request has no `fields` parameter.
export const DEFAULT_FIELDS = new Map([['id', null]]);

export function isEntity(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && typeof value.$type === 'string';
}

// Applies `tree` (null = no sub-projection) to a view, a list of views or a plain value.
export function project(value, tree) {
  if (typeof value === 'function') {
    value = value();
  }
  if (Array.isArray(value)) {
    return value.map((v) => project(v, tree));
  }
  if (!isEntity(value)) {
    return value ?? null;
  }
  const out = {};
  if (tree) {
    for (const [name, sub] of tree) {
      if (name !== '$type' && Object.hasOwn(value, name)) {
        out[name] = project(value[name], sub);
      }
    }
  }
  out.$type = value.$type;
  return out;
}
