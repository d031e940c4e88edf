#!/usr/bin/env bash
# Window benchmark: opening a 24-megapixel 8-bit JPEG (Adobe RGB embedded) in
# the main window until both previews are made, on a private Xvfb, against
# djpeg followed by jpgicc converting the same file to the same display
# profile (sRGB, which the window assumes when the screen publishes none).
# Goal: ratio at most 1.0 with 8 or more cores. Also the memory of the
# window process once the three full-resolution previews and the
# difference map are held.
#
#   bench/window_open.sh        (RUNS, WIDTH, HEIGHT, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools Xvfb djpeg jpgicc convert collink
run_window_bench vlwindowopen bench_window_open
t_ours=$(awk '$1 == "open_seconds" { print $2 }' <<<"$results")
t_djpeg=$(best djpeg -outfile decoded.ppm photo.jpg)
t_jpgicc=$(best jpgicc "-i$icc/a98.icc" '-o*sRGB' photo.jpg converted.jpg)
t_peers=$(sum "$t_djpeg" "$t_jpgicc")

printf '\n%-52s %8s\n' "Opening ${width} x ${height} 8-bit JPEG" "seconds"
printf '%-52s %8s\n' "vellumine window: both previews made and shown" "$t_ours"
printf '%-52s %8s\n' "djpeg" "$t_djpeg"
printf '%-52s %8s\n' "jpgicc to sRGB" "$t_jpgicc"
printf '%-52s %8s\n' "djpeg + jpgicc" "$t_peers"
r=$(ratio "$t_ours" "$t_peers")
printf '%-52s %8s\n' "ratio (goal <= 1.0 with 8 or more cores)" "$r"
printf '\nWindow process with the three previews and the difference map: RssAnon %s MiB, peak resident %s MiB\n' \
  "$(awk '$1 == "rssanon_kib" { printf "%.0f", $2 / 1024 }' <<<"$results")" \
  "$(awk '$1 == "hwm_kib" { printf "%.0f", $2 / 1024 }' <<<"$results")"
if (($(nproc) >= 8)) && ! awk -v r="$r" 'BEGIN { exit !(r <= 1.0) }'; then
  echo "goal: MISSED"
  exit 1
fi
