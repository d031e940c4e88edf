#!/usr/bin/env bash
# Gamut-warning benchmark: a 24-megapixel photo opened in the window on a
# private Xvfb, its normal proof made plain and with the gamut warning
# (LittleCMS's gamut check on the proofing transform). Goal: the warning's
# proof costs at most 1.3 times the plain one, and so does the first
# switch-on a second after the plain proof was shown (its transform made in
# the background meanwhile; also on 2 cores: taskset -c 0,1); switching the
# warning off and on again converts nothing.
#
#   bench/proof_tools_run.sh   (WIDTH, HEIGHT, RUNS, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools Xvfb convert collink
run_window_bench vlprooftools bench_proof_tools
echo "photo: ${width} x ${height}; best of $runs runs"
printf '%s\n' "$results"

value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$results"; }
r=$(value gamut_warning_ratio)
f=$(value first_gamut_warning_ratio)
switched=$(value switch_on_off_cached_ms)
figures="gamut warning proof ${r} x the normal proof, first switch-on ${f} x, 1.3 allowed; switching ${switched} ms"
if awk -v r="$r" -v f="$f" -v s="$switched" 'BEGIN { exit !(r <= 1.3 && f <= 1.3 && s < 100) }'; then
  echo "goal: ok ($figures)"
else
  echo "goal: MISSED ($figures)"
  exit 1
fi
