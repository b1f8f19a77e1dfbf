#!/usr/bin/env bash
# Whole-process cost of `jx work check` over 500 issues of the fake YouTrack: five pages of the
# current user's issues, then one work-item request per issue.
#
# Reports, over RUNS runs (default 10) after one warm-up: wall time, the process's own CPU time
# (user + system, from wait4's rusage: only jx, not the fake) and its peak RSS, next to a floor: a
# minimal C program that sends the same GETs (read from the fake's request log) with libcurl on
# one handle and throws the answers away.
# Budget: CPU within 1.3x of the floor (medians).
set -euo pipefail
cd "$(dirname "$0")/.."
jx=$(realpath "${JX_BIN:-build/release/jx-cli/jx}")
runs=${RUNS:-10}
issues=500

work=$(mktemp -d)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

bench/work_bench_helpers.sh "$work"

# 500 issues of the token's owner; every third has work on the checked day.
node -e '
  const n = Number(process.argv[1]);
  const issues = Array.from({ length: n }, (_, i) => ({
    id: `ABC-${i + 1}`, summary: `Issue ${i + 1}`, fields: { Assignee: "alice" },
    workItems: i % 3 === 0 ? [{ minutes: 30, text: "w", date: "2026-07-16", author: "alice" }] : [],
  }));
  console.log(JSON.stringify({ now: "2026-07-16", me: "alice", users: [{ login: "alice", fullName: "Alice" }],
    projects: [{ shortName: "ABC", name: "Alpha", leader: "alice" }], issues }));' "$issues" >"$work/fixture.json"
node tests/e2e/fake-youtrack/server.mjs --port 0 --fixture "$work/fixture.json" >"$work/fake.url" 2>"$work/fake.log" &
fake_pid=$!
for _ in $(seq 100); do
  [[ -s $work/fake.url ]] && break
  sleep 0.1
done
url=$(head -n 1 "$work/fake.url")
[[ -n $url ]] || { echo "the fake YouTrack did not start" >&2; cat "$work/fake.log" >&2; exit 1; }
printf 'url: "%s"\ntoken: "perm:fake-token"\n' "$url" >"$work/config.yml"

cmd=("$jx" --config "$work/config.yml" work check --date 2026-07-16)
node -e 'fetch(`${process.argv[1]}/__fake/log`, { method: "DELETE" })' "$url"
"${cmd[@]}" >"$work/out.txt"
node -e '
  fetch(`${process.argv[1]}/__fake/log`).then((r) => r.json()).then((log) => {
    for (const entry of log) console.log(`GET ${entry.url}`);
  });' "$url" >"$work/requests.txt"
expected=$((issues / 100 + 1 + issues))
[[ $(wc -l <"$work/requests.txt") -eq $expected ]] || { echo "expected $expected requests, the fake logged $(wc -l <"$work/requests.txt")" >&2; exit 1; }
[[ $(wc -l <"$work/out.txt") -eq $((issues - (issues + 2) / 3)) ]] || { echo "unexpected output: $(head -n 3 "$work/out.txt")" >&2; exit 1; }

: >"$work/samples"
: >"$work/floor_samples"
"$work/rusage" "${cmd[@]}" >/dev/null 2>/dev/null
for _ in $(seq "$runs"); do
  "$work/rusage" "${cmd[@]}" >/dev/null 2>>"$work/samples"
  "$work/rusage" "$work/floor" "$url" "$work/requests.txt" 2>>"$work/floor_samples"
done

bench/work_bench_report.sh "$work" "jx work check over $issues issues ($expected GETs), $runs runs" 1.3 ""
