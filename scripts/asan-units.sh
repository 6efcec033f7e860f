#!/bin/sh
# Builds the unit suite (the test programs beside their code, ctest label
# "unit") with clang under ASan and UBSan and runs it, then the whole
# program's install tests (label "install": tests/install/install_test and
# fleet_test (answers, dry run, result),
# unattended installs, their failures, completion, the record, signatures)
# against the installer and instpack built the same way; any report or
# failed test fails the script. The other end-to-end tests (windows,
# terminals, kill sweeps) run against the plain build only, to keep make
# test inside its time on two cores. The tree is the one the fuzz smoke run
# uses, so one sanitizer build serves both.
#   ASAN_BUILD  build folder (default build/asan)
#   ASAN_JOBS   build and test jobs (default: the number of processors)
#   --build-only  builds and runs nothing (run-tests.sh builds beside CTest)
set -eu
cd "$(dirname "$0")/.."
build=${ASAN_BUILD:-build/asan}
jobs=${ASAN_JOBS:-$(nproc)}

# Exit code 77 is a skip: make test counts it as a failure (it installs
# clang first); a developer's run without clang learns what did not run.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "asan-units: SKIPPED: clang++ not found, the unit suite was not run under the sanitizers" >&2
  exit 77
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE=address,undefined >/dev/null
cmake --build "$build" -j"$jobs" --target unit_tests install_test fleet_test
[ "${1:-}" = --build-only ] && exit 0

# halt_on_error makes a UBSan report fail its test instead of scrolling by.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
cd "$build"
if ! ctest -L 'unit|install' -j"$jobs" --output-on-failure >asan-units.log 2>&1; then
  grep -vE '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' asan-units.log | tail -80 >&2
  echo "asan-units: FAILED (the whole output is in $build/asan-units.log)" >&2
  exit 1
fi
grep -E 'tests passed' asan-units.log | sed 's/^/asan-units: /'
