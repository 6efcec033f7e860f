#!/bin/bash
# make test's runs, after the build: every CTest test, then the sanitizer
# and fuzz scripts. A test that reports a skip (GTEST_SKIP, or a script's
# exit code 77) fails the run here: make test installs every tool the tests
# use first (scripts/install-deps.sh), so a skip means a missing tool or a
# broken set-up, and a green run must mean every test ran.
#   scripts/run-tests.sh BUILD JOBS
#   RUN_TESTS_PREBUILD=0  builds the sanitizer trees after CTest, not beside it
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-$(nproc)}
log="$build/ctest-run.log"

# Most CTest tests wait (for a window, a terminal, a signal, a child)
# rather than compute: about half of two processors stays idle while they
# run. The sanitizer trees are built meanwhile at the lowest priority, so
# that they take only what the tests leave; each script below then finds
# its tree built (or builds what is missing and says why it failed).
prebuild_log="$build/sanitizer-builds.log"
prebuild=""
if [ "${RUN_TESTS_PREBUILD:-1}" = 1 ]; then
  # A process group of its own (job control on for this one job), which
  # ends with this script however this ends; not a session of its own: the
  # kernel's autogroups would then share the processors between the two
  # sessions alike, whatever the nice value.
  set -m
  nice -n 19 sh -c 'for s in asan-units.sh fuzz-smoke.sh tsan-stress.sh; do
      if [ -x "scripts/$s" ]; then "scripts/$s" --build-only || exit 1; fi
    done' >"$prebuild_log" 2>&1 </dev/null &
  prebuild=$!
  set +m
  trap 'if [ -n "$prebuild" ]; then kill -- -"$prebuild" 2>/dev/null; fi' EXIT
fi

# Each part's wall time, said as it ends: where make test's time goes.
start=$SECONDS
(cd "$build" && ctest --output-on-failure -j"$jobs") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
echo "run-tests: ctest took $((SECONDS - start)) s"
[ "$status" -eq 0 ] || exit "$status"
if grep -q '(Skipped)' "$log"; then
  echo "run-tests: these tests were skipped, which make test does not allow:" >&2
  grep '(Skipped)' "$log" >&2
  # Some tests mount a small file system or hide libraries in a namespace of
  # their own, which takes root.
  [ "$(id -u)" -eq 0 ] || echo "run-tests: some tests need root (their own mounts and namespaces): run 'sudo make test'" >&2
  exit 1
fi

if [ -n "$prebuild" ]; then
  start=$SECONDS
  wait "$prebuild" || echo "run-tests: a sanitizer build beside ctest failed (its output: $prebuild_log); the scripts build again"
  prebuild=""
  echo "run-tests: the sanitizer builds ended $((SECONDS - start)) s after ctest"
fi

for script in asan-units.sh fuzz-smoke.sh tsan-stress.sh; do
  [ -x "scripts/$script" ] || continue
  start=$SECONDS
  "scripts/$script"
  status=$?
  echo "run-tests: $script took $((SECONDS - start)) s"
  if [ "$status" -eq 77 ]; then
    echo "run-tests: scripts/$script was skipped, which make test does not allow" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] || exit "$status"
done
