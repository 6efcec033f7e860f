#!/bin/sh
# Builds the unpack worker's and the progress dialog's tests under the thread
# sanitizer and runs the hand-over and stress tests, then the installer
# itself, built with the sanitizer, in the terminal backend under tmux: the
# stop signals while it draws and writes (curses must stay on one thread).
# Any report, or a failed test, fails the script.
#   TSAN_BUILD   build folder (default build/tsan)
#   TSAN_JOBS    build jobs (default: the number of processors)
#   STRESS_RUNS  runs of the random-cancel stress test (default 200)
#   STRESS_SEED  its random seed (default: a new one, printed)
#   --build-only builds and runs nothing (run-tests.sh builds beside CTest)
set -eu
cd "$(dirname "$0")/.."
build=${TSAN_BUILD:-build/tsan}
jobs=${TSAN_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread >/dev/null
cmake --build "$build" -j"$jobs" --target unpack_test dialogs_test state_test app_terminal_test app_test_installer
[ "${1:-}" = --build-only ] && exit 0

export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
export OS2_UI=none

# program, filter
run() {
  log="$build/tsan-$(basename "$1").log"
  echo "tsan-stress: $1 --gtest_filter=$2"
  status=0
  "$build/$1" --gtest_filter="$2" >"$log" 2>&1 || status=$?
  # Kernels with more address-space randomisation than the sanitizer's
  # layout allows refuse to start it; without randomisation it runs.
  if grep -q 'unexpected memory mapping' "$log" && command -v setarch >/dev/null 2>&1; then
    status=0
    setarch "$(uname -m)" -R "$build/$1" --gtest_filter="$2" >"$log" 2>&1 || status=$?
  fi
  grep -E '^stress:|^\[  (PASSED|FAILED) ' "$log" | sed "s|^|tsan-stress: $1 |" || true
  if [ "$status" -ne 0 ] || grep -q 'WARNING: ThreadSanitizer' "$log"; then
    tail -80 "$log" >&2
    echo "tsan-stress: $1 FAILED (exit $status; the whole output is in $log)" >&2
    exit 1
  fi
}

run unpack_test 'Unpack*'
run state_test 'UnpackHandOver.*'
run dialogs_test 'ProgressRun.*'

# The installer under tmux reports into files of its own (its standard error
# is the terminal), and ends with exit code 66 at the first report, which
# fails the test that ran it.
if command -v tmux >/dev/null 2>&1; then
  reports="$PWD/$build/tsan-terminal-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  saved="$TSAN_OPTIONS"
  # The tests end the program with SIGSEGV and SIGABRT on purpose: its own
  # handlers must see them, not the sanitizer's.
  export TSAN_OPTIONS="$saved:log_path=$reports/installer:handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0"
  run tests/app/app_terminal_test \
    'Terminal.AStopWhileTheProgressDialogDrawsPutsTheTerminalBackFirst:Terminal.EveryExitPathPutsTheTerminalBack:Terminal.CancelOnTheProgressDialog:Terminal.InstallWithTheConfigSysAndDesktopQuestions'
  export TSAN_OPTIONS="$saved"
  if [ -n "$(ls -A "$reports")" ]; then
    cat "$reports"/* >&2
    echo "tsan-stress: the installer in the terminal reported races (in $reports)" >&2
    exit 1
  fi
else
  echo "tsan-stress: tmux missing: the terminal backend cannot run" >&2
  exit 77
fi
echo "tsan-stress: no reports"
