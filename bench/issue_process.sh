#!/usr/bin/env bash
# Whole-process cost of `jx issue history` over an issue with 5,000 activities (50 pages of 100)
# and of `jx issue inspect` over an issue with 500 comments, 500 work items and 100 links.
#
# Reports, over RUNS runs (default 10) after one warm-up: wall time, the process's own CPU time
# (user + system, from wait4's rusage: only jx, not the fake) and its peak RSS, next to a floor:
# a minimal C program that sends the same GETs (read from the fake's request log) with libcurl's
# easy interface on one handle and throws the answers away.
# Budget: CPU within 1.3 times the floor, peak RSS under 40 MB (medians).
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

node tests/e2e/fake-youtrack/server.mjs --port 0 --fixture "$work/fixture.json" >"$work/fake.url" 2>"$work/fake.log" &
fake_pid=$!
for _ in $(seq 300); do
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

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_stats() {
  local file=$1 col=$2
  printf '%s / %s / %s' "$(cut -d' ' -f"$col" "$file" | median)" "$(cut -d' ' -f"$col" "$file" | sort -n | head -n 1)" \
    "$(cut -d' ' -f"$col" "$file" | sort -n | tail -n 1)"
}

# measure <name> <expected request count> <jx arguments...>
measure() {
  local name=$1 expected=$2
  shift 2
  local cmd=("$jx" --config "$work/config.yml" issue "$@")
  node -e 'fetch(`${process.argv[1]}/__fake/log`, { method: "DELETE" })' "$url"
  "${cmd[@]}" >"$work/out.txt"
  node -e '
    fetch(`${process.argv[1]}/__fake/log`).then((r) => r.json()).then((log) => {
      for (const entry of log) console.log(entry.url);
    });' "$url" >"$work/urls.txt"
  [[ $(wc -l <"$work/urls.txt") -eq $expected ]] || { echo "$name: expected $expected requests, the fake logged $(wc -l <"$work/urls.txt")" >&2; exit 1; }
  : >"$work/samples"
  : >"$work/floor_samples"
  for _ in $(seq "$runs"); do
    "$work/rusage" "${cmd[@]}" >/dev/null 2>>"$work/samples"
    "$work/rusage" "$work/floor" "$url" "$work/urls.txt" 2>>"$work/floor_samples"
  done
  local cpu rss floor
  cpu=$(cut -d' ' -f2 "$work/samples" | median)
  rss=$(cut -d' ' -f5 "$work/samples" | median)
  floor=$(cut -d' ' -f2 "$work/floor_samples" | median)
  echo "$name ($expected requests), $runs runs; median / min / max"
  echo "  wall time     ms: $(column_stats "$work/samples" 1)"
  echo "  CPU user+sys  ms: $(column_stats "$work/samples" 2)"
  echo "  peak RSS      kB: $(column_stats "$work/samples" 5)"
  echo "  floor, libcurl alone with the same requests: CPU $floor ms, peak RSS $(cut -d' ' -f5 "$work/floor_samples" | median) kB (medians)"
  awk -v cpu="$cpu" -v floor="$floor" -v rss="$rss" 'BEGIN {
    ratio = (floor > 0) ? cpu / floor : 0
    printf "  CPU / floor: %.2f (budget 1.3: %s); peak RSS < 40 MB: %s\n", ratio, (ratio <= 1.3) ? "within" : "OVER",
      (rss < 40960) ? "within" : "OVER"
  }'
}

"$work/rusage" "$work/rusage" /bin/true 2>/dev/null || true
measure "jx issue history over 5,000 activities" 50 history ABC-1 --limit 5000
measure "jx issue inspect over 500 comments, 500 work items, 100 links" 15 inspect ABC-2
