#!/usr/bin/env bash
# Memory on a huge single-strip image: a 20000 x 20000 16-bit RGB TIFF stored
# as one deflate strip (2.4 GB of pixels) converted by a batch run with
# stand-in Argyll tools; goal: peak RssAnon under 256 MiB. Needs about 6 GB
# of free space in TMPDIR for the image, the analysis copy and the output.
#
#   bench/hostile_memory.sh     (SIDE, default 20000; BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
side=${SIDE:-20000}
enter_batch_workdir vlhostilemem bench_hostile_memory

cat > fake_tiffgamut <<SH
#!/bin/sh
for a in "\$@"; do last=\$a; done
echo gamut > "\${last%.*}.gam"
SH
# The real collink runs once here, for the precomputed link the stand-in
# copies into place.
collink -ql -ip "$icc/srgb.icc" "$icc/default_cmyk.icc" link.icc >/dev/null
cat > fake_collink <<SH
#!/bin/sh
for a in "\$@"; do last=\$a; done
exec cp "$work/link.icc" "\$last"
SH
chmod +x fake_tiffgamut fake_collink

"$helper" make "$side" "$side" in.tif "$icc/srgb.icc"
echo "input: ${side} x ${side} 16-bit RGB, one deflate strip, $(du -m in.tif | cut -f1) MB on disk"
result=$("$helper" peak "$vellumine" -t "$work/fake_tiffgamut" -l "$work/fake_collink" \
  -o "$icc/default_cmyk.icc" in.tif 2>/dev/null)
read -r _ seconds _ peak _ status <<<"$result"
[[ $status == 0 && -f in-targetted.tif ]] || { echo "batch run failed (status $status)" >&2; exit 1; }
echo "output: $(du -m in-targetted.tif | cut -f1) MB; temporary directory entries left: $(ls -A tmp | wc -l)"
printf 'batch run: %s s, peak RssAnon %d KiB (%.1f MiB; goal < 256 MiB)\n' \
  "$seconds" "$peak" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
(( peak < 256 * 1024 ))
