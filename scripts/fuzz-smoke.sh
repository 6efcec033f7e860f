#!/bin/sh
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each
# one briefly; a crash or a failed check fails the script.
#   FUZZ_BUILD   build folder (default build/asan, the tree the unit suite
#                is run in under the same sanitizers; never build/fuzz, which
#                is the main tree's own folder for fuzz/)
#   FUZZ_SECONDS seconds per target (default 20)
#   FUZZ_JOBS    build jobs and targets run at once (default: the number
#                of processors)
#   --build-only builds and runs nothing (run-tests.sh builds beside CTest)
set -eu
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build/asan}
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}

# Exit code 77 is a skip: make test counts it as a failure (it installs
# clang first).
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-smoke: SKIPPED: clang++ not found, fuzz targets not run" >&2
  exit 77
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE=address,undefined >/dev/null
targets="fuzz_stream fuzz_archive fuzz_manifest fuzz_script fuzz_rc fuzz_configsys"
[ -f tools/instpack/compress.cc ] && targets="$targets fuzz_roundtrip"
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets
[ "${1:-}" = --build-only ] && exit 0

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
# The targets run FUZZ_JOBS at a time, each on a processor of its own for
# its whole FUZZ_SECONDS (one at a time left all but one idle); the reports
# come in the targets' order.
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done' EXIT
fuzz() {  # fuzz TARGET: one run; its exit code in $build/TARGET.status
  corpus="$build/corpus/$1"
  mkdir -p "$corpus"
  # The rewrite also starts from the real CONFIG.SYS files its tests use.
  seeds="fuzz/seeds/$1"
  [ "$1" = fuzz_configsys ] && seeds="$seeds sysconfig/testdata/configsys"
  status=0
  # shellcheck disable=SC2086
  "$build/fuzz/$1" -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 \
    -artifact_prefix="$build/$1-" "$corpus" $seeds 2>"$build/$1.log" || status=$?
  echo "$status" >"$build/$1.status"
}
report() {  # report TARGET: its result, exit 1 when it failed
  if [ "$(cat "$build/$1.status" 2>/dev/null)" != 0 ]; then
    tail -40 "$build/$1.log" >&2
    echo "fuzz-smoke: $1 FAILED (input kept as $build/$1-*)" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$build/$1.log" | sed "s/^/fuzz-smoke: $1 /"
}
batch=""
n=0
for t in $targets; do
  rm -f "$build/$t.status"
  echo "fuzz-smoke: $t for ${seconds}s"
  fuzz "$t" &
  pids="$pids $!"
  batch="$batch $t"
  n=$((n + 1))
  if [ "$n" -ge "$jobs" ]; then
    wait
    pids=""
    for b in $batch; do report "$b"; done
    batch=""
    n=0
  fi
done
wait
pids=""
for b in $batch; do report "$b"; done
