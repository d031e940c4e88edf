#!/usr/bin/env bash
# The bash completion, loaded as bash-completion loads it, completes the
# options, their arguments, and file names filtered to the images the
# loaders take (any case) and folders.
#   tests/packaging/completion_test.sh SOURCE_DIR
set -euo pipefail
top=$1
helpers=/usr/share/bash-completion/bash_completion
[[ -f $helpers ]] || { echo "missing $helpers (scripts/setup --tests installs bash-completion)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/shoot" "$work/shoot/raw.d"
touch "$work/shoot/"{a.jpg,b.JPEG,c.tif,d.heic,e.webp,f.pdf,notes.txt,printer.icc,run.sh}
# The profile path of the settings: profiles in its folders and below them,
# by the names -o takes; other files are not offered.
mkdir -p "$work/home/.color/icc" "$work/profiles/press/coated"
touch "$work/profiles/"{B.ICM,notes.txt} "$work/profiles/press/coated/fogra 39.icc" "$work/home/.color/icc/mine.icm"
printf '[ColourMangement]\nProfilePath=%s;$HOME/.color/icc;~/missing\n' "$work/profiles" > "$work/home/.velluminerc"

# Each line: the words typed (the last one being completed, "" for empty)
# and, after " => ", the completions expected in sorted order.
cases=$(cat <<'CASES'
vellumine --rep => --report --report=json
vellumine --qu => --quiet
vellumine --output => --output-dir --output-profile
vellumine -O "" => raw.d/
vellumine --compression "" => deflate lzw none zstd
vellumine -j 2 --j => --jobs
vellumine "" => a.jpg b.JPEG c.tif d.heic e.webp f.pdf raw.d/
vellumine -s m => mb md mt
vellumine --destvc p => pc pcd pe pm pp
vellumine -d n => none
vellumine --in => --ink-limit
vellumine --black "" => e h r t x z
vellumine -o "" => B.ICM mine.icm press/coated/fogra 39.icc printer.icc raw.d/
vellumine a.jpg -p pr => press/coated/fogra 39.icc printer.icc
vellumine --output-profile m => mine.icm
vellumine -t "" => a.jpg b.JPEG c.tif d.heic e.webp f.pdf notes.txt printer.icc raw.d/ run.sh
CASES
)
# Every viewing condition the program takes, after -s.
codes=$(sed -n 's/^ *{"\([a-z]*\)", "[A-Z].*/\1/p' "$top/workflow/viewing_conditions.cpp")
[[ $(wc -w <<<"$codes") -gt 10 ]] || { echo "too few viewing conditions read from the sources" >&2; exit 1; }
cases+=$'\n'"vellumine -s \"\" => $(printf '%s\n' $codes none | LC_ALL=C sort | xargs)"

status=0
while IFS= read -r line; do
  typed=${line% => *}
  expected=${line#* => }
  got=$(cd "$work/shoot" && HOME=$work/home bash --norc -c '
    source "$1"; source "$2"; shift 2
    eval "COMP_WORDS=($*)"
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _vellumine vellumine "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    # Folders come back bare; readline adds their slash.
    for c in "${COMPREPLY[@]}"; do [[ -d $c ]] && c=$c/; printf "%s\n" "$c"; done | LC_ALL=C sort | xargs
  ' completion "$helpers" "$top/packaging/vellumine.bash-completion" "$typed")
  if [[ $got != "$expected" ]]; then
    echo "completing '$typed': expected '$expected', got '$got'" >&2
    status=1
  fi
done <<<"$cases"

# Without a ProfilePath in the settings, the program's default path.
got=$(cd "$work/shoot" && HOME=$work/nohome bash --norc -c '
  source "$1"; source "$2"
  COMP_WORDS=(vellumine -o ghostscript/default_c); COMP_CWORD=2
  COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
  _vellumine vellumine "${COMP_WORDS[2]}" -o
  printf "%s\n" "${COMPREPLY[@]}"
' completion "$helpers" "$top/packaging/vellumine.bash-completion")
if [[ $got != ghostscript/default_cmyk.icc ]]; then
  echo "completing -o from the default profile path: got '$got'" >&2
  status=1
fi
exit $status
