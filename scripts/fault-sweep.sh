#!/bin/sh
# The long fault sweep: every system call of an install of the demo product
# (fourteen files, the CONFIG.SYS step, the desktop object) failed in turn
# with EIO, each run checked against the invariant of tests/install
# (nothing_lost_test). make test runs the same sweep over a three-file
# product, and over a sample of the demo's calls (of each kind the first,
# the last and every tenth); this one, every call, takes minutes. Usage: scripts/fault-sweep.sh [BUILD]
set -eu
build=${1:-build}
cmake --build "$build" -j"${JOBS:-6}" --target nothing_lost_test demo_installer >/dev/null
exec "$build/tests/install/nothing_lost_test" --gtest_also_run_disabled_tests \
  --gtest_filter='NothingLost.DISABLED_EverySystemCallOfTheDemoInstallFailedInTurn'
