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
set -euo pipefail
cd "$(dirname "$0")/.."
jx=$(realpath "${JX_BIN:-build/release/jx-cli/jx}")
runs=${RUNS:-10}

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

# A tiny runner that reports the rusage of the one child it starts.
cat >"$work/rusage.c" <<'EOF'
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  double user = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
  double sys = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
  fprintf(stderr, "%.1f %.1f %.1f %.1f %ld\n", wall, user + sys, user, sys, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
EOF
cc -O2 -o "$work/rusage" "$work/rusage.c"

node tests/e2e/fake-youtrack/server.mjs --port 0 --generate 1000 >"$work/fake.url" 2>"$work/fake.log" &
fake_pid=$!
for _ in $(seq 100); do
  [[ -s $work/fake.url ]] && break
  sleep 0.1
done
url=$(head -n 1 "$work/fake.url")
[[ -n $url ]] || { echo "the fake YouTrack did not start" >&2; cat "$work/fake.log" >&2; exit 1; }
printf 'url: "%s"\ntoken: "perm:fake-token"\n' "$url" >"$work/config.yml"

cat >"$work/floor.c" <<'EOF'
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>
static size_t drop(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}
int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  FILE* urls = fopen(argv[2], "r");
  if (urls == NULL || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return 1;
  }
  CURL* easy = curl_easy_init();
  struct curl_slist* headers = curl_slist_append(NULL, "Authorization: Bearer perm:fake-token");
  headers = curl_slist_append(headers, "Accept: application/json");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  char path[4096];
  char url[8192];
  while (fgets(path, sizeof path, urls) != NULL) {
    path[strcspn(path, "\n")] = '\0';
    snprintf(url, sizeof url, "%s%s", argv[1], path);
    curl_easy_setopt(easy, CURLOPT_URL, url);
    if (curl_easy_perform(easy) != CURLE_OK) {
      return 1;
    }
  }
  return 0;
}
EOF
cc -O2 -o "$work/floor" "$work/floor.c" -lcurl

cmd=("$jx" --config "$work/config.yml" list --query "project: ABC, DEF, GHI")
node -e 'fetch(`${process.argv[1]}/__fake/log`, { method: "DELETE" })' "$url"
"${cmd[@]}" >"$work/out.txt"
node -e '
  fetch(`${process.argv[1]}/__fake/log`).then((r) => r.json()).then((log) => {
    for (const entry of log) console.log(entry.url);
  });' "$url" >"$work/urls.txt"
[[ $(wc -l <"$work/urls.txt") -eq 1011 ]] || { echo "expected 1,011 requests, the fake logged $(wc -l <"$work/urls.txt")" >&2; exit 1; }
[[ $(tail -n 1 "$work/out.txt") == "1000 issues" ]] || { echo "unexpected output: $(tail -n 1 "$work/out.txt")" >&2; exit 1; }

: >"$work/samples"
: >"$work/floor_samples"
for _ in $(seq "$runs"); do
  "$work/rusage" "${cmd[@]}" >/dev/null 2>>"$work/samples"
  "$work/rusage" "$work/floor" "$url" "$work/urls.txt" 2>>"$work/floor_samples"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_stats() {
  local col=$1
  printf '%s / %s / %s' "$(cut -d' ' -f"$col" "$work/samples" | median)" \
    "$(cut -d' ' -f"$col" "$work/samples" | sort -n | head -n 1)" \
    "$(cut -d' ' -f"$col" "$work/samples" | sort -n | tail -n 1)"
}

cpu=$(cut -d' ' -f2 "$work/samples" | median)
rss=$(cut -d' ' -f5 "$work/samples" | median)
echo "jx list over 1,000 issues (11 pages + 1,000 sprint requests), $runs runs; median / min / max"
echo "  wall time     ms: $(column_stats 1)"
echo "  CPU user+sys  ms: $(column_stats 2)   (user $(cut -d' ' -f3 "$work/samples" | median), sys $(cut -d' ' -f4 "$work/samples" | median))"
echo "  peak RSS      kB: $(column_stats 5)"
echo "  floor, libcurl alone with the same requests: CPU $(cut -d' ' -f2 "$work/floor_samples" | median) ms (median)"
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v < limit) ? "within budget" : "OVER BUDGET" }'; }
echo "  budget: CPU < 100 ms: $(verdict "$cpu" 100); peak RSS < 30 MB: $(verdict "$rss" 30720)"
