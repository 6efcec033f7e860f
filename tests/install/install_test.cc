// The install end to end: the built demo installer run unattended in a
// throw-away machine, its failures made to happen for real, and the
// CONFIG.SYS branches of install completion.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/install/machine.h"

namespace fs = std::filesystem;

namespace {

const fs::path DemoInstaller = DEMO_INSTALLER;
const fs::path PayloadFiles = PAYLOAD_FILES_DIR;
const fs::path StubInstaller = STUB_INSTALLER;
// The stub the demo installer was packed on (the built installer itself).
const fs::path DemoStub = DEMO_STUB;

const char *const AllFiles[] = {"TVL.EXE",      "TVL.ICO",      "TVL.HLP",     "TVLKEYB.DAT", "TVLCPG.DAT",
                                "TVLGUIDE.INF", "HLLAPI32.DLL", "HLLPM.DLL",   "HLLDEMO.CMD", "SEND.EXE",
                                "RECEIVE.EXE",  "DAS2REXX.EXE", "DASVERBS.DAT", "KEYSHOW.EXE"};

const char DottedLibpath[] = "LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n";
const char PlainConfig[] =
    "REM demo\r\n"
    "LIBPATH=C:\\OS2\\DLL;.;C:\\MMOS2\\DLL;\r\n"
    "SET PATH=C:\\OS2;.\r\n";
const char RewrittenConfig[] =
    "REM demo\r\n"
    "LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n"
    "SET PATH=C:\\OS2;.\r\n";

const char Text311[] = "Installation was successful.  Double-click on the Tervalo/2 icon to start Tervalo/2.";
const char Text312[] =
    "Installation was successful.  Start Tervalo/2 by entering 'TVL' from an OS/2 command line after making "
    "the subdirectory where you installed Tervalo/2 the current directory.";

std::set<std::string> Listing(const fs::path &dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The last-write stamp as local calendar fields.
std::string LocalStamp(const fs::path &file) {
  struct stat st{};
  if (stat(file.c_str(), &st) != 0) return "missing";
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Whether the trace shows a message box with this text.
bool ShowsBox(const InstallerRun &run, const std::string &text) {
  for (const std::string &line : run.Lines("box"))
    if (line.find(Quoted(text)) != std::string::npos) return true;
  return false;
}

int CountDesktopEntries(const Machine &machine) {
  int count = 0;
  for (const auto &entry : fs::directory_iterator(machine.Prefix() / "desktop"))
    if (entry.path().extension() == ".desktop") ++count;
  return count;
}

TEST(UnattendedInstall, WritesEveryFileStampedAndFinishesTheSystemSteps) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"});
  ASSERT_EQ(run.exitCode, 0) << run.trace << run.standardError;

  fs::path target = machine.DriveC() / "TVL2";
  EXPECT_EQ(Listing(target), std::set<std::string>(std::begin(AllFiles), std::end(AllFiles)));
  for (const char *name : AllFiles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(target / name), ReadFile(PayloadFiles / name));
    EXPECT_EQ(LocalStamp(target / name), "1994-02-16 01:01:00");
  }
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), RewrittenConfig);
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.BAK"), PlainConfig);
  EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.TMP"));
  EXPECT_EQ(CountDesktopEntries(machine), 1);

  EXPECT_TRUE(run.HasLine("dialog 403 show")) << run.trace;
  EXPECT_EQ(run.Lines("beep"), (std::vector<std::string>{"beep 2640 55", "beep 1760 55", "beep 2640 55"}));
  EXPECT_TRUE(ShowsBox(run, Text311)) << run.trace;
  EXPECT_FALSE(run.HasLine("dialog 404 show"));
}

TEST(UnattendedInstall, StampsInAnyTimeZone) {
  for (const char *zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    Machine machine;
    InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"}, {}, {{"TZ", zone}});
    ASSERT_EQ(run.exitCode, 0) << run.trace;
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(LocalStamp(machine.DriveC() / "TVL2" / "TVL.EXE"), "1994-02-16 01:01:00");
    unsetenv("TZ");
    tzset();
  }
}

// Each failure of the unpack worker, made to happen for real: the error
// dialog shows the message and the path, the run ends with exit code 2, and
// no system file or desktop object is touched.
struct FailureCase {
  const char *name;
  std::function<fs::path(Machine &)> prepare;  // returns the installer to run
  std::string target;
  std::string message;
  std::function<std::string(const fs::path &installer)> shownPath;
  std::map<std::string, std::string> env;
  // The system's reason the line on standard error ends with, "" for a
  // failure that is no call's.
  std::string reason = "";
};

TEST(UnpackFailures, ShowTheirMessageAndPathAndEndWithExitCode2) {
  const FailureCase cases[] = {
      {"321 program file unreadable",
       [](Machine &m) {
         m.RemoveDriveZ();  // the program file has no OS/2 name that opens
         return DemoInstaller;
       },
       "C:\\TVL2", "Install file was not found.", nullptr, {}},
      {"322 marker once", [](Machine &) { return StubInstaller; }, "C:\\TVL2", "Install file header is missing.",
       [](const fs::path &installer) { return Os2NameOnZ(installer); }, {}},
      {"325 target file not writable",
       [](Machine &m) {
         fs::create_directories(m.DriveC() / "TVL2" / "TVL.HLP");
         return DemoInstaller;
       },
       "C:\\TVL2", "File write error.  End Tervalo/2 if running!",
       [](const fs::path &) { return std::string("C:\\TVL2\\TVL.HLP"); }, {}, "Permission denied"},
      {"326 disk full", [](Machine &) { return DemoInstaller; }, "C:\\TVL2", "Error writing output file.",
       [](const fs::path &) { return std::string("C:\\TVL2\\TVL.EXE"); }, {{"OS2_FAULT", "write:3:ENOSPC"}},
       "No space left on device"},
      {"327 missing parent", [](Machine &) { return DemoInstaller; }, "C:\\NOPE\\TVL2", "Unable to create directory.",
       [](const fs::path &) { return std::string("C:\\NOPE\\TVL2"); }, {}, "No such file or directory"},
      // The directory refused by the system (as for a folder the user may
      // not write in, which root could): the reason is the system's.
      {"327 permission denied",
       [](Machine &m) {
         fs::create_directories(m.DriveC() / "LOCKED");
         return DemoInstaller;
       },
       "C:\\LOCKED\\TVL2", "Unable to create directory.",
       [](const fs::path &) { return std::string("C:\\LOCKED\\TVL2"); }, {{"OS2_FAULT", "mkdir:1:EACCES"}},
       "Permission denied"},
      // A name that exists but is no folder: the directory cannot be made,
      // which is not a file write error at the first entry (325).
      {"327 target is a file",
       [](Machine &m) {
         WriteFile(m.DriveC() / "TVL2", "a file");
         return DemoInstaller;
       },
       "C:\\TVL2", "Unable to create directory.", [](const fs::path &) { return std::string("C:\\TVL2"); }, {},
       "Not a directory"},
      {"327 target is a link loop",
       [](Machine &m) {
         fs::create_symlink("TVL2", m.DriveC() / "TVL2");
         return DemoInstaller;
       },
       "C:\\TVL2", "Unable to create directory.", [](const fs::path &) { return std::string("C:\\TVL2"); }, {},
       "Too many levels of symbolic links"},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    fs::path installer = c.prepare(machine);
    InstallerRun run = machine.Run(installer, {c.target}, {}, c.env);
    EXPECT_EQ(run.exitCode, 2) << run.trace << run.standardError;
    EXPECT_TRUE(run.HasLine("dialog 404 show")) << run.trace;
    EXPECT_TRUE(run.HasLine("text 503 " + Quoted(c.message))) << run.trace;
    if (c.shownPath) {
      EXPECT_TRUE(run.HasLine("text 502 " + Quoted(c.shownPath(installer)))) << run.trace;
      // Standard error has what the dialog showed, and the system's reason
      // when a call failed, for a run nobody watched.
      std::string line = "INSTALL: " + c.shownPath(installer) + ": " + c.message +
                         (c.reason.empty() ? "" : " (" + c.reason + ")") + "\n";
      EXPECT_NE(run.standardError.find(line), std::string::npos) << line << run.standardError;
    }
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.BAK"));
    EXPECT_EQ(CountDesktopEntries(machine), 0);
    EXPECT_TRUE(run.Lines("beep").empty()) << run.trace;
  }
}

TEST(UnpackFailures, DiskFullDeletesThePartialFileAndKeepsTheEarlierOnes) {
  Machine machine;
  // Write 1 is the install record's header, writes 2-4 the first file in pieces of 256 KiB; write 16
  // falls inside a later file (the second piece of TVLGUIDE.INF, the sixth entry).
  InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"}, {}, {{"OS2_FAULT", "write:16:ENOSPC"}});
  EXPECT_EQ(run.exitCode, 2) << run.trace;
  fs::path target = machine.DriveC() / "TVL2";
  std::set<std::string> left = Listing(target);
  ASSERT_FALSE(left.empty());
  EXPECT_LT(left.size(), std::size(AllFiles));
  for (const std::string &name : left) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(target / name), ReadFile(PayloadFiles / name)) << "a kept file is whole";
  }
}

// An archive cut anywhere behind the marker is damaged (323) or, before the
// marker's end, missing (322); nothing crashes and nothing lands outside the
// target directory.
TEST(UnpackFailures, ArchiveCutAtManyOffsetsIsDamagedNeverACrash) {
  std::string whole = ReadFile(DemoInstaller);
  std::string stub = ReadFile(DemoStub);
  ASSERT_GT(whole.size(), stub.size());
  ASSERT_EQ(whole.compare(0, stub.size(), stub), 0);
  std::vector<std::size_t> cuts;
  for (std::size_t offset : {std::size_t{1}, std::size_t{10}, std::size_t{19}, std::size_t{20}, std::size_t{21},
                             std::size_t{22}, std::size_t{23}, std::size_t{27}, std::size_t{28}, std::size_t{29},
                             std::size_t{30}, std::size_t{100}, std::size_t{5000}})
    cuts.push_back(stub.size() + offset);
  for (std::size_t step = 1; step <= 12; ++step) cuts.push_back(stub.size() + (whole.size() - stub.size()) * step / 13);
  cuts.push_back(whole.size() - 1);

  Machine machine;
  fs::path cutInstaller = machine.Prefix() / "CUT.EXE";
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    WriteFile(cutInstaller, whole.substr(0, cut));
    fs::permissions(cutInstaller, fs::perms::owner_all);
    std::set<std::string> before = Listing(machine.DriveC());
    InstallerRun run = machine.Run(cutInstaller, {"C:\\TVL2"});
    EXPECT_EQ(run.exitCode, 2) << run.trace << run.standardError;
    bool damaged = run.HasLine("text 503 " + Quoted("Install file is damaged."));
    bool missing = run.HasLine("text 503 " + Quoted("Install file header is missing."));
    EXPECT_TRUE(damaged || (missing && cut < stub.size() + 20)) << run.trace;
    EXPECT_TRUE(run.HasLine("text 502 " + Quoted(Os2NameOnZ(cutInstaller)))) << run.trace;
    std::set<std::string> after = Listing(machine.DriveC());
    after.erase("TVL2");
    before.erase("TVL2");
    EXPECT_EQ(after, before);
    fs::remove_all(machine.DriveC() / "TVL2");
  }
}

// Cancel through the script while the worker is inside the third entry: the
// first write of TVL.HLP (write 8: the install record's header, 3 pieces of
// TVL.EXE and its record line, one of TVL.ICO and its line) waits 4 s, so
// the Cancel, pressed after 1.5 s, is sure to come while that file is being
// written.
TEST(UnpackFailures, CancelDeletesThePartialFileAndKeepsTheEarlierOnes) {
  Machine machine;
  fs::path target = machine.DriveC() / "TVL2";
  InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"}, {"sleep 1500", "click 603"},
                                 {{"OS2_FAULT", "write:8:delay=4000"}});
  EXPECT_EQ(run.exitCode, 2) << run.trace;
  EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Canceled - retry and let install complete."))) << run.trace;
  EXPECT_TRUE(run.HasLine("text 502 " + Quoted("C:\\TVL2\\TVL.HLP"))) << run.trace;
  EXPECT_EQ(Listing(target), (std::set<std::string>{"TVL.EXE", "TVL.ICO"}));
  EXPECT_EQ(ReadFile(target / "TVL.EXE"), ReadFile(PayloadFiles / "TVL.EXE"));
  EXPECT_TRUE(run.Lines("beep").empty());
}

// The CONFIG.SYS step of an unattended run (every question answered yes).
struct ConfigCase {
  const char *name;
  std::function<void(Machine &)> prepare;
  std::map<std::string, std::string> env;
  std::string sysAfter;        // CONFIG.SYS afterwards
  std::string bakAfter;        // CONFIG.BAK afterwards ("" = absent)
  std::string warning;         // message shown after the install, "" = none
};

TEST(InstallCompletion, ConfigSysBranchesOfAnUnattendedRun) {
  const char NoLibpath[] = "REM nothing here\r\nSET PATH=C:\\OS2\r\n";
  const ConfigCase cases[] = {
      {"rewritten", [](Machine &m) { m.WriteConfigSys(PlainConfig); }, {}, RewrittenConfig, PlainConfig, ""},
      {"already .;", [](Machine &m) { m.WriteConfigSys(DottedLibpath); }, {}, DottedLibpath, "", ""},
      {"no LIBPATH line", [&](Machine &m) { m.WriteConfigSys(NoLibpath); }, {}, NoLibpath, "",
       ""},  // 330 is suppressed in a silent run
      {"boot drive A: skips the step",
       [](Machine &m) {
         m.AddDrive('A');
         m.WriteConfigSys(PlainConfig);
         WriteFile(m.DriveC() / "CONFIG.TMP", "left alone");
       },
       {{"OS2_BOOTDRIVE", "A"}}, PlainConfig, "", ""},
      {"read-only CONFIG.SYS",
       [](Machine &m) {
         m.WriteConfigSys(PlainConfig);
         fs::permissions(m.DriveC() / "CONFIG.SYS", fs::perms::owner_read | fs::perms::group_read);
       },
       {}, PlainConfig, PlainConfig, ""},
      {"backup copy fails",
       [](Machine &m) {
         m.WriteConfigSys(PlainConfig);
         fs::create_directories(m.DriveC() / "CONFIG.BAK" / "busy");
       },
       {}, PlainConfig, "", ""},
  };
  for (const ConfigCase &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.prepare(machine);
    InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"}, {}, c.env);
    EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), c.sysAfter);
    if (c.bakAfter.empty())
      EXPECT_FALSE(fs::is_regular_file(machine.DriveC() / "CONFIG.BAK"));
    else
      EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.BAK"), c.bakAfter);
    if (std::string(c.name) == "boot drive A: skips the step")
      EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.TMP"), "left alone");
    else
      EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.TMP"));
    EXPECT_TRUE(ShowsBox(run, Text311)) << run.trace;
  }
}

// The counts of the calls of one run (OS2_SYSCALL_COUNTS), by name.
std::map<std::string, unsigned long> CallCounts(const Machine &machine, const std::string &fault) {
  const fs::path counts = machine.Prefix() / "counts.txt";
  fs::remove(counts);
  std::map<std::string, std::string> env = {{"OS2_SYSCALL_COUNTS", counts.string()}};
  if (!fault.empty()) env["OS2_FAULT"] = fault;
  machine.Run(DemoInstaller, {"C:\\TVL2"}, {}, env);
  return ReadCallCounts(counts);
}

// An install after which CONFIG.SYS may be damaged ends with exit code 4,
// whatever else the run did: the replacing copy's rename fails and the
// read-back that would tell the old file or the new one from a damaged one
// fails too (one read of the last few). The pair is found by trying, so it
// holds however many calls the install makes; some pair must give 328.
TEST(InstallCompletion, ACopyThatMayHaveDamagedConfigSysEndsWithExitCode4) {
  const std::string damaged = "Your 'C:\\CONFIG.SYS' file may be damaged!";
  Machine counting;
  counting.WriteConfigSys(PlainConfig);
  const unsigned long renames = CallCounts(counting, "")["rename"];
  ASSERT_GT(renames, 1u);
  bool found = false;
  for (unsigned long r = 1; r <= renames && !found; ++r) {
    Machine probe;
    probe.WriteConfigSys(PlainConfig);
    const std::string rename = "rename:" + std::to_string(r) + ":EIO";
    const unsigned long reads = CallCounts(probe, rename)["read"];
    for (unsigned long k = reads; k > 0 && k + 16 > reads && !found; --k) {
      const std::string fault = rename + ",read:" + std::to_string(k) + ":EIO";
      Machine machine;
      machine.WriteConfigSys(PlainConfig);
      InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"}, {}, {{"OS2_FAULT", fault}});
      if (run.standardError.find(damaged) == std::string::npos) continue;
      SCOPED_TRACE(fault);
      found = true;
      EXPECT_EQ(run.exitCode, 4) << run.standardError;
      EXPECT_TRUE(run.HasLine("exit 4")) << run.trace;
      EXPECT_NE(ReadFile(machine.DriveC() / "CONFIG.BAK"), "");
    }
  }
  EXPECT_TRUE(found) << "no pair of a failed rename and a failed read gave 328";
}

TEST(InstallCompletion, ASecondInstallIntoTheSameDirectoryFindsTheObject) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  ASSERT_EQ(machine.Run(DemoInstaller, {"C:\\TVL2"}).exitCode, 0);
  InstallerRun again = machine.Run(DemoInstaller, {"C:\\TVL2"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(CountDesktopEntries(machine), 1);
  EXPECT_EQ(again.Lines("object").size(), 1u) << again.trace;
  EXPECT_NE(again.trace.find("object exists"), std::string::npos) << again.trace;
  EXPECT_TRUE(ShowsBox(again, Text311));

  InstallerRun elsewhere = machine.Run(DemoInstaller, {"C:\\TVL3"});
  EXPECT_EQ(elsewhere.exitCode, 0);
  EXPECT_EQ(CountDesktopEntries(machine), 2) << "each directory gets its own object";
}

// The questions answered through the main dialog: the install starts from
// Install (604) on the default target, then each question is answered.
TEST(InstallCompletion, QuestionsAnsweredNoLeaveTheSystemAlone) {
  struct Case {
    const char *name;
    std::vector<std::string> script;
    bool configChanged;
    bool objectMade;
    const char *finalText;
  } cases[] = {
      {"305 yes, 314 yes", {"click 604", "answer OK", "answer OK", "answer OK"}, true, true, Text311},
      {"305 no", {"click 604", "answer Cancel", "answer OK"}, false, true, Text311},
      {"314 no", {"click 604", "answer OK", "answer OK", "answer Cancel"}, true, false, Text312},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    InstallerRun run = machine.Run(DemoInstaller, {}, c.script);
    EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), c.configChanged ? RewrittenConfig : PlainConfig);
    EXPECT_EQ(fs::exists(machine.DriveC() / "CONFIG.BAK"), c.configChanged);
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.TMP"));
    EXPECT_EQ(CountDesktopEntries(machine), c.objectMade ? 1 : 0);
    EXPECT_TRUE(ShowsBox(run, c.finalText)) << run.trace;
  }
}

TEST(InstallCompletion, InteractiveWarningsOfTheConfigSysStep) {
  struct Case {
    const char *name;
    std::function<void(Machine &)> prepare;
    std::string warning;
  } cases[] = {
      {"330 no LIBPATH line", [](Machine &m) { m.WriteConfigSys("SET PATH=C:\\OS2\r\n"); },
       "Your 'C:\\CONFIG.SYS' file was not updated because install could not make a temporary copy of your "
       "'C:\\CONFIG.SYS' file as 'C:\\CONFIG.TMP' or encountered some other file-related error."},
      {"331 read-only",
       [](Machine &m) {
         m.WriteConfigSys(PlainConfig);
         fs::permissions(m.DriveC() / "CONFIG.SYS", fs::perms::owner_read);
       },
       "Your 'C:\\CONFIG.SYS' file was not updated because it is write-protected."},
      {"329 backup fails",
       [](Machine &m) {
         m.WriteConfigSys(PlainConfig);
         fs::create_directories(m.DriveC() / "CONFIG.BAK" / "busy");
       },
       "Your 'C:\\CONFIG.SYS' file was not updated because install could not make a backup copy of your "
       "'C:\\CONFIG.SYS' file as 'C:\\CONFIG.BAK'."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.prepare(machine);
    InstallerRun run = machine.Run(DemoInstaller, {}, {"click 604"});
    EXPECT_EQ(run.exitCode, 0) << run.trace;
    EXPECT_TRUE(ShowsBox(run, c.warning)) << run.trace;
  }
}

// A target given on the command line and refused, with no display and no
// script to ask for another: the line names the target and the rule, exit
// code 2, and nothing is installed anywhere.
TEST(CommandLineTarget, RefusedWithNobodyToAskEndsWithExitCode2AndSaysWhy) {
  struct Case {
    std::string target;
    std::string shown;  // "" when the target is too long to be echoed
    const char *rule;
  } cases[] = {
      {"A:\\TVL2", "A:\\TVL2", "A: and B: are not allowed"},
      {"C:\\", "C:\\", "too short"},
      {"", "", "too short"},
      {"C:TVL2", "C:TVL2", "no backslash behind the drive's colon"},
      {"C:\\A\\..\\B", "C:\\A\\..\\B", "\"..\""},
      {"C:\\.", "C:\\.", "empty component"},
      {"C:\\\\", "C:\\\\", "empty component"},
      {"C:\\.\\", "C:\\.\\", "empty component"},
      {"C:\\" + std::string(3997, 'X'), "", "4000 characters, more than the 199"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target.size() > 40 ? std::to_string(c.target.size()) + " characters" : c.target);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    const std::set<std::string> before = Listing(machine.DriveC());
    InstallerRun run = machine.Run(DemoInstaller, {c.target});
    EXPECT_EQ(run.exitCode, 2) << run.trace << run.standardError;
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    if (!c.shown.empty() || c.target.empty()) {
      EXPECT_NE(run.standardError.find("\"" + c.shown + "\" given as argument 1 is refused"), std::string::npos)
          << run.standardError;
    }
    EXPECT_NE(run.standardError.find(c.rule), std::string::npos) << run.standardError;
    EXPECT_FALSE(run.HasLine("dialog 403 show")) << run.trace;
    EXPECT_EQ(Listing(machine.DriveC()), before);
    EXPECT_EQ(CountDesktopEntries(machine), 0);
  }
}

// With a script the specified flow stays: the main dialog asks, and a root
// in disguise typed there is refused with 310.
TEST(CommandLineTarget, RootInDisguiseIsRefusedInTheMainDialogToo) {
  for (const char *typed : {"C:\\.", "C:\\\\", "C:\\.\\"}) {
    SCOPED_TRACE(typed);
    Machine machine;
    const std::set<std::string> before = Listing(machine.DriveC());
    InstallerRun run = machine.Run(DemoInstaller, {typed}, {std::string("type 501 ") + typed, "click 604"});
    EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
    bool warned = false;
    for (const std::string &line : run.Lines("box"))
      warned = warned || line.find("The installation path must include an explicit drive identifier") !=
                             std::string::npos;
    EXPECT_TRUE(warned) << run.trace;
    EXPECT_FALSE(run.HasLine("dialog 403 show")) << run.trace;
    EXPECT_EQ(Listing(machine.DriveC()), before);
  }
}

// A setting of the automation interface that cannot be used ends the run at
// start-up with one line naming it, before anything is installed; a fault
// test must not turn into a pass. The line begins with the program's name,
// as every start-up error line does.
TEST(StartUpSettings, ASettingThatCannotBeUsedEndsTheRunWithOneLine) {
  struct Case {
    const char *name;
    std::function<std::map<std::string, std::string>(Machine &)> env;
    int exitCode;
    const char *line;  // the start of the line on standard error
  } cases[] = {
      {"fault: no such call", [](Machine &) { return std::map<std::string, std::string>{{"OS2_FAULT", "wrte:1:ENOSPC"}}; },
       1, "OS2_FAULT: \"wrte:1:ENOSPC\": no such call"},
      {"fault: count no number", [](Machine &) { return std::map<std::string, std::string>{{"OS2_FAULT", "write:x:ENOSPC"}}; },
       1, "OS2_FAULT: \"write:x:ENOSPC\": N counts"},
      {"fault: no error", [](Machine &) { return std::map<std::string, std::string>{{"OS2_FAULT", "write:1"}}; }, 1,
       "OS2_FAULT: \"write:1\": an item is CALL:N:ERROR"},
      {"fault: count 0", [](Machine &) { return std::map<std::string, std::string>{{"OS2_FAULT", "write:0:ENOSPC"}}; },
       1, "OS2_FAULT: \"write:0:ENOSPC\": N counts"},
      {"fault: second item", [](Machine &) { return std::map<std::string, std::string>{{"OS2_FAULT", "write:9:EIO,open:1:EWHAT"}}; },
       1, "OS2_FAULT: \"open:1:EWHAT\": ERROR is"},
      {"fail: no such call", [](Machine &) { return std::map<std::string, std::string>{{"OS2_FAIL", "DosCopyy"}}; }, 1,
       "OS2_FAIL: \"DosCopyy\" is no call"},
      {"trace in a missing folder",
       [](Machine &m) {
         return std::map<std::string, std::string>{{"OS2_TRACE", (m.Prefix() / "nowhere" / "trace.txt").string()}};
       },
       1, "OS2_TRACE: cannot append to"},
      {"trace names a folder",
       [](Machine &m) { return std::map<std::string, std::string>{{"OS2_TRACE", m.Prefix().string()}}; }, 1,
       "OS2_TRACE: cannot append to"},
      {"script names a folder",
       [](Machine &m) { return std::map<std::string, std::string>{{"OS2_UI_SCRIPT", m.Prefix().string()}}; }, 3,
       "OS2_UI_SCRIPT: cannot read"},
      {"script timeout no number",
       [](Machine &) { return std::map<std::string, std::string>{{"OS2_UI_SCRIPT_TIMEOUT_MS", "ten"}}; }, 1,
       "OS2_UI_SCRIPT_TIMEOUT_MS: \"ten\""},
      {"space check neither 1 nor 0",
       [](Machine &) { return std::map<std::string, std::string>{{"OS2_NO_SPACE_CHECK", "yes"}}; }, 1,
       "OS2_NO_SPACE_CHECK: \"yes\" is neither 1 nor 0"},
      {"prefix names a file",
       [](Machine &m) {
         WriteFile(m.Prefix() / "afile", "x");
         return std::map<std::string, std::string>{{"OS2_PREFIX", (m.Prefix() / "afile").string()}};
       },
       1, "OS2_PREFIX: \""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"}, {}, c.env(machine));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError;
    EXPECT_EQ(run.standardError.rfind(std::string("INSTALL: ") + c.line, 0), 0u) << run.standardError;
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
  }
}

// A new default machine is a believable boot drive: CONFIG.SYS with a
// LIBPATH line and the folders it names, so the first install updates it
// (no 330 about a temporary copy). It is made once: the layer never writes
// it again, not even when it is gone.
TEST(NewMachine, HasAConfigSysWithALibpathLineMadeOnce) {
  Machine machine;
  const fs::path prefix = machine.Prefix() / "new";
  InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"}, {}, {{"OS2_PREFIX", prefix.string()}});
  ASSERT_EQ(run.exitCode, 0) << run.trace << run.standardError;
  const fs::path driveC = prefix / "drive_c";
  const std::string made = ReadFile(driveC / "CONFIG.BAK");
  EXPECT_NE(made.find("\r\nLIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n"), std::string::npos) << made;
  EXPECT_NE(ReadFile(driveC / "CONFIG.SYS").find("\r\nLIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n"), std::string::npos);
  for (const char *folder : {"OS2/DLL", "MMOS2/DLL"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(fs::is_directory(driveC / folder));
  }
  EXPECT_EQ(run.standardError.find("temporary copy"), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardError.find("has been updated"), std::string::npos) << run.standardError;

  fs::remove(driveC / "CONFIG.SYS");
  InstallerRun again = machine.Run(DemoInstaller, {"C:\\TVL3"}, {}, {{"OS2_PREFIX", prefix.string()}});
  EXPECT_EQ(again.exitCode, 0) << again.standardError;
  EXPECT_FALSE(fs::exists(driveC / "CONFIG.SYS"));
  EXPECT_NE(again.standardError.find("temporary copy"), std::string::npos) << again.standardError;
}

// The program's own folder on no drive: 321, and standard error says which
// drive is missing.
TEST(NewMachine, AProgramOnNoDriveSaysWhichDriveIsMissing) {
  Machine machine;
  machine.RemoveDriveZ();
  InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"});
  EXPECT_EQ(run.exitCode, 2) << run.trace;
  EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Install file was not found."))) << run.trace;
  EXPECT_NE(run.standardError.find("drive Z: (the host's /) is not in " + machine.Prefix().string() + "/drives"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(run.standardError.rfind("INSTALL: ", 0), 0u) << run.standardError;
  // That line, and the one the error dialog's message gets.
  EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 2) << run.standardError;
  EXPECT_NE(run.standardError.find("INSTALL: Z:\\"), std::string::npos) << run.standardError;
  // With the drive map's reason: the letter is no drive.
  EXPECT_NE(run.standardError.find(": Install file was not found. (No such device)\n"), std::string::npos)
      << run.standardError;
}

// The demo's longest name has 12 characters: a target of up to 186 takes
// it behind the backslash in the 199-character path. A longer one is refused
// before the directory is made (327, the target shown); no file is written.
TEST(LongTarget, RefusedBeforeAnythingIsWrittenWhenTheLongestNameCannotFit) {
  for (std::size_t length : {std::size_t{186}, std::size_t{187}, std::size_t{195}, std::size_t{199}}) {
    SCOPED_TRACE(length);
    Machine machine;
    const std::string folder(length - 3, 'L');
    InstallerRun run = machine.Run(DemoInstaller, {"C:\\" + folder});
    if (length <= 186) {
      EXPECT_EQ(run.exitCode, 0) << run.trace;
      EXPECT_EQ(Listing(machine.DriveC() / folder).size(), std::size(AllFiles));
      continue;
    }
    EXPECT_EQ(run.exitCode, 2) << run.trace;
    EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Unable to create directory."))) << run.trace;
    EXPECT_TRUE(run.HasLine("text 502 " + Quoted("C:\\" + folder))) << run.trace;
    EXPECT_FALSE(fs::exists(machine.DriveC() / folder));
  }
}

// Faithful, if surprising: the backup of a read-only CONFIG.SYS is read-only
// too, so the next install cannot replace it (329) until it is removed.
TEST(InstallCompletion, AReadOnlyConfigSysLeavesAReadOnlyBackupThatLaterBackupsCannotReplace) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  fs::permissions(machine.DriveC() / "CONFIG.SYS", fs::perms::owner_read | fs::perms::group_read);
  InstallerRun first = machine.Run(DemoInstaller, {"C:\\TVL2"});
  EXPECT_EQ(first.exitCode, 0) << first.standardError;
  EXPECT_NE(first.standardError.find("because it is write-protected"), std::string::npos) << first.standardError;
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.BAK"), PlainConfig);
  EXPECT_EQ(fs::status(machine.DriveC() / "CONFIG.BAK").permissions() & fs::perms::owner_write, fs::perms::none);

  fs::permissions(machine.DriveC() / "CONFIG.SYS", fs::perms::owner_write, fs::perm_options::add);
  InstallerRun second = machine.Run(DemoInstaller, {"C:\\TVL2"});
  EXPECT_EQ(second.exitCode, 0) << second.standardError;
  EXPECT_NE(second.standardError.find("could not make a backup copy"), std::string::npos) << second.standardError;
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
}

// The icon that cannot be made: 311 still ends the run as specified, but the
// trace and standard error say that the object failed, and why.
TEST(InstallCompletion, ADesktopObjectThatCannotBeMadeIsTracedAndSaid) {
  Machine machine;
  machine.WriteConfigSys(DottedLibpath);
  fs::remove_all(machine.Prefix() / "desktop");
  WriteFile(machine.Prefix() / "desktop", "a file where the desktop should be");
  InstallerRun run = machine.Run(DemoInstaller, {"C:\\TVL2"});
  EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
  EXPECT_TRUE(ShowsBox(run, Text311)) << run.trace;
  const std::vector<std::string> objects = run.Lines("object");
  ASSERT_EQ(objects.size(), 1u) << run.trace;
  EXPECT_EQ(objects[0].rfind("object failed " + Quoted("<TVL2-C:\\TVL2\\>") + " ", 0), 0u) << objects[0];
  EXPECT_NE(run.standardError.find("WinCreateObject: <TVL2-C:\\TVL2\\>: the desktop "), std::string::npos)
      << run.standardError;
  EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
}

// Two files whose names differ only in case, both matching the upper-cased
// program path: the one that runs is the one read, whichever its case.
TEST(ProgramFile, ACaseTwinBesideTheProgramIsNotReadInItsPlace) {
  struct Case {
    const char *running;  // the file started
    const char *twin;     // the other one, beside it
    bool runningIsDemo;
  } cases[] = {
      {"install.exe", "INSTALL.EXE", false},
      {"install.exe", "INSTALL.EXE", true},
      {"Install.Exe", "install.exe", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.running) + (c.runningIsDemo ? " (the demo)" : " (the stub)"));
    Machine machine;
    const fs::path folder = machine.DriveC() / "SETUP";
    fs::create_directories(folder);
    fs::copy_file(c.runningIsDemo ? DemoInstaller : StubInstaller, folder / c.running);
    fs::copy_file(c.runningIsDemo ? StubInstaller : DemoInstaller, folder / c.twin);
    InstallerRun run = machine.Run(folder / c.running, {"C:\\TVL2"});
    if (c.runningIsDemo) {
      EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
      EXPECT_EQ(Listing(machine.DriveC() / "TVL2").size(), std::size(AllFiles));
    } else {
      // The stub holds no archive: 322, shown with ExePath as ever.
      EXPECT_EQ(run.exitCode, 2) << run.trace;
      EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Install file header is missing."))) << run.trace;
      EXPECT_TRUE(run.HasLine("text 502 " + Quoted("C:\\SETUP\\INSTALL.EXE"))) << run.trace;
      EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
    }
  }
}

// A copy renamed without its ".EXE" looks for the name with ".EXE" appended
// (as the program finds its own file) and ends with 321; standard error says
// which file it looked for, why, and how it was started. A copy that keeps
// ".EXE" anywhere in its name is read as itself.
TEST(ProgramFile, ACopyRenamedWithoutExeSaysWhichFileItLookedFor) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  const fs::path folder = machine.DriveC() / "SETUP";
  fs::create_directories(folder);
  fs::copy_file(DemoInstaller, folder / "install");
  InstallerRun run = machine.Run(folder / "install", {"C:\\TVL2"});
  EXPECT_EQ(run.exitCode, 2) << run.trace << run.standardError;
  EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Install file was not found."))) << run.trace;
  EXPECT_NE(run.standardError.find("INSTALL: C:\\SETUP\\INSTALL.EXE: Install file was not found. (No such file or "
                                   "directory)\n"),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find("INSTALL: the archive is read from the program's own file under its name with "
                                   "\".EXE\" appended, C:\\SETUP\\INSTALL.EXE; this copy was started as "
                                   "C:\\SETUP\\INSTALL, which has no \".EXE\""),
            std::string::npos)
      << run.standardError;
  // Every line is the program's.
  std::istringstream lines(run.standardError);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("INSTALL: ", 0), 0u) << line;
  EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));

  // Named INSTALL.EXE beside it, the same copy finds its archive there.
  fs::copy_file(DemoInstaller, folder / "INSTALL.EXE");
  InstallerRun again = machine.Run(folder / "install", {"C:\\TVL2"});
  EXPECT_EQ(again.exitCode, 0) << again.trace << again.standardError;
  EXPECT_EQ(again.standardError.find("has no \".EXE\""), std::string::npos) << again.standardError;
}

// A target outside ASCII, from the command line in the locale's UTF-8 or
// typed in the main dialog (code page 437, as the dialog holds it): the host
// folder is named in UTF-8, and the desktop entry is made for it.
TEST(NonAsciiTarget, MakesAUtf8FolderAndTheDesktopEntry) {
  const std::string hostName = "T\xC3\xBCV \xC3\xA9\xC2\xBD";  // TüV é½
  struct Case {
    const char *how;
    std::vector<std::string> args;
    std::vector<std::string> script;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"argument, UTF-8 locale", {"C:\\" + hostName}, {}, {{"LC_ALL", "C.UTF-8"}}},
      {"argument, C locale", {"C:\\" + hostName}, {}, {{"LC_ALL", "C"}}},
      {"typed in the dialog", {}, {"type 501 C:\\T\x81V \x82\xAB", "click 604"}, {}},
      {"typed by a script in UTF-8", {}, {"type 501 C:\\" + hostName, "click 604"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    Machine machine;
    machine.WriteConfigSys(DottedLibpath);
    InstallerRun run = machine.Run(DemoInstaller, c.args, c.script, c.env);
    EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
    EXPECT_EQ(Listing(machine.DriveC() / hostName).size(), std::size(AllFiles));
    EXPECT_EQ(Listing(machine.DriveC()), (std::set<std::string>{"CONFIG.SYS", hostName}));
    ASSERT_EQ(CountDesktopEntries(machine), 1) << run.trace << run.standardError;
    for (const auto &entry : fs::directory_iterator(machine.Prefix() / "desktop")) {
      if (entry.path().extension() != ".desktop") continue;
      const std::string text = ReadFile(entry.path());
      EXPECT_NE(text.find((machine.DriveC() / hostName / "TVL.EXE").string()), std::string::npos) << text;
    }
    EXPECT_TRUE(ShowsBox(run, Text311)) << run.trace;
  }
}

// A target typed with a character code page 437 lacks (a euro sign, in a
// script's UTF-8) is refused as any invalid target is: warning 310, the
// dialog stays, and no folder with a '?' is made.
TEST(NonAsciiTarget, ACharacterTheCodePageLacksIsWarning310) {
  Machine machine;
  machine.WriteConfigSys(DottedLibpath);
  InstallerRun run = machine.Run(DemoInstaller, {}, {"type 501 C:\\T\xE2\x82\xAC" "ST", "click 604", "answer OK"});
  EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
  EXPECT_TRUE(ShowsBox(run, "The installation path must include an explicit drive identifier and no relative "
                            "directory references (such as '..').  You can't install to the A: or B: drives or to "
                            "the root directory of any drive."))
      << run.trace;
  EXPECT_EQ(Listing(machine.DriveC()), (std::set<std::string>{"CONFIG.SYS"}));
}

}  // namespace
