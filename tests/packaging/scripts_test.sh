#!/usr/bin/env bash
# scripts/run leaves stdout to the program: nothing of the build reaches it,
# whether there is something to build or not. A build with work to do says
# so first on stderr, and JOBS=N bounds its parallel jobs.
#   tests/packaging/scripts_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the repository's top as scripts/run sees it: its own scripts, a
# setup with nothing to install (the packages are there; installing is no
# test's business) and the tree to build.
make_top() {
  mkdir -p "$1/scripts"
  ln -s "$top/scripts/run" "$top/scripts/build" "$1/scripts/"
  printf '#!/bin/sh\nexit 0\n' > "$1/scripts/setup"
  chmod +x "$1/scripts/setup"
}

# 1. The tree of these tests, already built: the real program's version only.
make_top "$work/built"
ln -s "$build" "$work/built/build"
"$work/built/scripts/run" --version > "$work/out" 2> "$work/err"
if [[ -s $work/out ]]; then
  echo "scripts/run --version wrote on stdout:" >&2; cat "$work/out" >&2; exit 1
fi
# The version project() gives the build.
version=$(sed -n 's/^project(vellumine VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
grep -qxF "vellumine $version" "$work/err" || { cat "$work/err" >&2; exit 1; }
! grep -q "no work to do" "$work/err"

# 2. A first build of a small project with two steps that must not overlap
# (each fails when it finds the other running) and a stand-in program.
make_top "$work/fresh"
cat > "$work/fresh/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(stand_in NONE)
file(WRITE ${CMAKE_BINARY_DIR}/vellumine "#!/bin/sh\necho \"stand-in $*\" >&2\n")
file(CHMOD ${CMAKE_BINARY_DIR}/vellumine PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# scripts/run configures with this option.
set(unused ${VELLUMINE_TESTS})
foreach(step a b)
  add_custom_command(OUTPUT ${step}.done COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh ${step}
    COMMAND ${CMAKE_COMMAND} -E touch ${step}.done VERBATIM)
  list(APPEND steps ${step}.done)
endforeach()
add_custom_target(steps ALL DEPENDS ${steps})
CMAKE
cat > "$work/fresh/step.sh" <<'STEP'
lock=$(dirname "$0")/running
mkdir "$lock" 2>/dev/null || { echo "step $1 started while another ran" >&2; exit 1; }
echo "step $1 ran"
sleep 0.5
rmdir "$lock"
STEP
JOBS=1 "$work/fresh/scripts/run" -x > "$work/out" 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
if [[ -s $work/out ]]; then
  echo "a first build through scripts/run wrote on stdout:" >&2; cat "$work/out" >&2; exit 1
fi
[[ $(head -n 1 "$work/err") == "Building vellumine (about a minute the first time)..." ]] ||
  { cat "$work/err" >&2; exit 1; }
grep -qx "step a ran" "$work/err"
grep -qx "step b ran" "$work/err"
grep -qx "stand-in -x" "$work/err"

# Built once, the same run builds nothing and says nothing of it.
"$work/fresh/scripts/run" -y > "$work/out" 2> "$work/err"
[[ ! -s $work/out && $(cat "$work/err") == "stand-in -y" ]] || { cat "$work/out" "$work/err" >&2; exit 1; }

# A JOBS that is no number of jobs is refused before anything runs.
if JOBS=0 "$work/fresh/scripts/run" -z > "$work/out" 2> "$work/err"; then
  echo "JOBS=0 was taken" >&2; exit 1
fi
grep -q "JOBS must be a number" "$work/err"
! grep -q "stand-in" "$work/err"

# scripts/setup asks apt-get for what building and running need, with --tests
# also for the test tools, and for the packages named after either. Every
# package is missing here (a stand-in dpkg-query), apt-get records its
# arguments, and sudo, for a user other than root, runs what it is given.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dpkg-query"
printf '#!/bin/sh\n"$@"\n' > "$work/bin/sudo"
printf '#!/bin/sh\ncase "$1" in install) shift; echo "$@" >> "%s";; esac\n' "$work/asked" > "$work/bin/apt-get"
chmod +x "$work/bin/dpkg-query" "$work/bin/sudo" "$work/bin/apt-get"
asked() {
  rm -f "$work/asked"
  PATH="$work/bin:$PATH" "$top/scripts/setup" "$@" 2>/dev/null
  tr ' ' '\n' < "$work/asked" | grep -v '^-'
}
asked > "$work/run"
asked --tests > "$work/tests"
asked extra-package > "$work/run-extra"
asked --tests extra-package > "$work/tests-extra"
for p in g++ cmake libtiff-dev libheif-dev argyll ghostscript; do
  grep -qx "$p" "$work/run" || { echo "scripts/setup does not install $p" >&2; exit 1; }
done
for p in libgtest-dev clang libclang-rt-14-dev lintian strace xvfb xdotool imagemagick libimage-exiftool-perl; do
  ! grep -qx "$p" "$work/run" || { echo "scripts/setup installs the test tool $p without --tests" >&2; exit 1; }
  grep -qx "$p" "$work/tests" || { echo "scripts/setup --tests does not install $p" >&2; exit 1; }
done
for mode in run tests; do
  grep -qx extra-package "$work/$mode-extra" || { echo "scripts/setup ($mode) left out a package it was given" >&2; exit 1; }
  diff <(sort "$work/$mode") <(grep -vx extra-package "$work/$mode-extra" | sort)
done
! grep -qx -- "--tests" "$work/tests"
