#!/usr/bin/env bash
# What the batch features cost on the conversion path: a 24-megapixel 16-bit
# RGB TIFF that carries what a camera and an editor leave in it (EXIF with
# exposure and lens, GPS, IPTC keywords and a 42 KB XMP), converted to 16-bit
# CMYK with stand-in Argyll tools that copy a precomputed gamut and
# devicelink, so that only vellumine's own work is timed:
#  1. own work with the cache on (a hit, as for every photo met before)
#     against tiffcp + tificc -l: goal <= 0.35 on 8 or more cores, <= 0.8 on
#     two (taskset -c 2,3 for every program, VELLUMINE_THREADS=2);
#  2. a cache hit against a --no-cache run: goal <= 1.10;
#  3. --report against a plain run, both --no-cache: goal <= 2.0;
#  4. peak RssAnon of a run with that metadata: goal <= 64 MiB, and flat
#     (<= 1.2 times) at ten times the height;
#  5. the conversion alone on one core (bench_pipeline convert) against
#     tificc -l on the same core: goal <= 1.0.
# The machine may be shared: each figure is the best of $RUNS, the runs that
# are compared taken in turn, and the load is shown.
#
#   bench/batch_features.sh      (RUNS=5 best of; WIDTH, HEIGHT, BUILD_DIR, TMPDIR honoured)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools tificc tiffcp collink exiftool taskset
build_targets bench_pipeline
enter_batch_workdir vlfeatures bench_workflow_bench
runs=${RUNS:-5}
cores=$(nproc)
echo "machine: $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
standin_tools "$icc/srgb.icc"

# camera_photo W H OUT: a photo-like TIFF with the camera's and the editor's metadata.
camera_photo() {
  "$helper" make "$1" "$2" "$3" "$icc/srgb.icc"
  local description
  description=$(head -c 30000 /dev/zero | tr '\0' 'x')
  exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS R5" \
    "-DateTimeOriginal=2026:06:21 19:42:07" -ExposureTime=1/250 -FNumber=5.6 -ISO=200 \
    -FocalLength=85 "-LensModel=RF85mm F1.2 L USM" -Artist=Photographer \
    -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E \
    "-IPTC:Keywords=landscape" "-IPTC:Keywords=evening" "-IPTC:City=Paris" \
    "-XMP-dc:Creator=Photographer" "-XMP-dc:Rights=All rights reserved" -XMP-xmp:Rating=4 \
    "-XMP-dc:Description=$description" "$3"
}
camera_photo "$width" "$height" in.tif
printf 'photo: %s x %s 16-bit RGB, %s bytes of XMP\n' "$width" "$height" \
  "$(exiftool -b -XMP in.tif | wc -c)"

keep_best() { if [[ -z ${!1} ]] || awk -v a="$2" -v b="${!1}" 'BEGIN { exit !(a < b) }'; then printf -v "$1" %s "$2"; fi; }
# timed NAME PREFIX...: one run of vellumine under PREFIX (env, taskset) on
# in.tif with the stand-in tools and any options after "--", its time kept
# in the best of NAME. Each run writes a new output.
timed() {
  local name=$1 prefix=() t
  shift
  while [[ $1 != "--" ]]; do prefix+=("$1"); shift; done
  shift
  rm -f in-targetted.tif
  # vellumine flushes its output to disk: what earlier runs left unwritten
  # would otherwise be charged to whichever run comes next.
  sync
  t=$(runs=1 best "${prefix[@]}" "$vellumine" "${fake[@]}" "$@" in.tif)
  [[ -f in-targetted.tif ]] || { echo "vellumine made no output" >&2; exit 1; }
  keep_best "$name" "$t"
}
# The cache is filled once: every later cache-on run is a hit.
"$vellumine" "${fake[@]}" in.tif >/dev/null 2>&1
rm -f in-targetted.tif

# 1. Own work against the peers.
own_work() {
  local label=$1 goal=$2 i t_ours="" t_copy="" t_conv=""
  shift 2
  local load=$(cut -d' ' -f1 /proc/loadavg)
  for ((i = 0; i < runs; i++)); do
    timed t_ours "$@" --
    rm -f tiffcp.tif tificc.tif
    sync
    keep_best t_copy "$(runs=1 best "$@" tiffcp in.tif tiffcp.tif)"
    keep_best t_conv "$(runs=1 best "$@" tificc -w16 -llink.icc in.tif tificc.tif)"
  done
  local t_peers=$(sum "$t_copy" "$t_conv")
  printf '\n%-48s %8s\n' "Own work, cache on, $label" "seconds"
  printf '%-48s %8s\n' "vellumine batch (stand-in tools, a cache hit)" "$t_ours"
  printf '%-48s %8s\n' "tiffcp + tificc -w16 -l" "$t_peers"
  echo "load (1 minute) $load before, $(cut -d' ' -f1 /proc/loadavg) after"
  echo "ratio vellumine / (tiffcp + tificc), $label: $(ratio "$t_ours" "$t_peers") ($goal)"
  rm -f tiffcp.tif tificc.tif
}
if ((cores >= 8)); then goal="goal <= 0.35"; else goal="the goal of 0.35 is for 8 or more cores"; fi
own_work "$cores cores" "$goal" env
if ((cores >= 4)); then pair=2,3; else pair=0,1; fi
own_work "2 cores" "goal <= 0.8" env VELLUMINE_THREADS=2 taskset -c "$pair"

# 2. and 3. The cache hit and the report against a plain --no-cache run.
t_plain="" t_hit="" t_report=""
for ((i = 0; i < runs; i++)); do
  timed t_plain env -- --no-cache
  timed t_hit env --
  timed t_report env -- --no-cache --report
done
printf '\n%-48s %8s\n' "Runs with metadata" "seconds"
printf '%-48s %8s\n' "--no-cache" "$t_plain"
printf '%-48s %8s\n' "cache on (a hit)" "$t_hit"
printf '%-48s %8s\n' "--no-cache --report" "$t_report"
echo "ratio cache hit / --no-cache: $(ratio "$t_hit" "$t_plain") (goal <= 1.10)"
echo "ratio --report / plain: $(ratio "$t_report" "$t_plain") (goal <= 2.0)"
rm -f in-targetted.tif

# 4. Memory with metadata, at the photo's height and at ten times it.
peak() { "$helper" peak "$vellumine" "${fake[@]}" "$1" 2>/dev/null | awk '{ print $4 }'; }
p_short=$(peak in.tif)
rm -f in-targetted.tif
camera_photo "$width" "$((height * 10))" tall.tif
p_tall=$(peak tall.tif)
rm -f tall.tif tall-targetted.tif
printf '\nRssAnon peak with metadata: %s x %s %d KiB (goal <= 65536), %s x %s %d KiB (x%s, goal <= 1.2)\n' \
  "$width" "$height" "$p_short" "$width" "$((height * 10))" "$p_tall" "$(ratio "$p_tall" "$p_short")"

# 5. The conversion alone, one thread on one core.
core=$((cores >= 3 ? 2 : 0))
t_one="" t_tificc=""
for ((i = 0; i < runs; i++)); do
  rm -f one.tif tificc.tif
  keep_best t_one "$(VELLUMINE_THREADS=1 taskset -c "$core" "$build/bench_pipeline" convert in.tif one.tif link.icc 2>/dev/null |
                     awk '{ print $2 }')"
  keep_best t_tificc "$(runs=1 best taskset -c "$core" tificc -w16 -llink.icc in.tif tificc.tif)"
done
printf '\n%-48s %8s\n' "Conversion on one core" "seconds"
printf '%-48s %8s\n' "vellumine pipeline, 1 thread" "$t_one"
printf '%-48s %8s\n' "tificc -w16 -l" "$t_tificc"
echo "ratio vellumine / tificc, one core: $(ratio "$t_one" "$t_tificc") (goal <= 1.0)"
