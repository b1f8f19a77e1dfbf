#!/usr/bin/env bash
# Whole-process cost of `jx work check` over 500 issues of the fake YouTrack: five pages of the
# current user's issues, then one work-item request per issue.
#
# Reports, over RUNS runs (default 10) after one warm-up: wall time, the process's own CPU time
# (user + system, from wait4's rusage: only jx, not the fake) and its peak RSS, next to a floor: a
# minimal C program that sends the same GETs (read from the fake's request log) with libcurl on
# one handle and throws the answers away.
# Budget: CPU within 1.3x of the floor (medians).
# shellcheck source=lib/process_bench.sh
source "$(dirname "$0")/lib/process_bench.sh"
issues=500

# 500 issues of the token's owner; every third has work on the checked day.
node -e '
  const n = Number(process.argv[1]);
  const issues = Array.from({ length: n }, (_, i) => ({
    id: `ABC-${i + 1}`, summary: `Issue ${i + 1}`, fields: { Assignee: "alice" },
    workItems: i % 3 === 0 ? [{ minutes: 30, text: "w", date: "2026-07-16", author: "alice" }] : [],
  }));
  console.log(JSON.stringify({ now: "2026-07-16", me: "alice", users: [{ login: "alice", fullName: "Alice" }],
    projects: [{ shortName: "ABC", name: "Alpha", leader: "alice" }], issues }));' "$issues" >"$work/fixture.json"
start_fake --fixture "$work/fixture.json"

cmd=("$jx" --config "$work/config.yml" work check --date 2026-07-16)
clear_fake_log
"${cmd[@]}" >"$work/out.txt"
fake_requests >"$work/requests.txt"
expected=$((issues / 100 + 1 + issues))
[[ $(wc -l <"$work/requests.txt") -eq $expected ]] || { echo "expected $expected requests, the fake logged $(wc -l <"$work/requests.txt")" >&2; exit 1; }
[[ $(wc -l <"$work/out.txt") -eq $((issues - (issues + 2) / 3)) ]] || { echo "unexpected output: $(head -n 3 "$work/out.txt")" >&2; exit 1; }

sample "$work/requests.txt" "${cmd[@]}"

floor_report "$work" "jx work check over $issues issues ($expected GETs), $runs runs" 1.3 ""
