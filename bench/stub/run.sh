#!/bin/sh
# bench/stub/run.sh BASELINE_COMMIT [BUILD_DIR]
#
# The stub before and after, side by side in one run. BASELINE_COMMIT is
# built (its stub, instpack and demo installer, in a temporary folder, its
# stub linked with a map); BUILD_DIR (default build) builds the current ones.
# Printed:
# - what each part of the stub costs, before and after (parts.pl over the
#   two link maps);
# - the marker scan (bench_marker_scan) over three installers of the demo
#   product: the baseline's stub as linked (what `instpack build --stub
#   build/INSTALL.EXE` appended to), the baseline's demo installer, and the
#   current demo installer.
# The baseline's stub as linked is measured whole; the map's table counts the
# loaded sections only.
set -eu

[ $# -ge 1 ] || { echo "usage: bench/stub/run.sh BASELINE_COMMIT [BUILD_DIR]" >&2; exit 2; }
base=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
jobs=${JOBS:-4}
work=$(mktemp -d "$build/bench-stub.XXXXXX")   # on the build's disk: the cold scans need a real file
trap 'rm -rf "$work"' EXIT INT TERM

echo "building the baseline $base in $work"
mkdir "$work/src"
git -C "$root" archive "$base" | tar -x -C "$work/src"
{
  cmake -S "$work/src" -B "$work/base" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=$work/base.map" &&
  cmake --build "$work/base" -j"$jobs" --target INSTALL.EXE &&
  # A baseline whose stub writes its own map beside it (INSTALL.EXE.map) names
  # that one last on its link line, so the flag above then maps another link.
  { if [ -f "$work/base/INSTALL.EXE.map" ]; then cp "$work/base/INSTALL.EXE.map" "$work/base-stub.map";
    else cp "$work/base.map" "$work/base-stub.map"; fi; } &&
  cmake --build "$work/base" -j"$jobs" --target instpack demo_installer
} >"$work/base.log" 2>&1 || { cat "$work/base.log" >&2; exit 2; }
echo "building the current stub in $build"
cmake --build "$build" -j"$jobs" --target INSTALL.EXE demo_installer bench_marker_scan >"$work/current.log" 2>&1 ||
  { cat "$work/current.log" >&2; exit 2; }

# The baseline's product on its stub as linked, packed by its own tool.
"$work/base/instpack" build --stub "$work/base/INSTALL.EXE" --manifest "$work/base/payload/MANIFEST" \
  -o "$work/base-linked.EXE" >/dev/null
cp "$work/base/demo/INSTALL.EXE" "$work/base-demo.EXE"
cp "$build/demo/INSTALL.EXE" "$work/current-demo.EXE"
strip -o "$work/base-stripped" "$work/base/INSTALL.EXE"

echo
echo "== before ($base): the stub as linked is $(wc -c <"$work/base/INSTALL.EXE") bytes, without debug" \
     "information $(objcopy --strip-debug "$work/base/INSTALL.EXE" "$work/x" && wc -c <"$work/x"), stripped" \
     "$(wc -c <"$work/base-stripped")"
"$here/parts.pl" "$work/base-stub.map" "$work/base-stripped"
echo
echo "== after: build/INSTALL.EXE is $(wc -c <"$build/INSTALL.EXE") bytes"
"$here/parts.pl" "$build/INSTALL.EXE.map" "$build/INSTALL.EXE"
echo
echo "== the marker scan"
(cd "$work" && "$build/bench/bench_marker_scan" base-linked.EXE base-demo.EXE current-demo.EXE)
