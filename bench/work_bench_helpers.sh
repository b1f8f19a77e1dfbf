#!/usr/bin/env bash
# Builds into the given directory the two helpers of the process benchmarks of jx work and jx
# article: `rusage` (runs a command, prints "wall cpu user sys maxrss_kB" of that child on
# stderr) and `floor` (sends the requests of a file with libcurl on one handle and drops the
# answers; lines "GET <path>", "DELETE <path>" or "POST <path> <file holding the JSON body>").
set -euo pipefail
work=$1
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
    snprintf(url, sizeof url, "%s%s", argv[1], path);
    curl_easy_setopt(easy, CURLOPT_URL, url);
    char* body = NULL;
    if (strcmp(method, "POST") == 0) {
      long length = 0;
      body = slurp(body_file, &length);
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
