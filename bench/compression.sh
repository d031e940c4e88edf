#!/usr/bin/env bash
# Output compression benchmark: a 24-megapixel photograph-like 8-bit JPEG
# (Adobe RGB embedded) through batch mode, with stand-in Argyll tools that
# hand out a devicelink collink made once, so that what is timed is the run's
# own work (staging, conversion, writing). Each compression's wall time (best
# of $RUNS) and output size against the uncompressed run. Goal: deflate at
# most 1.5 times the uncompressed run's time.
#
#   bench/compression.sh    (RUNS, WIDTH, HEIGHT, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools convert collink
build_targets vellumine
vellumine=$build/vellumine
enter_workdir vlcompression
mkdir home tmp
export HOME=$work/home TMPDIR=$work/tmp
unset DISPLAY WAYLAND_DISPLAY
window_photo
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

printf '\n%-44s %8s %10s %7s %7s\n' "${width} x ${height} JPEG to 16-bit CMYK TIFF" "seconds" "MiB" "time" "size"
declare -A seconds bytes
for c in none deflate lzw zstd; do
  seconds[$c]=$(best "$vellumine" -t ./fake_tiffgamut -l ./fake_collink -o "$icc/default_cmyk.icc" \
                  --compression "$c" photo.jpg)
  bytes[$c]=$(stat -c %s photo-targetted.tif)
  printf '%-44s %8s %10s %7s %7s\n' "--compression $c" "${seconds[$c]}" \
    "$(awk -v b="${bytes[$c]}" 'BEGIN { printf "%.1f", b / 1048576 }')" \
    "$(ratio "${seconds[$c]}" "${seconds[none]}")" "$(ratio "${bytes[$c]}" "${bytes[none]}")"
done
r=$(ratio "${seconds[deflate]}" "${seconds[none]}")
echo "deflate: time ratio $r (goal <= 1.5), size $(ratio "${bytes[deflate]}" "${bytes[none]}") of uncompressed"
if ! awk -v r="$r" 'BEGIN { exit !(r <= 1.5) }'; then
  echo "goal: MISSED"
  exit 1
fi
