#!/usr/bin/env bash
# Whole-process cost of `jx issue history` over an issue with 5,000 activities (50 pages of 100)
# and of `jx issue inspect` over an issue with 500 comments, 500 work items and 100 links.
#
# Reports, over RUNS runs (default 10) after one warm-up: wall time, the process's own CPU time
# (user + system, from wait4's rusage: only jx, not the fake) and its peak RSS, next to a floor:
# a minimal C program that sends the same GETs (read from the fake's request log) with libcurl's
# easy interface on one handle and throws the answers away.
# Budget: CPU within 1.3 times the floor, peak RSS under 40 MB (medians).
# shellcheck source=lib/process_bench.sh
source "$(dirname "$0")/lib/process_bench.sh"

# The world: ABC-1 with 5,000 comments (one activity each), ABC-2 with 500 comments, 500 work
# items and links to 100 other issues.
node -e '
  const issues = [];
  issues.push({ id: "ABC-1", summary: "Busy", reporter: "alice",
    comments: Array.from({ length: 5000 }, (_, i) => ({ text: `comment ${i} with a few words of text`, author: "bob", created: 1735689600000 + i * 60000 })) });
  issues.push({ id: "ABC-2", summary: "Inspected", description: "Some\ntext", reporter: "alice",
    comments: Array.from({ length: 500 }, (_, i) => ({ text: `comment ${i} with a few words of text`, author: "bob" })),
    workItems: Array.from({ length: 500 }, (_, i) => ({ minutes: 30, text: `work ${i}`, date: 1735689600000 + i * 86400000, author: "alice" })),
    links: Array.from({ length: 100 }, (_, i) => ({ verb: i % 2 ? "relates to" : "depends on", target: `ABC-${i + 3}` })) });
  for (let i = 0; i < 100; i++) issues.push({ id: `ABC-${i + 3}`, summary: `Linked ${i}`, reporter: "alice" });
  console.log(JSON.stringify({ users: [{ login: "alice", fullName: "Alice" }, { login: "bob", fullName: "Bob" }],
    projects: [{ shortName: "ABC", name: "Alpha", leader: "alice" }], issues }));
' >"$work/fixture.json"

start_fake --fixture "$work/fixture.json"

# measure <name> <expected request count> <jx arguments...>
measure() {
  local name=$1 expected=$2
  shift 2
  local cmd=("$jx" --config "$work/config.yml" issue "$@")
  clear_fake_log
  "${cmd[@]}" >"$work/out.txt"
  fake_requests >"$work/requests.txt"
  [[ $(wc -l <"$work/requests.txt") -eq $expected ]] || { echo "$name: expected $expected requests, the fake logged $(wc -l <"$work/requests.txt")" >&2; exit 1; }
  sample "$work/requests.txt" "${cmd[@]}"
  local cpu rss floor
  cpu=$(col 2 "$work/samples")
  rss=$(col 5 "$work/samples")
  floor=$(col 2 "$work/floor_samples")
  echo "$name ($expected requests), $runs runs; median / min / max"
  echo "  wall time     ms: $(column_stats "$work/samples" 1)"
  echo "  CPU user+sys  ms: $(column_stats "$work/samples" 2)"
  echo "  peak RSS      kB: $(column_stats "$work/samples" 5)"
  echo "  floor, libcurl alone with the same requests: CPU $floor ms, peak RSS $(col 5 "$work/floor_samples") kB (medians)"
  awk -v cpu="$cpu" -v floor="$floor" -v rss="$rss" 'BEGIN {
    ratio = (floor > 0) ? cpu / floor : 0
    printf "  CPU / floor: %.2f (budget 1.3: %s); peak RSS < 40 MB: %s\n", ratio, (ratio <= 1.3) ? "within" : "OVER",
      (rss < 40960) ? "within" : "OVER"
  }'
  json_floor_lines "$cpu" "$work/json_floor_samples"
}

measure "jx issue history over 5,000 activities" 50 history ABC-1 --limit 5000
measure "jx issue inspect over 500 comments, 500 work items, 100 links" 15 inspect ABC-2
