#!/bin/sh
# bench/record/run.sh [BUILD_DIR] [ROUNDS]
#
# What the integrity record's check costs an install, side by side in one
# run, at 100 MB and 1 GB of payload: the same installer with its record and
# without it (the lead set back to ten '-' and the record cut off, so the
# worker skips the check and installs unchecked, as installers did before).
#
# For each size: the check alone (bench_record_check: the marker scan, then
# the scan and the check, on a warm page cache); ROUNDS unattended installs
# of each installer (OS2_UI=none, C:\TVL2 on the command line), alternating,
# timed by ../install/clock.pl from fork to exit; and twenty interactive runs
# of each, where a script spends one second in the main dialog and then presses
# Install (sleep, click 604): the wait the user sees is the time from the main
# dialog hiding itself to the progress dialog's first file name. That wait is
# set mostly by the phase of the worker's 200 ms look at the progress window,
# which starts when the worker has found (and checked) the archive; so the
# twenty runs spend 1000, 1010, ... 1190 ms in the dialog, a sweep over one
# period, and their mean is compared (a shift of the phase moves it by at
# most half a step, 5 ms). Printed: medians of the silent runs,
# means of the interactive ones, and the bars: the silent install at most 5%
# slower with the check, and no added wait in the interactive runs (means
# within a step of the sweep, 10 ms).
#
# The payload is the corpora of shared/corpus beside the checkout, repeated and cut into the
# demo product's fourteen entries, as bench/install/run.sh makes it, or, where
# fourteen pieces would pack into more than an entry holds, into pieces of
# 25 MB of component 0 (PART001.DAT ...). Needs
# perl, GNU tar, split and cmp; everything stays in BUILD_DIR/bench-record
# (about 3.5 GB while the 1 GB round runs). Environment: SIZES (default
# "100000000 1000000000"), CORPUS.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
sizes=${SIZES:-"100000000 1000000000"}
corpus=${CORPUS:-$root/../shared/corpus}
work="$build/bench-record"
clock="$root/bench/install/clock.pl"
mkdir -p "$work"
cd "$work"

. "$root/bench/lib.sh"
bench_build "$build" INSTALL.EXE instpack bench_record_check
bench_corpus "$corpus"

printf '\n| payload | check alone s | silent install s, no record | with record | added | interactive wait s, no record | with record | added |\n' >table
printf '|---|---|---|---|---|---|---|---|\n' >>table
ok=0
for bytes in $sizes; do
  dir="size-$bytes"
  bench_sized_installer "$dir" "$bytes"
  names=$(awk '{ print $3 }' "$dir/entries")
  # The same installer without its record (its length is in the record's
  # last eight bytes but four) and with ten '-' as the lead.
  perl -e '
    local $/; open(my $in, "<:raw", $ARGV[0]) or die; my $f = <$in>;
    my $at = index($f, "--RECORD--ZIPZIPZIP\0"); die "no lead" if $at < 0;
    substr($f, $at, 10) = "-" x 10; substr($f, -unpack("V", substr($f, -8, 4))) = "";
    open(my $out, ">:raw", $ARGV[1]) or die; print $out $f;' "$dir/INSTALL.EXE" "$dir/NOREC.EXE"
  chmod +x "$dir/NOREC.EXE"

  bench_machine "$work/prefix"
  check=$(OS2_PREFIX="$work/prefix" "$build/bench/bench_record_check" "$work/$dir/INSTALL.EXE" 5 |
          sed 's/.*: the check \([0-9.]*\) s$/\1/')
  echo "$bytes: the check alone $check s"

  bench_two_installers "$dir" NOREC INSTALL
  awk -v b="$bytes" -v c="$check" -v s0="$s0" -v s1="$s1" -v i0="$i0" -v i1="$i1" 'BEGIN {
    printf "| %d MB | %.3f | %.3f | %.3f | %+.1f%% (check alone %.1f%%) | %.3f | %.3f | %+.3f s |\n", b / 1e6, c, s0, s1,
      (s1 - s0) / s0 * 100, c / s0 * 100, i0, i1, i1 - i0 }' >>table
  awk -v c="$check" -v s0="$s0" -v s1="$s1" -v i0="$i0" -v i1="$i1" 'BEGIN { exit !((s1 - s0) / s0 <= 0.05 && i1 - i0 <= 0.010) }' || ok=1
done
echo
echo "silent: $rounds rounds of each, medians of the wall time from fork to exit; interactive: means of twenty runs, main dialog hidden to first file"
cat table
[ $ok -eq 0 ] && echo "bars met: at most 5% added to the silent install, no added wait after one second in the main dialog" ||
  echo "BAR MISSED (see the table)"
exit $ok
