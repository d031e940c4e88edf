#!/usr/bin/env bash
# Pipeline benchmark: a 24-megapixel 16-bit RGB TIFF converted to 16-bit CMYK
# through an Argyll devicelink by vellumine's pipeline (loader, colour stage,
# writer), against tificc -l (LittleCMS's default, resampled), tificc -c0 -l
# (exact) and cctiff -p (Argyll's precise mode, the reference for accuracy);
# the devicelink transform alone on one thread, against LittleCMS's with the
# flags that matter, for both kinds of link the workflow makes (a 9-point
# "-ql -g" and a 17-point "-qm -G" one; collink takes a minute for these);
# a plain 16-bit copy against tiffcp; and the streaming check: the peak
# anonymous memory of a 2000 x 40000 conversion against a 2000 x 4000 one.
#
#   bench/run_pipeline.sh            (RUNS=3 best of; BUILD_DIR, TMPDIR honoured)
#   VELLUMINE_THREADS=8 bench/run_pipeline.sh
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools tificc cctiff collink tiffcp
build_targets bench_pipeline
bench=$build/bench_pipeline
enter_workdir vlbench
maxdiff() { "$bench" maxdiff "$1" "$2" | awk '{ print $2 }'; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), threads ${VELLUMINE_THREADS:-default}"
"$bench" make "$width" "$height" in.tif
collink -qm -ip "$icc/default_rgb.icc" "$icc/default_cmyk.icc" link.icc >/dev/null
echo "image: ${width} x ${height} 16-bit RGB; devicelink: collink -qm -ip default_rgb.icc default_cmyk.icc"

t_ours=$(best "$bench" convert in.tif ours.tif link.icc)
t_fast=$(best tificc -w16 -llink.icc in.tif tificc.tif)
t_exact=$(best tificc -c0 -w16 -llink.icc in.tif tificc_c0.tif)
t_argyll=$(best cctiff -N -p link.icc in.tif cctiff.tif)

printf '\n%-28s %8s %12s %14s\n' "RGB to CMYK" "seconds" "ours/peer" "max vs cctiff"
printf '%-28s %8s %12s %14s\n' "vellumine pipeline" "$t_ours" "-" "$(maxdiff ours.tif cctiff.tif)"
printf '%-28s %8s %12s %14s\n' "tificc -l" "$t_fast" "$(ratio "$t_ours" "$t_fast")" "$(maxdiff tificc.tif cctiff.tif)"
printf '%-28s %8s %12s %14s\n' "tificc -c0 -l" "$t_exact" "$(ratio "$t_ours" "$t_exact")" "$(maxdiff tificc_c0.tif cctiff.tif)"
printf '%-28s %8s %12s %14s\n' "cctiff -p" "$t_argyll" "$(ratio "$t_ours" "$t_argyll")" "0"

# The devicelink transform alone, in the units of the accuracy goal: within 16
# of cctiff -p. The two links are made side by side.
collink -ql -g -ip "$icc/srgb.icc" "$icc/default_cmyk.icc" ql_g.icc >/dev/null &
collink -qm -G -ip "$icc/srgb.icc" "$icc/default_cmyk.icc" qm_G.icc >/dev/null &
wait
for kind in ql_g qm_G; do
  cctiff -N -p "$kind.icc" in.tif "ref_$kind.tif" >/dev/null
  echo
  echo "collink -${kind%_*} -${kind#*_}, one thread, against cctiff -p (load $(cut -d' ' -f1 /proc/loadavg))"
  "$bench" transform "$kind.icc" in.tif "ref_$kind.tif"
  rm -f "ref_$kind.tif"
done

t_copy=$(best "$bench" copy in.tif copy.tif)
t_tiffcp=$(best tiffcp in.tif tiffcp.tif)
printf '\n%-28s %8s %12s %14s\n' "16-bit copy" "seconds" "ours/peer" "max vs input"
printf '%-28s %8s %12s %14s\n' "vellumine pipeline" "$t_copy" "-" "$(maxdiff copy.tif in.tif)"
printf '%-28s %8s %12s %14s\n' "tiffcp" "$t_tiffcp" "$(ratio "$t_copy" "$t_tiffcp")" "$(maxdiff tiffcp.tif in.tif)"
rm -f ./*.tif

# Streaming: the peak of the program's own memory must not grow with height.
"$bench" make 2000 4000 short.tif
"$bench" make 2000 40000 tall.tif
peak() { "$bench" convert "$1" out.tif link.icc 2>/dev/null | awk '{ print $4 }'; }
p_short=$(peak short.tif)
p_tall=$(peak tall.tif)
printf '\nRssAnon peak, TIFF to TIFF through the devicelink: 2000 x 4000 %d KiB, 2000 x 40000 %d KiB (x%s)\n' \
  "$p_short" "$p_tall" "$(ratio "$p_tall" "$p_short")"
if awk -v s="$p_short" -v t="$p_tall" 'BEGIN { exit !(t <= 1.2 * s || t - s <= 8192) }'; then
  echo "streaming: ok (within 1.2 times or 8 MiB)"
else
  echo "streaming: FAILED (more than 1.2 times and 8 MiB)"
  exit 1
fi
