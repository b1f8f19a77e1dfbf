#!/usr/bin/env bash
# Whole-process cost of `jx article pull` and `jx article push` of a 5 MB article on the fake
# YouTrack: pull is one GET and a file write; push reads the file, GETs the article for the stale
# check, POSTs summary and body and rewrites the file.
#
# Reports, over RUNS runs (default 10) after one warm-up, each command's CPU time and peak RSS
# (wait4's rusage of jx alone) next to a floor: libcurl alone sending the same requests (the same
# GET; the same GET and POST with the same body) and dropping the answers.
# Budget: CPU within 1.3x of the floor; peak RSS of each under 60 MB (medians).
# shellcheck source=lib/process_bench.sh
source "$(dirname "$0")/lib/process_bench.sh"
megabytes=5

node -e '
  const line = "Some Markdown text with a [link](https://example.com) and `code`, über alles.\n";
  const content = "# Big\n\n" + line.repeat(Math.ceil((Number(process.argv[1]) << 20) / Buffer.byteLength(line)));
  console.log(JSON.stringify({ now: "2026-07-16", me: "alice", users: [{ login: "alice", fullName: "Alice" }],
    projects: [{ shortName: "ABC", name: "Alpha", leader: "alice" }],
    articles: [{ project: "ABC", summary: "Big", content }] }));' "$megabytes" >"$work/fixture.json"
start_fake --fixture "$work/fixture.json"

file="$work/ABC-A-1.md"
pull=("$jx" --config "$work/config.yml" article pull ABC-A-1 --out "$file" --overwrite)
push=("$jx" --config "$work/config.yml" article push "$file")
log_requests() {
  fake_requests
  clear_fake_log
}
clear_fake_log
"${pull[@]}" >/dev/null
log_requests >"$work/pull.txt"
printf 'edited\n' >>"$file"
"${push[@]}" >/dev/null
log_requests >"$work/push.txt"
[[ $(wc -l <"$work/pull.txt") -eq 1 && $(wc -l <"$work/push.txt") -eq 2 ]] || {
  echo "unexpected requests:" >&2; cat "$work/pull.txt" "$work/push.txt" >&2; exit 1; }
echo "article file: $(stat -c %s "$file") bytes"

mkdir -p "$work/pull" "$work/push"
for kind in pull push; do : >"$work/$kind/samples"; : >"$work/$kind/floor_samples"; : >"$work/$kind/json_floor_samples"; done
for i in $(seq 0 "$runs"); do
  # The first round warms up and is not counted.
  "$work/rusage" "${pull[@]}" >/dev/null 2>>"$work/round"
  printf 'edited %s\n' "$i" >>"$file"
  "$work/rusage" "${push[@]}" >/dev/null 2>>"$work/round"
  "$work/rusage" "$work/floor" "$url" "$work/pull.txt" 2>>"$work/round"
  "$work/rusage" "$work/floor" "$url" "$work/push.txt" 2>>"$work/round"
  "$work/rusage" "$work/json_floor" "$url" "$work/pull.txt" 2>>"$work/round"
  "$work/rusage" "$work/json_floor" "$url" "$work/push.txt" 2>>"$work/round"
  if [[ $i -gt 0 ]]; then
    sed -n 1p "$work/round" >>"$work/pull/samples"
    sed -n 2p "$work/round" >>"$work/push/samples"
    sed -n 3p "$work/round" >>"$work/pull/floor_samples"
    sed -n 4p "$work/round" >>"$work/push/floor_samples"
    sed -n 5p "$work/round" >>"$work/pull/json_floor_samples"
    sed -n 6p "$work/round" >>"$work/push/json_floor_samples"
  fi
  : >"$work/round"
done

floor_report "$work/pull" "jx article pull of a $megabytes MB article, $runs runs" 1.3 61440
floor_report "$work/push" "jx article push of a $megabytes MB article, $runs runs" 1.3 61440
