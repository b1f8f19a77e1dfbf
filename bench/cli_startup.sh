#!/usr/bin/env bash
# Whole-process cost of building the command tree and parsing: `jx --help` (whole tree walked for
# the help page) against `jx --version` (the cheapest parse) and /bin/true, in one hyperfine run.
# Budget: the median of --help within 3 ms of the median of --version.
set -euo pipefail
cd "$(dirname "$0")/.."
jx=${JX_BIN:-build/release/jx-cli/jx}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --warmup 20 --runs 300 -N --export-json "$json" --export-markdown /dev/stdout \
  "/bin/true" "$jx --version" "$jx --help"
bench/median_gap.py "$json" "--version" "--help" 3
