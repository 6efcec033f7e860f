// The unpack worker run in-process: installers built by the test in a
// temporary prefix, the worker on the test's own thread with the progress
// window set beforehand (so it never waits), and a window of the test's
// whose posted notices are drained after the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "os2/dos/codepage.h"
#include "os2/dos/newfile.h"
#include "os2/pm/pmext.h"
#include "state/INSTALL.H"
#include "unpack/unpack_testing.h"

namespace {

using namespace unpack_testing;

constexpr ULONG WM_DRAINED = WM_USER + 9;  // posted behind the worker's notices

// What the window of the test saw: each notice, and what the dialog would
// have found then.
struct NoticeLog {
  int notices = 0;
  USHORT statusAtLast = 0;
};
NoticeLog Notices;

MRESULT NoticeCounterProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      PmExpectsPosts(hwnd);
      return 0;
    case WM_UNPACK_PROGRESS:
      ++Notices.notices;
      Notices.statusAtLast = UnpackStatus.load();
      return 0;
    case WM_DRAINED:
      WinDismissDlg(hwnd, 1);
      return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The system calls the run makes, seen through the layer's table: the
// status at each open and close (the archive is the last thing the worker
// closes before it stores 1002, so the last value is the count the entries
// made; after a cancel request, the last value before it),
// the host paths passed to unlink, and a cancel request at the n-th write,
// close or stamp (futimens), as if the user pressed Cancel at that moment.
struct CallLog {
  std::vector<USHORT> statusSeen;
  std::vector<std::string> unlinked;
  unsigned writes = 0, closes = 0, stamps = 0;
  unsigned cancelAtWrite = 0, cancelAtClose = 0, cancelAtStamp = 0;
};
CallLog Calls;
SyscallTable RealCalls;

ssize_t LoggedWrite(int fd, const void *buf, size_t size) {
  if (++Calls.writes == Calls.cancelAtWrite) RequestCancel();
  return RealCalls.write(fd, buf, size);
}
int LoggedOpen(const char *path, int flags, mode_t mode) {
  Calls.statusSeen.push_back(UnpackStatus.load());
  return RealCalls.open(path, flags, mode);
}
int LoggedClose(int fd) {
  Calls.statusSeen.push_back(UnpackStatus.load());
  if (++Calls.closes == Calls.cancelAtClose) RequestCancel();
  return RealCalls.close(fd);
}
int LoggedFutimens(int fd, const struct timespec times[2]) {
  if (++Calls.stamps == Calls.cancelAtStamp) RequestCancel();
  return RealCalls.futimens(fd, times);
}
int RefuseTmpfile(const char *, int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}
int LoggedTmpfile(const char *folder, int flags, mode_t mode) {
  Calls.statusSeen.push_back(UnpackStatus.load());
  return RealCalls.tmpfile(folder, flags, mode);
}
int LoggedUnlink(const char *path) {
  Calls.unlinked.push_back(path);
  return RealCalls.unlink(path);
}

class UnpackRun : public testing::Test {
 protected:
  void SetUp() override { installer_testing::StartSession(); }
  void TearDown() override {
    ForgetRun();
    installer_testing::EndSession();
  }

  // Runs the worker to its end on this thread, then drains its notices;
  // with unnamed false the file system refuses unnamed files.
  void Run(bool unnamed = true) {
    Notices = NoticeLog{};
    HWND window = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, NoticeCounterProc, NULLHANDLE, IDD_PROGRESS, nullptr);
    ASSERT_NE(window, NULLHANDLE);
    ProgressWindow = window;
    RealCalls = Syscalls;
    Syscalls.open = LoggedOpen;
    Syscalls.write = LoggedWrite;
    Syscalls.close = LoggedClose;
    Syscalls.unlink = LoggedUnlink;
    Syscalls.futimens = LoggedFutimens;
    Syscalls.tmpfile = unnamed ? LoggedTmpfile : RefuseTmpfile;
    UnpackThread(0);
    Syscalls = RealCalls;
    ASSERT_TRUE(WinPostMsg(window, WM_DRAINED, 0, 0));
    EXPECT_EQ(WinProcessDlg(window), 1u);
    WinDestroyWindow(window);
  }

  TestPrefix prefix;
};

const std::string A = Pattern(40000, 1);  // three output blocks
const std::string B = Pattern(700, 2);
const std::string C = Pattern(5, 3);
const std::string D = Pattern(600000, 4);  // three pieces of 256 KiB
const std::string Old = "an older file";

struct Fault {
  Syscall which;
  unsigned n;
  int err;
};

struct Case {
  const char *what;
  std::vector<TestEntry> entries = {};
  const char *selected = "0123456789";
  const char *target = "C:\\TVL2";
  std::vector<std::string> before = {};  // under c:, "X/" a folder, else a file holding Old
  std::optional<Fault> fault = {};
  unsigned cancelAtWrite = 0, cancelAtClose = 0, cancelAtStamp = 0;
  std::size_t cutAt = 0;  // 0: the whole installer; else its first bytes less this many
  const char *exePath = "C:\\INSTALL.EXE";
  // What the run must leave.
  USHORT error = 0;
  const char *path = "C:\\TVL2\\";
  int notices = 1;
  USHORT count = 0;
  std::vector<std::pair<std::string, std::string>> files = {};  // C:\TVL2 afterwards
  std::vector<std::string> unlinked = {};                   // under c:, in order
  bool folder = true;                                       // C:\TVL2 exists afterwards
};

TEST_F(UnpackRun, EntriesNoticesCountsAndFailures) {
  const Case cases[] = {
      {.what = "selected entry with data: two notices and a count",
       .entries = {{'0', "A.DAT", A}}, .notices = 3, .count = 1, .files = {{"A.DAT", A}}},
      {.what = "selected deletion entry: one notice, no count, the file gone",
       .entries = {{'0', "OLD.DAT", std::nullopt}}, .before = {"TVL2/OLD.DAT"}, .notices = 2,
       .unlinked = {"TVL2/OLD.DAT"}},
      {.what = "unselected entry: no notice, no count, no file",
       .entries = {{'3', "C.DAT", C}}, .selected = "012-456789"},
      {.what = "unselected deletion entry deletes all the same",
       .entries = {{'3', "OLD.DAT", std::nullopt}}, .selected = "012-456789", .before = {"TVL2/OLD.DAT"},
       .unlinked = {"TVL2/OLD.DAT"}},
      // Small files wait, finished but without names, for the batch to be
      // named; an entry of a name the batch holds, or a deletion of one,
      // comes after the batch is named, as if each file had its name at once.
      {.what = "a later entry of a name the batch holds, in another case, replaces its file",
       .entries = {{'0', "A.DAT", A}, {'0', "a.dat", B}}, .notices = 5, .count = 2, .files = {{"A.DAT", B}}},
      {.what = "a name the batch holds in another case at its first and last letters replaces its file",
       .entries = {{'0', "oLD.dAT", A}, {'0', "Old.Dat", B}}, .notices = 5, .count = 2, .files = {{"oLD.dAT", B}}},
      {.what = "signs a case apart in ASCII (@ and `, [ and {) are other names",
       .entries = {{'0', "A@[.DAT", A}, {'0', "A`[.DAT", B}, {'0', "A@{.DAT", C}}, .notices = 7, .count = 3,
       .files = {{"A@[.DAT", A}, {"A@{.DAT", C}, {"A`[.DAT", B}}},
      {.what = "names alike at their end are other names",
       .entries = {{'0', "A.DAT", A}, {'0', "BA.DAT", B}, {'0', "XBA.DAT", C}}, .notices = 7, .count = 3,
       .files = {{"A.DAT", A}, {"BA.DAT", B}, {"XBA.DAT", C}}},
      {.what = "a deletion entry of a name the batch holds deletes the file written before",
       .entries = {{'0', "OLD.DAT", A}, {'0', "OLD.DAT", std::nullopt}, {'0', "C.DAT", C}}, .notices = 6,
       .count = 2, .files = {{"C.DAT", C}}, .unlinked = {"TVL2/OLD.DAT"}},
      {.what = "deleting a file that is not there is no failure",
       .entries = {{'0', "GONE.DAT", std::nullopt}, {'0', "C.DAT", C}}, .notices = 4, .count = 1,
       .files = {{"C.DAT", C}}},
      {.what = "a mix counts each written entry only",
       .entries = {{'0', "A.DAT", A}, {'1', "B.DAT", B}, {'2', "SKIP.DAT", C}, {'0', "OLD.DAT", std::nullopt}},
       .selected = "01-3456789", .before = {"TVL2/OLD.DAT"}, .notices = 6, .count = 2,
       .files = {{"A.DAT", A}, {"B.DAT", B}}, .unlinked = {"TVL2/OLD.DAT"}},
      {.what = "component '-' matches a deselected slot",
       .entries = {{'-', "C.DAT", C}}, .selected = "0-23456789", .notices = 3, .count = 1,
       .files = {{"C.DAT", C}}},
      {.what = "component '-' with every component selected is skipped",
       .entries = {{'-', "C.DAT", C}, {'x', "B.DAT", B}}},
      {.what = "a trailing backslash is removed once",
       .entries = {{'0', "B.DAT", B}}, .target = "C:\\TVL2\\", .notices = 3, .count = 1,
       .files = {{"B.DAT", B}}},
      {.what = "an existing directory is used as it is",
       .entries = {{'0', "B.DAT", B}}, .before = {"TVL2/KEEP.DAT"}, .notices = 3, .count = 1,
       .files = {{"B.DAT", B}, {"KEEP.DAT", Old}}},
      {.what = "327: the parent is missing; the target is shown without its backslash",
       .entries = {{'0', "B.DAT", B}}, .target = "C:\\NOPE\\TVL2\\", .error = IDS_ERR_MKDIR,
       .path = "C:\\NOPE\\TVL2", .folder = false},
      {.what = "325: the target is a directory; counted, the second notice posted, the rest not read",
       .entries = {{'0', "B.DAT", B}, {'0', "C.DAT", C}}, .before = {"TVL2/B.DAT/"}, .error = IDS_ERR_OPEN_WRITE,
       .path = "C:\\TVL2\\B.DAT", .notices = 3, .count = 1},
      // Opens 1 to 3 are the program file, the target directory's lock and
      // the cleanup's (under the same lock), 4 to 7 the install record's (the
      // earlier record looked for, the new one's file, its folder's sync, the
      // record opened to append); open 8 is the check that B.DAT can be
      // written. A file the run could not open is not the run's to delete:
      // it stays as it was.
      {.what = "325: the file cannot be opened; it is left as it was",
       .entries = {{'0', "B.DAT", B}}, .before = {"TVL2/B.DAT"}, .fault = Fault{SYS_OPEN, 8, EACCES},
       .error = IDS_ERR_OPEN_WRITE, .path = "C:\\TVL2\\B.DAT", .notices = 3, .count = 1,
       .files = {{"B.DAT", Old}}},
      // The install record's header is write 1, C.DAT write 2 and A.DAT
      // (one piece: its 40000 bytes fit the 256 KiB the worker gathers)
      // write 3; C.DAT's line waits for its name, behind the batch.
      {.what = "326: a full disk; the partial file deleted, the one before kept",
       .entries = {{'0', "C.DAT", C}, {'0', "A.DAT", A}, {'0', "B.DAT", B}}, .fault = Fault{SYS_WRITE, 3, ENOSPC},
       .error = IDS_ERR_WRITE, .path = "C:\\TVL2\\A.DAT", .notices = 5, .count = 2, .files = {{"C.DAT", C}},
       .unlinked = {"TVL2/.A.DAT.tmp"}},
      {.what = "321: the program file cannot be opened; no directory",
       .entries = {{'0', "B.DAT", B}}, .exePath = "C:\\MISSING.EXE", .error = IDS_ERR_NOT_FOUND,
       .path = "C:\\MISSING.EXE", .folder = false},
      {.what = "322: the marker only once", .entries = {}, .cutAt = SIZE_MAX, .error = IDS_ERR_NO_HEADER,
       .path = "C:\\INSTALL.EXE", .folder = false},
      {.what = "323: cut inside packed data; the partial file deleted",
       .entries = {{'0', "C.DAT", C}, {'0', "A.DAT", A}}, .cutAt = 1000, .error = IDS_ERR_DAMAGED,
       .path = "C:\\INSTALL.EXE", .notices = 5, .count = 2, .files = {{"C.DAT", C}}, .unlinked = {"TVL2/.A.DAT.tmp"}},
      {.what = "323: cut inside a size field",
       .entries = {{'0', "C.DAT", C}, {'0', "B.DAT", std::nullopt}}, .cutAt = 3, .error = IDS_ERR_DAMAGED,
       .path = "C:\\INSTALL.EXE", .notices = 4, .count = 1, .files = {{"C.DAT", C}}},
      {.what = "323: a deletion entry cut inside its size field deletes nothing",
       .entries = {{'0', "C.DAT", C}, {'0', "B.DAT", std::nullopt}}, .before = {"TVL2/B.DAT"}, .cutAt = 3,
       .error = IDS_ERR_DAMAGED, .path = "C:\\INSTALL.EXE", .notices = 4, .count = 1,
       .files = {{"B.DAT", Old}, {"C.DAT", C}}},
      // The stamp is the entry's first futimens, after its last token; its
      // file is named with the batch when the walk ends.
      {.what = "324: a cancel after an entry's last token keeps it whole and stamped",
       .entries = {{'0', "C.DAT", C}, {'0', "B.DAT", B}}, .cancelAtStamp = 1, .error = IDS_ERR_CANCELED,
       .path = "C:\\TVL2\\C.DAT", .notices = 2, .count = 0, .files = {{"C.DAT", C}}},
      // Write 3 is D.DAT's first piece of 256 KiB, made while the rest of it
      // is still to be decoded.
      {.what = "324: a cancel while an entry is decoded deletes it and keeps the one before",
       .entries = {{'0', "C.DAT", C}, {'0', "D.DAT", D}, {'0', "B.DAT", B}}, .cancelAtWrite = 3,
       .error = IDS_ERR_CANCELED, .path = "C:\\TVL2\\D.DAT", .notices = 4, .count = 1, .files = {{"C.DAT", C}},
       .unlinked = {"TVL2/.D.DAT.tmp"}},
  };
  // Each case where the file system makes unnamed files, and where it does
  // not (the new file then has a temporary name from the start: ".A.DAT.tmp"
  // in `unlinked` stands for it, and is not there in the first form).
  for (bool unnamed : {true, false})
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(unnamed ? "unnamed new files" : "unnamed files refused");
    std::filesystem::remove_all(prefix.Host("c"));
    CloseInstallRecord();  // a new machine: no install record either
    std::filesystem::remove_all(prefix.Path("records"));
    std::filesystem::create_directories(prefix.Host("c"));
    std::string installer = BuildInstaller(c.entries);
    if (c.cutAt == SIZE_MAX)
      installer = installer.substr(0, installer.find(std::string(10, '-')));
    else if (c.cutAt != 0)
      installer.resize(installer.size() - c.cutAt);
    prefix.Make("c", "INSTALL.EXE", installer);
    for (const std::string &item : c.before) prefix.Make("c", item, Old);
    // Each case starts without intent records, so that the calls counted
    // above are the same in every case.
    Os2EndIntentRecords();
    std::filesystem::remove_all(prefix.Root() + "/temporaries");

    PrepareRun(c.exePath, c.target, c.selected);
    Calls = CallLog{};
    // Where unnamed files are refused, the intent record's text is the
    // run's first write.
    Calls.cancelAtWrite = c.cancelAtWrite + (unnamed || c.cancelAtWrite == 0 ? 0 : 1);
    // Where unnamed files are refused, the sync of the intent record's
    // folder is one close more in front of the new file's.
    Calls.cancelAtClose = c.cancelAtClose + (unnamed || c.cancelAtClose == 0 ? 0 : 1);
    Calls.cancelAtStamp = c.cancelAtStamp;
    // ... and one write more in front of the entries' writes.
    if (c.fault)
      FailNthSyscall(c.fault->which, c.fault->n + (unnamed || c.fault->which != SYS_WRITE ? 0 : 1), c.fault->err);
    Run(unnamed);

    EXPECT_EQ(InstallError.load(), c.error);
    EXPECT_STREQ(InstallPath, c.path);
    EXPECT_EQ(UnpackStatus.load(), UNPACK_DONE);
    EXPECT_EQ(Notices.notices, c.notices);
    EXPECT_EQ(Notices.statusAtLast, UNPACK_DONE);
    // A cancel request replaces the count; the count is what stood before.
    USHORT counted = 0;
    for (USHORT status : Calls.statusSeen)
      if (status != UNPACK_CANCEL) counted = status;
    EXPECT_EQ(counted, c.count);
    std::vector<std::string> unlinked, expectedUnlinked;
    // A temporary ".NAME.TAG-N" is named without its tag and serial; the
    // run's intent record in the prefix is left out.
    static const std::regex temporary(R"((.*/\..*)\.[0-9a-f]{8}-[0-9a-f]+)");
    for (const std::string &host : Calls.unlinked) {
      if (host.rfind(prefix.Host("c"), 0) != 0) continue;
      std::string name = host.substr(prefix.Host("c").size() + 1);
      std::smatch match;
      if (std::regex_match(name, match, temporary)) name = match[1].str() + ".tmp";
      unlinked.push_back(name);
    }
    for (const std::string &name : c.unlinked)
      if (!unnamed || name.find(".tmp") == std::string::npos) expectedUnlinked.push_back(name);
    EXPECT_EQ(unlinked, expectedUnlinked);
    EXPECT_EQ(std::filesystem::is_directory(prefix.Host("c", "TVL2")), c.folder);
    std::vector<std::pair<std::string, std::string>> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(prefix.Host("c", "TVL2")), expected);
    for (const auto &[name, bytes] : c.files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(HasInstallStamp(prefix.Host("c", "TVL2/" + name)), bytes != Old);
    }
  }
}

// A stop cut short (a second signal, the watchdog) writes its line from
// QueryUnpackReach(..., false) and then ends the process, while the worker
// runs on until it does. Here the look is taken while the batch's sync runs
// (at its first sync_file_range, on the syncer's thread) and the worker then
// runs to its end: no file may get its name after the look, or the line
// would say "B1.DAT was not installed" of a file that is; the run ends as
// cancelled at the first file the look found unnamed.
SyscallTable CallsBeforeTheLook;
UnpackReach ReachLooked = UnpackReach::NOTHING;
char NameLooked[PATH_BUFFER];
bool Looked = false;

int LookAtTheFirstWriteBack(int fd, off64_t offset, off64_t count, unsigned flags) {
  if (!Looked) {
    Looked = true;
    ReachLooked = QueryUnpackReach(NameLooked, sizeof NameLooked, false);
  }
  return CallsBeforeTheLook.sync_file_range(fd, offset, count, flags);
}

TEST_F(UnpackRun, NoFileGetsItsNameAfterACutShortStopsLook) {
  prefix.Make("c", "INSTALL.EXE", BuildInstaller({{'0', "B1.DAT", B}, {'0', "B2.DAT", C}, {'0', "B3.DAT", B}}));
  PrepareRun("C:\\INSTALL.EXE", "C:\\TVL2");
  Looked = false;
  NameLooked[0] = '\0';
  CallsBeforeTheLook = Syscalls;
  Syscalls.sync_file_range = LookAtTheFirstWriteBack;
  Run();
  ASSERT_TRUE(Looked) << "the batch was never synced";
  EXPECT_EQ(ReachLooked, UnpackReach::IN_ENTRY);
  EXPECT_STREQ(NameLooked, "C:\\TVL2\\B1.DAT");
  std::vector<std::string> named;
  for (const auto &[name, bytes] : FilesIn(prefix.Host("c", "TVL2"))) named.push_back(name);
  EXPECT_EQ(named, std::vector<std::string>{}) << "a file was named after the look";
  EXPECT_EQ(InstallError.load(), IDS_ERR_CANCELED);
  EXPECT_STREQ(InstallPath, "C:\\TVL2\\B1.DAT");
}

TEST_F(UnpackRun, StampSetsTheLastWriteTimeOnlyInAnyTimeZone) {
  // The stamp is local time: the same words give the same wall-clock time
  // east and west of Greenwich.
  for (const char *zone : {"UTC0", "EST5EDT", "JST-9"}) {
    SCOPED_TRACE(zone);
    ScopedTimeZone local(zone);
    std::filesystem::remove_all(prefix.Host("c", "TVL2"));
    prefix.Make("c", "INSTALL.EXE", BuildInstaller({{'0', "B.DAT", B}}));
    PrepareRun("C:\\INSTALL.EXE", "C:\\TVL2");
    const time_t before = time(nullptr);
    Run();
    ASSERT_EQ(InstallError.load(), 0);
    EXPECT_TRUE(HasInstallStamp(prefix.Host("c", "TVL2/B.DAT")));
    struct stat st;
    ASSERT_EQ(stat(prefix.Host("c", "TVL2/B.DAT").c_str(), &st), 0);
    // The access time is the host's own, not the stamp.
    EXPECT_GE(st.st_atime, before - 2);
  }
}

// The headers are scanned when the archive is found, so a directory that
// cannot hold the longest name behind it and its backslash (199 characters
// in all) is refused before it is made: 327 with the target shown, nothing
// written. Every entry counts, selected or not, since each name is placed
// behind the directory as the archive is walked; the packed data in between
// is passed over by seeks (A spans several blocks).
TEST_F(UnpackRun, NamesThatDoNotFitBehindTheDirectoryRefuseItBeforeItIsMade) {
  struct Case {
    std::size_t directory;  // characters of the target
    std::vector<TestEntry> entries;
    const char *selected;
    USHORT error;
    const char *what;
  };
  const std::string name30(30, 'N');
  const Case cases[] = {
      {197, {{'0', "X", C}}, "0123456789", 0, "one character left for the name"},
      {198, {{'0', "X", C}}, "0123456789", IDS_ERR_MKDIR, "room for the backslash only"},
      {199, {{'0', "X", C}}, "0123456789", IDS_ERR_MKDIR, "no room for the backslash"},
      {199, {}, "0123456789", IDS_ERR_MKDIR, "no entries, and no room for the backslash"},
      {168, {{'0', "X", A}, {'5', name30, B}}, "0", 0, "the longest name just fits"},
      {169, {{'0', "X", A}, {'5', name30, B}}, "0", IDS_ERR_MKDIR, "an unselected name one too long"},
      {169, {{'0', "X", A}, {'0', name30, std::nullopt}}, "0", IDS_ERR_MKDIR, "a deletion entry's name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = std::string(c.directory - 3, 'D');
    std::filesystem::remove_all(prefix.Host("c"));
    prefix.Make("c", "INSTALL.EXE", BuildInstaller(c.entries));
    PrepareRun("C:\\INSTALL.EXE", ("C:\\" + folder).c_str(), c.selected);
    Run();
    EXPECT_EQ(InstallError.load(), c.error);
    EXPECT_EQ(UnpackStatus.load(), UNPACK_DONE);
    EXPECT_EQ(std::filesystem::exists(prefix.Host("c", folder)), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(std::string(InstallPath), "C:\\" + folder);
    } else if (!c.entries.empty()) {
      EXPECT_EQ(TestPrefix::Read(prefix.Host("c", folder + "/X")), *c.entries[0].data);
    }
  }
}

// Names the installer cannot create here are refused before the directory
// is made, with or without a record: an OS/2 name rule (C*D behind two good
// entries), and a name whose host form fits NAME_MAX but whose temporary
// does not (84 x 0xB0: 252 bytes of UTF-8, its temporary 271). 323 with the
// program's path, nothing written, one line naming the entry and why; a
// name of 78 x 0xB0 (234 bytes, its temporary 253) is installed.
TEST_F(UnpackRun, NamesTheInstallerCannotCreateRefuseTheInstallBeforeTheDirectory) {
  const std::string wide(84, '\xB0'), fits(78, '\xB0');
  struct Case {
    const char *what;
    std::vector<TestEntry> entries;
    bool record;
    const char *reason;  // empty: installed
  } cases[] = {
      {"C*D behind two good ones, with a record", {{'0', "A.DAT", A}, {'0', "B.DAT", B}, {'0', "C*D", C}}, true,
       "entry \"C*D\" cannot be created in C:\\TVL2: it holds one of < > : \" | ? *"},
      {"C*D, without a record", {{'0', "A.DAT", A}, {'0', "C*D", C}}, false, "entry \"C*D\" cannot be created"},
      {"a control character in a deletion entry", {{'0', "A.DAT", A}, {'0', "X\x07Y", std::nullopt}}, true,
       "it holds a control character"},
      {"84 x 0xB0, with a record", {{'0', "A.DAT", A}, {'0', wide, B}}, true,
       "it is 252 bytes on the host and its temporary 271, more than the 255"},
      {"84 x 0xB0, without a record", {{'0', "A.DAT", A}, {'0', wide, B}}, false, "its temporary 271"},
      {"78 x 0xB0", {{'0', "A.DAT", A}, {'0', fits, B}}, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(prefix.Host("c"));
    prefix.Make("c", "INSTALL.EXE", c.record ? BuildInstallerWithRecord(c.entries) : BuildInstaller(c.entries));
    PrepareRun("C:\\INSTALL.EXE", "C:\\TVL2");
    ::testing::internal::CaptureStderr();
    Run();
    const std::string error = ::testing::internal::GetCapturedStderr();
    if (c.reason[0] == '\0') {
      EXPECT_EQ(InstallError.load(), 0) << error;
      EXPECT_EQ(TestPrefix::Read(prefix.Host("c", "TVL2/" + Cp437ToUtf8(fits))), B);
      continue;
    }
    EXPECT_EQ(InstallError.load(), IDS_ERR_DAMAGED);
    EXPECT_STREQ(InstallPath, "C:\\INSTALL.EXE");
    EXPECT_FALSE(std::filesystem::exists(prefix.Host("c", "TVL2"))) << "the directory was made";
    EXPECT_NE(error.find("INSTALL: C:\\INSTALL.EXE: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find("nothing was installed"), std::string::npos) << error;
  }
}

}  // namespace
