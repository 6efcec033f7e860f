#!/bin/sh
# Builds the unpack worker's and the progress dialog's tests under the thread
# sanitizer and runs the hand-over and stress tests; any report, or a failed
# test, fails the script.
#   TSAN_BUILD   build folder (default build/tsan)
#   TSAN_JOBS    build jobs (default: the number of processors)
#   STRESS_RUNS  runs of the random-cancel stress test (default 200)
#   STRESS_SEED  its random seed (default: a new one, printed)
set -eu
cd "$(dirname "$0")/.."
build=${TSAN_BUILD:-build/tsan}
jobs=${TSAN_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread >/dev/null
cmake --build "$build" -j"$jobs" --target archive_test dialogs_test state_test

export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
export OS2_UI=none

# program, filter
run() {
  log="$build/tsan-$1.log"
  echo "tsan-stress: $1 --gtest_filter=$2"
  status=0
  "$build/$1" --gtest_filter="$2" >"$log" 2>&1 || status=$?
  # Kernels with more address-space randomisation than the sanitizer's
  # layout allows refuse to start it; without randomisation it runs.
  if grep -q 'unexpected memory mapping' "$log" && command -v setarch >/dev/null 2>&1; then
    status=0
    setarch "$(uname -m)" -R "$build/$1" --gtest_filter="$2" >"$log" 2>&1 || status=$?
  fi
  grep -E '^stress:|^\[  (PASSED|FAILED) ' "$log" | sed "s/^/tsan-stress: $1 /" || true
  if [ "$status" -ne 0 ] || grep -q 'WARNING: ThreadSanitizer' "$log"; then
    tail -80 "$log" >&2
    echo "tsan-stress: $1 FAILED (exit $status; the whole output is in $log)" >&2
    exit 1
  fi
}

run archive_test 'Unpack*'
run state_test 'UnpackHandOver.*'
run dialogs_test 'ProgressRun.*'
echo "tsan-stress: no reports"
