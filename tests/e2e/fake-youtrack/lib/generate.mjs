// A deterministic fixture of N issues for benchmarks: three projects, one board each with sprints of about
// 25 issues, and a few comments and work items on most issues.

const DAY = 24 * 60 * 60 * 1000;
const START = Date.UTC(2025, 0, 6);

// A small linear congruential generator, so that the same N always gives the same world.
function random(seed) {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

const WORDS = ['login', 'export', 'search', 'cache', 'report', 'timeout', 'crash', 'layout', 'import', 'sync', 'token', 'upload'];
const VERBS = ['Fix', 'Improve', 'Add', 'Remove', 'Refactor', 'Document', 'Investigate'];

export function generateFixture(n, seed = 42) {
  const rnd = random(seed);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const users = ['alice', 'bob', 'carol', 'dave'].map((login) => ({
    login,
    fullName: `${login[0].toUpperCase()}${login.slice(1)} Tester`,
    email: `${login}@example.com`,
  }));
  const projects = [
    { shortName: 'ABC', name: 'Alpha', leader: 'alice' },
    { shortName: 'DEF', name: 'Delta', leader: 'bob' },
    { shortName: 'GHI', name: 'Gamma', leader: 'carol' },
  ];
  const perProject = projects.map((_, p) => Math.floor(n / 3) + (p < n % 3 ? 1 : 0));
  const issues = [];
  const agiles = [];
  projects.forEach((project, p) => {
    const count = perProject[p];
    const sprintCount = Math.max(1, Math.ceil(count / 25));
    const sprints = Array.from({ length: sprintCount }, (_, s) => ({
      name: `Sprint ${s + 1}`,
      start: START + s * 14 * DAY,
      finish: START + (s * 14 + 13) * DAY,
      issues: [],
    }));
    for (let k = 1; k <= count; k += 1) {
      const id = `${project.shortName}-${k}`;
      const created = START + Math.floor(rnd() * 90) * DAY + k * 1000;
      const comments = Array.from({ length: Math.floor(rnd() * 3) }, (_, c) => ({
        text: `Comment ${c + 1} on ${id}`,
        author: pick(users).login,
        created: created + (c + 1) * 3600_000,
      }));
      const workItems = Array.from({ length: Math.floor(rnd() * 3) }, (_, w) => ({
        minutes: 15 * (1 + Math.floor(rnd() * 16)),
        text: `Work ${w + 1} on ${id}`,
        date: created - (created % DAY) + w * DAY,
        author: pick(users).login,
        created: created + (w + 1) * 7200_000,
      }));
      issues.push({
        id,
        summary: `${pick(VERBS)} ${pick(WORDS)} ${pick(WORDS)} (${id})`,
        description: `Generated issue ${id}.`,
        reporter: pick(users).login,
        created,
        fields: {
          State: pick(['Open', 'Open', 'In Progress', 'Fixed', 'Verified']),
          Type: pick(['Bug', 'Feature', 'Task']),
          Priority: pick(['Critical', 'Major', 'Normal', 'Normal', 'Minor']),
          Assignee: rnd() < 0.15 ? null : pick(users).login,
          Estimation: rnd() < 0.5 ? 60 * (1 + Math.floor(rnd() * 16)) : null,
        },
        comments,
        workItems,
      });
      sprints[Math.floor((k - 1) / 25)].issues.push(id);
    }
    agiles.push({ name: `${project.name} Board`, projects: [project.shortName], sprints, currentSprint: sprints.at(-1).name });
  });
  return { me: 'alice', users, projects, issues, agiles };
}
