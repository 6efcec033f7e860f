#!/bin/sh
# scripts/old-stub-check.sh [BUILD_DIR [COMMIT]]
#
# The whole installer stub of commit 61efb9d (the last before the integrity
# record; or COMMIT, e.g. 589690b, the last before signatures) with today's
# demo archive and record appended by today's instpack, once as built and
# once signed: it must install every file as it did its own archives (61efb9d
# never reads behind the end byte; 589690b checks the record of the one and
# takes the signed one for an archive without a record). Builds that commit's INSTALL.EXE under
# BUILD_DIR/old-stub, its tree taken out with git archive (a few minutes; not
# part of make test, which checks the same with that commit's reader and
# decoder alone, in tests/oldreader). Exit 0 when the install matches the payload, 1 when it
# does not, 2 when the check could not run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
commit=${2:-61efb9d}
work="$build/old-stub-$commit"
jobs=${JOBS:-$(nproc)}

[ -x "$build/instpack" ] && [ -d "$build/payload/files" ] ||
  { echo "old-stub-check: build $build first (make build)" >&2; exit 2; }
git -C "$root" cat-file -e "$commit^{commit}" 2>/dev/null ||
  { echo "old-stub-check: commit $commit is not in this clone" >&2; exit 2; }

mkdir -p "$work"
if [ ! -f "$work/src/CMakeLists.txt" ]; then
  rm -rf "$work/src"
  mkdir -p "$work/src"
  git -C "$root" archive --format=tar "$commit" | tar -xf - -C "$work/src"
fi
echo "old-stub-check: building INSTALL.EXE of $commit in $work/build"
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
  { tail -20 "$work/configure.log" >&2; exit 2; }
cmake --build "$work/build" -j"$jobs" --target INSTALL.EXE >"$work/build.log" 2>&1 ||
  { tail -20 "$work/build.log" >&2; exit 2; }

# Today's archive and record behind the old stub, and the same signed.
"$build/instpack" build --stub "$work/build/INSTALL.EXE" --manifest "$build/payload/MANIFEST" \
  -o "$work/INSTALL.EXE"
"$build/instpack" verify "$work/INSTALL.EXE"
rm -f "$work/key.key" "$work/key.pub"
"$build/instpack" keygen "$work/key" >/dev/null
cp "$work/INSTALL.EXE" "$work/SIGNED.EXE"
"$build/instpack" sign --key "$work/key.key" --product Tervalo/2 --version 1.1l "$work/SIGNED.EXE"

prefix=$(mktemp -d "$work/prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
for installer in INSTALL.EXE SIGNED.EXE; do
rm -rf "$prefix" && mkdir -p "$prefix"
mkdir -p "$prefix/drives" "$prefix/drive_c"
ln -s ../drive_c "$prefix/drives/c:"
ln -s / "$prefix/drives/z:"
cp "$root/payload/CONFIG.SYS" "$prefix/drive_c/CONFIG.SYS"
status=0
env -u DISPLAY -u OS2_UI_SCRIPT -u OS2_FAULT -u OS2_FAIL OS2_PREFIX="$prefix" OS2_UI=none \
  OS2_TRACE="$work/trace.txt" "$work/$installer" 'C:\TVL2' || status=$?
[ $status -eq 0 ] || { echo "old-stub-check: the old stub ended with $status on $installer (trace: $work/trace.txt)" >&2; exit 1; }
for file in "$build/payload/files"/*; do
  cmp -s "$file" "$prefix/drive_c/TVL2/$(basename "$file")" ||
    { echo "old-stub-check: $(basename "$file") installed wrong from $installer" >&2; exit 1; }
done
echo "old-stub-check: the stub of $commit installed all $(ls "$build/payload/files" | wc -l) files of $installer (an archive with a record$( [ $installer = SIGNED.EXE ] && echo ' and a signature'))"
done
