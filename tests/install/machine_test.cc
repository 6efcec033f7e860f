// The test library's own start of a program.
#include "tests/install/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A test may start programs from several threads. A child forked while
// another thread held the environment's (or the allocator's) lock must not
// need that lock before its program starts: it would wait for ever.
TEST(StartInstaller, StartsWhileAnotherThreadChangesTheEnvironment) {
  setenv("START_TEST_DROPPED", "parent's", 1);
  setenv("DISPLAY", ":start-test", 1);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (unsigned long i = 0; !done; ++i) setenv("START_TEST_CHURN", std::to_string(i).c_str(), 1);
  });
  StartOptions options;
  options.env = {{"START_TEST_SET", "1"}, {"START_TEST_DROPPED", ""}};
  options.emptyUnsets = true;
  // The child sees what options set and nothing they drop.
  const std::string check =
      "test \"$START_TEST_SET\" = 1 && test -z \"${START_TEST_DROPPED+set}\" && test -z \"${DISPLAY+set}\"";
  int round = 0;
  for (; round < 300; ++round) {
    const pid_t child = StartInstaller("/bin/sh", {"-c", check}, options);
    if (WaitForExit(child, std::chrono::seconds(5), false) != 0) break;
  }
  done = true;
  changer.join();
  unsetenv("START_TEST_CHURN");
  unsetenv("START_TEST_DROPPED");
  unsetenv("DISPLAY");
  EXPECT_EQ(round, 300) << "a child stuck or saw the wrong environment at start " << round;
}

}  // namespace
