#!/bin/sh
# bench/install/run.sh [BUILD_DIR] [ROUNDS] [BASELINE_BUILD_DIR]
#
# An unattended install of a payload of about 100 MB against `tar -xzf` of a
# gzip -6 tarball and `tar --zstd -xf` of a zstd (level 3) tarball of the
# same fourteen files, and, with BASELINE_BUILD_DIR (a configured build of
# the commit to compare with), against that build's installer of the same
# files, side by side in one run. The
# payload is the two corpora of shared/corpus beside the checkout, unpacked into
# BUILD_DIR/bench-install and repeated; it is cut into fourteen entries under
# the demo product's names and components (payload/MANIFEST), so the
# unattended install writes all of them.
#
# Each round runs each, in alternating order: the installer with OS2_UI=none,
# the target C:\TVL2 on its command line, in a fresh temporary OS2_PREFIX
# whose drive C: holds the demo's CONFIG.SYS; tar into a fresh directory.
# Each is timed by clock.pl (wall time, and the moment of each trace line)
# under /usr/bin/time -v (peak memory). The installer's time is compared
# without the three closing beeps (3 x 55 ms, which DosBeep always lasts) and
# without the worker's 200 ms look at the progress window whenever the trace
# shows that it slept. Medians over the rounds are printed, with the bars:
# the install writes at least as fast as tar -xzf, and its peak memory stays
# below 8 MB; the goal of taking no longer than tar --zstd -xf is reported
# beside them. The exit code is 1 when a bar is missed.
#
# Environment: PAYLOAD_BYTES (default 100000000), CORPUS (default the
# shared/corpus folder beside the checkout).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
base=${3:+$(cd "$3" && pwd)}
bytes=${PAYLOAD_BYTES:-100000000}
corpus=${CORPUS:-$root/../shared/corpus}
work="$build/bench-install"
beeps=0.165   # three beeps of 55 ms
poll=0.2      # the worker's pause between two looks at ProgressWindow

. "$root/bench/lib.sh"
bench_need /usr/bin/time perl tar gzip zstd split cmp
bench_configured "$build"
mkdir -p "$work"
cd "$work"

bench_build "$build" INSTALL.EXE instpack
if [ -n "$base" ]; then
  bench_configured "$base"
  bench_build "$base" INSTALL.EXE instpack
fi
# The corpus files, unpacked once.
bench_corpus "$corpus"

# The fourteen entries: the corpus files in name order, over and over, cut
# into fourteen nearly equal pieces of a PAYLOAD_BYTES stream.
# A payload too large for fourteen entries (an entry packs into at most 16 MiB)
# is cut into pieces of about 25 MB, all of component 0: P0000.DAT ...
pieces=$(( (bytes + 24999999) / 25000000 ))
if [ "$pieces" -le 14 ]; then
  pieces=14
  bench_entries >entries
  [ "$(wc -l <entries)" -eq 14 ] || { echo "run.sh: payload/MANIFEST does not hold 14 entries" >&2; exit 2; }
else
  i=0
  while [ $i -lt "$pieces" ]; do printf '0 0 P%04d.DAT\n' $i; i=$((i + 1)); done >entries
fi
if [ ! -f files/.bytes ] || [ "$(cat files/.bytes)" != "$bytes $pieces" ]; then
  rm -rf files pieces
  mkdir files pieces
  [ -n "$list" ] || { echo "run.sh: no corpus files under $corpus" >&2; exit 2; }
  (while :; do (cd corpus && cat $list) || exit 0; done) 2>/dev/null | head -c "$bytes" >stream
  (cd pieces && split -n "$pieces" -d -a 4 ../stream piece)
  rm -f stream
  i=0
  while read -r component prerequisite name; do
    mv "pieces/piece$(printf %04d $i)" "files/$name"
    i=$((i + 1))
  done <entries
  rmdir pieces
  echo "$bytes $pieces" >files/.bytes
  rm -f payload.tar.gz payload.tar.zst
fi
names=$(awk '{ print $3 }' entries)
awk '{ print $1, $2, $3, "files/" $3 }' entries >MANIFEST

echo "packing the benchmark installer"
"$build/instpack" build --stub "$build/INSTALL.EXE" --manifest MANIFEST -o INSTALL.EXE
kinds="installer tar zstd"
if [ -n "$base" ]; then
  "$base/instpack" build --stub "$base/INSTALL.EXE" --manifest MANIFEST -o BASE.EXE
  kinds="installer base tar zstd"
fi
if [ ! -f payload.tar.gz ]; then
  echo "making the gzip -6 tarball"
  (cd files && tar -cf - $names) | gzip -6 >payload.tar.gz
fi
if [ ! -f payload.tar.zst ]; then
  echo "making the zstd tarball"
  (cd files && tar -cf - $names) | zstd -q -3 >payload.tar.zst
fi
echo "installer $(wc -c <INSTALL.EXE) bytes, tarballs $(wc -c <payload.tar.gz) (gzip) and $(wc -c <payload.tar.zst) (zstd) bytes, payload $bytes bytes"

rm -rf runs
mkdir runs

# run_installer DIR [EXE]: one install into DIR/prefix; clock.log and time.txt in DIR.
run_installer() {
  mkdir -p "$1/prefix/drives" "$1/prefix/drive_c" "$1/prefix/desktop"
  ln -s ../drive_c "$1/prefix/drives/c:"
  ln -s / "$1/prefix/drives/z:"   # where the program file is found
  cp "$root/payload/CONFIG.SYS" "$1/prefix/drive_c/CONFIG.SYS"
  env -u DISPLAY -u OS2_UI_SCRIPT -u OS2_FAULT -u OS2_FAIL -u OS2_BOOTDRIVE \
    OS2_PREFIX="$1/prefix" OS2_UI=none OS2_TRACE=- \
    perl "$here/clock.pl" "$1/clock.log" /usr/bin/time -v -o "$1/time.txt" "${2:-$work/INSTALL.EXE}" 'C:\TVL2'
}

# run_tar DIR: one extraction into DIR/out.
run_tar() {
  mkdir -p "$1/out"
  perl "$here/clock.pl" "$1/clock.log" /usr/bin/time -v -o "$1/time.txt" tar -xzf "$work/payload.tar.gz" -C "$1/out"
}

# run_zstd DIR: one extraction of the zstd tarball into DIR/out.
run_zstd() {
  mkdir -p "$1/out"
  perl "$here/clock.pl" "$1/clock.log" /usr/bin/time -v -o "$1/time.txt" tar --zstd -xf "$work/payload.tar.zst" -C "$1/out"
}

# check_output DIR NAME: the run ended with 0 and wrote every file whole.
check_output() {
  status=$(awk '$1 == "status" { print $2 }' "$1/clock.log")
  [ "$status" = 0 ] || { echo "run.sh: $2 ended with $status (see $1/clock.log)" >&2; exit 2; }
  for name in $names; do
    cmp -s "files/$name" "$3/$name" || { echo "run.sh: $2 wrote $3/$name wrong" >&2; exit 2; }
  done
}

# A round of each: in the order of $kinds in odd rounds, the other way round
# in even ones. Round 0 warms the page cache and checks the output; it is
# not counted.
reversed=$(for k in $kinds; do echo "$k"; done | tac | tr '\n' ' ')
round=0
while [ $round -le "$rounds" ]; do
  for which in $( [ $((round % 2)) -eq 1 ] && echo "$kinds" || echo "$reversed"); do
    dir="runs/$round-$which"
    mkdir -p "$dir"
    case $which in
      installer) run_installer "$dir" ;;
      base) run_installer "$dir" "$work/BASE.EXE" ;;
      tar) run_tar "$dir" ;;
      zstd) run_zstd "$dir" ;;
    esac
    if [ $round -eq 0 ]; then
      case $which in
        installer | base) check_output "$dir" "$which" "$dir/prefix/drive_c/TVL2" ;;
        *) check_output "$dir" "$which" "$dir/out" ;;
      esac
    fi
    # Keep the logs; drop the 100 MB of output before the next run.
    rm -rf "$dir/prefix" "$dir/out"
  done
  round=$((round + 1))
done

# One line a counted run: kind, wall, time compared, poll sleeps, write
# phase (first progress text to the dialog's dismissal), peak KB, exit code,
# and the wait from the progress dialog's showing to the first file's text.
for dir in runs/*; do
  case $dir in runs/0-*) continue ;; esac
  kind=${dir##*-}
  awk -v kind="$kind" -v beeps="$beeps" -v poll="$poll" '
    FILENAME ~ /time\.txt$/ {
      if ($0 ~ /Maximum resident set size/) rss = $NF
      next
    }
    $1 == "wall" { wall = $2; next }
    $1 == "status" { status = $2; next }
    $2 == "dialog" && $3 == "403" && $4 == "show" { show = $1 }
    $2 == "text" && $3 == "502" && first == "" { first = $1 }
    $2 == "dialog" && $3 == "403" && $4 == "dismiss" { dismiss = $1 }
    END {
      if (kind == "installer" || kind == "base") {
        # The worker sleeps only when its first look comes before the
        # dialog exists, a few ms after the start, and the sleep lasts at
        # least 200 ms; without one the gap is what is left of the marker
        # scan (12 ms over a 6 MB stub here), work that stays counted. A
        # scan that outlasts the dialog by 200 ms would be misread as a
        # sleep, which needs a stub of 50 MB or more.
        sleeps = int((first - show) / poll)
        net = wall - beeps - sleeps * poll
        phase = dismiss - first
      } else {
        sleeps = 0; net = wall; phase = wall; first = show = 0
      }
      printf "%s %.4f %.4f %d %.4f %d %d %.4f\n", kind, wall, net, sleeps, phase, rss, status, first - show
    }' "$dir/time.txt" "$dir/clock.log"
done >results

awk -v bytes="$bytes" -v rounds="$rounds" -v kinds="$kinds" '
  function median(list, n,   i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    n[$1]++
    wall[$1] = wall[$1] " " $2; net[$1] = net[$1] " " $3; phase[$1] = phase[$1] " " $5
    gap[$1] = gap[$1] " " $8
    rss[$1] = rss[$1] " " $6
    if ($6 > peak[$1]) peak[$1] = $6
    sleeps[$1] += $4
  }
  END {
    label["installer"] = "installer, OS2_UI=none"; label["base"] = "baseline installer, OS2_UI=none"
    label["tar"] = "tar -xzf (gzip -6)"; label["zstd"] = "tar --zstd -xf (zstd -3)"
    printf "\n%d rounds, %d bytes written per run (MB = 10^6 bytes), medians:\n\n", rounds, bytes
    printf "| | wall s | compared s | MB/s | write phase s (MB/s) | dialog to first file s | max RSS KB (median / peak) |\n"
    printf "|---|---|---|---|---|---|---|\n"
    count = split(kinds, list, " ")
    for (k = 1; k <= count; k++) {
      kind = list[k]
      w = median(wall[kind], n[kind]); c = median(net[kind], n[kind]); p = median(phase[kind], n[kind])
      r = median(rss[kind], n[kind])
      compared[kind] = c; walls[kind] = w
      rate[kind] = bytes / c / 1e6
      if (kind == "tar" || kind == "zstd") printf "| %s | %.3f | %.3f | %.0f | - | - | %d / %d |\n", label[kind], w, c, rate[kind], r, peak[kind]
      else printf "| %s | %.3f | %.3f | %.0f | %.3f (%.0f) | %.3f | %d / %d |\n", label[kind], w, c, rate[kind], p, bytes / p / 1e6, median(gap[kind], n[kind]), r, peak[kind]
    }
    printf "\ninstaller: compared = wall - 0.165 s of beeps - 0.2 s per poll sleep (%d sleeps in %d runs)\n", sleeps["installer"], n["installer"]
    if (n["base"]) printf "against the baseline: %.2fx its compared time (%.3f against %.3f s)\n", compared["installer"] / compared["base"], compared["installer"], compared["base"]
    printf "against tar --zstd -xf: %.2fx its time less the beeps (%.3f against %.3f s), %.2fx with them\n", compared["installer"] / compared["zstd"], compared["installer"], compared["zstd"], walls["installer"] / walls["zstd"]
    if (compared["installer"] <= compared["zstd"]) printf "goal met: the install less the beeps takes no longer than tar --zstd -xf\n"
    else printf "GOAL NOT MET: the install less the beeps takes %.2fx tar --zstd -xf'"'"'s time\n", compared["installer"] / compared["zstd"]
    ok = 1
    if (rate["installer"] >= rate["tar"]) printf "bar met: the install writes %.2fx as fast as tar -xzf\n", rate["installer"] / rate["tar"]
    else { ok = 0; printf "BAR MISSED: the install writes at %.2fx the rate of tar -xzf\n", rate["installer"] / rate["tar"] }
    if (peak["installer"] < 8192) printf "bar met: installer peak memory %d KB < 8192 KB (tar: %d KB)\n", peak["installer"], peak["tar"]
    else { ok = 0; printf "BAR MISSED: installer peak memory %d KB >= 8192 KB\n", peak["installer"] }
    exit ok ? 0 : 1
  }' results
