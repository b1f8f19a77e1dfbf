// POST /api/commands: YouTrack's command language, for the words our client sends:
//   <Field> <value>        State Fixed, priority Critical, type Task, Estimation 1h 30m, Due date 2025-03-01
//   for <login|me>         the Assignee field ("Assignee me" and "Assignee Unassigned" work too)
//   <value>                a State/enum value alone ("Fixed")
//   tag <name> / untag <name> / remove tag <name>
//   Board <board> [<sprint>] / remove Board <board> [<sprint>]   (names in braces when they have spaces)
//   <link verb> <issue>... / remove <link verb> <issue>...      (depends on ABC-2, relates to ABC-3)
// Several commands may follow one another ("state In Progress for me"). A command that cannot be parsed
// for any of the issues fails the whole request with 400 and changes nothing.
import { badRequest, notFound } from '../lib/router.mjs';
import { KINDS, elementByName, parseDate, parsePeriod, rawValue, setFieldValue } from './customFields.mjs';
import { addComment } from './comments.mjs';
import { addToSprint, removeFromBoard } from './agiles.mjs';
import { addLink, removeLink, slotByVerb } from './links.mjs';

const eq = (a, b) => a.toLowerCase() === b.toLowerCase();

function tokenize(text) {
  const tokens = [];
  const re = /\{([^}]*)\}|(\S+)/g;
  for (const m of text.matchAll(re)) {
    tokens.push(m[1] !== undefined ? { text: m[1], braced: true } : { text: m[2], braced: false });
  }
  return tokens;
}

// The longest of `names` that the tokens at `i` spell (a braced token must equal a name whole).
function longest(tokens, i, names) {
  if (i >= tokens.length) {
    return null;
  }
  if (tokens[i].braced) {
    const name = names.find((n) => eq(n, tokens[i].text));
    return name === undefined ? null : { name, next: i + 1 };
  }
  let best = null;
  for (const name of names) {
    const words = name.split(/\s+/).filter((w) => w !== '');
    const fits =
      words.length > 0 &&
      i + words.length <= tokens.length &&
      words.every((w, k) => !tokens[i + k].braced && eq(tokens[i + k].text, w));
    if (fits && (!best || words.length > best.len)) {
      best = { name, next: i + words.length, len: words.length };
    }
  }
  return best;
}

class CommandParser {
  constructor(state, issue, user, text) {
    this.state = state;
    this.issue = issue;
    this.user = user;
    this.text = text;
    this.tokens = tokenize(text);
    this.project = state.projectOf(issue);
  }

  fail(i) {
    const rest = this.tokens
      .slice(i)
      .map((t) => (t.braced ? `{${t.text}}` : t.text))
      .join(' ');
    return badRequest(`Unknown command: ${rest}`);
  }

  parse() {
    const actions = [];
    let i = 0;
    while (i < this.tokens.length) {
      const r = this.one(i, 'add');
      if (!r) {
        throw this.fail(i);
      }
      actions.push(r.action);
      i = r.next;
    }
    return actions;
  }

  one(i, mode) {
    const t = this.tokens[i];
    const word = t.braced ? null : t.text.toLowerCase();
    if (word === 'remove' && mode === 'add' && i + 1 < this.tokens.length) {
      return this.one(i + 1, 'remove');
    }
    if (word === 'add' && mode === 'add' && i + 1 < this.tokens.length) {
      return this.one(i + 1, 'add');
    }
    if (word === 'tag' || word === 'untag') {
      return this.tag(i + 1, word === 'untag' ? 'remove' : mode);
    }
    if (word === 'board') {
      return this.board(i + 1, mode);
    }
    return this.field(i, mode) ?? this.link(i, mode) ?? (mode === 'add' ? this.bareValue(i) : null);
  }

  tag(i, mode) {
    const t = this.tokens[i];
    if (!t) {
      throw badRequest('Tag name expected after "tag"');
    }
    const { state, issue, user } = this;
    return {
      next: i + 1,
      action: () => {
        const tag = state.tagByName(t.text, mode === 'add', user.login);
        const has = tag && issue.tagIds.includes(tag.id);
        if (mode === 'add' && !has) {
          issue.tagIds.push(tag.id);
        } else if (mode === 'remove' && has) {
          issue.tagIds = issue.tagIds.filter((id) => id !== tag.id);
        } else {
          return;
        }
        state.recordActivity(issue, user.login, {
          category: 'TagsCategory',
          $type: 'TagActivityItem',
          field: { $type: 'PredefinedFilterField', name: 'tag' },
          added: mode === 'add' ? [{ $type: 'Tag', id: tag.id, name: tag.name }] : [],
          removed: mode === 'remove' ? [{ $type: 'Tag', id: tag.id, name: tag.name }] : [],
        });
        state.touch(issue, user.login);
      },
    };
  }

  board(i, mode) {
    const { state, issue, user } = this;
    const b = longest(this.tokens, i, state.agiles.map((a) => a.name));
    if (!b) {
      throw badRequest(`Unknown board: ${this.tokens[i]?.text ?? '(none)'}`);
    }
    const agile = state.agileByName(b.name);
    const s = longest(this.tokens, b.next, agile.sprints.map((x) => x.name));
    if (!s && this.tokens[b.next]?.braced) {
      throw badRequest(`Unknown sprint ${this.tokens[b.next].text} on the board ${agile.name}`);
    }
    const sprint = s ? agile.sprints.find((x) => x.name === s.name) : null;
    const next = s ? s.next : b.next;
    if (mode === 'remove') {
      return { next, action: () => removeFromBoard(state, agile, sprint, issue, user.login) };
    }
    const target = sprint ?? state.currentSprint(agile);
    if (!target) {
      throw badRequest(`The board ${agile.name} has no current sprint; name the sprint`);
    }
    if (!agile.projectIds.includes(issue.projectId)) {
      throw badRequest(`Issue ${state.readableId(issue)} cannot be added to the board ${agile.name}: its project is not on the board`);
    }
    return { next, action: () => addToSprint(state, agile, target, issue, user.login) };
  }

  field(i, mode) {
    const names = this.project.fields.map((f) => f.name);
    let m = longest(this.tokens, i, names);
    let pf = m ? this.project.fields.find((f) => f.name === m.name) : null;
    if (!pf && !this.tokens[i].braced && eq(this.tokens[i].text, 'for')) {
      pf = this.project.fields.find((f) => f.kind === 'user' && f.name === 'Assignee') ?? null;
      m = pf ? { next: i + 1 } : null;
    }
    if (!pf) {
      return null;
    }
    const { value, next } = this.value(pf, m.next);
    const { state, issue, user } = this;
    if (mode === 'remove') {
      return {
        next,
        action: () => {
          const current = rawValue(issue, pf);
          if (Array.isArray(current)) {
            setFieldValue(state, issue, pf, current.filter((v) => !value.includes(v)), user.login);
          } else if (current === value) {
            setFieldValue(state, issue, pf, null, user.login);
          }
        },
      };
    }
    return {
      next,
      action: () => {
        const current = rawValue(issue, pf);
        const raw = KINDS[pf.kind].multi ? [...new Set([...current, ...value])] : value;
        setFieldValue(state, issue, pf, raw, user.login);
      },
    };
  }

  // The value of a field command starting at token `i`.
  value(pf, i) {
    const t = this.tokens[i];
    if (!t) {
      throw badRequest(`Value expected for the field ${pf.name}`);
    }
    const bad = () => badRequest(`Unknown value for the field ${pf.name}: ${t.text}`);
    switch (pf.kind) {
      case 'state':
      case 'enum':
      case 'enum[*]': {
        const m = longest(this.tokens, i, pf.bundle.values.map((v) => v.name));
        if (!m) {
          throw bad();
        }
        return { value: KINDS[pf.kind].multi ? [m.name] : m.name, next: m.next };
      }
      case 'user': {
        if (eq(t.text, 'me')) {
          return { value: this.user.login, next: i + 1 };
        }
        if (eq(t.text, 'unassigned') || (pf.emptyFieldText && eq(t.text, pf.emptyFieldText))) {
          return { value: null, next: i + 1 };
        }
        const u = this.state.userByLogin(t.text) ?? this.state.users.find((x) => eq(x.fullName, t.text));
        if (!u) {
          throw bad();
        }
        return { value: u.login, next: i + 1 };
      }
      case 'period': {
        let j = i;
        while (j < this.tokens.length && !this.tokens[j].braced && /^\d+[wdhm]?$/i.test(this.tokens[j].text)) {
          j += 1;
        }
        const minutes = j > i ? parsePeriod(this.tokens.slice(i, j).map((x) => x.text).join(' ')) : null;
        if (minutes === null) {
          throw bad();
        }
        return { value: minutes, next: j };
      }
      case 'date': {
        const ms = parseDate(t.text);
        if (ms === null) {
          throw bad();
        }
        return { value: ms, next: i + 1 };
      }
      case 'integer':
        if (!/^-?\d+$/.test(t.text)) {
          throw bad();
        }
        return { value: Number(t.text), next: i + 1 };
      default:
        return { value: t.text, next: i + 1 };
    }
  }

  link(i, mode) {
    const verbs = this.state.linkTypes.flatMap((t) => [t.sourceToTarget, t.targetToSource]).filter((v) => v !== '');
    const m = longest(this.tokens, i, verbs);
    if (!m) {
      return null;
    }
    const slot = slotByVerb(this.state, m.name);
    const others = [];
    let j = m.next;
    while (j < this.tokens.length && this.state.findIssue(this.tokens[j].text)) {
      others.push(this.state.findIssue(this.tokens[j].text));
      j += 1;
    }
    if (others.length === 0) {
      const t = this.tokens[m.next];
      throw t && /^[^-\s]+-\d+$/.test(t.text) ? notFound(t.text) : badRequest(`Issue expected after "${m.name}"`);
    }
    if (others.includes(this.issue)) {
      throw badRequest('An issue cannot be linked to itself');
    }
    const { state, issue, user } = this;
    return {
      next: j,
      action: () => {
        for (const other of others) {
          if (mode === 'remove') {
            removeLink(state, slot, issue, other, user.login);
          } else {
            addLink(state, slot, issue, other, user.login);
          }
        }
      },
    };
  }

  bareValue(i) {
    for (const pf of this.project.fields) {
      if (!pf.bundle?.values) {
        continue;
      }
      const m = longest(this.tokens, i, pf.bundle.values.map((v) => v.name));
      if (m) {
        const { state, issue, user } = this;
        const raw = KINDS[pf.kind].multi ? [...new Set([...rawValue(issue, pf), m.name])] : elementByName(pf, m.name).name;
        return { next: m.next, action: () => setFieldValue(state, issue, pf, raw, user.login) };
      }
    }
    return null;
  }
}

export function register(router) {
  router.add('POST', '/api/commands', (ctx) => {
    const body = ctx.json();
    const query = typeof body.query === 'string' ? body.query : '';
    if (!Array.isArray(body.issues) || body.issues.length === 0) {
      throw badRequest('No issues to apply the command to');
    }
    const issues = body.issues.map((ref) => ctx.state.issueOrThrow(ref?.idReadable ?? ref?.id));
    if (query.trim() === '' && !body.comment) {
      throw badRequest('Command is empty');
    }
    // Parse for every issue first, so that a failure leaves every issue as it was.
    const plans = issues.map((issue) => [issue, new CommandParser(ctx.state, issue, ctx.user, query).parse()]);
    for (const [issue, actions] of plans) {
      for (const action of actions) {
        action();
      }
      if (typeof body.comment === 'string' && body.comment !== '') {
        addComment(ctx.state, issue, body.comment, ctx.user.login);
      }
    }
    return { $type: 'CommandList', query, caret: query.length, silent: body.silent ?? false, comment: body.comment ?? null };
  });
}
