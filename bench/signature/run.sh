#!/bin/sh
# bench/signature/run.sh [BUILD_DIR] [ROUNDS]
#
# What the signature's check costs an install, side by side in one run, at
# 100 MB and 1 GB of payload: the same installer signed (instpack sign, a
# key made for the run) and unsigned (as built, with its integrity record:
# the record's check runs in both, the signature's only in the first).
#
# For each size: the check alone (bench_record_check: the marker scan, then
# the scan and the worker's whole check, record and signature, on a warm
# page cache); ROUNDS unattended installs of each installer (OS2_UI=none,
# C:\TVL2 on the command line), alternating, timed by ../install/clock.pl from
# fork to exit; and twenty interactive runs of each, where a script spends
# one second in the main dialog (1000, 1010, ... 1190 ms: a sweep over the
# worker's 200 ms look at the progress window, as bench/record/run.sh
# explains) and then presses Install: the wait the user sees is the time
# from the main dialog hiding itself to the progress dialog's first file
# name. Printed: medians of the silent runs, means of the interactive ones.
#
# The payload is made as bench/record/run.sh makes it (the corpora of
# shared/corpus, repeated and cut into entries). Everything stays in
# BUILD_DIR/bench-signature (about 3.5 GB while the 1 GB round runs).
# Environment: SIZES (default "100000000 1000000000"), CORPUS.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
sizes=${SIZES:-"100000000 1000000000"}
corpus=${CORPUS:-$root/../shared/corpus}
work="$build/bench-signature"
clock="$root/bench/install/clock.pl"
mkdir -p "$work"
cd "$work"

. "$root/bench/lib.sh"
bench_build "$build" INSTALL.EXE instpack bench_record_check
bench_corpus "$corpus"

printf '\n| payload | check alone s, unsigned | signed | silent install s, unsigned | signed | added | interactive wait s, unsigned | signed | added |\n' >table
printf '|---|---|---|---|---|---|---|---|---|\n' >>table
ok=0
for bytes in $sizes; do
  dir="size-$bytes"
  bench_sized_installer "$dir" "$bytes"
  names=$(awk '{ print $3 }' "$dir/entries")
  # The same installer signed; "NOREC" below is the unsigned one, as built.
  [ -f "$work/key.key" ] || "$build/instpack" keygen "$work/key" >/dev/null
  cp "$dir/INSTALL.EXE" "$dir/NOREC.EXE"
  cp "$dir/INSTALL.EXE" "$dir/SIGNED.EXE"
  "$build/instpack" sign --key "$work/key.key" --product BENCH --version 1 "$dir/SIGNED.EXE" >/dev/null
  chmod +x "$dir/NOREC.EXE" "$dir/SIGNED.EXE"

  bench_machine "$work/prefix"
  check0=$(OS2_PREFIX="$work/prefix" "$build/bench/bench_record_check" "$work/$dir/NOREC.EXE" 5 |
          sed 's/.*: the check \([0-9.]*\) s$/\1/')
  check=$(OS2_PREFIX="$work/prefix" "$build/bench/bench_record_check" "$work/$dir/SIGNED.EXE" 5 |
          sed 's/.*: the check \([0-9.]*\) s$/\1/')
  echo "$bytes: the check alone $check0 s unsigned, $check s signed"

  bench_two_installers "$dir" NOREC SIGNED
  awk -v b="$bytes" -v c0="$check0" -v c="$check" -v s0="$s0" -v s1="$s1" -v i0="$i0" -v i1="$i1" 'BEGIN {
    printf "| %d MB | %.3f | %.3f | %.3f | %.3f | %+.1f%% | %.3f | %.3f | %+.3f s |\n", b / 1e6, c0, c, s0, s1,
      (s1 - s0) / s0 * 100, i0, i1, i1 - i0 }' >>table
done
echo
echo "silent: $rounds rounds of each, medians of the wall time from fork to exit; interactive: means of twenty runs, main dialog hidden to first file"
cat table
exit 0
