#!/usr/bin/env bash
# Parallel batch benchmark with the real Argyll tools and GamutMode "-ql -g ":
# K = min(8, cores) photographs of about 1.6 megapixels (1536 x 1024 16-bit
# RGB, sRGB embedded), as a print shop's folder would be:
#   one photograph alone;
#   vellumine -j K over the K photographs: goal at most 1.6 times one alone;
#   a plain shell loop running vellumine on each of them, one after another.
#
#   bench/parallel_batch.sh        (RUNS best of, default 1 here: the loop
#                                   alone takes minutes; BUILD_DIR, TMPDIR honoured;
#                                   SKIP_OVERHEAD=1 skips it, as it does the other
#                                   runs of the real tools)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${RUNS:-1}
enter_argyll_batch_workdir vlparbench

photos=()
for ((i = 1; i <= k; i++)); do
  "$helper" make 1536 1024 "photo$i.tif" "$icc/srgb.icc"
  photos+=("photo$i.tif")
done
output=(-o "$icc/default_cmyk.icc")

t_one=$(best "$vellumine" "${output[@]}" photo1.tif)
t_jobs=$(best "$vellumine" -j "$k" "${output[@]}" "${photos[@]}")
for photo in "${photos[@]}"; do
  [[ -f ${photo%.tif}-targetted.tif ]] || { echo "no output for $photo" >&2; exit 1; }
done
t_loop=$(best sh -c 'v=$1; shift; for f; do "$v" -o "$0" "$f" || exit 1; done' \
  "$icc/default_cmyk.icc" "$vellumine" "${photos[@]}")

printf '\n%-44s %8s\n' "$k photographs of 1536 x 1024, -ql -g" "seconds"
printf '%-44s %8s\n' "one photograph alone" "$t_one"
printf '%-44s %8s\n' "vellumine -j $k over all $k" "$t_jobs"
printf '%-44s %8s\n' "shell loop over all $k" "$t_loop"
echo "ratio -j $k / one alone: $(ratio "$t_jobs" "$t_one") (goal <= 1.6)"
echo "ratio shell loop / -j $k: $(ratio "$t_loop" "$t_jobs")"
awk -v j="$t_jobs" -v o="$t_one" 'BEGIN { exit !(j <= 1.6 * o) }'
