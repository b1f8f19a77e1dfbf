#!/usr/bin/env bash
# Whole-process cost of `jx list` over 1,000 issues of the fake YouTrack: eleven search pages of
# 100 and one sprint request per issue, then the 1,000-row table.
#
# Reports, over RUNS runs (default 10) after one warm-up: wall time, the process's own CPU time
# (user + system, from wait4's rusage: only jx, not the fake) and its peak RSS.
# Budget: CPU under 100 ms and peak RSS under 30 MB (medians).
#
# For scale it also measures a floor: a minimal C program that sends the same 1,011 GETs (the URLs
# jx sent, read from the fake's request log) with libcurl's easy interface on one handle and
# throws the answers away: what loading libcurl and the requests alone cost on this machine.
# shellcheck source=lib/process_bench.sh
source "$(dirname "$0")/lib/process_bench.sh"

start_fake --generate 1000

cmd=("$jx" --config "$work/config.yml" list --query "project: ABC, DEF, GHI")
clear_fake_log
"${cmd[@]}" >"$work/out.txt"
fake_requests >"$work/requests.txt"
[[ $(wc -l <"$work/requests.txt") -eq 1011 ]] || { echo "expected 1,011 requests, the fake logged $(wc -l <"$work/requests.txt")" >&2; exit 1; }
[[ $(tail -n 1 "$work/out.txt") == "1000 issues" ]] || { echo "unexpected output: $(tail -n 1 "$work/out.txt")" >&2; exit 1; }

sample "$work/requests.txt" "${cmd[@]}"

cpu=$(col 2 "$work/samples")
rss=$(col 5 "$work/samples")
echo "jx list over 1,000 issues (11 pages + 1,000 sprint requests), $runs runs; median / min / max"
echo "  wall time     ms: $(column_stats "$work/samples" 1)"
echo "  CPU user+sys  ms: $(column_stats "$work/samples" 2)   (user $(col 3 "$work/samples"), sys $(col 4 "$work/samples"))"
echo "  peak RSS      kB: $(column_stats "$work/samples" 5)"
echo "  floor, libcurl alone with the same requests: CPU $(col 2 "$work/floor_samples") ms (median)"
below() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v < limit) ? "within budget" : "OVER BUDGET" }'; }
echo "  budget: CPU < 100 ms: $(below "$cpu" 100); peak RSS < 30 MB: $(below "$rss" 30720)"
json_floor_lines "$cpu" "$work/json_floor_samples"
