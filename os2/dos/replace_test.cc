// Files replaced whole, links and FIFOs at the names the layer writes,
// what a killed run left, folder locks between processes, the slow-call fault.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/newfile.h"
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

// Refuses unnamed files as a file system without them does; every other
// open goes through.
int RefuseTmpfile(const char *, int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// The names in `folder` other than `except`.
std::vector<std::string> OtherNames(const std::string &folder, const std::string &except) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
  return names;
}

// A new file stays out of sight until it is committed: without any name
// where the file system makes unnamed files, else only under a temporary
// ".NAME.TAG-N" that its run's intent record in the prefix announces. The
// name holds the old file, link or nothing until the commit; a link there is
// replaced, never written through; an abandoned file leaves nothing.
TEST(Replacing, ANewFileHasNoNameOfItsOwnUntilItIsCommitted) {
  for (bool unnamed : {true, false}) {
    for (Planted what : {Planted::Nothing, Planted::File, Planted::Link, Planted::DanglingLink}) {
      for (bool commit : {true, false}) {
        SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named temporary") + ", planted " +
                     std::to_string(static_cast<int>(what)) + (commit ? ", committed" : ", abandoned"));
        ResetSyscalls();
        if (!unnamed) Syscalls.tmpfile = RefuseTmpfile;
        TestPrefix prefix;
        const std::string outside = prefix.Root() + "/outside.txt";
        ScratchFolder::Write(outside, "outside");
        Plant(prefix, what, outside);
        const std::string before = fs::is_symlink(prefix.Host("c", "NAME"))  ? "link"
                                   : fs::exists(prefix.Host("c", "NAME")) ? TestPrefix::Read(prefix.Host("c", "NAME"))
                                                                          : "none";
        FILE *stream = Os2FopenReplacement("C:\\NAME");
        ASSERT_NE(stream, nullptr);
        std::fputs("whole", stream);
        ASSERT_EQ(std::fflush(stream), 0);
        const std::vector<std::string> meanwhile = OtherNames(prefix.Host("c", ""), "NAME");
        if (unnamed) {
          EXPECT_TRUE(meanwhile.empty()) << meanwhile[0];
        } else {
          ASSERT_EQ(meanwhile.size(), 1u);
          EXPECT_EQ(meanwhile[0].rfind(".NAME.", 0), 0u) << meanwhile[0];
          EXPECT_EQ(meanwhile[0].size(), std::string(".NAME.").size() + 8 + 2) << meanwhile[0];
          int records = 0;
          for (const auto &entry : fs::directory_iterator(prefix.Root() + "/temporaries")) {
            ++records;
            EXPECT_NE(TestPrefix::Read(entry.path()).find(prefix.Host("c", "")), std::string::npos);
            EXPECT_NE(meanwhile[0].find("." + entry.path().filename().string() + "-"), std::string::npos);
          }
          EXPECT_EQ(records, 1);
        }
        const std::string still = fs::is_symlink(prefix.Host("c", "NAME"))  ? "link"
                                  : fs::exists(prefix.Host("c", "NAME")) ? TestPrefix::Read(prefix.Host("c", "NAME"))
                                                                         : "none";
        EXPECT_EQ(still, before);
        if (commit) {
          EXPECT_EQ(Os2CommitReplacement(stream), 0);
          EXPECT_FALSE(fs::is_symlink(prefix.Host("c", "NAME")));
          EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "NAME")), "whole");
        } else {
          Os2AbandonReplacement(stream);
          const std::string after = fs::is_symlink(prefix.Host("c", "NAME"))  ? "link"
                                    : fs::exists(prefix.Host("c", "NAME")) ? TestPrefix::Read(prefix.Host("c", "NAME"))
                                                                           : "none";
          EXPECT_EQ(after, before);
        }
        EXPECT_TRUE(OtherNames(prefix.Host("c", ""), "NAME").empty());
        EXPECT_EQ(TestPrefix::Read(outside), "outside");
        EXPECT_FALSE(fs::exists(outside + ".missing"));
        ResetSyscalls();
      }
    }
  }
  // A name that cannot take a new file gets nothing at all.
  TestPrefix prefix;
  prefix.Make("c", "DIR/BUSY/");
  EXPECT_EQ(Os2FopenReplacement("C:\\DIR\\BUSY"), nullptr);
  EXPECT_EQ(OtherNames(prefix.Host("c", "DIR"), "BUSY").size(), 0u);
}

// Every step of a commit failed in turn (the sync, the link, the rename):
// the name keeps the old file and nothing of the new one stays, with and
// without unnamed files.
TEST(Replacing, AFailedCommitLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char *label;
    Syscall call;
    bool unnamed;
  } cases[] = {
      {"fsync, unnamed", SYS_FSYNC, true},   {"linkat, unnamed", SYS_LINKAT, true},
      {"rename, unnamed", SYS_RENAME, true}, {"fsync, named", SYS_FSYNC, false},
      {"rename, named", SYS_RENAME, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ResetSyscalls();
    if (!c.unnamed) Syscalls.tmpfile = RefuseTmpfile;
    TestPrefix prefix;
    prefix.Make("c", "NAME", "old");
    FILE *stream = Os2FopenReplacement("C:\\NAME");
    ASSERT_NE(stream, nullptr);
    std::fputs("new", stream);
    FailNthSyscall(c.call, 1, EIO);
    EXPECT_NE(Os2CommitReplacement(stream), 0);
    EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "NAME")), "old");
    EXPECT_TRUE(OtherNames(prefix.Host("c", ""), "NAME").empty());
    ResetSyscalls();
  }
}

// A new file's write-back is begun once a MiB of it has been written (so
// that its sync before it is named waits for little), and that head start
// is only a hint: where every sync_file_range fails, the file is committed
// whole all the same; detached and synced with others, and dropped, too.
TEST(Replacing, WriteBackBegunEachMibIsAHintOnly) {
  const std::string block(16384, 'b');
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "every sync_file_range failing" : "sync_file_range working");
    ResetSyscalls();
    TestPrefix prefix;
    if (failing) FailNthSyscall(SYS_SYNC_FILE_RANGE, 1, EIO, true);
    const unsigned long before = SyscallCount(SYS_SYNC_FILE_RANGE);
    FILE *stream = Os2FopenReplacement("C:\\BIG");
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(std::fwrite(block.data(), block.size(), 1, stream), 1u);  // 3.1 MiB
    EXPECT_EQ(SyscallCount(SYS_SYNC_FILE_RANGE) - before, 3u) << "one head start each MiB";
    EXPECT_EQ(Os2CommitReplacement(stream), 0);
    EXPECT_EQ(fs::file_size(prefix.Host("c", "BIG")), 200u * block.size());

    // Detached files synced together, then one named and one dropped.
    FILE *first = Os2FopenReplacement("C:\\ONE");
    FILE *second = Os2FopenReplacement("C:\\TWO");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::fputs("one", first);
    std::fputs("two", second);
    Os2NewFile *files[] = {Os2DetachReplacement(first), Os2DetachReplacement(second)};
    ASSERT_NE(files[0], nullptr);
    ASSERT_NE(files[1], nullptr);
    EXPECT_FALSE(fs::exists(prefix.Host("c", "ONE")));
    std::size_t failed = 99;
    EXPECT_EQ(Os2SyncNewFiles(files, 2, &failed), 0);
    EXPECT_EQ(failed, 99u);
    EXPECT_EQ(Os2LinkNewFile(files[0], false), 0);
    Os2DropNewFile(files[1]);
    delete files[0];
    delete files[1];
    EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "ONE")), "one");
    std::vector<std::string> names = OtherNames(prefix.Host("c", ""), "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BIG", "ONE"}));
    ResetSyscalls();
  }
  // The second file's sync failing: the first is known durable, the
  // second is not.
  TestPrefix prefix;
  FILE *first = Os2FopenReplacement("C:\\ONE");
  FILE *second = Os2FopenReplacement("C:\\TWO");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  Os2NewFile *files[] = {Os2DetachReplacement(first), Os2DetachReplacement(second)};
  ASSERT_NE(files[1], nullptr);
  FailNthSyscall(SYS_FSYNC, 2, EIO);
  std::size_t failed = 99;
  EXPECT_EQ(Os2SyncNewFiles(files, 2, &failed), EIO);
  EXPECT_EQ(failed, 1u);
  for (Os2NewFile *file : files) {
    Os2DropNewFile(file);
    delete file;
  }
  EXPECT_TRUE(OtherNames(prefix.Host("c", ""), "").empty());
  ResetSyscalls();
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

// A child that makes a named temporary for C:\T\<name> (unnamed files
// refused) and writes it, then says so on `ready` and waits on `release`,
// or ends at once (as a kill would end it) when release is -1.
pid_t MakeTemporaryInChild(const std::string &name, int ready, int release) {
  const pid_t child = fork();
  if (child != 0) return child;
  Syscalls.tmpfile = RefuseTmpfile;
  FILE *stream = Os2FopenReplacement(("C:\\T\\" + name).c_str());
  if (stream) std::fputs("left by a run", stream);
  if (stream) std::fflush(stream);
  char result = stream ? 'y' : 'n';
  [[maybe_unused]] ssize_t w = write(ready, &result, 1);
  if (release >= 0) {
    [[maybe_unused]] ssize_t r = read(release, &result, 1);
  }
  _exit(0);
}

// Only what an intent record of an ended run proves is removed: the
// temporaries a killed maker left. Files that merely look like temporaries
// of any design (a dead PID in the old shape, a tag of a record that does
// not exist), a folder with a temporary's name, and a live maker's
// temporary all stay.
TEST(Replacing, OnlyTemporariesProvedByAnEndedRunsRecordAreRemoved) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  TestPrefix prefix;
  prefix.Make("c", "T/");
  const std::vector<std::string> users = {
      ".notes.txt.new-999999-1", ".thesis.tex.copy-4000000-7", ".bashrc.new-99999-0", ".budget.ods.copy-2023-10",
      ".X.new-99999-1",          ".A.DAT.new-" + dead + "-0",  ".CONFIG.SYS.copy-" + dead + "-12",
      ".A.DAT.0badc0de-0",       ".A.DAT.12345678-1f"};
  for (const std::string &name : users) prefix.Make("c", "T/" + name, "the user's");

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  char result = 0;
  const pid_t killed = MakeTemporaryInChild("KILLED.DAT", ready[1], -1);
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  ASSERT_EQ(result, 'y');
  waitpid(killed, nullptr, 0);
  const pid_t live = MakeTemporaryInChild("LIVE.DAT", ready[1], release[0]);
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  ASSERT_EQ(result, 'y');
  std::vector<std::string> made;
  for (const std::string &name : OtherNames(prefix.Host("c", "T"), ""))
    if (std::find(users.begin(), users.end(), name) == users.end()) made.push_back(name);
  ASSERT_EQ(made.size(), 2u);
  // A folder named as the killed run's temporaries are.
  const std::string killedTemporary = made[0].rfind(".KILLED", 0) == 0 ? made[0] : made[1];
  const std::string liveTemporary = made[0].rfind(".LIVE", 0) == 0 ? made[0] : made[1];
  const std::string folderName = killedTemporary.substr(0, killedTemporary.rfind('-')) + "-99";
  prefix.Make("c", "T/" + folderName + "/");

  Os2RemoveStaleTemporaries("C:\\T");
  for (const std::string &name : users) EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "T/" + name)), "the user's") << name;
  EXPECT_FALSE(fs::exists(prefix.Host("c", "T/" + killedTemporary)));
  EXPECT_TRUE(fs::exists(prefix.Host("c", "T/" + liveTemporary)));
  EXPECT_TRUE(fs::is_directory(prefix.Host("c", "T/" + folderName)));
  int records = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(prefix.Root() + "/temporaries")) ++records;
  EXPECT_EQ(records, 1);  // the live run's

  [[maybe_unused]] ssize_t w = write(release[1], "x", 1);
  waitpid(live, nullptr, 0);
  Os2RemoveStaleTemporaries("C:\\T");
  EXPECT_FALSE(fs::exists(prefix.Host("c", "T/" + liveTemporary)));
  for (const std::string &name : users) EXPECT_TRUE(fs::exists(prefix.Host("c", "T/" + name))) << name;
  EXPECT_TRUE(fs::is_empty(prefix.Root() + "/temporaries"));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// A maker in a PID namespace of its own, whose PID (4000000, set through
// ns_last_pid) names no process outside, holds a named temporary and does
// not hold the folder's lock: the cleanup leaves its temporary while it
// lives (its record's lock says so, whatever its PID), and removes it once
// the maker has ended.
TEST(Replacing, ALiveMakerInAnotherPidNamespaceKeepsItsTemporary) {
  if (geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  TestPrefix prefix;
  prefix.Make("c", "T/");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t outer = fork();
  if (outer == 0) {
    // This child enters no namespace itself; its next child is PID 1 of a
    // new one, which sets the PID its own child gets.
    if (unshare(CLONE_NEWPID) != 0) {
      [[maybe_unused]] ssize_t w = write(ready[1], "u", 1);
      _exit(1);
    }
    const pid_t first = fork();
    if (first == 0) {
      if (FILE *last = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
        std::fputs("3999999", last);
        std::fclose(last);
      }
      const pid_t maker = fork();
      if (maker == 0) {
        char result = getpid() == 4000000 ? 'y' : 'p';
        if (result == 'y') {
          Syscalls.tmpfile = RefuseTmpfile;
          FILE *stream = Os2FopenReplacement("C:\\T\\LIVE.DAT");
          if (stream) std::fputs("a live run's", stream);
          if (!stream || std::fflush(stream) != 0) result = 'n';
        }
        [[maybe_unused]] ssize_t w = write(ready[1], &result, 1);
        [[maybe_unused]] ssize_t r = read(release[0], &result, 1);
        _exit(0);
      }
      waitpid(maker, nullptr, 0);
      _exit(0);
    }
    waitpid(first, nullptr, 0);
    _exit(0);
  }
  char result = 0;
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  if (result == 'u' || result == 'p') {
    [[maybe_unused]] ssize_t w = write(release[1], "x", 1);
    waitpid(outer, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    GTEST_SKIP() << (result == 'u' ? "unshare(CLONE_NEWPID) refused here" : "ns_last_pid could not be set");
  }
  ASSERT_EQ(result, 'y');
  ASSERT_NE(kill(4000000, 0), 0) << "the maker's PID names a process outside its namespace";
  const std::vector<std::string> made = OtherNames(prefix.Host("c", "T"), "");
  ASSERT_EQ(made.size(), 1u);
  Os2RemoveStaleTemporaries("C:\\T");
  EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "T/" + made[0])), "a live run's");
  [[maybe_unused]] ssize_t w = write(release[1], "x", 1);
  waitpid(outer, nullptr, 0);
  Os2RemoveStaleTemporaries("C:\\T");
  EXPECT_TRUE(fs::is_empty(prefix.Host("c", "T")));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// The cleanup runs under the folder's lock: while another process holds it,
// nothing is removed, not even what a record proves.
TEST(Replacing, NoCleanupWhileAnotherProcessHoldsTheFolder) {
  TestPrefix prefix;
  prefix.Make("c", "T/");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  char result = 0;
  const pid_t killed = MakeTemporaryInChild("KILLED.DAT", ready[1], -1);
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  waitpid(killed, nullptr, 0);
  ASSERT_EQ(OtherNames(prefix.Host("c", "T"), "").size(), 1u);
  pid_t holder = fork();
  if (holder == 0) {
    HFILE lock;
    char held = Os2LockFolder("C:\\T", &lock) == NO_ERROR ? 'y' : 'n';
    [[maybe_unused]] ssize_t w = write(ready[1], &held, 1);
    [[maybe_unused]] ssize_t r = read(release[0], &held, 1);
    _exit(0);
  }
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  ASSERT_EQ(result, 'y');
  Os2RemoveStaleTemporaries("C:\\T");
  EXPECT_EQ(OtherNames(prefix.Host("c", "T"), "").size(), 1u);
  [[maybe_unused]] ssize_t w = write(release[1], "x", 1);
  waitpid(holder, nullptr, 0);
  Os2RemoveStaleTemporaries("C:\\T");
  EXPECT_TRUE(fs::is_empty(prefix.Host("c", "T")));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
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
