#!/usr/bin/env bash
# PixbufView benchmark: a 24-megapixel pixbuf in a 1200 x 800 view in fit
# mode, on a private Xvfb. The first draw after the pixbuf is set and the
# first draw after each resize, against a naive view that scales the full
# pixbuf with gdk_pixbuf_scale_simple (GDK_INTERP_BILINEAR) at each of them.
# Goal: 60 ms or less for both.
#
#   bench/pixbufview_run.sh      (WIDTH, HEIGHT, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools Xvfb
build_targets bench_pixbufview
bench=$build/bench_pixbufview
enter_workdir vlpixbufview
mkdir home
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache
start_xvfb 1920x1200x24

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "picture: ${width} x ${height} RGB pixbuf; view 1200 x 800, fit mode"
results=$("$bench" "$width" "$height")
printf '\n%-24s %10s %10s %10s\n' "draw" "ours ms" "naive ms" "ours/naive"
while read -r name ours naive; do
  if [[ $naive == - ]]; then
    printf '%-24s %10s %10s %10s\n' "$name" "$ours" "-" "-"
  else
    printf '%-24s %10s %10s %10s\n' "$name" "$ours" "$naive" "$(ratio "$ours" "$naive")"
  fi
done <<<"$results"

first=$(awk '$1 == "first_draw_worst" { print $2 }' <<<"$results")
resize=$(awk '$1 == "resize_worst" { print $2 }' <<<"$results")
if awk -v f="$first" -v r="$resize" 'BEGIN { exit !(f <= 60 && r <= 60) }'; then
  echo "goal: ok (first draw ${first} ms, worst resize redraw ${resize} ms, both within 60 ms)"
else
  echo "goal: MISSED (first draw ${first} ms, worst resize redraw ${resize} ms; 60 ms each)"
  exit 1
fi
