#!/usr/bin/env bash
# The Debian package of a built tree holds the program and what a desktop
# shows of it, depends on the libraries and the Argyll tools, and passes
# lintian (no error), desktop-file-validate and appstreamcli validate.
#   tests/packaging/package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup --tests installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null 2>"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$work/vellumine_${version}_$(dpkg --print-architecture).deb
test -f "$deb" || { echo "no $(basename "$deb") among: $(ls "$work")" >&2; exit 1; }

dpkg-deb -c "$deb" | awk '{ print $1, $6 }' > "$work/contents"
for file in \
    "-rwxr-xr-x ./usr/bin/vellumine" \
    "-rw-r--r-- ./usr/share/man/man1/vellumine.1.gz" \
    "-rw-r--r-- ./usr/share/applications/vellumine.desktop" \
    "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/vellumine.svg" \
    "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/vellumine.png" \
    "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/vellumine.png" \
    "-rw-r--r-- ./usr/share/metainfo/io.github.vellumine.metainfo.xml" \
    "-rw-r--r-- ./usr/share/bash-completion/completions/vellumine" \
    "-rw-r--r-- ./usr/share/doc/vellumine/copyright" \
    "-rw-r--r-- ./usr/share/doc/vellumine/changelog.gz"; do
  grep -qxF -- "$file" "$work/contents" || { echo "package lacks: $file" >&2; cat "$work/contents" >&2; exit 1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
for name in argyll liblcms2-2 libtiff6 libgtk-3-0 libheif1 libwebp7 libjpeg62-turbo libpng16-16 libexif12 libssl3; do
  [[ ", $depends," == *", $name"[\ ,]* ]] || { echo "Depends lacks $name: $depends" >&2; exit 1; }
done
[[ $(dpkg-deb -f "$deb" Recommends) == "ghostscript, icc-profiles-free" ]]
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]]

lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 ||
  { echo "lintian:" >&2; cat "$work/lintian.log" >&2; exit 1; }

# What is installed, as installed: the entry names an icon of the package,
# the metainfo its entry and the screenshots of docs/.
dpkg-deb -x "$deb" "$work/root"
share=$work/root/usr/share
desktop-file-validate "$share/applications/vellumine.desktop"
icon=$(sed -n 's/^Icon=//p' "$share/applications/vellumine.desktop")
[[ $icon == vellumine ]]
for size in 48 256; do
  file "$share/icons/hicolor/${size}x${size}/apps/$icon.png" | grep -q "PNG image data, $size x $size,"
done
metainfo=$share/metainfo/io.github.vellumine.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" > "$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; exit 1; }
grep -q '<launchable type="desktop-id">vellumine.desktop</launchable>' "$metainfo"
grep -q "<release version=\"$version\"" "$metainfo"
for shot in window-original window-normal-proof window-devicelink-proof window-devicelink-difference; do
  grep -q "/docs/$shot.png</image>" "$metainfo"
done

"$work/root/usr/bin/vellumine" --version 2>&1 >/dev/null | grep -qx "vellumine $version"
