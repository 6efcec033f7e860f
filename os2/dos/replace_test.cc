// Files replaced whole, links and FIFOs at the names the layer writes,
// stale temporaries, folder locks between processes, the slow-call fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "os2/os2.h"

namespace fs = std::filesystem;

namespace {

// What is planted at C:\NAME before the call.
enum class Planted { Nothing, File, ReadOnly, Folder, Fifo, Link, DanglingLink };

void Plant(TestPrefix &prefix, Planted what, const std::string &outside) {
  const std::string host = prefix.Host("c", "NAME");
  switch (what) {
    case Planted::Nothing: break;
    case Planted::File: prefix.Make("c", "NAME", "old"); break;
    case Planted::ReadOnly:
      prefix.Make("c", "NAME", "old");
      chmod(host.c_str(), 0444);
      break;
    case Planted::Folder: prefix.Make("c", "NAME/"); break;
    case Planted::Fifo: mkfifo(host.c_str(), 0644); break;
    case Planted::Link: fs::create_symlink(outside, host); break;
    case Planted::DanglingLink: fs::create_symlink(outside + ".missing", host); break;
  }
}

// Os2Fopen in a writing mode and Os2CheckReplaceable over each kind of
// name: a link is replaced ("w") and never written through, a FIFO and a
// folder are refused at once, nothing outside is touched.
TEST(Replacing, WritingNeverGoesThroughALinkNorOpensAFifo) {
  struct Case {
    const char *label;
    Planted what;
    bool fopenWorks;  // Os2Fopen(C:\NAME, "wb")
    APIRET check;     // Os2CheckReplaceable(C:\NAME)
  } cases[] = {
      {"nothing there", Planted::Nothing, true, NO_ERROR},
      {"a file", Planted::File, true, NO_ERROR},
      {"a read-only file", Planted::ReadOnly, false, ERROR_ACCESS_DENIED},
      {"a folder", Planted::Folder, false, ERROR_ACCESS_DENIED},
      {"a FIFO", Planted::Fifo, false, ERROR_ACCESS_DENIED},
      {"a link to a file outside", Planted::Link, true, NO_ERROR},
      {"a dangling link", Planted::DanglingLink, true, NO_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestPrefix prefix;
    const std::string outside = prefix.Root() + "/outside.txt";
    ScratchFolder::Write(outside, "outside");
    Plant(prefix, c.what, outside);
    EXPECT_EQ(Os2CheckReplaceable("C:\\NAME"), c.check);
    FILE *stream = Os2Fopen("C:\\NAME", "wb");
    EXPECT_EQ(stream != nullptr, c.fopenWorks);
    if (stream) {
      std::fputs("new", stream);
      EXPECT_EQ(std::fclose(stream), 0);
      EXPECT_FALSE(fs::is_symlink(prefix.Host("c", "NAME")));
      EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "NAME")), "new");
    }
    EXPECT_EQ(TestPrefix::Read(outside), "outside");
    EXPECT_FALSE(fs::exists(outside + ".missing"));
  }
}

TEST(Replacing, ReadingFollowsLinksAndRefusesFifos) {
  TestPrefix prefix;
  prefix.Make("c", "REAL.SYS", "text");
  fs::create_symlink(prefix.Host("c", "REAL.SYS"), prefix.Host("c", "LINK.SYS"));
  mkfifo(prefix.Host("c", "PIPE.SYS").c_str(), 0644);
  FILE *link = Os2Fopen("C:\\LINK.SYS", "rb");
  ASSERT_NE(link, nullptr);
  std::fclose(link);
  errno = 0;
  EXPECT_EQ(Os2Fopen("C:\\PIPE.SYS", "r"), nullptr);  // at once: no writer needed to fail
  EXPECT_EQ(errno, EACCES);
  HFILE file;
  ULONG action;
  EXPECT_EQ(DosOpen("C:\\PIPE.SYS", &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCopy("C:\\PIPE.SYS", "C:\\COPY.SYS", DCPY_EXISTING), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_fifo(prefix.Host("c", "PIPE.SYS")));
}

// A new file under ".NAME.new-PID-N" beside the name, renamed over it: the
// name holds the old file until then, and a link there is replaced.
TEST(Replacing, ATemporaryRenamedOverTheNameReplacesALinkItself) {
  TestPrefix prefix;
  prefix.Make("c", "DIR/");
  const std::string outside = prefix.Root() + "/outside.txt";
  ScratchFolder::Write(outside, "outside");
  fs::create_symlink(outside, prefix.Host("c", "DIR/NAME"));
  char temporary[260];
  FILE *stream = Os2FopenReplacement("C:\\DIR\\NAME", temporary, sizeof temporary);
  ASSERT_NE(stream, nullptr);
  const std::string prefixOfName = "C:\\DIR\\.NAME.new-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(std::string(temporary).compare(0, prefixOfName.size(), prefixOfName), 0) << temporary;
  std::fputs("whole", stream);
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_TRUE(fs::is_symlink(prefix.Host("c", "DIR/NAME")));  // untouched until the rename
  EXPECT_EQ(Os2ReplaceFile(temporary, "C:\\DIR\\NAME"), NO_ERROR);
  EXPECT_FALSE(fs::is_symlink(prefix.Host("c", "DIR/NAME")));
  EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "DIR/NAME")), "whole");
  EXPECT_EQ(TestPrefix::Read(outside), "outside");
  // A name that cannot take a new file gets no temporary at all.
  prefix.Make("c", "DIR/BUSY/");
  EXPECT_EQ(Os2FopenReplacement("C:\\DIR\\BUSY", temporary, sizeof temporary), nullptr);
  EXPECT_STREQ(temporary, "");
  int files = 0;
  for (const auto &entry : fs::directory_iterator(prefix.Host("c", "DIR"))) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

// DosCopy follows a link at its target (CONFIG.SYS stays a link) unless
// DCPY_REPLACELINK asks for the link itself to be replaced (CONFIG.BAK).
TEST(Replacing, DosCopyFollowsALinkUnlessAskedToReplaceIt) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "DCPY_REPLACELINK" : "DCPY_EXISTING");
    TestPrefix prefix;
    prefix.Make("c", "SOURCE", "copied");
    const std::string outside = prefix.Root() + "/outside.txt";
    ScratchFolder::Write(outside, "outside");
    fs::create_symlink(outside, prefix.Host("c", "TARGET"));
    EXPECT_EQ(DosCopy("C:\\SOURCE", "C:\\TARGET", DCPY_EXISTING | (replace ? DCPY_REPLACELINK : 0)), NO_ERROR);
    EXPECT_EQ(fs::is_symlink(prefix.Host("c", "TARGET")), !replace);
    EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "TARGET")), "copied");
    EXPECT_EQ(TestPrefix::Read(outside), replace ? "outside" : "copied");
  }
}

TEST(Replacing, StaleTemporariesOfEndedProcessesOnlyAreRemoved) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
  TestPrefix prefix;
  prefix.Make("c", "T/");
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".A.DAT.new-" + dead + "-0", true},   {".CONFIG.SYS.copy-" + dead + "-12", true},
      {".A.DAT.new-" + alive + "-0", false}, {"A.DAT.new-" + dead + "-0", false},
      {".A.DAT.new-" + dead, false},         {".A.DAT.old-" + dead + "-0", false},
      {".A.DAT.new-x-0", false},
  };
  for (const Case &c : cases) prefix.Make("c", "T/" + c.name, "x");
  prefix.Make("c", "T/.B.new-" + dead + "-1/");  // a folder so named stays
  Os2RemoveStaleTemporaries("C:\\T");
  for (const Case &c : cases) EXPECT_EQ(fs::exists(prefix.Host("c", "T/" + c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(prefix.Host("c", "T/.B.new-" + dead + "-1")));
}

// Another process holds the lock: ERROR_LOCK_VIOLATION at once; this
// process locking one folder by two names holds one lock.
TEST(FolderLock, RefusesWhileAnotherProcessHoldsItAndCountsItsOwn) {
  TestPrefix prefix;
  prefix.Make("c", "T/");
  fs::create_directory_symlink(prefix.Host("c", "T"), prefix.Host("c", "ALIAS"));
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    HFILE lock;
    char result = Os2LockFolder("C:\\T", &lock) == NO_ERROR ? 'y' : 'n';
    [[maybe_unused]] ssize_t w = write(ready[1], &result, 1);
    [[maybe_unused]] ssize_t r = read(release[0], &result, 1);
    _exit(0);
  }
  char result = 0;
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  ASSERT_EQ(result, 'y');
  HFILE mine;
  EXPECT_EQ(Os2LockFolder("C:\\T", &mine), ERROR_LOCK_VIOLATION);
  [[maybe_unused]] ssize_t w = write(release[1], "x", 1);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(Os2LockFolder("C:\\T", &mine), NO_ERROR);
  HFILE again;
  EXPECT_EQ(Os2LockFolder("C:\\ALIAS", &again), NO_ERROR);
  EXPECT_EQ(again, mine);
  // Another process tries the lock while this one holds it by two names,
  // by one, and after the last unlock: only then does it get it, at once.
  // (The child locks the folder as another installer's layer does, with a
  // descriptor of its own; this process's table of held locks is not its.)
  const std::string folder = prefix.Host("c", "T");
  auto otherProcessLocks = [&folder] {
    const pid_t other = fork();
    if (other == 0) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(other, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(otherProcessLocks());
  Os2UnlockFolder(again);
  EXPECT_FALSE(otherProcessLocks()) << "one of two holds ended the lock";
  Os2UnlockFolder(mine);
  EXPECT_TRUE(otherProcessLocks()) << "the unlock left the lock held";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// The order of events, not a bound on elapsed time: the first write is on
// the disk while the second, the delayed one, still waits; the second then
// goes through, no sooner than its delay.
TEST(SlowCalls, ADelayedCallWaitsAndThenGoesThrough) {
  ResetSyscalls();
  ASSERT_TRUE(ApplyFaultList("write:2:delay=1000"));
  ScratchFolder scratch;
  const int fd = ::open(scratch.Path("F").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::atomic<int> done{0};
  std::chrono::steady_clock::time_point secondBegan;
  std::thread writer([&] {
    EXPECT_EQ(SysWrite(fd, "a", 1), 1);
    done = 1;
    secondBegan = std::chrono::steady_clock::now();
    EXPECT_EQ(SysWrite(fd, "b", 1), 1);
    done = 2;
  });
  while (done.load() == 0) std::this_thread::yield();
  // The first write has returned: its byte is there, the second's is not.
  EXPECT_EQ(TestPrefix::Read(scratch.Path("F")), "a");
  EXPECT_EQ(done.load(), 1) << "the delayed write did not wait";
  writer.join();
  EXPECT_GE(std::chrono::steady_clock::now() - secondBegan, std::chrono::milliseconds(1000));
  ::close(fd);
  EXPECT_EQ(TestPrefix::Read(scratch.Path("F")), "ab");
  EXPECT_FALSE(ApplyFaultList("write:1:delay=0"));
  EXPECT_FALSE(ApplyFaultList("write:1:delay=x"));
  ResetSyscalls();
}

}  // namespace
