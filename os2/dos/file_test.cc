/*
 * Runs the OS/2 file calls against a temporary host tree and checks both the code they return and
 * what is then on the host. A test lays out entries with TestPrefix, calls a Dos function with a
 * drive path, and looks at the result through Host, Read, stat or std::filesystem. Tests on the
 * SyscallFaults fixture also make a chosen host call fail, and they arm that failure only after
 * the tree is laid out, so that building it cannot use the failure up. The two stamp words are
 * shared by the time tests and the fault table test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "os2/os2.h"

namespace {

// Names in a host folder, to show that no temporary file is left behind.
std::set<std::string> Listing(const std::string &folder) {
  std::set<std::string> names;
  // The iterator skips only "." and "..", so a hidden temporary named ".NAME.TAG-N" is listed and
  // makes a comparison fail.
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Letters repeat every 23 bytes from the seed: 'a' gives a to w, 'A' gives A to W. Old and new
// contents therefore differ at every position. A 64 KiB block is no multiple of 23 (it leaves 9),
// so a block lost or written twice also shifts the pattern after it.
std::string Pattern(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

// Clears the fault table on both sides of a test: a failure armed but never reached must not
// strike a later test in the same process.
class SyscallFaults : public ::testing::Test {
 protected:
  void SetUp() override { ResetSyscalls(); }
  void TearDown() override { ResetSyscalls(); }
};

TEST(DosCreateDir, CreatesOnlyTheLastComponent) {
  struct Case {
    const char *label;
    // A trailing slash makes a folder, a name without one makes a file.
    std::vector<std::string> entries;
    const char *path;
    APIRET expected;
    const char *madeFolder;  // under c:, when one is to exist afterwards
  } cases[] = {
      {"new name", {}, "C:\\TVL2", NO_ERROR, "TVL2"},
      {"new name in a folder of other case", {"Apps/"}, "c:\\APPS\\tvl2", NO_ERROR, "Apps/tvl2"},
      {"existing folder", {"TVL2/"}, "C:\\TVL2", ERROR_ACCESS_DENIED, "TVL2"},
      {"existing folder in other case", {"Tvl2/"}, "C:\\TVL2", ERROR_ACCESS_DENIED, "Tvl2"},
      {"existing file", {"TVL2"}, "C:\\TVL2", ERROR_ACCESS_DENIED, nullptr},
      {"drive root", {}, "C:\\", ERROR_ACCESS_DENIED, nullptr},
      {"missing parent", {}, "C:\\APPS\\TVL2", ERROR_PATH_NOT_FOUND, nullptr},
      {"no such drive", {}, "Q:\\TVL2", ERROR_INVALID_DRIVE, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh prefix for each case, so a folder made by one case cannot turn the next into an
    // "existing name" case.
    TestPrefix prefix;
    for (const std::string &entry : c.entries) prefix.Make("c", entry);
    EXPECT_EQ(DosCreateDir(c.path, nullptr), c.expected);
    // Checked after refusals too: with "Tvl2" on the host and C:\TVL2 asked for, the folder must
    // still be there under its own spelling.
    if (c.madeFolder) {
      EXPECT_TRUE(std::filesystem::is_directory(prefix.Host("c", c.madeFolder)));
    }
    // Creating C:\APPS\TVL2 must not make the missing parent APPS on the way.
    if (c.expected == ERROR_PATH_NOT_FOUND) {
      EXPECT_FALSE(std::filesystem::exists(prefix.Host("c", "APPS")));
    }
  }
}

// What is behind a name, links followed: a folder, a file, or nothing (a
// link that leads nowhere or round in a loop).
TEST(DosQueryPathInfo, TellsFoldersFromFilesAndFollowsLinks) {
  struct Case {
    const char *label;
    const char *path;
    APIRET expected;
    bool folder;
    ULONG size;
  } cases[] = {
      {"folder", "C:\\DIR", NO_ERROR, true, 0},
      {"file in other case", "c:\\file.txt", NO_ERROR, false, 5},
      {"link to a folder", "C:\\TODIR", NO_ERROR, true, 0},
      {"link loop", "C:\\LOOP", ERROR_PATH_NOT_FOUND, false, 0},
      {"dangling link", "C:\\DANGLING", ERROR_FILE_NOT_FOUND, false, 0},
      {"missing", "C:\\NONE", ERROR_FILE_NOT_FOUND, false, 0},
      {"no such drive", "Q:\\DIR", ERROR_INVALID_DRIVE, false, 0},
  };
  // One prefix serves the whole table, since queries change nothing.
  TestPrefix prefix;
  prefix.Make("c", "DIR/");
  prefix.Make("c", "FILE.TXT", "hello");
  // The link texts are relative, so they resolve inside the drive's folder: TODIR leads to DIR,
  // LOOP to itself, and DANGLING to GONE, which is never made.
  ASSERT_EQ(symlink("DIR", prefix.Host("c", "TODIR").c_str()), 0);
  ASSERT_EQ(symlink("LOOP", prefix.Host("c", "LOOP").c_str()), 0);
  ASSERT_EQ(symlink("GONE", prefix.Host("c", "DANGLING").c_str()), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FILESTATUS3 info{};
    EXPECT_EQ(DosQueryPathInfo(c.path, FIL_STANDARD, &info, sizeof info), c.expected);
    if (c.expected == NO_ERROR) {
      EXPECT_EQ((info.attrFile & FILE_DIRECTORY) != 0, c.folder);
      // A folder's size is not compared; the 0 in its row is only a filler. For the file, "hello"
      // gives 5.
      if (!c.folder) {
        EXPECT_EQ(info.cbFile, c.size);
      }
    }
  }
  // Both calls are refused, so the structure is never read and needs no initial value. The first
  // buffer is one byte short; the second is long enough, which leaves the level as the only reason
  // to refuse.
  FILESTATUS3 info;
  EXPECT_EQ(DosQueryPathInfo("C:\\DIR", FIL_STANDARD, &info, sizeof info - 1), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQueryPathInfo("C:\\DIR", 2, &info, sizeof info), ERROR_INVALID_LEVEL);
}

// A mkdir that fails on the host for lack of space, rights or quota is reported as
// ERROR_CANNOT_MAKE, even for EACCES. ERROR_ACCESS_DENIED is what CreatesOnlyTheLastComponent
// expects for a name that already exists.
TEST_F(SyscallFaults, DosCreateDirKeepsAccessDeniedForExistingNames) {
  const int errors[] = {ENOSPC, EACCES, EDQUOT};
  for (int err : errors) {
    SCOPED_TRACE(err);
    TestPrefix prefix;
    // Armed anew on each pass, because the failure of the pass before has been used up by its
    // DosCreateDir.
    FailNthSyscall(SYS_MKDIR, 1, err);
    EXPECT_EQ(DosCreateDir("C:\\TVL2", nullptr), ERROR_CANNOT_MAKE);
    EXPECT_FALSE(std::filesystem::exists(prefix.Host("c", "TVL2")));
  }
}

TEST(DosDelete, RemovesFilesOnly) {
  struct Case {
    const char *label;
    const char *entry;
    mode_t mode;
    const char *path;
    APIRET expected;
  } cases[] = {
      {"file", "CONFIG.TMP", 0644, "C:\\config.tmp", NO_ERROR},
      {"read-only file", "CONFIG.SYS", 0444, "C:\\CONFIG.SYS", ERROR_ACCESS_DENIED},
      {"folder", "TVL2/", 0755, "C:\\TVL2", ERROR_ACCESS_DENIED},
      {"missing file", "OTHER", 0644, "C:\\CONFIG.TMP", ERROR_FILE_NOT_FOUND},
      {"missing folder on the way", "OTHER", 0644, "C:\\NOPE\\CONFIG.TMP", ERROR_PATH_NOT_FOUND},
      {"no such drive", "OTHER", 0644, "Q:\\CONFIG.TMP", ERROR_INVALID_DRIVE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestPrefix prefix;
    const std::string host = prefix.Make("c", c.entry, "data");
    // POSIX unlink goes by the folder's permissions, not the file's, so the refusal for mode 0444
    // has to come from DosDelete itself.
    chmod(host.c_str(), c.mode);
    EXPECT_EQ(DosDelete(c.path), c.expected);
    // The entry must vanish exactly when the call succeeds. In the "OTHER" rows the path names
    // something else, so this shows that a bystander file is untouched.
    EXPECT_EQ(std::filesystem::exists(host), c.expected != NO_ERROR);
  }
  // Anything that is no file stays; a link at the name goes, its file stays.
  TestPrefix prefix;
  ASSERT_EQ(mkfifo(prefix.Host("c", "PIPE").c_str(), 0644), 0);
  EXPECT_EQ(DosDelete("C:\\PIPE"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_fifo(prefix.Host("c", "PIPE")));
  const std::string real = prefix.Make("c", "REAL", "data");
  std::filesystem::create_symlink(real, prefix.Host("c", "LINK"));
  EXPECT_EQ(DosDelete("C:\\LINK"), NO_ERROR);
  // symlink_status looks at the link itself. Plain exists would follow it, and would also say
  // false for a link left behind whose file had gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(prefix.Host("c", "LINK"))));
  EXPECT_EQ(TestPrefix::Read(real), "data");
}

// Each row starts from a missing file or a four-byte one. It checks the returned action and the
// size left, so a refused open that still truncated the file would show as 0 instead of 4.
TEST(DosOpen, FollowsTheOpenFlagsAndAccessMode) {
  constexpr ULONG STAMP_FLAGS = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
  constexpr ULONG STAMP_MODE = OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY;
  struct Case {
    const char *label;
    mode_t mode;  // 0: no file
    ULONG flags;
    ULONG openMode;
    APIRET expected;
    ULONG action;
    std::size_t sizeAfter;
  } cases[] = {
      {"existing file, as the stamp opens it", 0644, STAMP_FLAGS, STAMP_MODE, NO_ERROR, FILE_EXISTED, 4},
      {"missing file, fail if new", 0, STAMP_FLAGS, STAMP_MODE, ERROR_OPEN_FAILED, 0, 0},
      {"read-only file for writing", 0444, STAMP_FLAGS, STAMP_MODE, ERROR_ACCESS_DENIED, 0, 4},
      {"read-only file for reading", 0444, STAMP_FLAGS, OPEN_SHARE_DENYNONE, NO_ERROR, FILE_EXISTED, 4},
      {"missing file, create if new", 0, OPEN_ACTION_CREATE_IF_NEW, STAMP_MODE, NO_ERROR, FILE_CREATED, 0},
      {"existing file, fail if exists", 0644, OPEN_ACTION_CREATE_IF_NEW, STAMP_MODE, ERROR_OPEN_FAILED, 0, 4},
      {"existing file, replace", 0644, OPEN_ACTION_REPLACE_IF_EXISTS, STAMP_MODE, NO_ERROR, FILE_TRUNCATED, 0},
      {"no sharing mode", 0644, STAMP_FLAGS, OPEN_ACCESS_WRITEONLY, ERROR_INVALID_PARAMETER, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestPrefix prefix;
    const std::string host = prefix.Host("c", "FILE.DAT");
    if (c.mode) {
      prefix.Make("c", "FILE.DAT", "data");
      chmod(host.c_str(), c.mode);
    }
    HFILE handle = 12345;
    ULONG action = 0;
    EXPECT_EQ(DosOpen("C:\\FILE.DAT", &handle, &action, 0, FILE_NORMAL, c.flags, c.openMode, nullptr),
              c.expected);
    // The action and the handle have a meaning only after success; a refused open leaves nothing
    // to close.
    if (c.expected == NO_ERROR) {
      EXPECT_EQ(action, c.action);
      EXPECT_EQ(DosClose(handle), NO_ERROR);
    }
    // Skipped only where there was no file and none was made. The ASSERT comes first because
    // file_size throws for a missing path.
    if (c.mode || c.expected == NO_ERROR) {
      ASSERT_TRUE(std::filesystem::exists(host));
      EXPECT_EQ(std::filesystem::file_size(host), c.sizeAfter);
    }
  }
}

// The words the fixed stamp 1994-02-16 01:01:00 packs into.
constexpr USHORT STAMP_DATE = (14 << 9) | (2 << 5) | 16;
// Hours start at bit 11, minutes at bit 5, and the low five bits count units of two seconds: 1 *
// 2048 + 1 * 32 + 0 = 2080 = 0x0820.
constexpr USHORT STAMP_TIME = (1 << 11) | (1 << 5) | 0;
// The date word counts years from 1980: 14 * 512 + 2 * 32 + 16 = 7248 = 0x1C50.
static_assert(STAMP_DATE == 0x1C50 && STAMP_TIME == 0x0820);


// The same two words are stamped under two time zones. The wall clock time must come out equal,
// while the host's seconds differ by 18000, the five hours New York is behind UTC in February.
TEST(DosSetFileInfo, StampsTheLastWriteTimeAsLocalTimeOnly) {
  struct Case {
    const char *zone;
    time_t expected;  // 1994-02-16 01:01:00 in that zone
  } cases[] = {
      {"UTC", 761360460},
      {"America/New_York", 761378460},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zone);
    // Must be in force before the stamp is set and stay so until localtime_r below, since both
    // conversions use the process's zone.
    ScopedTimeZone zone(c.zone);
    TestPrefix prefix;
    const std::string host = prefix.Make("c", "TVL2/TVL.EXE", "program");
    // utimensat takes the access time first, then the modification time. Two different old values
    // show which of them a call has changed.
    const timespec before[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), before, 0), 0);

    HFILE handle;
    ULONG action;
    ASSERT_EQ(DosOpen("C:\\TVL2\\TVL.EXE", &handle, &action, 0, FILE_NORMAL, 0x0001, 0x0011, nullptr),
              NO_ERROR);
    FILESTATUS3 info;
    // The query fills the whole structure first, so that the set call below gets the file's own
    // attributes back and only the two write words are new.
    ASSERT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &info, sizeof info), NO_ERROR);
    EXPECT_EQ(info.cbFile, 7u);
    std::memcpy(&info.fdateLastWrite, &STAMP_DATE, 2);
    std::memcpy(&info.ftimeLastWrite, &STAMP_TIME, 2);
    EXPECT_EQ(DosSetFileInfo(handle, FIL_STANDARD, &info, sizeof info), NO_ERROR);
    FILESTATUS3 back;
    ASSERT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &back, sizeof back), NO_ERROR);
    EXPECT_EQ(DosClose(handle), NO_ERROR);
    EXPECT_EQ(std::memcmp(&back.fdateLastWrite, &STAMP_DATE, 2), 0);
    EXPECT_EQ(std::memcmp(&back.ftimeLastWrite, &STAMP_TIME, 2), 0);

    struct stat st;
    // Read from the host after DosClose, so a write time that lasted only as long as the handle
    // would be caught.
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.expected);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);  // the access time is left alone
    std::tm local;
    localtime_r(&st.st_mtime, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_STREQ(text, "1994-02-16 01:01:00");
  }
}

// Two zero words mean "leave the time alone" and succeed; an impossible date or hour is refused
// and must leave the old time too. The C library's mktime would not refuse these: it turns 30
// February 1994 into 2 March.
TEST(DosSetFileInfo, LeavesTheTimeForZeroWordsAndRefusesImpossibleDates) {
  struct Case {
    USHORT date, time;
    APIRET expected;
    bool changes;
  } cases[] = {
      {0, 0, NO_ERROR, false},
      {STAMP_DATE, STAMP_TIME, NO_ERROR, true},
      {(14 << 9) | (13 << 5) | 1, 0, ERROR_INVALID_PARAMETER, false},  // month 13
      {(14 << 9) | (2 << 5) | 30, 0, ERROR_INVALID_PARAMETER, false},  // 30 February
      {STAMP_DATE, (24 << 11), ERROR_INVALID_PARAMETER, false},        // hour 24
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.date);
    ScopedTimeZone zone("UTC");
    TestPrefix prefix;
    const std::string host = prefix.Make("c", "F", "x");
    const timespec before[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), before, 0), 0);
    HFILE handle;
    ULONG action;
    ASSERT_EQ(DosOpen("C:\\F", &handle, &action, 0, 0, 0x0001, 0x0011, nullptr), NO_ERROR);
    FILESTATUS3 info{};
    std::memcpy(&info.fdateLastWrite, &c.date, 2);
    std::memcpy(&info.ftimeLastWrite, &c.time, 2);
    EXPECT_EQ(DosSetFileInfo(handle, FIL_STANDARD, &info, sizeof info), c.expected);
    DosClose(handle);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // 1100000000 is the modification time set above, so both the zero words and the refused rows
    // must still show it.
    EXPECT_EQ(st.st_mtime, c.changes ? 761360460 : 1100000000);
  }
}

// A second process holds the target open and reads it while DosCopy replaces
// it: the reader sees the old file whole, later opens see the whole copy.
TEST(DosCopy, ReplacesAFileAnotherProcessIsReading) {
  TestPrefix prefix;
  // Both files are far longer than the reader's first 4096 bytes, and they differ in length by 17,
  // so a target rewritten in place would show in the rest of the read or in its size.
  const std::string oldBytes = Pattern('a', 3 << 20);
  const std::string newBytes = Pattern('A', (3 << 20) + 17);
  const std::string target = prefix.Make("c", "CONFIG.BAK", oldBytes);
  prefix.Make("c", "CONFIG.SYS", newBytes);

  // ready tells the parent that the child has the old file open and partly read; go tells the
  // child that the copy is done. Together they fix the order without sleeping.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only plain system calls between fork and _exit.
    const int fd = open(target.c_str(), O_RDONLY);
    // Static, so the child needs neither the heap nor 4 MiB of stack. It is larger than both
    // files, so the read loop ends at end of file and not at a full buffer.
    static char got[4 << 20];
    std::size_t have = 0;
    ssize_t n = read(fd, got, 4096);
    have += n > 0 ? n : 0;
    char byte = 0;
    (void)!write(ready[1], &byte, 1);
    (void)!read(go[0], &byte, 1);
    while ((n = read(fd, got + have, sizeof got - have)) > 0) have += static_cast<std::size_t>(n);
    // The length is compared first, which keeps memcmp inside both buffers.
    const bool same = have == oldBytes.size() && std::memcmp(got, oldBytes.data(), have) == 0;
    // _exit leaves without running exit handlers or flushing stdio buffers the child inherited
    // from the test program.
    _exit(fd >= 0 && same ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(DosCopy("C:\\CONFIG.SYS", "C:\\CONFIG.BAK", DCPY_EXISTING), NO_ERROR);
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw a changed file";
  // A plain comparison in EXPECT_TRUE, so that a failure does not print megabytes of pattern.
  EXPECT_TRUE(TestPrefix::Read(target) == newBytes);
  EXPECT_EQ(Listing(prefix.Host("c")), (std::set<std::string>{"CONFIG.BAK", "CONFIG.SYS"}));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// Each call of the layer that can fail goes through the table: failed once
// from the table, its operation fails with the host's error (EIO), the
// call was counted, and the next try goes through.
TEST_F(SyscallFaults, EveryCallOfTheLayerCanBeFailedFromTheTable) {
  struct Case {
    const char *label;
    Syscall call;
    std::function<APIRET()> operation;
  };
  TestPrefix prefix;
  prefix.Make("c", "T/");
  prefix.Make("c", "F", "bytes");
  // Builds an operation that brings about one host call. With a stamp and a normal attribute it is
  // futimens; with zero words, which leave the time alone, and the read-only attribute it is
  // fchmod. The flags are captured by value because the returned lambda outlives this call.
  auto setInfo = [](bool stamp, bool readOnly) {
    return [stamp, readOnly]() -> APIRET {
      HFILE handle;
      ULONG action;
      if (APIRET rc = DosOpen("C:\\F", &handle, &action, 0, FILE_NORMAL, 0x0001, 0x0012, nullptr)) return rc;
      FILESTATUS3 info;
      APIRET rc = DosQueryFileInfo(handle, FIL_STANDARD, &info, sizeof info);
      if (rc == NO_ERROR) {
        if (stamp) {
          std::memcpy(&info.fdateLastWrite, &STAMP_DATE, 2);
          std::memcpy(&info.ftimeLastWrite, &STAMP_TIME, 2);
        } else {
          std::memset(&info.fdateLastWrite, 0, 2);
          std::memset(&info.ftimeLastWrite, 0, 2);
        }
        info.attrFile = readOnly ? FILE_READONLY : FILE_NORMAL;
        rc = DosSetFileInfo(handle, FIL_STANDARD, &info, sizeof info);
      }
      // The close's own result is dropped, so that the caller sees the error of the query or set
      // call.
      DosClose(handle);
      return rc;
    };
  };
  const std::string host = prefix.Host("c", "F");
  const Case cases[] = {
      {"statx of a name", SYS_STATX,
       [] {
         FILESTATUS3 info;
         return DosQueryPathInfo("C:\\F", FIL_STANDARD, &info, sizeof info);
       }},
      {"futimens of a stamp", SYS_FUTIMENS, setInfo(true, false)},
      {"fchmod of the read-only attribute", SYS_FCHMOD, setInfo(false, true)},
      {"ftruncate of a new file's size", SYS_FTRUNCATE,
       [] {
         HFILE handle;
         ULONG action;
         // The operation runs twice and needs a new file each time, so whatever an earlier run
         // left is removed first. A missing file is no error here.
         DosDelete("C:\\NEW");
         const APIRET rc = DosOpen("C:\\NEW", &handle, &action, 100, FILE_NORMAL, 0x0010, 0x0012, nullptr);
         if (rc == NO_ERROR) DosClose(handle);
         return rc;
       }},
      {"flock of a folder", SYS_FLOCK,
       [] {
         HFILE lock;
         const APIRET rc = Os2LockFolder("C:\\T", &lock);
         // Unlocked at once, so that the lock of one run cannot stand in the way of the next.
         if (rc == NO_ERROR) Os2UnlockFolder(lock);
         return rc;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The fchmod case ends with F read-only, which would stop a later open for writing. Restoring
    // the mode keeps the cases independent of their order.
    chmod(host.c_str(), 0644);
    // Also clears the counts, so the check of SyscallCount below sees only calls made by this
    // case.
    ResetSyscalls();
    FailNthSyscall(c.call, 1, EIO);
    EXPECT_NE(c.operation(), NO_ERROR);
    EXPECT_GE(SyscallCount(c.call), 1u);
    EXPECT_EQ(c.operation(), NO_ERROR);
  }
  chmod(host.c_str(), 0644);
  ResetSyscalls();
}

TEST_F(SyscallFaults, DosCopyLeavesTheOldTargetWholeWhenACallFails) {
  // 200 KiB takes four writes of the 64 KiB copy buffer.
  struct Case {
    const char *label;
    Syscall which;
    // Which call of that kind fails, counted from 1. The copy's 204800 bytes make three writes of
    // 65536 and a fourth of 8192, so n = 4 hits the short last one.
    unsigned n;
    int err;
    APIRET expected;
    // Os2LinkNewFile closes the file only after the rename and ignores what the close returns, so
    // EDQUOT at that point still ends in NO_ERROR with the new bytes in place.
    bool replaced = false;  // the copy stands: the fault came after it was synced and named
  } cases[] = {
      {"first write, disk full", SYS_WRITE, 1, ENOSPC, ERROR_DISK_FULL},
      {"third write, disk full", SYS_WRITE, 3, ENOSPC, ERROR_DISK_FULL},
      {"last write, I/O error", SYS_WRITE, 4, EIO, ERROR_WRITE_FAULT},
      {"second read, I/O error", SYS_READ, 2, EIO, ERROR_READ_FAULT},
      {"fsync of the copy", SYS_FSYNC, 1, EIO, ERROR_WRITE_FAULT},
      {"close of the copy, after it was named", SYS_CLOSE, 2, EDQUOT, NO_ERROR, true},
      {"rename over the target", SYS_RENAME, 1, EACCES, ERROR_ACCESS_DENIED},
      {"link of the copy", SYS_LINKAT, 1, EIO, ERROR_WRITE_FAULT},
      {"the intent record's sync", SYS_FSYNC, 2, EIO, ERROR_WRITE_FAULT},
      {"creating the copy", SYS_OPEN, 2, EMFILE, ERROR_TOO_MANY_OPEN_FILES},
  };
  const std::string oldBytes = Pattern('a', 1000);
  const std::string newBytes = Pattern('A', 200 * 1024);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestPrefix prefix;
    // The target has to exist: for an unnamed file, Os2LinkNewFile announces a temporary, syncs
    // its record and renames only when the name is already taken.
    const std::string target = prefix.Make("c", "CONFIG.SYS", oldBytes);
    prefix.Make("c", "CONFIG.TMP", newBytes);
    FailNthSyscall(c.which, c.n, c.err);
    EXPECT_EQ(DosCopy("C:\\CONFIG.TMP", "C:\\CONFIG.SYS", DCPY_EXISTING), c.expected);
    // Cleared before the checks, so that a failure not yet used cannot strike them or the next
    // case's setup.
    ResetSyscalls();
    EXPECT_TRUE(TestPrefix::Read(target) == (c.replaced ? newBytes : oldBytes));
    // No temporary may remain after a failed copy either, whichever call broke it off.
    EXPECT_EQ(Listing(prefix.Host("c")), (std::set<std::string>{"CONFIG.SYS", "CONFIG.TMP"}));
  }
}

TEST(DosCopy, ReplacesOnlyWhenAskedAndKeepsTheSourceModeAndTime) {
  struct Case {
    const char *label;
    const char *target;  // under c:; null: none
    mode_t targetMode;
    ULONG option;
    const char *destination;
    APIRET expected;
    // Null where there is no file to read: the target is a folder or was never made.
    const char *after;  // the target's bytes afterwards
  } cases[] = {
      {"new target", nullptr, 0, 0, "C:\\CONFIG.BAK", NO_ERROR, "new"},
      {"existing target, replace", "CONFIG.BAK", 0644, DCPY_EXISTING, "C:\\config.bak", NO_ERROR, "new"},
      {"existing target, no replace", "CONFIG.BAK", 0644, 0, "C:\\CONFIG.BAK", ERROR_ACCESS_DENIED, "old"},
      {"read-only target", "CONFIG.BAK", 0444, DCPY_EXISTING, "C:\\CONFIG.BAK", ERROR_ACCESS_DENIED, "old"},
      {"append", "CONFIG.BAK", 0644, DCPY_APPEND, "C:\\CONFIG.BAK", NO_ERROR, "oldnew"},
      {"target is a folder", "CONFIG.BAK/", 0755, DCPY_EXISTING, "C:\\CONFIG.BAK", ERROR_ACCESS_DENIED, nullptr},
      {"target's folder missing", nullptr, 0, DCPY_EXISTING, "C:\\NOPE\\CONFIG.BAK", ERROR_PATH_NOT_FOUND,
       nullptr},
      {"no such drive", nullptr, 0, DCPY_EXISTING, "Q:\\CONFIG.BAK", ERROR_INVALID_DRIVE, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestPrefix prefix;
    const std::string source = prefix.Make("c", "CONFIG.SYS", "new");
    // 0640 differs from the 0644 given to existing targets, so finding it on the target shows that
    // it came from the source.
    chmod(source.c_str(), 0640);
    const timespec stamp[2] = {{1000000000, 0}, {761360460, 0}};
    utimensat(AT_FDCWD, source.c_str(), stamp, 0);
    if (c.target) {
      const std::string t = prefix.Make("c", c.target, "old");
      chmod(t.c_str(), c.targetMode);
    }
    EXPECT_EQ(DosCopy("C:\\CONFIG.SYS", c.destination, c.option), c.expected);
    // Always the upper-case host name: a copy to C:\config.bak must replace the existing
    // CONFIG.BAK, not add a second file beside it.
    const std::string target = prefix.Host("c", "CONFIG.BAK");
    if (c.after) {
      EXPECT_EQ(TestPrefix::Read(target), c.after);
    }
    // An append adds to a file that keeps its identity, so the source's mode and time are expected
    // only of a whole copy.
    if (c.expected == NO_ERROR && !(c.option & DCPY_APPEND)) {
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_mtime, 761360460);
    }
  }
  // Faults of the source: a missing file and a folder get different codes.
  TestPrefix prefix;
  EXPECT_EQ(DosCopy("C:\\MISSING", "C:\\X", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);
  prefix.Make("c", "DIR/");
  EXPECT_EQ(DosCopy("C:\\DIR", "C:\\X", DCPY_EXISTING), ERROR_ACCESS_DENIED);
}

}  // namespace
