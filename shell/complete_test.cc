// CompleteInstall in one process on the real layer: the PM core without a
// display answered by a script, the unpack worker on a tiny archive, the
// kernel calls on a temporary prefix, desktop entries. The trace shows what
// the user saw and heard; the drive folders show what was changed.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogs/dialogs.h"
#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "os2/pm/session_testing.h"
#include "os2/trace.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/installer_testing.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"
#include "unpack/unpack.h"

namespace {

using installer_testing::UseBootDrive;

int CountEntries(const std::string &folder) {
  int count = 0;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *item = readdir(dir)) {
      std::string name = item->d_name;
      if (name.size() > 8 && name.substr(name.size() - 8) == ".desktop") ++count;
    }
    closedir(dir);
  }
  return count;
}

// Two copies of the marker (the first stands for the program image's own)
// and the end byte: an archive without entries.
const std::string EmptyArchive = std::string("ZIPZIPZIP\0", 10) + std::string("ZIPZIPZIP\0", 10) + '\0';

const std::string PlainConfig = "REM\r\nLIBPATH=C:\\OS2\\DLL;.;C:\\X;\r\nSET PATH=C:\\OS2\r\n";
const std::string RewrittenConfig = "REM\r\nLIBPATH=.;C:\\OS2\\DLL;C:\\X;\r\nSET PATH=C:\\OS2\r\n";
const std::string DottedConfig = "LIBPATH=.;C:\\OS2\\DLL;\r\n";
const std::string NoLibpathConfig = "SET PATH=C:\\OS2\r\n";
// A CONFIG.SYS longer than the buffer the read-back compares a block at a
// time, and its rewritten form.
std::string Filler() {
  std::string text;
  while (text.size() < 3 * sizeof InputBuffer) text += "REM a line of the long file, " + std::to_string(text.size()) + "\r\n";
  return text;
}
const std::string LongConfig = PlainConfig + Filler();
const std::string LongRewritten = RewrittenConfig + Filler();
// The rewritten file with one byte changed past the read-back's first block.
const std::string LongDamaged = [] {
  std::string text = LongRewritten;
  text[text.size() - 5] = '#';
  return text;
}();

class CompleteInstallRun : public ::testing::Test {
 public:
  void SetUp() override {
    prefix.emplace();
    prefix->AddDrive('a');
    prefix->AddDrive('b');
    prefix->AddDrive('d');
    trace.Reset();
    TestPrefix::Write(Root('c') + "/INSTALL.EXE", EmptyArchive);
    ResetSyscalls();
  }
  void TearDown() override {
    ResetSyscalls();
    installer_testing::EndSession();
    prefix.reset();
  }

  std::string Root(char drive) const { return prefix->Host(drive); }
  std::string Desktop() const { return prefix->Root() + "/desktop"; }

  // A program run as start-up leaves it for install completion: the boot
  // drive, the product strings, the target, the worker waiting for the
  // progress dialog.
  void Install(const std::vector<std::string> &script, char bootDrive = 'C', USHORT silent = 0,
               const char *exePath = "C:\\INSTALL.EXE", const std::string &target = "C:\\TVL2") {
    installer_testing::StartSession(script);
    if (HasFatalFailure()) return;

    UseBootDrive(bootDrive);
    InstallFailed = 0;
    ConfigSysDamaged = 0;
    SilentMode = silent;
    WinLoadString(AnchorBlock, NULLHANDLE, IDS_PRODUCT_NAME, 99, ProductName);
    WinLoadString(AnchorBlock, NULLHANDLE, IDS_PRODUCT_SHORT, 19, ProductShortName);
    std::strcpy(ExePath, exePath);
    std::strcpy(InstallPath, target.c_str());
    InstallError = 0;
    UnpackStatus = UNPACK_NOT_BEGUN;
    ProgressWindow = 0;
    ResetArchiveReader();
    TID worker = 0;
    ASSERT_EQ(DosCreateThread(&worker, UnpackThread, 0, CREATE_READY, 16384), NO_ERROR);
    CompleteInstall(NULLHANDLE);
  }

  std::vector<std::string> TraceSince(const char *kind) const { return trace.Lines(kind); }

  // The trace line of a box showing message textId under titleId, answered.
  static std::string Box(ULONG textId, ULONG titleId, const char *answer = "OK") {
    char text[256], title[256];
    WinLoadString(AnchorBlock, NULLHANDLE, textId, sizeof text, text);
    WinLoadString(AnchorBlock, NULLHANDLE, titleId, sizeof title, title);
    for (char *dollar = std::strchr(text, '$'); dollar; dollar = std::strchr(dollar, '$')) *dollar = BootDriveLetter;
    const char *buttons = titleId == IDS_TITLE_OPTION ? "OK/Cancel" : "OK";
    return "box " + TraceQuote(title) + " " + TraceQuote(text) + " " + buttons + " " + answer;
  }

  std::optional<TestPrefix> prefix;  // a new one for each run of a test
  session_testing::TraceMark trace;
};

const std::vector<std::string> ThreeBeeps = {"beep 2640 55", "beep 1760 55", "beep 2640 55"};

// The worker begins the install record before the first file: one rename
// and two fsyncs (the new record, its folder) ahead of the CONFIG.SYS step's.
constexpr unsigned RECORD_RENAMES = 1;
constexpr unsigned RECORD_FSYNCS = 2;

TEST_F(CompleteInstallRun, ConfigSysAndDesktopBranches) {
  struct Plan {
    const char *what;
    std::function<void(CompleteInstallRun &)> prepare;
    std::vector<std::string> script;
    std::vector<std::tuple<ULONG, ULONG, const char *>> boxes;
    std::string sysAfter, bakAfter;
    int entries;
  };
  auto config = [](const std::string &text) {
    return [text](CompleteInstallRun &t) { TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", text); };
  };
  const Plan plans[] = {
      {"both questions yes", config(PlainConfig), {"answer OK", "answer OK", "answer OK", "answer OK"},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_UPDATED, IDS_TITLE_INFO, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       RewrittenConfig, PlainConfig, 1},
      {"305 no", config(PlainConfig), {"answer Cancel", "answer OK", "answer OK"},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "Cancel"}, {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"},
        {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, "", 1},
      {"314 no", config(PlainConfig), {"answer OK", "answer OK", "answer Cancel", "answer OK"},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_UPDATED, IDS_TITLE_INFO, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "Cancel"}, {IDS_DONE_NO_ICON, IDS_TITLE_INFO, "OK"}},
       RewrittenConfig, PlainConfig, 0},
      {"already .;", config(DottedConfig), {},
       {{IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}}, DottedConfig, "", 1},
      {"no LIBPATH line", config(NoLibpathConfig), {},
       {{IDS_CONFIG_NO_TEMP, IDS_TITLE_WARNING, "OK"}, {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"},
        {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       NoLibpathConfig, "", 1},
      {"no CONFIG.SYS", [](CompleteInstallRun &) {}, {},
       {{IDS_CONFIG_NO_TEMP, IDS_TITLE_WARNING, "OK"}, {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"},
        {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       "", "", 1},
      {"backup copy fails",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         mkdir((t.Root('c') + "/CONFIG.BAK").c_str(), 0755);
         mkdir((t.Root('c') + "/CONFIG.BAK/busy").c_str(), 0755);
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_NO_BACKUP, IDS_TITLE_WARNING, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, "", 1},
      // The backup copy goes through a new file renamed over CONFIG.BAK, so
      // a failed copy leaves the previous backup whole: it is kept.
      {"backup copy over an old backup fails",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         TestPrefix::Write(t.Root('c') + "/CONFIG.BAK", "an old backup\r\n");
         FailNthSyscall(SYS_RENAME, RECORD_RENAMES + 1, EIO);
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_NO_BACKUP, IDS_TITLE_WARNING, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, "an old backup\r\n", 1},
      {"read-only CONFIG.SYS",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         chmod((t.Root('c') + "/CONFIG.SYS").c_str(), 0444);
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_READONLY, IDS_TITLE_WARNING, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, PlainConfig, 1},
      // Behind the install record's rename and fsyncs, the backup copy (no
      // CONFIG.BAK yet) is linked straight in under its name, with fsyncs 1
      // (the file) and 2 (its folder). The copy of
      // CONFIG.TMP over CONFIG.SYS makes fsync 3 (the file), then the run's
      // intent record for C:\ (fsyncs 4 and 5), links the file to the
      // temporary it announces, makes the run's first rename and fsync 6
      // (the folder). Until its rename the old CONFIG.SYS stands: "not
      // updated" (330), never "may be damaged".
      {"replacing copy fails at its rename",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         FailNthSyscall(SYS_RENAME, RECORD_RENAMES + 1, ENOSPC);
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_NO_TEMP, IDS_TITLE_WARNING, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, PlainConfig, 1},
      {"replacing copy fails at its file's sync",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         FailNthSyscall(SYS_FSYNC, RECORD_FSYNCS + 3, EIO);
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_NO_TEMP, IDS_TITLE_WARNING, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, PlainConfig, 1},
      // The folder's sync fails after the rename: the complete new file is in
      // place, so the change was made (306), not damaged (328).
      {"replacing copy fails at its folder's sync",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         FailNthSyscall(SYS_FSYNC, RECORD_FSYNCS + 6, EIO);
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_UPDATED, IDS_TITLE_INFO, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       RewrittenConfig, PlainConfig, 1},
      // Only a CONFIG.SYS that is neither the old file nor the new one after
      // a failed copy may be damaged: the rename here fails after leaving a
      // cut text under the name, as a failing file system might.
      {"replacing copy fails and leaves neither file",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         Syscalls.rename = [](const char *from, const char *to) {
           if (std::strstr(to, "CONFIG.SYS") == nullptr) return ::rename(from, to);
           TestPrefix::Write(to, "REM\r\nLIBPA");
           errno = EIO;
           return -1;
         };
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_DAMAGED, IDS_TITLE_ERROR, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       "REM\r\nLIBPA", PlainConfig, 1},
      // The same over a CONFIG.SYS longer than the read-back's buffer, the
      // damage past its first block: neither the old file nor the new one.
      {"replacing copy fails and leaves a long file damaged past its first block",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", LongConfig);
         Syscalls.rename = [](const char *from, const char *to) {
           const std::string name = to;
           if (name.size() < 11 || name.compare(name.size() - 11, 11, "/CONFIG.SYS") != 0) return ::rename(from, to);
           TestPrefix::Write(to, LongDamaged);
           errno = EIO;
           return -1;
         };
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_DAMAGED, IDS_TITLE_ERROR, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       LongDamaged, LongConfig, 1},
      // The root's file system turns read-only once the backup is made: the
      // replacing copy cannot even be begun (EROFS), CONFIG.SYS is the old
      // file, and the message is the read-only one (331), not 330.
      {"read-only file system at the replacing copy",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         static std::string root;
         root = t.Root('c');
         // Both the named opens and the unnamed new files in the root.
         Syscalls.open = Syscalls.tmpfile = [](const char *path, int flags, mode_t mode) {
           const std::string name = path;
           const bool inRoot = name.size() > root.size() && name.compare(0, root.size() + 1, root + "/") == 0 &&
                               name.find('/', root.size() + 1) == std::string::npos;
           if ((inRoot || name == root) && (flags & (O_WRONLY | O_RDWR)) &&
               TestPrefix::IsFile(root + "/CONFIG.BAK")) {
             errno = EROFS;
             return -1;
           }
           return ::open(path, flags, mode);
         };
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_READONLY, IDS_TITLE_WARNING, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, PlainConfig, 1},
      // The backup is complete under its name, but its folder's sync fails:
      // a backup that may not survive a crash is no backup (329), and
      // CONFIG.SYS is not replaced.
      {"backup copy fails at its folder's sync",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         static bool backupRenamed, failed;
         backupRenamed = failed = false;
         Syscalls.rename = [](const char *from, const char *to) {
           const std::string name = to;
           if (name.size() >= 11 && name.compare(name.size() - 11, 11, "/CONFIG.BAK") == 0) backupRenamed = true;
           return ::rename(from, to);
         };
         // A new CONFIG.BAK is linked in under its name rather than renamed.
         Syscalls.linkat = [](int fromDir, const char *from, int toDir, const char *to, int flags) {
           const std::string name = to;
           if (name.size() >= 11 && name.compare(name.size() - 11, 11, "/CONFIG.BAK") == 0) backupRenamed = true;
           return ::linkat(fromDir, from, toDir, to, flags);
         };
         Syscalls.fsync = [](int fd) {
           struct stat st;
           if (backupRenamed && !failed && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
             failed = true;
             errno = EIO;
             return -1;
           }
           return ::fsync(fd);
         };
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_NO_BACKUP, IDS_TITLE_WARNING, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       PlainConfig, PlainConfig, 1},
      // config.sys and Config.Sys side by side, no CONFIG.SYS: every step
      // names the same one (the lowest byte-wise, Config.Sys), and the other
      // is left alone.
      {"case variants of the name",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/Config.Sys", PlainConfig);
         TestPrefix::Write(t.Root('c') + "/config.sys", "REM the other one\r\n");
       },
       {},
       {{IDS_ASK_CONFIG, IDS_TITLE_OPTION, "OK"}, {IDS_CONFIG_UPDATED, IDS_TITLE_INFO, "OK"},
        {IDS_ASK_ICON, IDS_TITLE_OPTION, "OK"}, {IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}},
       "", PlainConfig, 1},
      {"object already there",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", DottedConfig);
         mkdir((t.Desktop()).c_str(), 0755);
         TestPrefix::Write(t.Desktop() + "/old.desktop",
                   "[Desktop Entry]\nType=Application\nName=T\nExec=true\nX-OS2-ObjectId=<TVL2-C:\\\\TVL2\\\\>\n");
       },
       {}, {{IDS_DONE_ICON, IDS_TITLE_INFO, "OK"}}, DottedConfig, "", 1},
  };
  bool first = true;
  for (const Plan &plan : plans) {
    SCOPED_TRACE(plan.what);
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    plan.prepare(*this);
    Install(plan.script);
    std::vector<std::string> boxes;
    for (const auto &[text, title, answer] : plan.boxes) boxes.push_back(Box(text, title, answer));
    EXPECT_EQ(TraceSince("box "), boxes);
    EXPECT_EQ(TraceSince("beep "), ThreeBeeps);
    EXPECT_EQ(TraceSince("dialog 404"), std::vector<std::string>{});
    EXPECT_EQ(InstallFailed, 0);
    EXPECT_EQ(SilentMode, 0);
    std::string sys = Root('c') + "/CONFIG.SYS", bak = Root('c') + "/CONFIG.BAK";
    if (plan.sysAfter.empty())
      EXPECT_FALSE(TestPrefix::Exists(sys));
    else
      EXPECT_EQ(TestPrefix::Read(sys), plan.sysAfter);
    if (plan.bakAfter.empty())
      EXPECT_FALSE(TestPrefix::IsFile(bak));
    else
      EXPECT_EQ(TestPrefix::Read(bak), plan.bakAfter);
    if (std::string(plan.what) == "case variants of the name") {
      EXPECT_EQ(TestPrefix::Read(Root('c') + "/Config.Sys"), RewrittenConfig);
      EXPECT_EQ(TestPrefix::Read(Root('c') + "/config.sys"), "REM the other one\r\n");
    }
    EXPECT_FALSE(TestPrefix::Exists(Root('c') + "/CONFIG.TMP"));
    EXPECT_EQ(CountEntries(Desktop()), plan.entries);
  }
}

// The boot drive decides the CONFIG.SYS step. Started from A: or B: (a
// diskette) it is skipped without a word: that drive's files are neither
// read nor written, a CONFIG.TMP there stays. From C: or D: the step asks and
// acts on that drive's own three files only; the other drives' stay as they
// were.
TEST_F(CompleteInstallRun, BootDriveDecidesTheConfigSysStep) {
  struct Case {
    char drive;
    bool step;
  };
  const Case cases[] = {{'A', false}, {'B', false}, {'C', true}, {'D', true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("boot drive ") + c.drive);
    SetUp();
    const char boot = static_cast<char>(c.drive - 'A' + 'a');
    const char other = boot == 'c' ? 'd' : 'c';
    TestPrefix::Write(Root(boot) + "/CONFIG.SYS", PlainConfig);
    TestPrefix::Write(Root(boot) + "/CONFIG.TMP", "left alone");
    TestPrefix::Write(Root(other) + "/CONFIG.SYS", NoLibpathConfig);
    Install({}, c.drive);
    if (HasFatalFailure()) return;
    std::vector<std::string> boxes = TraceSince("box ");
    if (c.step) {
      ASSERT_EQ(boxes.size(), 4u);
      EXPECT_EQ(boxes[0], Box(IDS_ASK_CONFIG, IDS_TITLE_OPTION));
      EXPECT_EQ(boxes[1], Box(IDS_CONFIG_UPDATED, IDS_TITLE_INFO));
      EXPECT_NE(boxes[1].find(std::string("'") + c.drive + ":\\\\CONFIG.BAK'"), std::string::npos) << boxes[1];
      EXPECT_EQ(TestPrefix::Read(Root(boot) + "/CONFIG.SYS"), RewrittenConfig);
      EXPECT_EQ(TestPrefix::Read(Root(boot) + "/CONFIG.BAK"), PlainConfig);
      EXPECT_FALSE(TestPrefix::Exists(Root(boot) + "/CONFIG.TMP"));
    } else {
      EXPECT_EQ(boxes, (std::vector<std::string>{Box(IDS_ASK_ICON, IDS_TITLE_OPTION), Box(IDS_DONE_ICON, IDS_TITLE_INFO)}));
      EXPECT_EQ(TestPrefix::Read(Root(boot) + "/CONFIG.SYS"), PlainConfig);
      EXPECT_EQ(TestPrefix::Read(Root(boot) + "/CONFIG.TMP"), "left alone");
      EXPECT_FALSE(TestPrefix::Exists(Root(boot) + "/CONFIG.BAK"));
      EXPECT_EQ(LibpathState, 0);
    }
    EXPECT_EQ(TestPrefix::Read(Root(other) + "/CONFIG.SYS"), NoLibpathConfig);
    EXPECT_FALSE(TestPrefix::Exists(Root(other) + "/CONFIG.BAK"));
    EXPECT_FALSE(TestPrefix::Exists(Root(other) + "/CONFIG.TMP"));
    EXPECT_EQ(TraceSince("beep "), ThreeBeeps);
    TearDown();
  }
}

// A silent run answers both questions itself and shows only the last word.
TEST_F(CompleteInstallRun, SilentRunShowsOnlyTheFinalMessage) {
  TestPrefix::Write(Root('c') + "/CONFIG.SYS", PlainConfig);
  Install({}, 'C', 1);
  EXPECT_EQ(TraceSince("box "), std::vector<std::string>{Box(IDS_DONE_ICON, IDS_TITLE_INFO)});
  EXPECT_EQ(TestPrefix::Read(Root('c') + "/CONFIG.SYS"), RewrittenConfig);
  EXPECT_EQ(TestPrefix::Read(Root('c') + "/CONFIG.BAK"), PlainConfig);
  EXPECT_EQ(CountEntries(Desktop()), 1);
  EXPECT_EQ(TraceSince("beep "), ThreeBeeps);
  EXPECT_EQ(SilentMode, 0);
  EXPECT_EQ(InstallFailed, 0);
}

// The notices of the CONFIG.SYS step that a silent run does not show reach
// standard error, one line each, as they would have read; 328 marks the run
// for exit code 4 whether or not it was shown.
TEST_F(CompleteInstallRun, ConfigSysNoticesOfASilentRunGoToStandardError) {
  struct Case {
    const char *what;
    std::function<void(CompleteInstallRun &)> prepare;
    USHORT silent;
    ULONG notice;  // 0: none
    USHORT damaged;
  };
  // The copy over CONFIG.SYS fails and leaves a text that is neither the old
  // file nor the new one, as a failing file system might: the one case in
  // which CONFIG.SYS may be damaged.
  auto leaveCutConfig = [](CompleteInstallRun &t) {
    TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
    Syscalls.rename = [](const char *from, const char *to) {
      if (std::strstr(to, "CONFIG.SYS") == nullptr) return ::rename(from, to);
      TestPrefix::Write(to, "REM\r\nLIBPA");
      errno = EIO;
      return -1;
    };
  };
  const Case cases[] = {
      {"306 updated", [](CompleteInstallRun &t) { TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig); }, 1,
       IDS_CONFIG_UPDATED, 0},
      {"already .;", [](CompleteInstallRun &t) { TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", DottedConfig); }, 1,
       0, 0},
      {"330 no LIBPATH line",
       [](CompleteInstallRun &t) { TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", NoLibpathConfig); }, 1,
       IDS_CONFIG_NO_TEMP, 0},
      // The backup, CONFIG.BAK being new, is linked in under its name (the
      // run's first link); the copy over CONFIG.SYS makes the first rename.
      {"329 backup fails",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         FailNthSyscall(SYS_LINKAT, 1, EIO);
       },
       1, IDS_CONFIG_NO_BACKUP, 0},
      {"331 read-only",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         chmod((t.Root('c') + "/CONFIG.SYS").c_str(), 0444);
       },
       1, IDS_CONFIG_READONLY, 0},
      {"328 replacing copy fails", leaveCutConfig, 1, IDS_CONFIG_DAMAGED, 1},
      {"328 shown in an interactive run", leaveCutConfig, 0, 0, 1},
      {"330 replacing copy fails before its rename",
       [](CompleteInstallRun &t) {
         TestPrefix::Write(t.Root('c') + "/CONFIG.SYS", PlainConfig);
         FailNthSyscall(SYS_RENAME, RECORD_RENAMES + 1, EIO);
       },
       1, IDS_CONFIG_NO_TEMP, 0},
  };
  bool first = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    c.prepare(*this);
    ::testing::internal::CaptureStderr();
    Install({}, 'C', c.silent);
    const std::string error = ::testing::internal::GetCapturedStderr();
    std::string expected;
    if (c.notice) {
      char text[256];
      WinLoadString(AnchorBlock, NULLHANDLE, c.notice, sizeof text, text);
      for (char *dollar = std::strchr(text, '$'); dollar; dollar = std::strchr(dollar, '$')) *dollar = 'C';
      expected = std::string("INSTALL: ") + text + "\n";
    }
    // The install's own lines; a fault that persists may also cost the
    // desktop object, which the layer reports on a line of its own.
    std::string installLines;
    std::istringstream lines(error);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("INSTALL: ", 0) == 0) installLines += line + "\n";
    EXPECT_EQ(installLines, expected);
    EXPECT_EQ(error.find('$'), std::string::npos);
    EXPECT_EQ(ConfigSysDamaged, c.damaged);
    EXPECT_EQ(InstallFailed, 0);
  }
}

// A failed unpack ends with the error dialog, also in a silent run, and
// marks the run as failed; nothing of the system is touched.
TEST_F(CompleteInstallRun, FailedUnpackShowsOnlyTheErrorDialog) {
  TestPrefix::Write(Root('c') + "/CONFIG.SYS", PlainConfig);
  Install({}, 'C', 1, "C:\\MISSING.EXE");
  EXPECT_EQ(InstallError.load(), IDS_ERR_NOT_FOUND);
  EXPECT_EQ(InstallFailed, 1);
  EXPECT_EQ(SilentMode, 0);
  std::vector<std::string> dialogs = TraceSince("dialog ");
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.front(), "dialog 403 show");
  EXPECT_EQ(TraceSince("dialog 404 show").size(), 1u);
  EXPECT_EQ(TraceSince("box "), std::vector<std::string>{});
  EXPECT_EQ(TraceSince("beep "), std::vector<std::string>{});
  EXPECT_EQ(TestPrefix::Read(Root('c') + "/CONFIG.SYS"), PlainConfig);
  EXPECT_FALSE(TestPrefix::Exists(Root('c') + "/CONFIG.TMP"));
  EXPECT_FALSE(TestPrefix::Exists(Root('c') + "/CONFIG.BAK"));
  EXPECT_EQ(CountEntries(Desktop()), 0);
  EXPECT_STREQ(ConfigSysPath, "$:\\CONFIG.SYS");
}

// The setup string is built for the longest target the entry field allows:
// 198 characters and the worker's backslash give 67 + 4 * 199 characters.
TEST_F(CompleteInstallRun, LongestTargetKeepsTheWholeSetupString) {
  std::string dir = "C:\\";
  while (dir.size() < 198) dir += dir.size() % 9 == 8 && dir.size() < 197 ? '\\' : 'L';
  ASSERT_EQ(dir.size(), 198u);
  // The folders on the way exist, as an earlier install would have left them.
  for (std::size_t i = 3; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '\\') {
      std::string host = Root('c') + "/" + dir.substr(3, i - 3);
      for (char &c : host)
        if (c == '\\') c = '/';
      ASSERT_EQ(mkdir(host.c_str(), 0755), 0) << host;
    }
  }
  TestPrefix::Write(Root('c') + "/CONFIG.SYS", DottedConfig);
  Install({}, 'C', 1, "C:\\INSTALL.EXE", dir);

  ASSERT_EQ(InstallError.load(), 0);
  std::string path = dir + "\\";
  std::string setup = "EXENAME=" + path + "TVL.EXE;STARTUPDIR=" + path + ";CCVIEW=NO;ICON=" + path +
                      "TVL.ICO;OBJECTID=<TVL2-" + path + ">";
  EXPECT_EQ(setup.size(), 67u + 4 * 199);
  EXPECT_EQ(std::string(ObjectSetup), setup);
  EXPECT_EQ(std::string(DesktopObjectId), "<TVL2-" + path + ">");
  EXPECT_EQ(TraceSince("object create "), std::vector<std::string>{"object create " + TraceQuote(DesktopObjectId)});
  EXPECT_EQ(CountEntries(Desktop()), 1);
}

}  // namespace
