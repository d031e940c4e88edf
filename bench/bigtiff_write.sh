#!/usr/bin/env bash
# One real write past 4 GiB: a 24000 x 24000 16-bit CMYK image (4.6 GB)
# through the program's TIFF writer, which must choose BigTIFF; the rows past
# the 4 GiB mark are read back by the program's loader. Peer: the same rows,
# strips and tags written with libtiff directly. Skipped when TMPDIR has less
# free space than the image and 1 GiB to spare.
#
#   bench/bigtiff_write.sh     (SIDE, default 24000; BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
side=${SIDE:-24000}
needed=$((side * side * 8 + (1 << 30)))
free=$(df --output=avail -B1 "${TMPDIR:-/tmp}" | tail -n 1 | tr -d ' ')
if (( free < needed )); then
  echo "skipped: $((needed >> 20)) MiB needed in ${TMPDIR:-/tmp}, $((free >> 20)) MiB free"
  exit 0
fi
build_targets bench_bigtiff_write
helper=$build/bench_bigtiff_write
enter_workdir vlbigtiff

# The first large write of a run is slowed by the page cache filling up, so
# the two writers alternate and each keeps its best of $rounds.
rounds=${BIGTIFF_RUNS:-2}
ours="" peer="" check=""
for ((i = 0; i < rounds; i++)); do
  result=$("$helper" libtiff "$side" "$side" peer.tif 2>/dev/null) || { echo "libtiff failed" >&2; exit 1; }
  rm -f peer.tif
  read -r _ t _ _ <<<"$result"
  [[ -z $peer ]] || awk -v a="$t" -v b="$peer" 'BEGIN { exit !(a < b) }' && peer=$t
  result=$("$helper" ours "$side" "$side" out.tif 2>/dev/null) || { echo "the TIFF writer failed" >&2; exit 1; }
  read -r _ t _ bytes <<<"$result"
  [[ -z $ours ]] || awk -v a="$t" -v b="$ours" 'BEGIN { exit !(a < b) }' && ours=$t
  if [[ -z $check ]]; then
    check=$("$helper" check "$side" "$side" out.tif 2>/dev/null) || { echo "check failed: $check" >&2; exit 1; }
  fi
  rm -f out.tif
done
echo "output: ${side} x ${side} 16-bit CMYK, $((bytes >> 20)) MiB, BigTIFF, rows past 4 GiB read back: $check"
echo "TIFF writer: $ours s; libtiff directly: $peer s (best of $rounds); ratio $(ratio "$ours" "$peer") (goal: about 1)"
