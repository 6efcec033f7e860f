#include "os2/dos/drives.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "os2/sanitized.h"

namespace {

struct ResolveCase {
  const char *label;
  std::vector<std::string> entries;  // under c:, a trailing '/' makes a folder
  const char *os2Path;
  // Lets the last component be missing, in which case it comes back spelled as given. The
  // components before it must exist as folders either way, or the result is ERROR_PATH_NOT_FOUND.
  bool mayCreate;
  const char *expected;  // relative to c:'s folder ("" for the folder itself)
  APIRET error;          // expected instead when nonzero
};

// Each case in a new prefix holding its entries.
void CheckResolve(const ResolveCase &c) {
  SCOPED_TRACE(c.label);
  TestPrefix prefix;
  for (const std::string &entry : c.entries) prefix.Make("c", entry, "x");
  // The marker shows that a failing call leaves the caller's string alone.
  std::string host = "untouched";
  const APIRET rc = Os2ToHostPath(c.os2Path, c.mayCreate, &host);
  // Rows that expect an error may hold a null expected, so it must not reach std::string before
  // this branch.
  if (c.error) {
    EXPECT_EQ(rc, c.error);
    EXPECT_EQ(host, "untouched");
  } else {
    ASSERT_EQ(rc, NO_ERROR);
    EXPECT_EQ(host, std::string(c.expected).empty() ? prefix.Host("c") : prefix.Host("c", c.expected));
  }
}

TEST(Os2ToHostPath, ResolvesComponentByComponentIgnoringCase) {
  // Ties between case variants go by byte value: for "readme", "ReadMe" beats "rEADME" because 'R'
  // (0x52) is below 'r' (0x72). The choice is made per component and not taken back:
  // "C:\dir\a.txt" goes into DIR, as 'I' sorts before 'i', and fails there although Dir holds
  // a.txt.
  const ResolveCase cases[] = {
      {"folder in other case", {"TVL2/"}, "C:\\tvl2", false, "TVL2", 0},
      {"lower-case drive letter", {"TVL2/"}, "c:\\TVL2", false, "TVL2", 0},
      {"exact case wins a tie", {"ReadMe", "README", "readme"}, "C:\\README", false, "README", 0},
      {"else the lowest name", {"rEADME", "ReadMe"}, "c:\\readme", false, "ReadMe", 0},
      {"exact case wins over the lowest", {"D/README", "D/ReadMe"}, "C:\\D\\ReadMe", false, "D/ReadMe", 0},
      {"a name is not its own prefix", {"D/READ"}, "C:\\D\\READMEX", false, nullptr, ERROR_FILE_NOT_FOUND},
      {"two case variants of a folder, the lower taken",
       {"Dir/a.txt", "DIR/b.txt"}, "C:\\dir\\B.TXT", false, "DIR/b.txt", 0},
      {"the other variant's file is not seen",
       {"Dir/a.txt", "DIR/b.txt"}, "C:\\dir\\a.txt", false, nullptr, ERROR_FILE_NOT_FOUND},
      {"missing middle component", {}, "C:\\NOPE\\FILE", true, nullptr, ERROR_PATH_NOT_FOUND},
      {"middle component is a file", {"FILE"}, "C:\\FILE\\X", true, nullptr, ERROR_PATH_NOT_FOUND},
      {"new last component keeps its case", {"Dir/"}, "C:\\DIR\\NewFile.Txt", true, "Dir/NewFile.Txt", 0},
      {"missing last component, not to be made", {"Dir/"}, "C:\\DIR\\NewFile.Txt", false, nullptr,
       ERROR_FILE_NOT_FOUND},
      {"forward slashes separate too", {"Dir/x"}, "C:/dir/X", false, "Dir/x", 0},
      {"doubled separators", {"Dir/x"}, "C:\\\\dir\\\\x", false, "Dir/x", 0},
      {"drive root", {}, "C:\\", false, "", 0},
      {"dot and dot-dot, never above the root", {"A/"}, "C:\\..\\..\\a\\.\\New", true, "A/New", 0},
      {"letter without an entry", {}, "Q:\\X", true, nullptr, ERROR_INVALID_DRIVE},
      {"wildcard in a name", {}, "C:\\A*B", true, nullptr, ERROR_INVALID_NAME},
      {"colon inside a name", {}, "C:\\A:B", true, nullptr, ERROR_INVALID_NAME},
      {"network name", {}, "\\\\SERVER\\SHARE", true, nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const ResolveCase &c : cases) CheckResolve(c);
}

// OS/2 names are code page 437, host names UTF-8: "T\x81V" (TüV) is the host
// folder "TüV", found in either case of the letters the code page pairs; a
// host name the code page cannot spell is named by its bytes unchanged.
TEST(Os2ToHostPath, ConvertsBetweenCodePage437AndUtf8) {
  // In code page 437, 0x81 is ü and 0x9A is Ü, in UTF-8 C3 BC and C3 9C, so either one finds the
  // other. The page has â but no capital for it, and it must not fall back to plain A. A lone E9
  // is not valid UTF-8, so that host name is matched byte for byte.
  const ResolveCase cases[] = {
      {"new name in UTF-8", {}, "C:\\T\x81V \x82\xAB", true, "T\xC3\xBCV \xC3\xA9\xC2\xBD", 0},
      {"exact UTF-8 name", {"T\xC3\xBCV/"}, "C:\\T\x81V\\NEW", true, "T\xC3\xBCV/NEW", 0},
      {"paired letter in the other case", {"T\xC3\x9CV/"}, "C:\\t\x81v\\X", true, "T\xC3\x9CV/X", 0},
      {"and back", {"t\xC3\xBCv"}, "C:\\T\x9AV", false, "t\xC3\xBCv", 0},
      {"e acute pairs with E acute", {"\xC3\x89T\xC3\x89"}, "c:\\\x82t\x82", false, "\xC3\x89T\xC3\x89", 0},
      {"a circumflex has no capital here", {"\xC3\xA2"}, "C:\\A", false, nullptr, ERROR_FILE_NOT_FOUND},
      {"a name outside the code page by its bytes", {"a\xE2\x82\xAC"}, "C:\\A\xE2\x82\xAC", false,
       "a\xE2\x82\xAC", 0},
      {"bytes that are no UTF-8 by themselves", {"\xE9t\xE9"}, "C:\\\xE9t\xE9", false, "\xE9t\xE9", 0},
  };
  for (const ResolveCase &c : cases) CheckResolve(c);
}

TEST(HostToOs2Path, GivesCodePage437NamesWhereTheCodePageCanSpellThem) {
  struct Case {
    const char *host;  // under c:
    const char *os2;
  } cases[] = {
      {"T\xC3\xBCV \xC3\xA9\xC2\xBD/INSTALL.EXE", "C:\\T\x81V \x82\xAB\\INSTALL.EXE"},
      {"caf\xC3\xA9/a\xE2\x82\xAC", "C:\\caf\x82\\a\xE2\x82\xAC"},  // € has no code page 437 form
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    TestPrefix prefix;
    prefix.Make("c", c.host, "x");
    char out[256];
    ASSERT_TRUE(HostToOs2Path(prefix.Host("c", c.host).c_str(), out, sizeof out));
    EXPECT_STREQ(out, c.os2);
    std::string back;
    // The way back runs with mayCreate false, so the name must be found on disk; with true, a
    // wrongly converted name could pass as a new file.
    EXPECT_EQ(Os2ToHostPath(out, false, &back), NO_ERROR);
    EXPECT_EQ(back, prefix.Host("c", c.host));
  }
}

TEST(Os2ToHostPath, TakesNamesWithoutDriveAgainstTheCurrentDirectory) {
  struct Case {
    const char *cwd;  // under c:
    const char *os2Path;
    const char *expected;  // under c:
  } cases[] = {
      {"Work", "config.sys", "Work/CONFIG.SYS"},
      {"Work", "\\Other\\x", "Other/x"},
      {"Work", "C:new", "Work/new"},
      {"Work", "..\\Other\\x", "Other/x"},
  };
  // The working directory belongs to the process, so it is restored after each row; later tests
  // would otherwise start inside this row's prefix.
  const std::string before = std::filesystem::current_path().string();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.os2Path);
    TestPrefix prefix;
    prefix.Make("c", "Work/CONFIG.SYS");
    prefix.Make("c", "Other/x");
    ASSERT_EQ(chdir(prefix.Host("c", c.cwd).c_str()), 0);
    std::string host;
    // Creation is allowed because "C:new" names a file that does not exist. Having no separator
    // after the colon, it is taken from Work, whereas "\Other\x" starts at the drive root.
    EXPECT_EQ(Os2ToHostPath(c.os2Path, true, &host), NO_ERROR);
    EXPECT_EQ(host, prefix.Host("c", c.expected));
    ASSERT_EQ(chdir(before.c_str()), 0);
  }
}

TEST(HostToOs2Path, NamesTheDeepestDriveHoldingThePath) {
  TestPrefix prefix;
  prefix.Make("c", "Setup/Install.exe");
  prefix.Make("c", "Nested/inner/file");
  // Both drives now hold Nested/inner/file. The deeper root has to win, giving D:\inner\file and
  // not C:\Nested\inner\file.
  prefix.MapDrive('d', prefix.Host("c", "Nested"));
  const std::string outside = prefix.Root() + "/elsewhere";
  std::filesystem::create_directories(outside);
  // The link lies outside the folders of C: and D:, so the expected C: name can come only from
  // following it to its target.
  std::filesystem::create_symlink(prefix.Host("c", "Setup/Install.exe"), outside + "/link");
  struct Case {
    std::string host;
    const char *expected;
  } cases[] = {
      {prefix.Host("c", "Setup/Install.exe"), "C:\\Setup\\Install.exe"},
      {prefix.Host("c"), "C:\\"},
      {prefix.Host("c", "Nested/inner/file"), "D:\\inner\\file"},
      {outside + "/link", "C:\\Setup\\Install.exe"},
      {prefix.Host("c", "Setup/../Setup/Install.exe"), "C:\\Setup\\Install.exe"},
      {"/usr/bin", "Z:\\usr\\bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    char out[512];
    ASSERT_TRUE(HostToOs2Path(c.host.c_str(), out, sizeof out));
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(HostToOs2Path, RefusesABufferTooSmallAndLeavesItEmpty) {
  TestPrefix prefix;
  const std::string host = prefix.Make("c", "ABCD");
  // Filled beforehand, so that an empty string after the refused call can only be the call's
  // doing. The second call, with room for seven characters and the terminator, is the exact fit.
  char out[8] = "garbage";
  EXPECT_FALSE(HostToOs2Path(host.c_str(), out, 7));  // "C:\ABCD" needs 8
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(HostToOs2Path(host.c_str(), out, 8));
  EXPECT_STREQ(out, "C:\\ABCD");
}

TEST(Os2Prefix, CreatesAMissingPrefixWithDrivesCAndZ) {
  // The process id keeps test runs that share the temporary folder apart.
  const std::string base = std::filesystem::temp_directory_path().string() + "/os2prefix-new-" +
                           std::to_string(getpid());
  struct Case {
    bool viaXdg;  // OS2_PREFIX unset, XDG_DATA_HOME set
    std::string expected;
  } cases[] = {
      {false, base + "/a"},
      {true, base + "/xdg/os2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    // Both rows live under base, so it is cleared to make the prefix really missing each time.
    std::filesystem::remove_all(base);
    ScopedEnv prefix("OS2_PREFIX", c.viaXdg ? nullptr : (base + "/a").c_str());
    ScopedEnv xdg("XDG_DATA_HOME", c.viaXdg ? (base + "/xdg").c_str() : std::getenv("XDG_DATA_HOME"));
    // This call creates the tree, so it must come before the link checks; read_symlink throws when
    // there is no link.
    EXPECT_EQ(Os2Prefix(), c.expected);
    // The link text is relative to the drives folder, so it still leads to drive_c if the whole
    // prefix is moved.
    EXPECT_EQ(std::filesystem::read_symlink(c.expected + "/drives/c:"), "../drive_c");
    EXPECT_EQ(std::filesystem::read_symlink(c.expected + "/drives/z:"), "/");
    EXPECT_TRUE(std::filesystem::is_directory(c.expected + "/drive_c"));
    std::string host;
    EXPECT_EQ(Os2ToHostPath("C:\\", false, &host), NO_ERROR);
    EXPECT_EQ(host, c.expected + "/drive_c");
  }
  std::filesystem::remove_all(base);
}

// What resolution learnt of a folder must not outlive a change another
// process makes to it: each case resolves a name (so the folder's listing is
// kept), lets a shell change the folder behind the layer's back, and
// resolves again. Run with the folder listings working and with each of
// their calls failing, which must leave the answers as they are.
struct ChangeCase {
  const char *label;
  std::vector<std::string> entries;  // under c:
  const char *os2Path;               // resolved before and after, mayCreate
  const char *before;                // under c:
  const char *change;                // a shell command run in c:'s folder
  const char *after;                 // under c:; nullptr: ERROR_FILE_NOT_FOUND
};

void CheckChange(const ChangeCase &c, bool mayCreate) {
  SCOPED_TRACE(c.label);
  TestPrefix prefix;
  for (const std::string &entry : c.entries) prefix.Make("c", entry, "x");
  std::string host;
  ASSERT_EQ(Os2ToHostPath(c.os2Path, mayCreate, &host), NO_ERROR);
  EXPECT_EQ(host, prefix.Host("c", c.before));
  const std::string command = "cd '" + prefix.Host("c") + "' && " + c.change;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  host = "untouched";
  const APIRET rc = Os2ToHostPath(c.os2Path, mayCreate, &host);
  if (c.after) {
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(host, prefix.Host("c", c.after));
  } else if (mayCreate) {
    EXPECT_EQ(rc, NO_ERROR);  // a new name keeps its case
  } else {
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(host, "untouched");
  }
}

const ChangeCase ChangeCases[] = {
    {"a file removed", {"D/ReadMe"}, "C:\\D\\README", "D/ReadMe", "rm D/ReadMe", nullptr},
    {"a file renamed away", {"D/ReadMe"}, "C:\\D\\README", "D/ReadMe", "mv D/ReadMe D/Other", nullptr},
    {"a file renamed to another case", {"D/ReadMe"}, "C:\\D\\README", "D/ReadMe", "mv D/ReadMe D/rEADME",
     "D/rEADME"},
    {"a case twin made, lower byte-wise", {"D/ReadMe"}, "C:\\D\\readme", "D/ReadMe", "touch D/README", "D/README"},
    {"a twin made where one was removed", {"D/ReadMe", "D/README"}, "C:\\D\\readme", "D/README",
     "rm D/README && touch D/Readme", "D/ReadMe"},
    {"the folder replaced", {"D/ReadMe"}, "C:\\D\\README", "D/ReadMe",
     "mv D E && mkdir D && touch D/readMe", "D/readMe"},
    {"a parent renamed, another in its place", {"P/D/ReadMe"}, "C:\\P\\D\\README", "P/D/ReadMe",
     "mv P Q && mkdir -p P/D && touch P/D/Readme", "P/D/Readme"},
    {"a file renamed in from another folder", {"D/ReadMe", "E/README"}, "C:\\D\\readme", "D/ReadMe",
     "mv E/README D/README", "D/README"},
    {"the folder replaced by a link to another", {"D/ReadMe", "E/README"}, "C:\\D\\readme", "D/ReadMe",
     "mv D F && ln -s E D", "D/README"},
};

const ChangeCase NewNameCases[] = {
    {"a new name made by another in other case", {"D/"}, "C:\\D\\NEW", "D/NEW", "touch D/New", "D/New"},
    {"a new name made in its own case", {"D/"}, "C:\\D\\new", "D/new", "touch D/new", "D/new"},
};

TEST(Os2ToHostPath, SeesChangesOtherProcessesMakeToAFolderItListed) {
  struct Fault {
    const char *label;
    Syscall call;
    bool persist;
  } faults[] = {
      {"no fault", SYS_COUNT, false},
      {"inotify_init1 refused", SYS_INOTIFY_INIT1, true},
      {"inotify_add_watch refused", SYS_INOTIFY_ADD_WATCH, true},
      {"inotify_read failing once", SYS_INOTIFY_READ, false},
      {"inotify_read failing always", SYS_INOTIFY_READ, true},
  };
  for (const Fault &fault : faults) {
    SCOPED_TRACE(fault.label);
    for (const ChangeCase &c : ChangeCases) {
      ResetSyscalls();
      if (fault.call != SYS_COUNT) FailNthSyscall(fault.call, 1, EMFILE, fault.persist);
      CheckChange(c, false);
    }
    for (const ChangeCase &c : NewNameCases) {
      ResetSyscalls();
      if (fault.call != SYS_COUNT) FailNthSyscall(fault.call, 1, EMFILE, fault.persist);
      CheckChange(c, true);
    }
  }
  ResetSyscalls();
}

// A drive's folder, once resolved, is given again while its entry still
// leads to it: each case resolves a name on C:, changes the drive behind the
// layer's back (a shell in the prefix's folder) and resolves it again, which
// must answer as a first resolution would.
TEST(Os2ToHostPath, FollowsADriveEntryChangedBetweenLooks) {
  struct Case {
    const char *label;
    const char *change;
    const char *after;  // under the prefix; nullptr: ERROR_INVALID_DRIVE
  } cases[] = {
      {"the entry led to another folder", "ln -sfn \"$PWD/drive_d\" drives/c:", "drive_d/X"},
      {"the folder moved, the entry led after it", "mv drive_c moved && ln -sfn \"$PWD/moved\" drives/c:",
       "moved/X"},
      {"the folder moved, another made in its place", "mv drive_c moved && mkdir drive_c && echo y >drive_c/X",
       "drive_c/X"},
      {"the entry made a folder itself", "rm drives/c: && mkdir drives/c: && echo z >drives/c:/X", "drives/c:/X"},
      {"the entry gone, an upper-case one made", "rm drives/c: && ln -s \"$PWD/drive_d\" drives/C:", "drive_d/X"},
      {"the entry gone", "rm drives/c:", nullptr},
      {"the entry leads nowhere", "rm -r drive_c", nullptr},
      {"it leads nowhere beside an upper-case one", "rm -r drive_c && ln -s \"$PWD/drive_d\" drives/C:", nullptr},
      {"the drives folder gone: the default drives made", "rm -r drives", "drive_c/X"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestPrefix prefix;
    prefix.AddDrive('d');
    prefix.Make("c", "X", "c");
    prefix.Make("d", "X", "d");
    std::string host;
    ASSERT_EQ(Os2ToHostPath("C:\\X", false, &host), NO_ERROR);
    EXPECT_EQ(host, prefix.Host("c", "X"));
    const std::string command = "cd '" + prefix.Path("") + "' && " + c.change;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    host = "untouched";
    const APIRET rc = Os2ToHostPath("C:\\X", false, &host);
    if (c.after) {
      EXPECT_EQ(rc, NO_ERROR);
      EXPECT_EQ(host, prefix.Path(c.after));
    } else {
      EXPECT_EQ(rc, ERROR_INVALID_DRIVE);
      EXPECT_EQ(host, "untouched");
    }
  }
}

// An install names one new file after another in one folder: each folder is
// listed (and watched) once, and each name costs a bounded number of calls,
// the layer's own new files being learnt from the watch.
TEST(Os2ToHostPath, ListsAFolderOnceForManyNewNames) {
  TestPrefix prefix;
  prefix.Make("c", "Target/");
  ResetSyscalls();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "C:\\TARGET\\File" + std::to_string(i) + ".Dat";
    std::string host;
    ASSERT_EQ(Os2ToHostPath(name.c_str(), true, &host), NO_ERROR);
    ASSERT_EQ(host, prefix.Host("c", "Target/File" + std::to_string(i) + ".Dat"));
    const int fd = SysOpen(host.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    SysClose(fd);
    // Found again in another case, through what was learnt of the new file.
    const std::string upper = "C:\\TARGET\\FILE" + std::to_string(i) + ".DAT";
    ASSERT_EQ(Os2ToHostPath(upper.c_str(), false, &host), NO_ERROR);
    ASSERT_EQ(host, prefix.Host("c", "Target/File" + std::to_string(i) + ".Dat"));
  }
  // C:\ (TARGET is not its exact case) and Target, once each.
  EXPECT_EQ(SyscallCount(SYS_INOTIFY_ADD_WATCH), 2u);
  // At most two reads of the watch's queue (its events, then none left) for
  // each of the four components not found in their exact case.
  EXPECT_LE(SyscallCount(SYS_INOTIFY_READ), 2u * 4 * 300);
  ResetSyscalls();
}

// A child made by fork shares the parent's watch descriptor: were it to read
// the events, the parent would never see them. The child here makes a case
// twin and resolves names in that folder; the parent must still find the twin.
TEST(Os2ToHostPath, AForkedChildLeavesTheParentItsEvents) {
  TestPrefix prefix;
  prefix.Make("c", "D/ReadMe", "x");
  std::string host;
  ASSERT_EQ(Os2ToHostPath("C:\\D\\readme", false, &host), NO_ERROR);
  ASSERT_EQ(host, prefix.Host("c", "D/ReadMe"));
  const std::string twin = prefix.Host("c", "D/README");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    std::string seen;
    const bool found = fd >= 0 && Os2ToHostPath("C:\\D\\readme", false, &seen) == NO_ERROR && seen == twin &&
                       Os2ToHostPath("C:\\D\\other", true, &seen) == NO_ERROR;
    _exit(found ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(Os2ToHostPath("C:\\D\\readme", false, &host), NO_ERROR);
  EXPECT_EQ(host, twin);
}

// Builds with a sanitizer reserve their own shadow memory and answer a
// failed allocation themselves; the address-space limit below means
// nothing there.
#ifndef SANITIZED_BUILD
// The process's open descriptors but the drive map's watch, which a lookup
// opens or drops as it goes.
std::size_t OpenDescriptors() {
  std::size_t open = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string() != "anon_inode:inotify") ++open;
  }
  return open;
}
#endif

// A folder of 8,000 long names, looked into in another case by a process
// whose address space has only 1 MiB to spare (ulimit -v): the listing kept
// for it would need about 5 MiB and runs out of memory. The name is found
// all the same (a plain listing), and nothing of the attempt stays open; it
// was an uncaught std::bad_alloc that ended the installer.
TEST(Os2ToHostPath, AFolderTooLargeForTheMemoryLeftIsStillSearched) {
#ifdef SANITIZED_BUILD
  GTEST_SKIP() << "a sanitizer's allocator takes no address-space limit";
#else
  TestPrefix prefix;
  prefix.Make("c", "Big/");
  const std::string stem(240, 'n');
  for (int i = 0; i < 8000; ++i) {
    const int fd = open(prefix.Host("c", "Big/" + stem + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  const std::string wanted = prefix.Host("c", "Big/" + stem + "4321");
  const std::string os2 = "C:\\BIG\\" + std::string(240, 'N') + "4321";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long size = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; size < 0 && std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) size = std::atol(line.c_str() + 7);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(size + 1024) * 1024;
    if (size < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    // The child never returns into the test (whose prefix it would remove).
    try {
      const std::size_t before = OpenDescriptors();
      std::string host;
      const APIRET rc = Os2ToHostPath(os2.c_str(), false, &host);
      if (rc != NO_ERROR || host != wanted) _exit(1);
      _exit(OpenDescriptors() == before ? 0 : 2);
    } catch (...) {
      _exit(4);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the lookup ended the process: signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not found or another name, 2: a descriptor left open, 3: no limit set, 4: an exception";
  // Without the limit the folder is kept and answers as before.
  std::string host;
  ASSERT_EQ(Os2ToHostPath(os2.c_str(), false, &host), NO_ERROR);
  EXPECT_EQ(host, wanted);
#endif
}

}  // namespace
