#!/usr/bin/env python3
"""Reads a hyperfine JSON export and checks that the median of one command stays within a budget
of another's: median_gap.py RESULTS.json BASE_SUFFIX OTHER_SUFFIX BUDGET_MS"""
import json
import sys

path, base_suffix, other_suffix, budget = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
results = json.load(open(path))["results"]
base = next(r for r in results if r["command"].endswith(base_suffix))["median"] * 1000
other = next(r for r in results if r["command"].endswith(other_suffix))["median"] * 1000
print(f"median {base_suffix} {base:.2f} ms, {other_suffix} {other:.2f} ms, "
      f"difference {other - base:.2f} ms (budget {budget:g} ms)")
sys.exit(0 if other - base <= budget else 1)
