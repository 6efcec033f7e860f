#!/bin/sh
# bench/smallfiles/run.sh BUILD_DIR BASELINE_BUILD_DIR [RUNS]
#
# Many small files: installs of 250, 500 and 1,000 entries of 4 KiB each,
# this build's installer against the baseline build's (BASELINE_BUILD_DIR: a
# configured build of the commit to compare with), paired run by run under
# farm-bench, and the 1,000 against `tar -xzf` of a gzip -6 tarball of the
# same files. Each run installs into a prefix of its own made before the
# timing starts (a pool, taken in turn), so the timed command is the install
# alone; the pools are removed at the end. Whole processes are timed, the
# installer's three closing beeps (3 x 55 ms, which DosBeep always lasts)
# included: the README gives the figures with and without them.
#
# Everything it makes stays in BUILD_DIR/bench-smallfiles; nothing of it is
# committed. Needs farm-bench, GNU tar, gzip, perl.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?BUILD_DIR}" && pwd)
base=$(cd "${2:?BASELINE_BUILD_DIR}" && pwd)
runs=${3:-11}
work="$build/bench-smallfiles"

for tool in farm-bench tar gzip perl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
for dir in "$build" "$base"; do
  cmake --build "$dir" -j6 --target INSTALL.EXE instpack >/dev/null 2>&1 ||
    { echo "run.sh: cannot build INSTALL.EXE and instpack in $dir" >&2; exit 2; }
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# COUNT files of 4 KiB of text-like bytes (compressible about as source is).
make_files() {
  mkdir -p "files$1"
  perl -e '
    my ($n, $dir) = @ARGV; srand(27);
    my @words = map { join "", map { chr(97 + int rand 26) } 1 .. (2 + int rand 8) } 1 .. 400;
    for my $i (1 .. $n) {
      my $text = "";
      $text .= $words[int rand @words] . (rand() < 0.1 ? "\r\n" : " ") while length $text < 4096;
      open my $f, ">", sprintf("%s/F%05d.DAT", $dir, $i) or die; binmode $f;
      print $f substr($text, 0, 4096); close $f;
    }' "$1" "files$1"
  (cd "files$1" && ls | LC_ALL=C sort | awk '{ print "0 0", $1, "'"$work"'/files'"$1"'/" $1 }') >"MANIFEST$1"
}

# pool NAME COUNT: COUNT fresh prefixes with drives c: and z:.
pool() {
  rm -rf "pool-$1"
  i=0
  while [ $i -lt "$2" ]; do
    p="pool-$1/$i"
    mkdir -p "$p/drives" "$p/drive_c" "$p/desktop"
    ln -s ../drive_c "$p/drives/c:"
    ln -s / "$p/drives/z:"
    cp "$root/payload/CONFIG.SYS" "$p/drive_c/CONFIG.SYS"
    i=$((i + 1))
  done
  echo 0 >"pool-$1/next"
}

# The timed commands: each takes the next prefix (or folder) of its pool.
cat >install.sh <<'END'
#!/bin/sh
n=$(cat "$1/next"); echo $((n + 1)) >"$1/next"
OS2_PREFIX="$1/$n" OS2_UI=none exec "$2" 'C:\TVL2'
END
cat >untar.sh <<'END'
#!/bin/sh
n=$(cat "$1/next"); echo $((n + 1)) >"$1/next"
exec tar -xzf "$2" -C "$1/$n"
END
chmod +x install.sh untar.sh

total=$((runs + 1))
for count in 250 500 1000; do
  make_files $count
  "$build/instpack" build --stub "$build/INSTALL.EXE" --manifest "MANIFEST$count" -o "new$count.exe" >/dev/null
  "$base/instpack" build --stub "$base/INSTALL.EXE" --manifest "MANIFEST$count" -o "base$count.exe" >/dev/null
  pool "new$count" $total
  pool "base$count" $total
  echo "== $count files of 4 KiB: this build (A) against the baseline (B)"
  farm-bench -n "$runs" --warmup 1 --timeout 600 --vs "$work/install.sh $work/pool-base$count $work/base$count.exe" \
    -- "$work/install.sh" "$work/pool-new$count" "$work/new$count.exe"
  n=$(ls "pool-new$count/0/drive_c/TVL2" | grep -c DAT || true)
  [ "$n" -eq $count ] || { echo "run.sh: the install wrote $n of $count files" >&2; exit 2; }
  cmp -s "files$count/F00001.DAT" "pool-new$count/0/drive_c/TVL2/F00001.DAT" ||
    { echo "run.sh: the install wrote F00001.DAT wrong" >&2; exit 2; }
  # The system calls of one install of each, counted by strace (when there
  # is one): per entry, they stay level when the cost is linear.
  if command -v strace >/dev/null; then
    for which in new base; do
      pool "strace-$which" 1
      strace -f -c -o "strace-$which$count.txt" "$work/install.sh" "$work/pool-strace-$which" "$work/$which$count.exe" \
        >/dev/null 2>&1 || true
      awk -v n=$count -v w=$which '$NF == "total" { total = $4 } { c[$NF] = $4 }
        END { printf "   %s: %.1f calls per entry (getdents64 %.2f, newfstatat %.1f, readlink %.1f, openat %.1f, fsync %.2f)\n",
              w, total / n, c["getdents64"] / n, c["newfstatat"] / n, c["readlink"] / n, c["openat"] / n, c["fsync"] / n }' \
        "strace-$which$count.txt"
      rm -rf "pool-strace-$which"
    done
  fi
  rm -rf "pool-new$count" "pool-base$count"
done

# tar -xzf of the same 1,000 files, into fresh folders taken in turn.
(cd files1000 && tar -cf - .) | gzip -6 >files1000.tar.gz
pool new1000 $total
mkdir -p tarpool
i=0
while [ $i -lt $total ]; do mkdir -p "tarpool/$i"; i=$((i + 1)); done
echo 0 >tarpool/next
echo "== 1,000 files of 4 KiB: this build's install (A) against tar -xzf (B)"
farm-bench -n "$runs" --warmup 1 --timeout 600 --vs "$work/untar.sh $work/tarpool $work/files1000.tar.gz" \
  -- "$work/install.sh" "$work/pool-new1000" "$work/new1000.exe"
rm -rf pool-new1000 tarpool
