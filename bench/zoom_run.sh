#!/usr/bin/env bash
# Zoom, scroll and side-by-side benchmark: a 24-megapixel photo opened in the
# window on a private Xvfb; every zoom step and wheel scroll on the normal
# proof's page timed to the end of its first draw, then the side-by-side
# view shown. Goal: a zoom step or a scroll redraws within 16 ms; side by
# side makes no preview again and shows the pages' own pixbufs.
#
#   bench/zoom_run.sh      (WIDTH, HEIGHT, RUNS, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools Xvfb convert collink
run_window_bench vlzoom bench_zoom
echo "photo: ${width} x ${height}; worst of $runs rounds"
printf '%s\n' "$results"

value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$results"; }
zoom=$(value zoom_step_worst)
scroll=$(value scroll_worst)
made=$(value side_by_side_previews_made)
shared=$(value side_by_side_shares_pixbufs)
if awk -v z="$zoom" -v s="$scroll" 'BEGIN { exit !(z <= 16 && s <= 16) }' && [[ $made == 0 && $shared == 1 ]]; then
  echo "goal: ok (zoom step ${zoom} ms, scroll ${scroll} ms, within 16 ms; side by side made $made previews)"
else
  echo "goal: MISSED (zoom step ${zoom} ms, scroll ${scroll} ms; 16 ms each; side by side made $made previews, shared $shared)"
  exit 1
fi
