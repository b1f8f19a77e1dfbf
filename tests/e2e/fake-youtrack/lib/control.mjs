// The out-of-band control surface under /__fake/ (YouTrack has nothing there). No token needed, not logged.
//   GET    /__fake/log[?since=SEQ]   request log        DELETE /__fake/log      clear it
//   GET    /__fake/faults            pending faults     POST   /__fake/faults   add a rule (or a list)
//   DELETE /__fake/faults            drop all faults
//   POST   /__fake/reset             back to the start fixture (or {"fixture": ..., "generate": N}); clears log and faults
//   POST   /__fake/seed              add a fixture to the current state
//   GET    /__fake/state             readable snapshot of the state
//   POST   /__fake/clock             {"now": ms | "YYYY-MM-DD" | null} fixes or releases the clock

function reply(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json;charset=UTF-8' });
  res.end(value === undefined ? '' : JSON.stringify(value));
}

export async function handleControl(fake, method, url, body, res) {
  const q = url.indexOf('?');
  const path = q < 0 ? url : url.slice(0, q);
  const query = new URLSearchParams(q < 0 ? '' : url.slice(q + 1));
  let json;
  try {
    json = body.length === 0 ? undefined : JSON.parse(body.toString('utf8'));
  } catch (e) {
    return reply(res, 400, { error: `invalid JSON: ${e.message}` });
  }
  const route = `${method} ${path.replace(/\/+$/, '')}`;
  try {
    switch (route) {
      case 'GET /__fake/log':
        return reply(res, 200, query.has('since') ? fake.log.since(Number(query.get('since'))) : fake.log.entries);
      case 'DELETE /__fake/log':
        fake.log.clear();
        return reply(res, 200, { ok: true });
      case 'GET /__fake/faults':
        return reply(res, 200, fake.faults.rules);
      case 'POST /__fake/faults': {
        const rules = Array.isArray(json) ? json : [json ?? {}];
        return reply(res, 200, rules.map((r) => fake.faults.add(r)));
      }
      case 'DELETE /__fake/faults':
        fake.faults.clear();
        return reply(res, 200, { ok: true });
      case 'POST /__fake/reset':
        fake.reset(json ?? {});
        return reply(res, 200, { ok: true });
      case 'POST /__fake/seed':
        fake.seed(json ?? {});
        return reply(res, 200, { ok: true });
      case 'GET /__fake/state':
        return reply(res, 200, fake.state.dump());
      case 'POST /__fake/clock':
        fake.setClock(json?.now ?? null);
        return reply(res, 200, { now: fake.state.fixedNow });
      default:
        return reply(res, 404, { error: `no control endpoint ${route}` });
    }
  } catch (e) {
    return reply(res, 400, { error: e.message });
  }
}
