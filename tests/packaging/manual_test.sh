#!/usr/bin/env bash
# The manual page renders without a warning and names every option the
# program takes (its usage text and its option table), every settings
# section and key, and every environment variable the program reads.
#   tests/packaging/manual_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top=$1 build=$2
page=$build/packaging/vellumine.1.gz
command -v man >/dev/null || { echo "missing man (scripts/setup --tests installs man-db)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > "$work/text" 2> "$work/warnings"
if [[ -s $work/warnings ]]; then
  echo "man --warnings:" >&2; cat "$work/warnings" >&2; exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "SETTINGS FILE" ENVIRONMENT "EXIT STATUS" FILES \
               EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$work/text" || { echo "no section $section" >&2; exit 1; }
done
sed -n '/^SEE ALSO$/,$p' "$work/text" | grep -q 'tiffgamut(1), collink(1)'
sed -n '/^EXAMPLES$/,/^SEE ALSO$/p' "$work/text" > "$work/examples"
for example in 'vellumine -o' 'vellumine -j' 'parallel --sshlogin'; do
  grep -qF -- "$example" "$work/examples" || { echo "no example with $example" >&2; exit 1; }
done

# The source with roff's escaped hyphens plain, where no line breaking can
# split a name.
gzip -dc "$page" | sed 's/\\-/-/g' > "$work/source"
# The options' own paragraphs: the macro lines of OPTIONS.
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$work/source" | grep -E '^\.(B|BR|BI) ' > "$work/option_lines"
missing=()
# mentions NAME [FILE]: NAME occurs as a whole word in FILE (default: the page).
mentions() { grep -qE -- "(^|[^A-Za-z_-])$1([^A-Za-z_-]|$)" "${2:-$work/source}" || missing+=("$1"); }

# Options: those of the usage text, then those of the parser's table.
"$build/vellumine" --help 2>/dev/null | grep -oE '(^|[[:space:]])--?[a-z][a-z-]*' | tr -d '[:blank:]' > "$work/options" || true
[[ -s $work/options ]] || { echo "vellumine --help shows no options" >&2; exit 1; }
sed -n 's/.*std::string text = "\([^"]*\)".*/\1/p' "$top/app/options.cpp" | tr -d ':' | grep -o . |
  sed 's/^/-/' >> "$work/options"
sed -n 's/^ *{"\([a-z-]*\)", *[a-z_]*argument.*/--\1/p' "$top/app/options.cpp" >> "$work/options"
# The flags of the conversion options' table: {"Setting", 'x' or 0, "flag", ...
sed -n "s/^ *{\"[A-Za-z_]*\", '\\([a-z]\\)', .*/-\\1/p" "$top/workflow/conversion_options.cpp" >> "$work/options"
sed -n "s/^ *{\"[A-Za-z_]*\", \\(0\\|'[a-z]'\\), \"\\([a-z-]*\\)\".*/--\\2/p" "$top/workflow/conversion_options.cpp" >> "$work/options"
[[ $(wc -l < "$work/options") -gt 20 ]] || { echo "too few options read from the sources" >&2; exit 1; }
for option in $(sort -u "$work/options"); do mentions "$option" "$work/option_lines"; done

# The viewing conditions -s and -d take.
codes=$(sed -n 's/^ *{"\([a-z]*\)", "[A-Z].*/\1/p' "$top/workflow/viewing_conditions.cpp")
[[ $(wc -w <<<"$codes") -gt 10 ]] || { echo "too few viewing conditions read from the sources" >&2; exit 1; }
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$work/source" > "$work/options_section"
for code in $codes none; do grep -qx "\.B $code" "$work/options_section" || missing+=("viewing condition $code"); done

# Settings: the sections the program registers and the keys of their tables.
for section in $(grep -hoE '"\[[A-Za-z]+\]"' "$top"/workflow/*.cpp "$top"/gui/*.cpp "$top"/cms/*.cpp | tr -d '"' | sort -u); do
  grep -qF ".SS $section" "$work/source" || missing+=("$section")
done
keys=$(grep -hoE '^ *\{"[A-Za-z_]+", CONFIG_' "$top"/workflow/*.cpp "$top"/gui/*.cpp "$top"/cms/*.cpp |
  sed 's/^ *{"\([A-Za-z_]*\)".*/\1/')
[[ $(wc -w <<<"$keys") -gt 30 ]] || { echo "too few settings keys read from the sources" >&2; exit 1; }
for key in $keys; do mentions "$key"; done

# The environment: what the program reads, and the thumbnails' cache.
for name in $(grep -rhoE 'getenv\("[A-Z_]+"\)' "$top"/{base,config,cms,pipeline,formats,workflow,gui,app} |
              sed 's/.*("\(.*\)")/\1/' | sort -u) XDG_CACHE_HOME; do
  sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$work/source" | grep -qx "\.B $name" || missing+=("environment $name")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "the manual page does not name: ${missing[*]}" >&2
  exit 1
fi
