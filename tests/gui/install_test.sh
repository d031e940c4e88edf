#!/usr/bin/env bash
# The install target puts the program and a valid desktop entry in place; the
# entry opens the window (no file arguments) and names the formats read.
#   tests/gui/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
test -x "$root/usr/bin/vellumine"
entry=$root/usr/share/applications/vellumine.desktop
desktop-file-validate "$entry"
grep -qx 'Name=vellumine' "$entry"
grep -qx 'Exec=vellumine' "$entry"
grep -qx 'Categories=Graphics;Photography;' "$entry"
for type in image/tiff image/jpeg image/png image/heif image/avif image/webp application/pdf; do
  grep -q "^MimeType=.*$type;" "$entry"
done
