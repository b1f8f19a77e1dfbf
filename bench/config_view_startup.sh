#!/usr/bin/env bash
# `jx config view` (reads the instance file, builds no client) against `jx --version`, one run.
# Budget: the median of config view within 3 ms of the median of --version.
set -euo pipefail
cd "$(dirname "$0")/.."
jx=${JX_BIN:-build/release/jx-cli/jx}
dir=$(mktemp -d)
json="$dir/results.json"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/vexil-cli"
printf 'url: https://youtrack.example.com\ntoken: perm:bench-token-0123456789\n' > "$dir/vexil-cli/config-bench.yml"
printf 'default: bench\n' > "$dir/vexil-cli/config.yml"
XDG_CONFIG_HOME=$dir hyperfine --warmup 20 --runs 300 -N --export-json "$json" --export-markdown /dev/stdout \
  "$jx --version" "$jx config view"
bench/median_gap.py "$json" "--version" "config view" 3
