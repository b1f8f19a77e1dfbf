// A subset of YouTrack's search query language, enough for the queries our client builds:
//   project: ABC   for: me   for: jdoe   assignee: unassigned   Assignee: {Jo Doe}   State: {In Progress}, Open
//   Type: Task   #Unresolved   #Resolved   #{Won't fix}   issue id: ABC-1   tag: wip   summary: word
//   Board Team: {Sprint 5}   Board Team: {Current sprint}   sort by: created asc   free text "a phrase"
// Terms are ANDed; values separated by commas are ORed. Names of attributes and values are case-insensitive.
import { elementByName, fieldByName } from '../resources/customFields.mjs';

function tokenize(text) {
  const tokens = [];
  let i = 0;
  const readUntil = (close) => {
    const end = text.indexOf(close, i + 1);
    const stop = end < 0 ? text.length : end;
    const inner = text.slice(i + 1, stop);
    i = stop + 1;
    return inner;
  };
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i += 1;
    } else if (c === ':' || c === ',') {
      tokens.push({ type: c });
      i += 1;
    } else if (c === '{') {
      tokens.push({ type: 'value', text: readUntil('}'), quoted: true });
    } else if (c === '"') {
      tokens.push({ type: 'value', text: readUntil('"'), quoted: true });
    } else if (c === '#') {
      i += 1;
      if (text[i] === '{') {
        tokens.push({ type: 'hash', text: readUntil('}') });
      } else {
        const m = /^[^\s:,{}"]*/.exec(text.slice(i));
        tokens.push({ type: 'hash', text: m[0] });
        i += m[0].length;
      }
    } else {
      const m = /^[^\s:,{"]+/.exec(text.slice(i));
      tokens.push({ type: 'value', text: m[0], quoted: false });
      i += m[0].length;
    }
  }
  return tokens;
}

// Splits a query into attribute terms, #-terms, free-text words and a sort order. `known` holds the
// lower-case attribute names (possibly several words, like "issue id" or "board team a").
export function parseQuery(text, known) {
  const tokens = tokenize(text ?? '');
  const result = { terms: [], hashes: [], words: [], sort: [] };
  let pending = [];
  let i = 0;
  const takeValue = () => {
    const t = tokens[i];
    if (t && t.type === 'value') {
      i += 1;
      return t.text;
    }
    return null;
  };
  while (i < tokens.length) {
    const t = tokens[i];
    if (t.type === 'value') {
      pending.push(t);
      i += 1;
      continue;
    }
    if (t.type === 'hash') {
      result.words.push(...pending.map((p) => p.text));
      pending = [];
      result.hashes.push(t.text);
      i += 1;
      continue;
    }
    if (t.type === ',') {
      i += 1;
      continue;
    }
    // A colon: the attribute name is the longest run of preceding unquoted words that names one.
    let nameLen = 0;
    for (let n = pending.length; n >= 1; n -= 1) {
      const words = pending.slice(pending.length - n);
      if (words.every((w) => !w.quoted) && known.has(words.map((w) => w.text).join(' ').toLowerCase())) {
        nameLen = n;
        break;
      }
    }
    const attrWords = nameLen > 0 ? pending.slice(pending.length - nameLen) : pending.slice(-1);
    result.words.push(...pending.slice(0, pending.length - attrWords.length).map((p) => p.text));
    pending = [];
    const attr = attrWords.map((w) => w.text).join(' ').toLowerCase();
    i += 1;
    if (attr === 'sort by' || attr === 'order by') {
      for (;;) {
        const key = takeValue();
        if (key === null) {
          break;
        }
        let dir = 'desc';
        const d = tokens[i];
        if (d?.type === 'value' && /^(asc|desc)$/i.test(d.text)) {
          dir = d.text.toLowerCase();
          i += 1;
        }
        result.sort.push({ key: key.toLowerCase(), dir });
        if (tokens[i]?.type !== ',') {
          break;
        }
        i += 1;
      }
      continue;
    }
    const values = [];
    for (;;) {
      const v = takeValue();
      if (v !== null) {
        values.push(v);
      }
      if (tokens[i]?.type !== ',') {
        break;
      }
      i += 1;
    }
    result.terms.push({ attr, known: nameLen > 0, values });
  }
  result.words.push(...pending.map((p) => p.text));
  return result;
}

const eq = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();
const contains = (hay, needle) => (hay ?? '').toLowerCase().includes(needle.toLowerCase());

function issueAttributes(state) {
  const known = new Set(['project', 'for', 'assignee', 'issue id', 'tag', 'tags', 'summary', 'description']);
  for (const name of ['reporter', 'created by', 'sort by', 'order by']) {
    known.add(name);
  }
  for (const p of state.projects) {
    for (const f of p.fields) {
      known.add(f.name.toLowerCase());
    }
  }
  for (const a of state.agiles) {
    known.add(`board ${a.name.toLowerCase()}`);
  }
  return known;
}

function matchesUser(state, login, value, me) {
  if (eq(value, 'me')) {
    return login === me.login;
  }
  if (eq(value, 'unassigned')) {
    return login === null;
  }
  const user = login ? state.userByLogin(login) : null;
  return user !== null && (eq(user.login, value) || eq(user.fullName, value));
}

function matchesFieldValue(state, issue, pf, value, me) {
  const raw = issue.values[pf.name] ?? null;
  switch (pf.kind) {
    case 'state':
      if (eq(value, 'unresolved')) {
        return issue.resolved === null;
      }
      if (eq(value, 'resolved')) {
        return issue.resolved !== null;
      }
      return raw !== null && eq(raw, value);
    case 'enum':
      return raw !== null && eq(raw, value);
    case 'enum[*]':
      return (raw ?? []).some((r) => eq(r, value));
    case 'user':
      return matchesUser(state, raw, value, me);
    default:
      return raw !== null && eq(String(raw), value);
  }
}

function termMatches(state, issue, term, me) {
  const project = state.projectOf(issue);
  const any = (pred) => term.values.some(pred);
  switch (term.attr) {
    case 'project':
      return any((v) => eq(project.shortName, v) || eq(project.name, v));
    case 'for':
    case 'assignee': {
      const pf = fieldByName(project, 'Assignee', { caseInsensitive: true });
      return pf !== null && any((v) => matchesUser(state, issue.values[pf.name] ?? null, v, me));
    }
    case 'issue id':
      return any((v) => state.findIssue(v) === issue);
    case 'tag':
    case 'tags':
      return any((v) => issue.tagIds.some((id) => eq(state.tags.find((t) => t.id === id)?.name, v)));
    case 'summary':
      return any((v) => contains(issue.summary, v));
    case 'description':
      return any((v) => contains(issue.description, v));
    case 'reporter':
    case 'created by':
      return any((v) => matchesUser(state, issue.reporter, v, me));
    default:
      break;
  }
  if (term.attr.startsWith('board ')) {
    const agile = state.agileByName(term.attr.slice('board '.length));
    if (!agile) {
      return false;
    }
    return any((v) => {
      const sprint = eq(v, 'current sprint') ? state.currentSprint(agile) : agile.sprints.find((s) => eq(s.name, v));
      return Boolean(sprint?.issueIds.includes(issue.id));
    });
  }
  const pf = fieldByName(project, term.attr, { caseInsensitive: true });
  return pf !== null && any((v) => matchesFieldValue(state, issue, pf, v, me));
}

function hashMatches(state, issue, value, me) {
  if (eq(value, 'unresolved')) {
    return issue.resolved === null;
  }
  if (eq(value, 'resolved')) {
    return issue.resolved !== null;
  }
  if (eq(value, 'me')) {
    return termMatches(state, issue, { attr: 'for', values: ['me'] }, me);
  }
  if (state.findIssue(value) === issue || eq(state.projectOf(issue).shortName, value)) {
    return true;
  }
  if (issue.tagIds.some((id) => eq(state.tags.find((t) => t.id === id)?.name, value))) {
    return true;
  }
  return state
    .projectOf(issue)
    .fields.some((pf) => pf.bundle?.values && elementByName(pf, value, { caseInsensitive: true }) && matchesFieldValue(state, issue, pf, value, me));
}

function wordMatches(issue, word) {
  return contains(issue.summary, word) || contains(issue.description, word) || issue.comments.some((c) => !c.deleted && contains(c.text, word));
}

function sortKey(state, issue, key) {
  switch (key) {
    case 'created':
      return issue.created;
    case 'updated':
      return issue.updated;
    case 'resolved date':
      return issue.resolved ?? 0;
    case 'summary':
      return issue.summary.toLowerCase();
    case 'issue id':
      return `${state.projectOf(issue).shortName}-${String(issue.number).padStart(9, '0')}`;
    default: {
      const pf = fieldByName(state.projectOf(issue), key, { caseInsensitive: true });
      const raw = pf ? (issue.values[pf.name] ?? null) : null;
      if (raw !== null && pf.bundle?.values) {
        return elementByName(pf, raw)?.ordinal ?? -1;
      }
      return raw ?? -1;
    }
  }
}

// The issues matching `query` for the user `me`, in YouTrack's order (newest first unless sorted).
export function searchIssues(state, query, me) {
  const q = parseQuery(query, issueAttributes(state));
  const found = state.issues.filter(
    (issue) =>
      q.terms.every((t) => t.known && termMatches(state, issue, t, me)) &&
      q.hashes.every((h) => hashMatches(state, issue, h, me)) &&
      q.words.every((w) => wordMatches(issue, w)),
  );
  const order = q.sort.length > 0 ? q.sort : [{ key: 'created', dir: 'desc' }];
  const seq = (issue) => Number(issue.id.split('-')[1]);
  return found.sort((a, b) => {
    for (const { key, dir } of order) {
      const x = sortKey(state, a, key);
      const y = sortKey(state, b, key);
      if (x !== y) {
        return (x < y ? -1 : 1) * (dir === 'asc' ? 1 : -1);
      }
    }
    return seq(b) - seq(a);
  });
}

// Articles understand `project:` and free text over summary and content.
export function searchArticles(state, query) {
  const q = parseQuery(query, new Set(['project', 'summary', 'content']));
  return state.articles.filter((a) => {
    const project = state.projectOf(a);
    return (
      q.terms.every((t) => {
        if (t.attr === 'project') {
          return t.values.some((v) => eq(project.shortName, v) || eq(project.name, v));
        }
        if (t.attr === 'summary' || t.attr === 'content') {
          return t.values.some((v) => contains(a[t.attr], v));
        }
        return false;
      }) &&
      q.hashes.length === 0 &&
      q.words.every((w) => contains(a.summary, w) || contains(a.content, w))
    );
  });
}
