#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "os2/dos/dos.h"
#include "os2/dos/fault.h"
#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"

namespace {


// The same name in the test and in the death test's child, which runs the
// test body again in a new process: the first to ask fixes it in the
// environment that the child inherits.
std::string TempName(const char *what) {
  const std::string variable = std::string("KERNEL_TEST_") + what;
  if (const char *fixed = std::getenv(variable.c_str())) return fixed;
  // The pid differs in the child, so a name built there afresh would not be the parent's.
  const std::string name =
      std::filesystem::temp_directory_path().string() + "/" + what + "." + std::to_string(getpid());
  setenv(variable.c_str(), name.c_str(), 1);
  return name;
}

TEST(DosQuerySysInfo, ReadsTheBootDriveFromTheEnvironment) {
  struct Case {
    const char *value;  // null: unset
    APIRET expected;
    ULONG drive;
  } cases[] = {
      {nullptr, NO_ERROR, 3}, {"", NO_ERROR, 3},     {"D", NO_ERROR, 4},
      {"d", NO_ERROR, 4},     {"A", NO_ERROR, 1},    {"Z:", NO_ERROR, 26},
      {"DD", ERROR_INVALID_PARAMETER, 0},  {"1", ERROR_INVALID_PARAMETER, 0},
      {"C:\\", ERROR_INVALID_PARAMETER, 0}, {" D", ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv boot("OS2_BOOTDRIVE", c.value);
    // Refused values must leave the buffer alone, so 0 is expected with each error. An accepted
    // "d" is raised to 'D' and gives 4.
    ULONG drive = 0;
    EXPECT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive), c.expected);
    EXPECT_EQ(drive, c.drive);
  }
  ULONG drive = 0;
  // Two bytes cannot hold a ULONG, so the size is refused before the variable is read.
  EXPECT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, 2), ERROR_BUFFER_OVERFLOW);
}

TEST(Os2ForcedFailure, MatchesWholeNamesOfTheList) {
  struct Case {
    const char *list;
    const char *name;
    bool expected;
  } cases[] = {
      {nullptr, "DosCreateThread", false},
      {"", "DosCreateThread", false},
      {"DosCreateThread", "DosCreateThread", true},
      {"WinInitialize,DosCreateThread", "DosCreateThread", true},
      {"WinInitialize, DosCreateThread ", "DosCreateThread", true},
      {"WinInitialize,DosCreateThread", "WinInitialize", true},
      {"DosCreateThreadX", "DosCreateThread", false},
      {"DosCreate", "DosCreateThread", false},
      {"doscreatethread", "DosCreateThread", false},
      {",,", "DosCreateThread", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list ? c.list : "(unset)");
    // For OS2_FAIL, ScopedEnv also reloads the failure list, on entry and on exit, so each row is
    // in force at once and leaves nothing behind.
    ScopedEnv fail("OS2_FAIL", c.list);
    EXPECT_EQ(Os2ForcedFailure(c.name), c.expected);
  }
}

std::atomic<ULONG> ThreadParameter;
std::atomic<bool> ThreadRan;
std::atomic<bool> ThreadOnOtherStack;
// Not atomic: it is written before the thread is created, and creation makes the write visible to
// it.
std::thread::id MainThread;

std::atomic<std::size_t> ThreadStack;

// Records what it was given and the stack it runs on.
void RecordingThread(ULONG parameter) {
  pthread_attr_t attr;
  std::size_t size = 0;
  // Asks for the attributes of the running thread, not those requested. On failure the size stays
  // 0 and the caller's 64 KiB check fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  ThreadStack = size;
  ThreadParameter = parameter;
  ThreadOnOtherStack = std::this_thread::get_id() != MainThread;
  // Set last, since the test waits for this flag and then reads the values stored above.
  ThreadRan = true;
}

TEST(DosCreateThread, StartsTheProcedureAtOnceOnItsOwnThread) {
  MainThread = std::this_thread::get_id();
  ThreadRan = false;
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, RecordingThread, 4711, CREATE_READY, 16384), NO_ERROR);
  EXPECT_GT(tid, 1u);
  // Waits at least five seconds in 1 ms steps before giving up, and goes on as soon as the thread
  // has run.
  for (int i = 0; i < 5000 && !ThreadRan; ++i) DosSleep(1);
  ASSERT_TRUE(ThreadRan);
  EXPECT_EQ(ThreadParameter, 4711u);
  EXPECT_TRUE(ThreadOnOtherStack);
  // 16 KiB is less than the C library's formatted output and the thread's
  // own TLS take on this host; the layer raises it.
  EXPECT_GE(ThreadStack, 64u * 1024);
  // Cleared before the second start, or the next loop would end on the first thread's flag.
  ThreadRan = false;
  TID second = 0;
  ASSERT_EQ(DosCreateThread(&second, RecordingThread, 1, CREATE_READY, 16384), NO_ERROR);
  EXPECT_NE(second, tid);
  for (int i = 0; i < 5000 && !ThreadRan; ++i) DosSleep(1);
  EXPECT_EQ(ThreadParameter, 1u);
}

TEST(DosCreateThread, FailsWhenForcedAndRunsNothing) {
  ScopedEnv fail("OS2_FAIL", "WinInitialize,DosCreateThread");
  ThreadRan = false;
  TID tid = 0;
  EXPECT_NE(DosCreateThread(&tid, RecordingThread, 1, CREATE_READY, 16384), NO_ERROR);
  // Gives a thread started by mistake time to show itself before the flag is checked.
  DosSleep(50);
  EXPECT_FALSE(ThreadRan);
  EXPECT_EQ(tid, 0u);
}

std::atomic<ULONG> SoundHz, SoundMs;
void RecordSound(ULONG hz, ULONG ms) {
  SoundHz = hz;
  SoundMs = ms;
}

TEST(DosBeep, HandsTheToneToTheHookAndLastsItsDuration) {
  DosBeepSound = RecordSound;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(DosBeep(2640, 55), NO_ERROR);
  const auto took = std::chrono::steady_clock::now() - begin;
  // The hook is global to the process, so it is taken out before later tests beep.
  DosBeepSound = nullptr;
  EXPECT_EQ(SoundHz, 2640u);
  EXPECT_EQ(SoundMs, 55u);
  // RecordSound returns at once, so the 55 ms must come from DosBeep's own sleep.
  EXPECT_GE(took, std::chrono::milliseconds(55));
  // 20 Hz lies below the lowest accepted frequency, 37, and is refused without a sound or a wait.
  EXPECT_EQ(DosBeep(20, 55), ERROR_INVALID_FREQUENCY);
}

// What DosExit must leave behind when a second thread is still busy: the
// trace lines, every stdio buffer flushed, no static destructor run.
struct NoticesDestruction {
  // Empty except in the death test's child, so the destructor writes nothing when the test program
  // itself ends normally.
  std::string path;
  ~NoticesDestruction() {
    if (!path.empty()) std::ofstream(path, std::ios::app) << "destructor ran\n";
  }
};
// Static storage: exit() would run its destructor, _exit() does not.
NoticesDestruction Sentinel;

// Never returns, so the child can end only if DosExit does not wait for its threads.
void BusyThread(ULONG) {
  for (;;) DosSleep(1);
}

TEST(DosExitDeathTest, EndsEveryThreadAfterFlushingStreamsAndTracing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string trace = TempName("TRACE");
  const std::string output = TempName("OUTPUT");
  std::remove(trace.c_str());
  std::remove(output.c_str());
  // The child never closes `buffered`, so its line reaches the disk only through the flush in
  // DosExit.
  EXPECT_EXIT(
      {
        setenv("OS2_TRACE", trace.c_str(), 1);
        Sentinel.path = output;
        TID tid;
        DosCreateThread(&tid, BusyThread, 0, CREATE_READY, 16384);
        FILE *buffered = std::fopen(output.c_str(), "w");
        std::fputs("buffered line\n", buffered);  // still in the stdio buffer
        DosBeep(1800, 55);
        DosExit(EXIT_PROCESS, 7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(ScratchFolder::Read(trace), "beep 1800 55\nexit 7\n");
  // An exact match also proves that Sentinel's destructor did not append its line.
  EXPECT_EQ(ScratchFolder::Read(output), "buffered line\n");
  std::remove(trace.c_str());
  std::remove(output.c_str());
}

// The stop's set-up with one of its calls refused from the table: its pipe
// made but its thread refused, or no pipe at all. The signals then keep
// their defaults (a SIGTERM ends the process by the signal), and a stop
// asked for on a thread of the program runs on that thread and ends the
// run with exit code 2 and the line; it never waits for a stop thread that
// is not there. (An alarm ends a child that would wait for ever.)
TEST(StopSetUpDeathTest, WithoutItsThreadAStopRunsWhereItIsAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *what;
    Syscall call;
  };
  const Case cases[] = {{"the thread refused after the pipe was made", SYS_PTHREAD_CREATE},
                        {"no pipe", SYS_PIPE2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          alarm(10);
          ResetSyscalls();
          FailNthSyscall(c.call, 1, EAGAIN);
          if (Os2CatchStopSignals()) _exit(10);
          Os2StopRun("a test's stop");
        },
        ::testing::ExitedWithCode(2), "a test's stop: the run ends as cancelled");
    EXPECT_EXIT(
        {
          alarm(10);
          ResetSyscalls();
          FailNthSyscall(c.call, 1, EAGAIN);
          if (Os2CatchStopSignals()) _exit(10);
          kill(getpid(), SIGTERM);
          for (;;) pause();
        },
        ::testing::KilledBySignal(SIGTERM), "");
  }
  // With the set-up whole, the same stop is the stop thread's: exit code 2
  // and the line as well.
  EXPECT_EXIT(
      {
        alarm(10);
        ResetSyscalls();
        if (!Os2CatchStopSignals()) _exit(10);
        kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(2), "SIGTERM: the run ends as cancelled");
}

std::atomic<bool> AfterThreadExit;
void ExitingThread(ULONG) {
  ThreadRan = true;
  DosExit(EXIT_THREAD, 0);
  // Reached only if DosExit returns, which it must not do.
  AfterThreadExit = true;
}

TEST(DosExit, EndsOnlyTheCallingThreadForExitThread) {
  ThreadRan = false;
  AfterThreadExit = false;
  TID tid;
  ASSERT_EQ(DosCreateThread(&tid, ExitingThread, 0, CREATE_READY, 16384), NO_ERROR);
  for (int i = 0; i < 5000 && !ThreadRan; ++i) DosSleep(1);
  // ThreadRan is set before DosExit is called; this pause leaves time for a wrong return to set
  // AfterThreadExit. That the test goes on at all shows the process survived.
  DosSleep(20);
  EXPECT_TRUE(ThreadRan);
  EXPECT_FALSE(AfterThreadExit);
}

}  // namespace
