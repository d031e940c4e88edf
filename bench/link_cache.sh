#!/usr/bin/env bash
# Devicelink cache benchmark with the real Argyll tools: a photograph of
# width x height (default 6000 x 4000, 24 megapixels) made from a GNOME
# background with ImageMagick, converted for Ghostscript's CMYK profile
#   with an empty cache (tiffgamut and collink run; FIRST_RUNS best of,
#   default 1: each takes a minute);
#   again with the same settings (the devicelink from the cache; RUNS best of):
#   goal at most 0.05 times the first, with an output byte for byte the same.
#
#   bench/link_cache.sh        (BUILD_DIR, TMPDIR, BACKGROUND honoured;
#                               SKIP_OVERHEAD=1 skips it, as it does the
#                               other runs of the real tools)
set -euo pipefail
if [[ -n ${SKIP_OVERHEAD:-} ]]; then
  echo "skipped (SKIP_OVERHEAD): it runs the real Argyll tools for minutes"
  exit 0
fi

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools tiffgamut collink convert cmp
background=${BACKGROUND:-/usr/share/backgrounds/gnome/wood-l.webp}
[[ -f $background ]] || { echo "missing $background (gnome-backgrounds; or set BACKGROUND)" >&2; exit 1; }
build_targets vellumine
vellumine=$build/vellumine
enter_workdir vlcachebench
mkdir home tmp
export HOME=$work/home TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

convert "$background" -resize "${width}x${height}^" -gravity center -extent "${width}x${height}" \
  -quality 92 photo.jpg
output=(-o "$icc/default_cmyk.icc")

uncached() {
  rm -rf "$XDG_CACHE_HOME"
  "$vellumine" "${output[@]}" photo.jpg
}
cached() { "$vellumine" "${output[@]}" photo.jpg; }

hits=$runs
runs=${FIRST_RUNS:-1}
t_first=$(best uncached)
cp photo-targetted.tif first.tif
runs=$hits
t_second=$(best cached)
same=no
cmp -s first.tif photo-targetted.tif && same=yes

printf '\n%-44s %8s\n' "photo of $width x $height from $(basename "$background")" "seconds"
printf '%-44s %8s\n' "first run, empty cache" "$t_first"
printf '%-44s %8s\n' "second run, same settings" "$t_second"
echo "cache: $(du -sh "$XDG_CACHE_HOME/vellumine" | cut -f1), $(ls "$XDG_CACHE_HOME/vellumine" | wc -l) entries"
echo "outputs byte for byte the same: $same"
echo "ratio second / first run: $(ratio "$t_second" "$t_first") (goal <= 0.05)"
[[ $same == yes ]] && awk -v s="$t_second" -v f="$t_first" 'BEGIN { exit !(s <= 0.05 * f) }'
