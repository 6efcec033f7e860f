#!/bin/sh
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each
# one briefly; a crash or a failed check fails the script.
#   FUZZ_BUILD   build folder (default build/asan, the tree the unit suite
#                is run in under the same sanitizers; never build/fuzz, which
#                is the main tree's own folder for fuzz/)
#   FUZZ_SECONDS seconds per target (default 20)
#   FUZZ_JOBS    build jobs (default: the number of processors)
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

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
for t in $targets; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  # The rewrite also starts from the real CONFIG.SYS files its tests use.
  seeds="fuzz/seeds/$t"
  [ "$t" = fuzz_configsys ] && seeds="$seeds sysconfig/testdata/configsys"
  echo "fuzz-smoke: $t for ${seconds}s"
  # shellcheck disable=SC2086
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 \
    -artifact_prefix="$build/$t-" "$corpus" $seeds 2>"$build/$t.log" || {
    tail -40 "$build/$t.log" >&2
    echo "fuzz-smoke: $t FAILED (input kept as $build/$t-*)" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$build/$t.log" | sed "s/^/fuzz-smoke: $t /"
done
