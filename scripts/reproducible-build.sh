#!/bin/sh
# scripts/reproducible-build.sh [JOBS]
#
# Two clean builds of the sources as they are (the tracked files and any new
# ones git does not ignore) in two temporary folders of different names and
# depths: one with its build tree inside the sources, the other beside them.
# Only what is shipped is built: the stub INSTALL.EXE with its
# INSTALL.EXE.debug, instpack, and the demo installer with the debug file
# beside it. The second build runs with another job count and packs the demo
# installer on one compressor thread instead of the default. Each build's
# instpack then signs its demo installer with one key made for the run, and
# the two signed installers must be the same too. Every file must
# be byte for byte the same; the exit code is 1 when one is not, 2 when a
# build fails. ctest runs it (ReproducibleBuild); it costs about two builds
# of the stub and the tools.
set -eu

jobs=${1:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
command -v git >/dev/null || { echo "reproducible-build: git is missing" >&2; exit 2; }
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "reproducible-build: $root is no git checkout" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A signal ends the run and says which: nothing of the comparison is left to
# do once a build has been cut short.
trap 'echo "reproducible-build: stopped by SIGINT" >&2; exit 2' INT
trap 'echo "reproducible-build: stopped by SIGTERM" >&2; exit 2' TERM

# The sources as they are now, into a folder (a tracked file deleted in the
# working tree stays out).
copy() {
  mkdir -p "$1"
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    tar -C "$root" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$1" -xf -
}

one_src="$work/one"
one_build="$work/one/build"
two_src="$work/second-checkout/sources"
two_build="$work/second-checkout/out"
copy "$one_src"
copy "$two_src"

# build SOURCE BUILD JOBS [VAR=VALUE...]: configure and build what is shipped.
build() {
  src=$1 bld=$2 j=$3
  shift 3
  if ! { cmake -S "$src" -B "$bld" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         env "$@" cmake --build "$bld" -j"$j" --target INSTALL.EXE instpack demo_installer; } \
       >"$work/$(basename "$bld").log" 2>&1; then
    cat "$work/$(basename "$bld").log" >&2
    echo "reproducible-build: the build in $bld failed" >&2
    exit 2
  fi
}

build "$one_src" "$one_build" "$jobs"
build "$two_src" "$two_build" "$((jobs + 1))" INSTPACK_THREADS=1

# One key, each build's own instpack: signing is deterministic.
"$one_build/instpack" keygen "$work/release" >/dev/null
for b in "$one_build" "$two_build"; do
  cp "$b/demo/INSTALL.EXE" "$b/demo/SIGNED.EXE"
  "$b/instpack" sign --key "$work/release.key" --product Tervalo/2 --version 1.1l "$b/demo/SIGNED.EXE" >/dev/null ||
    { echo "reproducible-build: signing the demo installer in $b failed" >&2; exit 2; }
done

status=0
for f in INSTALL.EXE INSTALL.EXE.debug instpack demo/INSTALL.EXE demo/INSTALL.EXE.debug demo/SIGNED.EXE; do
  if cmp -s "$one_build/$f" "$two_build/$f"; then
    echo "same: $f ($(wc -c <"$one_build/$f") bytes)"
  else
    echo "DIFFERENT: $f" >&2
    cmp "$one_build/$f" "$two_build/$f" >&2 || true
    status=1
  fi
done
exit $status
