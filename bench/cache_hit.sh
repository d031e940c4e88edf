#!/usr/bin/env bash
# Cost of a devicelink cache hit: a batch run on a 24-megapixel 16-bit RGB
# TIFF whose Argyll tools are stand-ins copying a precomputed gamut and
# devicelink, with --no-cache, against a second run of the same photo with
# the cache on (its devicelink from the cache; the key digests the whole
# full-size analysis copy). Goal: the hit at most 1.10 times the --no-cache
# run, on all the machine's cores and on two (taskset -c 2,3 for every
# program, VELLUMINE_THREADS=2). Each figure is the best of $RUNS, the two
# taken in turn; a hit's JSON seconds follow.
#
#   bench/cache_hit.sh     (RUNS, BUILD_DIR, TMPDIR, WIDTH, HEIGHT honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools collink
enter_batch_workdir vlcachehit bench_workflow_bench
export XDG_CACHE_HOME=$work/cache
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

collink -ql -ip "$icc/srgb.icc" "$icc/default_cmyk.icc" link.icc >/dev/null
echo "precomputed gamut" > fixed.gam
cat > fake_tiffgamut <<SH
#!/bin/sh
for a in "\$@"; do last=\$a; done
exec cp "$work/fixed.gam" "\${last%.*}.gam"
SH
cat > fake_collink <<SH
#!/bin/sh
for a in "\$@"; do last=\$a; done
exec cp "$work/link.icc" "\$last"
SH
chmod +x fake_tiffgamut fake_collink
fake=(-t "$work/fake_tiffgamut" -l "$work/fake_collink" -o "$icc/default_cmyk.icc")
"$helper" make "$width" "$height" in.tif "$icc/srgb.icc"

# Each run writes a new output: replacing the previous one would charge its
# removal, which waits for that file's writeback, to the next run.
prefix=()
run() {
  rm -f in-targetted.tif
  "${prefix[@]}" "$vellumine" "${fake[@]}" "$@" in.tif
}
run --no-cache >/dev/null 2>"$work/plain.err" || { cat "$work/plain.err" >&2; exit 1; }
run >/dev/null 2>&1  # fills the cache
[[ $(ls "$XDG_CACHE_HOME/vellumine" | wc -l) -eq 2 ]] || { echo "the cache holds no entries" >&2; exit 1; }
keep_best() { if [[ -z ${!1} ]] || awk -v a="$2" -v b="${!1}" 'BEGIN { exit !(a < b) }'; then printf -v "$1" %s "$2"; fi; }
# hit_ratio LABEL PREFIX...: both runs under PREFIX, taken in turn.
hit_ratio() {
  local label=$1 t_plain="" t_hit="" i
  shift
  prefix=("$@")
  for ((i = 0; i < runs; i++)); do
    keep_best t_plain "$(runs=1 best run --no-cache)"
    keep_best t_hit "$(runs=1 best run)"
  done
  printf '\n%-44s %8s\n' "${width} x ${height} 16-bit RGB, stand-in tools, $label" "seconds"
  printf '%-44s %8s\n' "--no-cache" "$t_plain"
  printf '%-44s %8s\n' "cache hit" "$t_hit"
  echo "load (1 minute) after: $(cut -d' ' -f1 /proc/loadavg)"
  echo "a hit's steps: $(run -q --report=json 2>/dev/null | sed 's/.*"seconds"://; s/}}$/}/')"
  echo "ratio cache hit / --no-cache, $label: $(ratio "$t_hit" "$t_plain") (goal <= 1.10)"
}
hit_ratio "$(nproc) cores" env
# A smaller machine: the conversion slower, the digest as slow as before.
if (($(nproc) >= 4)); then
  hit_ratio "2 cores" env VELLUMINE_THREADS=2 taskset -c 2,3
else
  hit_ratio "2 cores" env VELLUMINE_THREADS=2 taskset -c 0,1
fi
