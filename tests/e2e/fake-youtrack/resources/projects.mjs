// Projects under /api/admin/projects, addressed by database id or short name, with their custom-field
// settings (ProjectCustomField entities and their bundles).
import { notFound } from '../lib/router.mjs';
import { KINDS, elementView } from './customFields.mjs';
import { userRef, userView } from './users.mjs';
import { pluginsView } from './vcs.mjs';

export function projectView(state, project) {
  return {
    $type: 'Project',
    id: project.id,
    shortName: project.shortName,
    name: project.name,
    description: project.description,
    archived: project.archived,
    template: false,
    ringId: project.ringId,
    leader: () => userRef(state, project.leader),
    createdBy: () => userRef(state, project.leader),
    customFields: () => project.fields.map((pf) => projectFieldView(state, project, pf)),
    plugins: () => pluginsView(state, project),
  };
}

function bundleView(state, pf) {
  const kind = KINDS[pf.kind];
  if (pf.kind === 'user') {
    const users = state.users.filter((u) => !u.banned).map((u) => userView(state, u));
    return { $type: kind.bundleType, id: pf.bundle.id, name: `${pf.name} bundle`, aggregatedUsers: users, individuals: users, groups: [] };
  }
  return { $type: kind.bundleType, id: pf.bundle.id, name: `${pf.name} bundle`, values: pf.bundle.values.map((el) => elementView(pf, el)) };
}

export function projectFieldView(state, project, pf) {
  const kind = KINDS[pf.kind];
  const view = {
    $type: kind.projectType,
    id: pf.id,
    field: {
      $type: 'CustomField',
      id: pf.fieldId,
      name: pf.name,
      localizedName: null,
      fieldType: { $type: 'FieldType', id: kind.fieldType, isMultiValue: Boolean(kind.multi) },
      isAutoAttached: false,
      isDisplayedInIssueList: true,
      ordinal: pf.ordinal,
    },
    project: () => projectView(state, project),
    canBeEmpty: pf.canBeEmpty,
    emptyFieldText: pf.emptyFieldText,
    ordinal: pf.ordinal,
    isPublic: true,
    hasRunningJob: false,
  };
  if (pf.bundle) {
    view.bundle = () => bundleView(state, pf);
    view.defaultValues = () => (pf.default ? [elementView(pf, pf.bundle.values.find((v) => v.name === pf.default))] : []);
  }
  return view;
}

export function register(router) {
  router.add('GET', '/api/admin/projects', (ctx) => ctx.page(ctx.state.projects.map((p) => projectView(ctx.state, p))));

  router.add('GET', '/api/admin/projects/:project', (ctx) => projectView(ctx.state, ctx.state.projectOrThrow(ctx.params.project)));

  router.add('GET', '/api/admin/projects/:project/customFields', (ctx) => {
    const project = ctx.state.projectOrThrow(ctx.params.project);
    return ctx.page(project.fields.map((pf) => projectFieldView(ctx.state, project, pf)));
  });

  router.add('GET', '/api/admin/projects/:project/customFields/:field', (ctx) => {
    const project = ctx.state.projectOrThrow(ctx.params.project);
    const pf = project.fields.find((f) => f.id === ctx.params.field);
    if (!pf) {
      throw notFound(ctx.params.field);
    }
    return projectFieldView(ctx.state, project, pf);
  });
}
