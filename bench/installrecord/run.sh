#!/bin/bash
# bench/installrecord/run.sh [BUILD_DIR] [ROUNDS]
#
# What keeping the install record costs an install (state/RECORD.md: the
# header written whole and synced, each file's bytes hashed as they are
# written and its line appended, the record rewritten whole and synced at the
# end; a second install also reads the earlier record and hashes each file it
# lists before replacing it): the commit that added it, c458d4d, against its
# parent, the last installer without the record; and the current tree
# beside both, which carries what others changed since (new files linked in
# whole and synced, signatures, the space check). Two payloads: about 98 MB in fourteen entries (the
# demo product's names, as bench/install cuts them) and 1,000 small files
# (the same corpus cut into 1,000 pieces). Each is installed fresh and again
# over a whole earlier install; rounds alternate the two builds; the medians
# are printed. For the current build it also times --verify and --uninstall
# of the whole install, which have no baseline.
#
# Both commits are built from `git archive` in BUILD_DIR/bench-installrecord
# (base/ and rec/, INSTALL.EXE and instpack only). Every
# run is an unattended install (OS2_UI=none) into C:\TVL2 of a fresh prefix
# on the build's file system; its outputs are removed after it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
base_commit=${BASE_COMMIT:-c458d4d^}
record_commit=${RECORD_COMMIT:-c458d4d}
corpus=${CORPUS:-$root/../shared/corpus}
work="$build/bench-installrecord"

. "$root/bench/lib.sh"
bench_need tar split git cmake
bench_configured "$build"
mkdir -p "$work"
cd "$work"

bench_build "$build" INSTALL.EXE instpack
bench_built base "$base_commit"
bench_built rec "$record_commit"
bench_corpus "$corpus"
bench_payload large 98000000 14
bench_payload small 6000000 1000

bench_pack base "$work/base/build" large small
bench_pack rec "$work/rec/build" large small
bench_pack new "$build" large small

# run WHICH PAYLOAD KIND: one timed install; prints the seconds.
run() {
  local which=$1 p=$2 kind=$3 fault=
  local prefix="$work/runs/$which-$p-$kind"
  bench_prefix "$prefix" "$kind" "$work/$which-$p.EXE"
  local begin=$EPOCHREALTIME
  OS2_PREFIX="$prefix" OS2_UI=none "$work/$which-$p.EXE" 'C:\TVL2' >/dev/null 2>"$prefix.err" ||
    { echo "run.sh: $which $p $kind failed:" >&2; cat "$prefix.err" >&2; exit 2; }
  local end=$EPOCHREALTIME
  local count
  count=$(find "$prefix/drive_c/TVL2" -type f | wc -l)
  [ "$count" -eq "$(wc -l <"$p/MANIFEST")" ] || { echo "run.sh: $which $p $kind wrote $count files" >&2; exit 2; }
  local extra=
  if [ "$which" = new ] && [ "$kind" = fresh ]; then
    sync
    local v0=$EPOCHREALTIME
    OS2_PREFIX="$prefix" OS2_UI=none "$work/$which-$p.EXE" --verify 'C:\TVL2' >/dev/null 2>&1 ||
      { echo "run.sh: verify of $p found deviations" >&2; exit 2; }
    local v1=$EPOCHREALTIME
    OS2_PREFIX="$prefix" OS2_UI=none "$work/$which-$p.EXE" --uninstall 'C:\TVL2' >/dev/null 2>&1 ||
      { echo "run.sh: uninstall of $p failed" >&2; exit 2; }
    local v2=$EPOCHREALTIME
    [ ! -e "$prefix/drive_c/TVL2" ] || { echo "run.sh: uninstall of $p left the target" >&2; exit 2; }
    extra=" $(echo "$v1 - $v0" | bc -l) $(echo "$v2 - $v1" | bc -l)"
  fi
  rm -rf "$prefix" "$prefix.err"
  echo "$(echo "$end - $begin" | bc -l)$extra"
}

median() { bench_median 3; }

: >results
for p in large small; do
  for kind in fresh replace; do
    for r in $(seq 1 "$rounds"); do
      order="base rec new"
      [ $((r % 2)) -eq 0 ] && order="new rec base"
      for which in $order; do
        echo "$p $kind $which $(run "$which" "$p" "$kind")" >>results
      done
    done
  done
done

printf '\n| payload | install | %s s | %s s | %s / %s | now s |\n|---|---|---|---|---|---|\n' \
  "$base_commit" "$record_commit" "$record_commit" "$base_commit"
for p in large small; do
  for kind in fresh replace; do
    b=$(awk -v p=$p -v k=$kind '$1 == p && $2 == k && $3 == "base" { print $4 }' results | median)
    c=$(awk -v p=$p -v k=$kind '$1 == p && $2 == k && $3 == "rec" { print $4 }' results | median)
    n=$(awk -v p=$p -v k=$kind '$1 == p && $2 == k && $3 == "new" { print $4 }' results | median)
    printf '| %s | %s | %s | %s | %.2f | %s |\n' $p $kind "$b" "$c" "$(echo "$c / $b" | bc -l)" "$n"
  done
done
printf '\n| payload | --verify s | --uninstall s |\n|---|---|---|\n'
for p in large small; do
  v=$(awk -v p=$p '$1 == p && $2 == "fresh" && $3 == "new" { print $5 }' results | median)
  u=$(awk -v p=$p '$1 == p && $2 == "fresh" && $3 == "new" { print $6 }' results | median)
  printf '| %s | %s | %s |\n' $p "$v" "$u"
done
printf '\nEvery run, in seconds (payload, install, build, install s [verify s, uninstall s]):\n'
cat results
