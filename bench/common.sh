# Shared by the benchmark scripts (sourced, not run): settings, the release
# build tree, a scratch directory and the timing helpers.
#   BUILD_DIR (default build-bench), RUNS (best of, default 3), WIDTH x HEIGHT
#   of the large test image (default 6000 x 4000, 24 megapixels), TMPDIR.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$top/build-bench}")
runs=${RUNS:-3}
width=${WIDTH:-6000}
height=${HEIGHT:-4000}
icc=/usr/share/color/icc/ghostscript

# require_tools NAME...: every peer tool must be there (scripts/setup --tests installs them).
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup --tests installs it)" >&2; exit 1; }
  done
}

# build_targets TARGET...: a release build of the program and the bench helpers.
build_targets() {
  if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMINE_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target "$@" -- --quiet
}

# enter_workdir PREFIX: a scratch directory, removed on exit, made current.
enter_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# enter_batch_workdir PREFIX HELPER: builds vellumine and the bench helper
# target HELPER (setting $vellumine and $helper) and enters a scratch
# directory whose home/ and tmp/ are the program's HOME and TMPDIR, without a
# display.
enter_batch_workdir() {
  build_targets vellumine "$2"
  vellumine=$build/vellumine
  helper=$build/$2
  enter_workdir "$1"
  mkdir home tmp
  export HOME=$work/home TMPDIR=$work/tmp
  unset DISPLAY WAYLAND_DISPLAY
}

# enter_argyll_batch_workdir PREFIX: unless SKIP_OVERHEAD is set (then it
# says so and ends the script), enter_batch_workdir PREFIX
# bench_workflow_bench with the real Argyll tools and GamutMode "-ql -g ",
# the colour threads as vellumine shares them out, and k = min(8, cores);
# prints the machine line.
enter_argyll_batch_workdir() {
  if [[ -n ${SKIP_OVERHEAD:-} ]]; then
    echo "skipped (SKIP_OVERHEAD): it runs the real Argyll tools for minutes"
    exit 0
  fi
  require_tools tiffgamut collink
  enter_batch_workdir "$1" bench_workflow_bench
  unset VELLUMINE_THREADS
  printf '[VLSettings]\nGamutMode=-ql -g \n' > home/.velluminerc
  cores=$(nproc)
  k=$((cores < 8 ? cores : 8))
  echo "machine: $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(awk '/MemAvailable/ { printf "%d MiB", $2 / 1024 }' /proc/meminfo) available"
}

# start_xvfb SCREEN: a private X server (Xvfb picks a free display and
# writes its number on fd 3) for the rest of the script, with DISPLAY set and
# the toolkit kept off the session's services; stopped on exit with the
# scratch directory of enter_workdir.
start_xvfb() {
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  unset WAYLAND_DISPLAY GDK_SCALE
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "$1" 3>"$work/display" 2>/dev/null &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$work/display")
}

# run_window_bench PREFIX HELPER: builds the window bench helper target
# HELPER, enters a scratch directory (its home/ the HOME, itself the TMPDIR)
# on a private Xvfb, makes the window benchmarks' photo and tools
# (window_photo) and runs the helper on them: its output in $results.
run_window_bench() {
  build_targets "$2"
  enter_workdir "$1"
  mkdir home
  export HOME=$work/home TMPDIR=$work
  start_xvfb 1600x1200x24
  window_photo
  echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  results=$("$build/$2" photo.jpg "$work/fake_tiffgamut" "$work/fake_collink" "$runs" 2>/dev/null)
}

# window_photo: in the working directory, photo.jpg (a photograph-like
# width x height picture with Adobe RGB embedded) and stand-in Argyll tools
# fake_tiffgamut and fake_collink that hand out link.icc, a devicelink made
# once by the real collink.
window_photo() {
  convert -seed 3 -size 1500x1000 plasma:fractal -resize "${width}x${height}!" \
    -profile "$icc/a98.icc" -quality 92 photo.jpg
  collink -ql -ip "$icc/a98.icc" "$icc/default_cmyk.icc" link.icc >/dev/null
  printf '#!/bin/sh\nfor a in "$@"; do last=$a; done\necho gamut > "${last%%.*}.gam"\n' > fake_tiffgamut
  printf '#!/bin/sh\nfor a in "$@"; do last=$a; done\nexec cp %s "$last"\n' "$work/link.icc" > fake_collink
  chmod +x fake_tiffgamut fake_collink
}

# standin_tools SOURCE.icc: in the working directory, stand-in Argyll tools
# fake_tiffgamut (puts a precomputed gamut beside the image copy) and
# fake_collink (copies link.icc, made once by the real collink from SOURCE
# to Ghostscript's CMYK, to its last argument), and $fake, the options that
# name them and that target.
standin_tools() {
  collink -ql -ip "$1" "$icc/default_cmyk.icc" link.icc >/dev/null
  echo "precomputed gamut" > fixed.gam
  printf '#!/bin/sh\nfor a in "$@"; do last=$a; done\nexec cp %s "${last%%.*}.gam"\n' "$work/fixed.gam" > fake_tiffgamut
  printf '#!/bin/sh\nfor a in "$@"; do last=$a; done\nexec cp %s "$last"\n' "$work/link.icc" > fake_collink
  chmod +x fake_tiffgamut fake_collink
  fake=(-t "$work/fake_tiffgamut" -l "$work/fake_collink" -o "$icc/default_cmyk.icc")
}

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Best wall time of $runs runs of the command, in seconds.
best() {
  local best="" start end t i
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    t=$(elapsed "$start" "$end")
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
