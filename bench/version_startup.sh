#!/usr/bin/env bash
# Whole-process start-up of `jx --version` beside /bin/true, in one hyperfine run.
# Budget: median under 25 ms on the reference machine.
set -euo pipefail
cd "$(dirname "$0")/.."
jx=${JX_BIN:-build/release/jx-cli/jx}
hyperfine --warmup 20 --runs 300 -N --export-markdown /dev/stdout \
  "/bin/true" "$jx --version"
