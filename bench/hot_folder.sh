#!/usr/bin/env bash
# Hot folder benchmark with the real Argyll tools and GamutMode "-ql -g ":
# 40 small photographs (384 x 256 16-bit RGB, sRGB embedded, each a little
# different, and --no-cache, so that every one runs the tools)
#   moved into a hot folder (vellumine --watch -j K), from the first move to
#   the last original in done/;
#   the same 40 as one plain batch run, vellumine -j K;
# K = min(8, cores). Goal: the hot folder at most 1.1 times the batch run.
#
#   bench/hot_folder.sh        (RUNS best of, default 1; COUNT photographs,
#                               default 40; BUILD_DIR, TMPDIR honoured;
#                               SKIP_OVERHEAD=1 skips it, as it does the other
#                               runs of the real tools)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${RUNS:-1}
count=${COUNT:-40}
enter_argyll_batch_workdir vlhotbench

mkdir photos
for ((i = 1; i <= count; i++)); do
  "$helper" make $((384 + i)) 256 "photos/photo$i.tif" "$icc/srgb.icc"
done
options=(-o "$icc/default_cmyk.icc" --no-cache -j "$k")

# One plain batch run over copies of the photographs.
batch() {
  rm -rf run && mkdir run && cp photos/*.tif run/
  "$vellumine" "${options[@]}" run/*.tif
  [[ $(ls run/*-targetted.tif | wc -l) -eq $count ]]
}

# The hot folder started empty, the photographs moved in at once; timed from
# the move until every original is in done/ (the output is written before).
hot() {
  rm -rf hot feed && mkdir hot feed && cp photos/*.tif feed/
  "$vellumine" "${options[@]}" --watch hot >/dev/null 2>&1 &
  local pid=$!
  sleep 1
  local start end
  start=$(now)
  mv feed/*.tif hot/
  while [[ $(find hot/done -maxdepth 1 -name 'photo*[0-9].tif' | wc -l) -lt $count ]]; do
    sleep 0.05
    kill -0 "$pid" 2>/dev/null || { echo "the hot folder ended early" >&2; return 1; }
  done
  end=$(now)
  kill -TERM "$pid"
  wait "$pid" || true
  [[ $(find hot/done -maxdepth 1 -name '*-targetted.tif' | wc -l) -eq $count ]] || return 1
  [[ -z $(ls hot/failed) ]] || { echo "failed: $(ls hot/failed)" >&2; return 1; }
  elapsed "$start" "$end"
}

t_batch=$(best batch)
t_hot=""
for ((i = 0; i < runs; i++)); do
  t=$(hot)
  if [[ -z $t_hot ]] || awk -v a="$t" -v b="$t_hot" 'BEGIN { exit !(a < b) }'; then t_hot=$t; fi
done

printf '\n%-44s %8s\n' "$count photographs of about 384 x 256, -ql -g" "seconds"
printf '%-44s %8s\n' "vellumine -j $k over all $count" "$t_batch"
printf '%-44s %8s\n' "moved into vellumine --watch -j $k" "$t_hot"
echo "ratio hot folder / -j $k: $(ratio "$t_hot" "$t_batch") (goal <= 1.1)"
awk -v h="$t_hot" -v b="$t_batch" 'BEGIN { exit !(h <= 1.1 * b) }'
