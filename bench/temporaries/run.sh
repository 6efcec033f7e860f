#!/bin/bash
# bench/temporaries/run.sh [BUILD_DIR] [ROUNDS]
#
# What writing each new file without a name, syncing it and linking it in
# (os2/dos/newfile.h) costs an install, against the installer of 589690b,
# which wrote each file under a named temporary and renamed it over its name
# without a sync. Two payloads: about 98 MB in fourteen entries (the demo
# product's names, as bench/install cuts them) and 1,000 small files (the
# same corpus cut into 1,000 pieces). Each is installed fresh (the target
# absent: every file linked straight in) and again over a whole earlier
# install (every file replaced: a temporary name, the intent record); the
# current build also with unnamed files refused (OS2_FAULT=tmpfile:1+:
# EOPNOTSUPP, every file under an announced temporary name). Rounds
# alternate the two builds; the medians are printed.
#
# The baseline is built from `git archive 589690b` in
# BUILD_DIR/bench-temporaries/base (INSTALL.EXE and instpack only). Every run
# is an unattended install (OS2_UI=none) into C:\TVL2 of a fresh prefix on the
# build's file system; its outputs are removed after it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
base_commit=${BASE_COMMIT:-589690b}
corpus=${CORPUS:-$root/../shared/corpus}
work="$build/bench-temporaries"

. "$root/bench/lib.sh"
bench_need tar split git cmake
bench_configured "$build"
mkdir -p "$work"
cd "$work"

bench_build "$build" INSTALL.EXE instpack
bench_built base "$base_commit"
bench_corpus "$corpus"
bench_payload large 98000000 14
bench_payload small 6000000 1000

bench_pack base "$work/base/build" large small
bench_pack new "$build" large small

# run WHICH PAYLOAD KIND: one timed install; prints the seconds.
run() {
  local which=$1 p=$2 kind=$3 fault=
  local prefix="$work/runs/$which-$p-$kind"
  bench_prefix "$prefix" "$kind" "$work/$which-$p.EXE"
  [ "$kind" = named ] && fault=tmpfile:1+:EOPNOTSUPP
  local begin=$EPOCHREALTIME
  OS2_PREFIX="$prefix" OS2_UI=none OS2_FAULT=$fault "$work/$which-$p.EXE" 'C:\TVL2' >/dev/null 2>"$prefix.err" ||
    { echo "run.sh: $which $p $kind failed:" >&2; cat "$prefix.err" >&2; exit 2; }
  local end=$EPOCHREALTIME
  local count
  count=$(find "$prefix/drive_c/TVL2" -type f | wc -l)
  [ "$count" -eq "$(wc -l <"$p/MANIFEST")" ] || { echo "run.sh: $which $p $kind wrote $count files" >&2; exit 2; }
  rm -rf "$prefix" "$prefix.err"
  echo "$end - $begin" | bc -l
}

median() { bench_median 3; }

: >results
for p in large small; do
  for kind in fresh replace named; do
    for r in $(seq 1 "$rounds"); do
      order="base new"
      [ $((r % 2)) -eq 0 ] && order="new base"
      for which in $order; do
        [ "$which" = base ] && [ "$kind" = named ] && continue
        echo "$p $kind $which $(run "$which" "$p" "$kind")" >>results
      done
    done
  done
done

printf '\n| payload | install | 589690b s | now s | now / 589690b |\n|---|---|---|---|---|\n'
for p in large small; do
  for kind in fresh replace named; do
    b=$(awk -v p=$p -v k=$kind '$1 == p && $2 == k && $3 == "base" { print $4 }' results | median)
    n=$(awk -v p=$p -v k=$kind '$1 == p && $2 == k && $3 == "new" { print $4 }' results | median)
    if [ "$kind" = named ]; then
      bn=$(awk -v p=$p '$1 == p && $2 == "replace" && $3 == "base" { print $4 }' results | median)
      printf '| %s | over an install, unnamed files refused | (%s, replace) | %s | %.2f |\n' $p "$bn" "$n" "$(echo "$n / $bn" | bc -l)"
    else
      printf '| %s | %s | %s | %s | %.2f |\n' $p $kind "$b" "$n" "$(echo "$n / $b" | bc -l)"
    fi
  done
done
