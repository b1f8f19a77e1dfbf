# shellcheck shell=bash disable=SC2034
# Sourced by the whole-process benchmarks of jx (bench/*_process.sh, work_check.sh,
# article_round_trip.sh): each keeps its own fixture, command and report; what they share is here.
#
# Sourcing it moves to the repository root and sets `jx` (JX_BIN or the release build), `runs`
# (RUNS, default 10) and `work` (a scratch directory removed on exit, with the fake it started),
# and builds three programs into $work:
#   rusage <program> <args...>   runs the program and prints "wall cpu user sys maxrss_kB" of that
#                                child alone (ms, ms, ms, ms, kB) on stderr;
#   floor <base url> <file>      sends the requests of the file with libcurl's easy interface on
#                                one handle and drops the answers; lines "GET <path>",
#                                "DELETE <path>" or "POST <path> <file holding the JSON body>";
#   json_floor <base url> <file> the same requests the same way, but each answer is collected into
#                                a std::string and parsed into the ordered_json tree jx reads
#                                (the library's own parser), then dropped: libcurl and nlohmann
#                                alone doing what jx must do at the least.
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

cat >"$work/rusage.c" <<'C'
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
C
cc -O2 -o "$work/rusage" "$work/rusage.c"

cat >"$work/floor.c" <<'C'
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static size_t drop(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}
static char* slurp(const char* name, long* length) {
  FILE* f = fopen(name, "rb");
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  *length = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = malloc((size_t)*length + 1);
  if (fread(data, 1, (size_t)*length, f) != (size_t)*length) return NULL;
  fclose(f);
  return data;
}
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* lines = fopen(argv[2], "r");
  if (lines == NULL || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* easy = curl_easy_init();
  struct curl_slist* headers = curl_slist_append(NULL, "Authorization: Bearer perm:fake-token");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  static char line[16384];
  static char url[16384];
  while (fgets(line, sizeof line, lines) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char* method = strtok(line, " ");
    char* path = strtok(NULL, " ");
    char* body_file = strtok(NULL, " ");
    if (method == NULL || path == NULL) return 2;
    snprintf(url, sizeof url, "%s%s", argv[1], path);
    curl_easy_setopt(easy, CURLOPT_URL, url);
    char* body = NULL;
    if (strcmp(method, "POST") == 0) {
      long length = 0;
      body = body_file == NULL ? NULL : slurp(body_file, &length);
      if (body == NULL) return 1;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, length);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, strcmp(method, "GET") == 0 ? NULL : method);
    }
    if (curl_easy_perform(easy) != CURLE_OK) return 1;
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, NULL);
    free(body);
  }
  return 0;
}
C
cc -O2 -o "$work/floor" "$work/floor.c" -lcurl

cat >"$work/json_floor.cpp" <<'CPP'
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
static size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream lines(argv[2]);
  if (!lines || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer perm:fake-token");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string method, path, body_file;
    fields >> method >> path >> body_file;
    if (method.empty() || path.empty()) return 2;
    const std::string url = std::string(argv[1]) + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    std::string body;
    if (method == "POST") {
      std::ifstream in(body_file, std::ios::binary);
      if (body_file.empty() || !in) return 1;
      body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
    }
    answer.clear();
    if (curl_easy_perform(easy) != CURLE_OK) return 1;
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    // An empty answer (a DELETE's) carries no JSON to read.
    if (!answer.empty()) {
      const std::string_view text(answer);
      const auto tree = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false, false);
      if (tree.is_discarded()) return 1;
    }
  }
  return 0;
}
CPP
c++ -O2 -std=c++20 -o "$work/json_floor" "$work/json_floor.cpp" -lcurl

# start_fake <arguments of the fake YouTrack...>: starts it, sets `url` and writes
# $work/config.yml pointing jx at it.
start_fake() {
  node tests/e2e/fake-youtrack/server.mjs --port 0 "$@" >"$work/fake.url" 2>"$work/fake.log" &
  fake_pid=$!
  # A large fixture takes the fake a few seconds to load.
  for _ in $(seq 300); do
    [[ -s $work/fake.url ]] && break
    sleep 0.1
  done
  url=$(head -n 1 "$work/fake.url")
  [[ -n $url ]] || { echo "the fake YouTrack did not start" >&2; cat "$work/fake.log" >&2; exit 1; }
  printf 'url: "%s"\ntoken: "perm:fake-token"\n' "$url" >"$work/config.yml"
}

clear_fake_log() {
  node -e 'fetch(`${process.argv[1]}/__fake/log`, { method: "DELETE" })' "$url"
}

# Prints the requests the fake logged as lines the floor reads; the body of a POST goes to a
# file $work/body<N>.json named on its line.
fake_requests() {
  node -e '
    const [url, dir] = process.argv.slice(1);
    fetch(`${url}/__fake/log`).then((r) => r.json()).then((log) => {
      log.forEach((e, i) => {
        if (e.method === "POST") {
          require("fs").writeFileSync(`${dir}/body${i}.json`, e.body);
          console.log(`POST ${e.url} ${dir}/body${i}.json`);
        } else {
          console.log(`${e.method} ${e.url}`);
        }
      });
    });' "$url" "$work"
}

# sample <requests file> <command...>: one warm-up, then RUNS rounds of the command and of the
# floors with the requests, into $work/samples, $work/floor_samples and $work/json_floor_samples.
sample() {
  local requests=$1
  shift
  : >"$work/samples"
  : >"$work/floor_samples"
  : >"$work/json_floor_samples"
  "$work/rusage" "$@" >/dev/null 2>/dev/null
  for _ in $(seq "$runs"); do
    "$work/rusage" "$@" >/dev/null 2>>"$work/samples"
    "$work/rusage" "$work/floor" "$url" "$requests" 2>>"$work/floor_samples"
    "$work/rusage" "$work/json_floor" "$url" "$requests" 2>>"$work/json_floor_samples"
  done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# col <column> <samples file>: the median of that column.
col() { cut -d' ' -f"$1" "$2" | median; }
# column_stats <samples file> <column>: "median / min / max".
column_stats() {
  local file=$1 column=$2
  printf '%s / %s / %s' "$(col "$column" "$file")" "$(cut -d' ' -f"$column" "$file" | sort -n | head -n 1)" \
    "$(cut -d' ' -f"$column" "$file" | sort -n | tail -n 1)"
}

# floor_report <directory of samples, floor_samples and json_floor_samples> <title>
#   <CPU ratio limit> <peak RSS limit in kB, or "">: the medians of all three and the verdict
#   against the budgets (which stay against the libcurl-alone floor).
floor_report() {
  local dir=$1 title=$2 cpu_ratio_limit=$3 rss_limit=$4
  local cpu floor_cpu rss floor_rss ratio line
  cpu=$(col 2 "$dir/samples")
  floor_cpu=$(col 2 "$dir/floor_samples")
  rss=$(col 5 "$dir/samples")
  floor_rss=$(col 5 "$dir/floor_samples")
  ratio=$(awk -v a="$cpu" -v b="$floor_cpu" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  echo "$title; medians"
  echo "  jx:    wall $(col 1 "$dir/samples") ms, CPU $cpu ms (user $(col 3 "$dir/samples"), sys $(col 4 "$dir/samples")), peak RSS $rss kB"
  echo "  floor: wall $(col 1 "$dir/floor_samples") ms, CPU $floor_cpu ms, peak RSS $floor_rss kB (libcurl alone, same requests)"
  line="  CPU ratio to the floor: $ratio (budget <= $cpu_ratio_limit: $(verdict "$ratio" "$cpu_ratio_limit"))"
  if [[ -n $rss_limit ]]; then
    line="$line; peak RSS budget < $rss_limit kB: $(verdict "$rss" "$rss_limit")"
  fi
  echo "$line"
  json_floor_lines "$cpu" "$dir/json_floor_samples"
}

# json_floor_lines <CPU median of jx> <json_floor samples file>: the floor with JSON parse and
# jx's ratio to it.
json_floor_lines() {
  local cpu=$1 json_floor_cpu
  json_floor_cpu=$(col 2 "$2")
  echo "  floor with JSON parse (libcurl + nlohmann parse of the same answers): CPU $json_floor_cpu ms"
  echo "  CPU / floor with JSON parse: $(awk -v a="$cpu" -v b="$json_floor_cpu" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')"
}
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "within budget" : "OVER BUDGET" }'; }
