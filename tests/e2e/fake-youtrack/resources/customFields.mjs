// Issue custom fields: YouTrack's field kinds and $type names, value views, value decoding with the
// strict $type check of custom-field updates, period arithmetic, and the per-issue field endpoints.
import { badRequest, notFound } from '../lib/router.mjs';
import { userView } from './users.mjs';
import { projectFieldView } from './projects.mjs';

// kind → YouTrack's $type names for the issue field, the project field, its bundle and its values.
export const KINDS = {
  state: { issueType: 'StateIssueCustomField', projectType: 'StateProjectCustomField', bundleType: 'StateBundle', elementType: 'StateBundleElement', fieldType: 'state[1]' },
  enum: { issueType: 'SingleEnumIssueCustomField', projectType: 'EnumProjectCustomField', bundleType: 'EnumBundle', elementType: 'EnumBundleElement', fieldType: 'enum[1]' },
  'enum[*]': { issueType: 'MultiEnumIssueCustomField', projectType: 'EnumProjectCustomField', bundleType: 'EnumBundle', elementType: 'EnumBundleElement', fieldType: 'enum[*]', multi: true },
  user: { issueType: 'SingleUserIssueCustomField', projectType: 'UserProjectCustomField', bundleType: 'UserBundle', fieldType: 'user[1]' },
  period: { issueType: 'PeriodIssueCustomField', projectType: 'PeriodProjectCustomField', fieldType: 'period' },
  date: { issueType: 'DateIssueCustomField', projectType: 'SimpleProjectCustomField', fieldType: 'date' },
  string: { issueType: 'SimpleIssueCustomField', projectType: 'SimpleProjectCustomField', fieldType: 'string' },
  integer: { issueType: 'SimpleIssueCustomField', projectType: 'SimpleProjectCustomField', fieldType: 'integer' },
  text: { issueType: 'TextIssueCustomField', projectType: 'TextProjectCustomField', fieldType: 'text' },
};

export const DEFAULT_FIELD_SPECS = [
  {
    name: 'State',
    kind: 'state',
    values: [
      { name: 'Open' },
      { name: 'In Progress' },
      { name: 'Fixed', isResolved: true },
      { name: 'Verified', isResolved: true },
      { name: "Won't fix", isResolved: true },
    ],
    default: 'Open',
    canBeEmpty: false,
  },
  { name: 'Priority', kind: 'enum', values: ['Critical', 'Major', 'Normal', 'Minor'], default: 'Normal', canBeEmpty: false },
  { name: 'Type', kind: 'enum', values: ['Bug', 'Feature', 'Task'], default: 'Bug', canBeEmpty: false },
  { name: 'Assignee', kind: 'user', emptyFieldText: 'Unassigned' },
  { name: 'Estimation', kind: 'period' },
  { name: 'Spent time', kind: 'period' },
  { name: 'Start date', kind: 'date' },
  { name: 'Due date', kind: 'date' },
];

// Periods use YouTrack's default working calendar: 8 hours a day, 5 days a week.
const UNIT_MINUTES = { w: 5 * 8 * 60, d: 8 * 60, h: 60, m: 1 };

export function parsePeriod(text) {
  const s = String(text).trim().toLowerCase();
  if (/^\d+$/.test(s)) {
    return Number(s);
  }
  if (!/^(\d+\s*[wdhm]\s*)+$/.test(s)) {
    return null;
  }
  let minutes = 0;
  for (const [, n, unit] of s.matchAll(/(\d+)\s*([wdhm])/g)) {
    minutes += Number(n) * UNIT_MINUTES[unit];
  }
  return minutes;
}

export function formatPeriod(minutes) {
  if (minutes === 0) {
    return '0m';
  }
  const parts = [];
  let rest = minutes;
  for (const unit of ['w', 'd', 'h', 'm']) {
    const n = Math.floor(rest / UNIT_MINUTES[unit]);
    rest -= n * UNIT_MINUTES[unit];
    if (n > 0) {
      parts.push(`${n}${unit}`);
    }
  }
  return parts.join(' ');
}

export function parseDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text).trim());
  if (!m) {
    return null;
  }
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return new Date(ms).getUTCDate() === Number(m[3]) ? ms : null;
}

export function periodView(minutes) {
  return { $type: 'PeriodValue', id: `${minutes}`, minutes, presentation: formatPeriod(minutes) };
}

export function elementView(pf, el) {
  const view = {
    $type: KINDS[pf.kind].elementType,
    id: el.id,
    name: el.name,
    description: el.description,
    localizedName: null,
    ordinal: el.ordinal,
    archived: el.archived,
    color: null,
  };
  if (pf.kind === 'state') {
    view.isResolved = el.isResolved;
  }
  return view;
}

export function fieldByName(project, name, { caseInsensitive = false } = {}) {
  if (caseInsensitive) {
    const lower = name.toLowerCase();
    return project.fields.find((f) => f.name.toLowerCase() === lower) ?? null;
  }
  return project.fields.find((f) => f.name === name) ?? null;
}

// REST bodies name values exactly; the query and command languages ignore case.
export function elementByName(pf, name, { caseInsensitive = false } = {}) {
  const values = pf.bundle?.values ?? [];
  const exact = values.find((v) => v.name === name);
  if (exact || !caseInsensitive) {
    return exact ?? null;
  }
  return values.find((v) => v.name.toLowerCase() === String(name).toLowerCase()) ?? null;
}

export function valueView(state, pf, raw) {
  switch (pf.kind) {
    case 'state':
    case 'enum': {
      const el = raw === null ? null : elementByName(pf, raw);
      return el ? elementView(pf, el) : null;
    }
    case 'enum[*]':
      return (raw ?? []).map((name) => elementView(pf, elementByName(pf, name)));
    case 'user': {
      const user = raw === null ? null : state.userByLogin(raw);
      return user ? userView(state, user) : null;
    }
    case 'period':
      return raw === null ? null : periodView(raw);
    case 'text':
      return raw === null ? null : { $type: 'TextFieldValue', id: 'text', text: raw, markdownText: raw };
    default:
      return raw;
  }
}

export function rawValue(issue, pf) {
  return issue.values[pf.name] ?? (KINDS[pf.kind].multi ? [] : null);
}

export function issueFieldView(state, issue, pf) {
  const project = state.projectOf(issue);
  return {
    $type: KINDS[pf.kind].issueType,
    id: pf.id,
    name: pf.name,
    value: valueView(state, pf, rawValue(issue, pf)),
    projectCustomField: () => projectFieldView(state, project, pf),
  };
}

export function issueFieldViews(state, issue) {
  return state.projectOf(issue).fields.map((pf) => issueFieldView(state, issue, pf));
}

// Turns the JSON `value` of a REST update into the stored form, or answers 400.
export function decodeValue(state, pf, value) {
  const kind = KINDS[pf.kind];
  if (value === null || value === undefined) {
    if (pf.canBeEmpty === false) {
      throw badRequest(`Field "${pf.name}" is required and cannot be empty`);
    }
    return kind.multi ? [] : null;
  }
  const checkInnerType = (v, expected) => {
    if (v !== null && typeof v === 'object' && v.$type !== undefined && v.$type !== expected) {
      throw badRequest(`Incompatible value type ${v.$type} for the field "${pf.name}": ${expected} expected`);
    }
  };
  const element = (v) => {
    checkInnerType(v, kind.elementType);
    const el = (v?.id && pf.bundle.values.find((x) => x.id === v.id)) || (v?.name !== undefined && elementByName(pf, v.name));
    if (!el) {
      throw badRequest(`Unknown value ${JSON.stringify(v?.name ?? v?.id)} for the field "${pf.name}"`);
    }
    return el.name;
  };
  switch (pf.kind) {
    case 'state':
    case 'enum':
      if (typeof value !== 'object' || Array.isArray(value)) {
        throw badRequest(`Invalid value for the field "${pf.name}"`);
      }
      return element(value);
    case 'enum[*]':
      if (!Array.isArray(value)) {
        throw badRequest(`The field "${pf.name}" takes a list of values`);
      }
      return value.map(element);
    case 'user': {
      checkInnerType(value, 'User');
      const user = (value.id && state.users.find((u) => u.id === value.id)) || state.userByLogin(value.login);
      if (!user) {
        throw badRequest(`Unknown user ${JSON.stringify(value.login ?? value.id)} for the field "${pf.name}"`);
      }
      return user.login;
    }
    case 'period': {
      checkInnerType(value, 'PeriodValue');
      if (Number.isInteger(value.minutes)) {
        return value.minutes;
      }
      const minutes = typeof value.presentation === 'string' ? parsePeriod(value.presentation) : null;
      if (minutes === null) {
        throw badRequest(`Invalid period value for the field "${pf.name}": ${JSON.stringify(value)}`);
      }
      return minutes;
    }
    case 'date':
    case 'integer':
      if (!Number.isInteger(value)) {
        throw badRequest(`Invalid value ${JSON.stringify(value)} for the field "${pf.name}": an integer expected`);
      }
      return value;
    case 'text':
      checkInnerType(value, 'TextFieldValue');
      return typeof value === 'string' ? value : String(value.text ?? '');
    default:
      if (typeof value !== 'string') {
        throw badRequest(`Invalid value ${JSON.stringify(value)} for the field "${pf.name}": a string expected`);
      }
      return value;
  }
}

// Sets one field, keeping `resolved`, `updated` and the activity stream in step. No-op when unchanged.
export function setFieldValue(state, issue, pf, raw, login) {
  const old = rawValue(issue, pf);
  if (JSON.stringify(old) === JSON.stringify(raw)) {
    return;
  }
  issue.values[pf.name] = raw;
  const asList = (r) => {
    if (r === null || (Array.isArray(r) && r.length === 0)) {
      return [];
    }
    const v = valueView(state, pf, r);
    return Array.isArray(v) ? v : [v];
  };
  state.recordActivity(issue, login, {
    category: 'CustomFieldCategory',
    $type: 'CustomFieldActivityItem',
    field: { $type: 'CustomFilterField', name: pf.name, customField: { $type: 'CustomField', id: pf.fieldId, name: pf.name } },
    added: asList(raw),
    removed: asList(old),
  });
  if (pf.kind === 'state') {
    const resolved = raw !== null && elementByName(pf, raw)?.isResolved;
    if (resolved && issue.resolved === null) {
      issue.resolved = state.now();
    } else if (!resolved) {
      issue.resolved = null;
    }
  }
  state.touch(issue, login);
}

// Validates every entry of a `customFields` list first, then applies them; one bad entry changes nothing.
export function applyFieldUpdates(state, issue, entries, login) {
  if (!Array.isArray(entries)) {
    throw badRequest('customFields must be a list');
  }
  const project = state.projectOf(issue);
  const changes = entries.map((entry) => {
    const pf = (entry.id && project.fields.find((f) => f.id === entry.id)) || (entry.name !== undefined && fieldByName(project, entry.name));
    if (!pf) {
      throw badRequest(`Unknown custom field ${JSON.stringify(entry.name ?? entry.id)} in project ${project.shortName}`);
    }
    checkFieldType(pf, entry.$type);
    return [pf, decodeValue(state, pf, entry.value)];
  });
  for (const [pf, raw] of changes) {
    setFieldValue(state, issue, pf, raw, login);
  }
}

export function checkFieldType(pf, given) {
  const expected = KINDS[pf.kind].issueType;
  if (given === undefined) {
    throw badRequest(`Missing $type for the custom field "${pf.name}"`);
  }
  if (given !== expected) {
    throw badRequest(`Incompatible field type: ${given} cannot be used for the field "${pf.name}" of type ${expected}`);
  }
}

// The form of a value as written in fixtures: element names, logins, "1h 30m", "2025-03-01" or plain numbers.
export function fixtureValue(state, pf, value) {
  if (value === null || value === undefined) {
    return KINDS[pf.kind].multi ? [] : null;
  }
  switch (pf.kind) {
    case 'state':
    case 'enum': {
      const el = elementByName(pf, value);
      if (!el) {
        throw new Error(`fixture: unknown value "${value}" for ${pf.name}`);
      }
      return el.name;
    }
    case 'enum[*]':
      return [value].flat().map((v) => fixtureValue(state, { ...pf, kind: 'enum' }, v));
    case 'user': {
      const user = state.userByLogin(value);
      if (!user) {
        throw new Error(`fixture: unknown user "${value}" for ${pf.name}`);
      }
      return user.login;
    }
    case 'period':
      return typeof value === 'number' ? value : parsePeriod(value);
    case 'date':
      return typeof value === 'number' ? value : parseDate(value);
    default:
      return value;
  }
}

export function register(router) {
  router.add('GET', '/api/issues/:issue/customFields', (ctx) => ctx.page(issueFieldViews(ctx.state, ctx.state.issueOrThrow(ctx.params.issue))));

  const fieldOf = (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const pf = ctx.state.projectOf(issue).fields.find((f) => f.id === ctx.params.field);
    if (!pf) {
      throw notFound(ctx.params.field);
    }
    return [issue, pf];
  };

  router.add('GET', '/api/issues/:issue/customFields/:field', (ctx) => {
    const [issue, pf] = fieldOf(ctx);
    return issueFieldView(ctx.state, issue, pf);
  });

  router.add('POST', '/api/issues/:issue/customFields/:field', (ctx) => {
    const [issue, pf] = fieldOf(ctx);
    const body = ctx.json();
    checkFieldType(pf, body.$type);
    setFieldValue(ctx.state, issue, pf, decodeValue(ctx.state, pf, body.value), ctx.user.login);
    return issueFieldView(ctx.state, issue, pf);
  });
}
