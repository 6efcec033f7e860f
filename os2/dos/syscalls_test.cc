/*
 * Checks the fault counters, the fault list parser, the replaceable table and the OS2_FAULT
 * set-up, all by writing to /dev/null through the wrappers. Most checks compare a string with one
 * letter per write, so both the failing call and its neighbours are pinned down.
 */
#include "os2/dos/syscalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Resets before and after each test, because faults, counts and table entries are shared by the
// whole process.
class SyscallTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSyscalls();
    // /dev/null takes every write in full, and this direct open is not counted.
    fd_ = open("/dev/null", O_WRONLY);
  }
  void TearDown() override {
    ResetSyscalls();
    close(fd_);
  }
  // Results of `calls` writes: 'o' ok, 'x' failed with the expected errno.
  std::string Writes(int calls, int err) {
    std::string outcome;
    for (int i = 0; i < calls; ++i) {
      errno = 0;
      const ssize_t n = SysWrite(fd_, "x", 1);
      // '?' marks a short write or a wrong errno, which matches no expected string.
      outcome += n == 1 ? 'o' : (n < 0 && errno == err ? 'x' : '?');
    }
    return outcome;
  }
  int fd_ = -1;
};

TEST_F(SyscallTableTest, FailsTheNthCallOnceOrFromThereOn) {
  struct Case {
    unsigned n;
    bool persist;
    const char *outcome;
  } cases[] = {
      {1, false, "xoooo"},
      {3, false, "ooxoo"},
      {3, true, "ooxxx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.outcome);
    ResetSyscalls();
    FailNthSyscall(SYS_WRITE, c.n, ENOSPC, c.persist);
    EXPECT_EQ(Writes(5, ENOSPC), c.outcome);
    EXPECT_EQ(SyscallCount(SYS_WRITE), 5u);
    EXPECT_EQ(SyscallCount(SYS_READ), 0u);
  }
  ResetSyscalls();
  EXPECT_EQ(Writes(3, ENOSPC), "ooo");
}

TEST_F(SyscallTableTest, ParsesFaultListsAsTheEnvironmentGivesThem) {
  struct Case {
    const char *list;
    bool accepted;
    const char *outcome;  // of five writes, failures with errno `err`
    int err;
  } cases[] = {
      {"write:3:ENOSPC", true, "ooxoo", ENOSPC},
      {"write:2+:EIO", true, "oxxxx", EIO},
      {"open:1:EACCES,write:1:28", true, "xoooo", 28},
      {"write:0:ENOSPC", false, "ooooo", 0},
      {"write:3", false, "ooooo", 0},
      {"writes:3:ENOSPC", false, "ooooo", 0},
      {"write:3:ENOTANERRNO", false, "ooooo", 0},
      {"write:1:EIO,bogus", false, "ooooo", 0},
  };
  // For refused lists "ooooo" shows that nothing was applied, even where a valid item precedes the
  // bad one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    ResetSyscalls();
    EXPECT_EQ(ApplyFaultList(c.list), c.accepted);
    EXPECT_EQ(Writes(5, c.err), c.outcome);
  }
}

// Four bytes go out as 2, 1 and 1, so SysWriteAll needs three calls; a single byte passes whole,
// which lets it finish.
ssize_t HalfWrite(int fd, const void *buf, size_t size) { return ::write(fd, buf, size > 1 ? size / 2 : size); }

TEST_F(SyscallTableTest, ReplacedEntriesServeTheWrappersUntilReset) {
  Syscalls.write = HalfWrite;
  EXPECT_EQ(SysWrite(fd_, "abcd", 4), 2);
  EXPECT_EQ(SysWriteAll(fd_, "abcd", 4), 0);  // loops over the short writes
  EXPECT_EQ(SyscallCount(SYS_WRITE), 4u);      // 1 + 2 + 1
  ResetSyscalls();
  EXPECT_EQ(SysWrite(fd_, "abcd", 4), 4);
}

// OS2_FAULT is read at the first call through the table, which in the death
// test's child (a new process) comes after the variable is set.
TEST(SyscallTableDeathTest, TakesFaultsFromTheEnvironmentAtTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OS2_FAULT", "write:2:ENOSPC", 1);
  EXPECT_EXIT(
      {
        const int fd = open("/dev/null", O_WRONLY);
        int outcome = 0;
        for (int i = 0; i < 4; ++i) {
          errno = 0;
          // Call i sets bit i, so a failure of the second write alone gives 1 << 1 = 2, the
          // expected exit code.
          if (SysWrite(fd, "x", 1) < 0 && errno == ENOSPC) outcome |= 1 << i;
        }
        std::exit(outcome);
      },
      ::testing::ExitedWithCode(2), "");
  unsetenv("OS2_FAULT");
}

}  // namespace
