#!/usr/bin/env bash
# Difference page benchmark: for a 24-megapixel 8-bit JPEG (Adobe RGB
# embedded) in the main window, on a private Xvfb with stand-in Argyll tools
# that hand out a devicelink collink made once, the time of the difference
# page (from the image and the devicelink until its heat map and figures
# exist) against the time of the devicelink proof (the image converted
# through the devicelink into a temporary TIFF, then the proof rendered from
# it). Goal: ratio at most 1.5.
#
#   bench/difference_page.sh    (RUNS, WIDTH, HEIGHT, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools Xvfb convert collink
run_window_bench vldifference bench_difference_page
t_proof=$(awk '$1 == "proof_seconds" { print $2 }' <<<"$results")
t_difference=$(awk '$1 == "difference_seconds" { print $2 }' <<<"$results")

printf '\n%-56s %8s\n' "${width} x ${height} 8-bit JPEG, Adobe RGB to Ghostscript CMYK" "seconds"
printf '%-56s %8s\n' "devicelink proof (Temp_Image + RenderDeviceLinkProof)" "$t_proof"
printf '%-56s %8s\n' "difference page (heat map and figures)" "$t_difference"
r=$(ratio "$t_difference" "$t_proof")
printf '%-56s %8s\n' "ratio (goal <= 1.5)" "$r"
printf 'figures: %s\n' "$(sed -n 's/^figures //p' <<<"$results")"
if ! awk -v r="$r" 'BEGIN { exit !(r <= 1.5) }'; then
  echo "goal: MISSED"
  exit 1
fi
