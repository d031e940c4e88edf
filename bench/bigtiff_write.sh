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

result=$("$helper" ours "$side" "$side" out.tif 2>/dev/null) || { echo "the TIFF writer failed" >&2; exit 1; }
read -r _ ours _ bytes <<<"$result"
check=$("$helper" check "$side" "$side" out.tif 2>/dev/null) || { echo "check failed: $check" >&2; exit 1; }
rm -f out.tif
result=$("$helper" libtiff "$side" "$side" peer.tif 2>/dev/null) || { echo "libtiff failed" >&2; exit 1; }
read -r _ peer _ _ <<<"$result"
rm -f peer.tif
echo "output: ${side} x ${side} 16-bit CMYK, $((bytes >> 20)) MiB, BigTIFF, rows past 4 GiB read back: $check"
echo "TIFF writer: $ours s; libtiff directly: $peer s; ratio $(ratio "$ours" "$peer") (goal: about 1)"
