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
python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
version = next(r for c, r in results.items() if c.endswith("--version"))["median"] * 1000
help_ = next(r for c, r in results.items() if c.endswith("--help"))["median"] * 1000
print(f"median --version {version:.2f} ms, --help {help_:.2f} ms, difference {help_ - version:.2f} ms (budget 3 ms)")
sys.exit(0 if help_ - version <= 3.0 else 1)
PY
