#!/usr/bin/env bash
# Prints the medians of "$work/samples" (jx) and "$work/floor_samples" (libcurl alone) as the
# process benchmarks of jx work and jx article take them, and the verdict against the budgets:
# report.sh <work dir> <title> <CPU ratio limit> <peak RSS limit in kB, or "">
set -euo pipefail
work=$1
title=$2
cpu_ratio_limit=$3
rss_limit=$4
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$1" "$2" | median; }
cpu=$(col 2 "$work/samples")
floor_cpu=$(col 2 "$work/floor_samples")
rss=$(col 5 "$work/samples")
floor_rss=$(col 5 "$work/floor_samples")
ratio=$(awk -v a="$cpu" -v b="$floor_cpu" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
echo "$title; medians"
echo "  jx:    wall $(col 1 "$work/samples") ms, CPU $cpu ms (user $(col 3 "$work/samples"), sys $(col 4 "$work/samples")), peak RSS $rss kB"
echo "  floor: wall $(col 1 "$work/floor_samples") ms, CPU $floor_cpu ms, peak RSS $floor_rss kB (libcurl alone, same requests)"
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "within budget" : "OVER BUDGET" }'; }
line="  CPU ratio to the floor: $ratio (budget <= $cpu_ratio_limit: $(verdict "$ratio" "$cpu_ratio_limit"))"
if [[ -n $rss_limit ]]; then
  line="$line; peak RSS budget < $rss_limit kB: $(verdict "$rss" "$rss_limit")"
fi
echo "$line"
