#!/usr/bin/env bash
# Pointer readout and heat-map scale benchmark: a 24-megapixel photo opened in
# the window on a private Xvfb, its devicelink generated; motion events over
# the normal proof's page timed to the status bar's text, and every heat-map
# scale chosen in turn timed to the difference page's first draw. Goal: the
# readout within 2 ms of a motion (99th percentile); a scale change within
# 16 ms (reported, not required: the whole map is coloured again).
#
#   bench/readout_run.sh      (WIDTH, HEIGHT, RUNS, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools Xvfb convert collink
run_window_bench vlreadout bench_readout
echo "photo: ${width} x ${height}; $runs rounds"
printf '%s\n' "$results"

value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$results"; }
median=$(value readout_median_ms)
p99=$(value readout_p99_ms)
scale=$(value scale_change_worst_ms)
if awk -v p="$p99" 'BEGIN { exit !(p <= 2) }'; then
  echo "goal: ok (readout median ${median} ms, 99th percentile ${p99} ms, within 2 ms; scale change ${scale} ms, goal 16 ms)"
else
  echo "goal: MISSED (readout median ${median} ms, 99th percentile ${p99} ms; 2 ms; scale change ${scale} ms)"
  exit 1
fi
