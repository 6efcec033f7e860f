// The install record end to end: install, verify, uninstall on the demo
// installer; a cancelled and a killed run; a fault at every system call of
// an uninstall and kills at random moments of one.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/install/machine.h"
#include "tests/install/mounts.h"

namespace fs = std::filesystem;

namespace {

const fs::path Demo = DEMO_INSTALLER;
const fs::path Payload = PAYLOAD_FILES_DIR;
const std::string PlainConfig = "REM\r\nLIBPATH=C:\\OS2\\DLL;C:\\X;\r\nSET PATH=C:\\OS2\r\n";

// A run on machine with the fault planted, its output and errors dropped,
// ended with the test (the test waits for it and looks at what it left).
StartOptions Quiet(const Machine &machine, const std::string &fault) {
  StartOptions options;
  options.env = {{"OS2_PREFIX", machine.Prefix().string()}, {"OS2_UI", "none"}, {"OS2_FAULT", fault}};
  options.output = "/dev/null";
  options.error = "/dev/null";
  options.endsWithTest = true;
  return options;
}

std::set<std::string> Listing(const fs::path &folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}


std::vector<std::string> OutputLines(const InstallerRun &run) {
  std::vector<std::string> lines;
  std::istringstream in(run.standardOutput);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every payload file is in the target whole or not at all, and nothing else.
void ExpectEachFileWholeOrGone(const fs::path &target) {
  for (const std::string &name : Listing(target)) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(Payload / name)) << "a file the product never had";
    EXPECT_EQ(ReadFile(target / name), ReadFile(Payload / name));
  }
}

TEST(InstallRecordRun, InstallThenVerifyIsCleanAndDeviationsAreNamed) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
  InstallerRun clean = machine.Run(Demo, {"--verify", "C:\\TVL2"});
  EXPECT_EQ(clean.exitCode, 0) << clean.standardOutput << clean.standardError;
  EXPECT_EQ(clean.standardOutput, "");
  // Files the product never had are not reported.
  WriteFile(machine.DriveC() / "TVL2" / "NOTES.TXT", "mine\n");
  EXPECT_EQ(machine.Run(Demo, {"/VERIFY", "c:\\tvl2"}).exitCode, 0);

  WriteFile(machine.DriveC() / "TVL2" / "TVL.ICO", std::string(ReadFile(Payload / "TVL.ICO").size(), 'x'));
  fs::remove(machine.DriveC() / "TVL2" / "SEND.EXE");
  fs::remove(machine.DriveC() / "TVL2" / "TVL.HLP");
  fs::create_directory(machine.DriveC() / "TVL2" / "TVL.HLP");
  InstallerRun found = machine.Run(Demo, {"--verify", "C:\\TVL2"});
  EXPECT_EQ(found.exitCode, 5);
  EXPECT_EQ(OutputLines(found), (std::vector<std::string>{"content    C:\\TVL2\\TVL.ICO", "type       C:\\TVL2\\TVL.HLP",
                                                          "missing    C:\\TVL2\\SEND.EXE"}))
      << found.standardOutput;

  // The .; taken out of LIBPATH by hand is a deviation too.
  machine.WriteConfigSys(PlainConfig);
  InstallerRun libpath = machine.Run(Demo, {"--verify", "C:\\TVL2"});
  EXPECT_EQ(libpath.exitCode, 5);
  EXPECT_NE(libpath.standardOutput.find("libpath    C:\\CONFIG.SYS"), std::string::npos) << libpath.standardOutput;

  InstallerRun none = machine.Run(Demo, {"--verify", "C:\\OTHER"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.standardError.find("nothing is recorded as installed in C:\\OTHER"), std::string::npos)
      << none.standardError;
  WriteFile(machine.Prefix() / "records" / Listing(machine.Prefix() / "records").begin()->c_str(),
            "OS2-INSTALL-RECORD 7\n");
  InstallerRun bad = machine.Run(Demo, {"--verify", "C:\\TVL2"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.standardError.find("cannot be read"), std::string::npos) << bad.standardError;
}

TEST(InstallRecordRun, UninstallKeepsTheChangedFileAndRemovesTheRest) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
  const fs::path target = machine.DriveC() / "TVL2";
  WriteFile(target / "TVL.ICO", "edited\n");
  fs::remove(target / "SEND.EXE");
  InstallerRun run = machine.Run(Demo, {"--uninstall", "C:\\TVL2"});
  EXPECT_EQ(run.exitCode, 5) << run.standardError;
  EXPECT_NE(run.standardError.find("C:\\TVL2\\TVL.ICO was changed since it was installed; it is kept"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(Listing(target), (std::set<std::string>{"TVL.ICO"}));
  EXPECT_EQ(ReadFile(target / "TVL.ICO"), "edited\n");
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
  EXPECT_TRUE(Listing(machine.Prefix() / "records").empty());
  EXPECT_TRUE(Listing(machine.Prefix() / "desktop").empty());

  InstallerRun again = machine.Run(Demo, {"/UNINSTALL", "C:\\TVL2"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.standardError.find("nothing is recorded"), std::string::npos) << again.standardError;
}

TEST(InstallRecordRun, UninstallTakesBackOnlyTheDotItAdded) {
  struct Case {
    const char *what;
    std::string before;
    std::string userEdit;  // what the user makes of CONFIG.SYS after the install; empty: nothing
    std::string after;
  } cases[] = {
      {"untouched since: the old file exactly", PlainConfig, "", PlainConfig},
      {"an entry dropped by the install comes back", "REM\r\nLIBPATH=C:\\OS2\\DLL;.;C:\\X;\r\n", "",
       "REM\r\nLIBPATH=C:\\OS2\\DLL;.;C:\\X;\r\n"},
      {"a later addition of the user stays", PlainConfig,
       "REM\r\nLIBPATH=.;C:\\OS2\\DLL;C:\\X;D:\\MINE;\r\nSET PATH=C:\\OS2\r\nSET MINE=1\r\n",
       "REM\r\nLIBPATH=C:\\OS2\\DLL;C:\\X;D:\\MINE;\r\nSET PATH=C:\\OS2\r\nSET MINE=1\r\n"},
      {"a .; that was there before stays", "REM\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n", "",
       "REM\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n"},
      {"a .; the user took out himself: nothing to do", PlainConfig,
       "REM\r\nLIBPATH=C:\\OS2\\DLL;C:\\X;\r\nREM mine\r\n", "REM\r\nLIBPATH=C:\\OS2\\DLL;C:\\X;\r\nREM mine\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    machine.WriteConfigSys(c.before);
    ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
    if (!c.userEdit.empty()) machine.WriteConfigSys(c.userEdit);
    InstallerRun run = machine.Run(Demo, {"--uninstall", "C:\\TVL2"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), c.after);
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2")) << "the empty folder goes";
  }
}

// The script's Cancel, and a SIGKILL, while TVL.HLP is written (its first
// write waits): the record lists what was written, and uninstall removes
// exactly that, folder included.
TEST(InstallRecordRun, ACancelledAndAKilledRunAreTakenBackExactly) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "cancelled");
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    WriteFile(machine.DriveC() / "KEEP.TXT", "mine");
    // Write 8 is TVL.HLP's first (the record's header, TVL.EXE in 3 pieces
    // and its line, TVL.ICO and its line before it).
    const std::map<std::string, std::string> slow = {{"OS2_FAULT", "write:8:delay=3000"}};
    if (kill) {
      const pid_t child = StartInstaller(Demo, {"C:\\TVL2"}, Quiet(machine, slow.at("OS2_FAULT")));
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      ::kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
    } else {
      EXPECT_EQ(machine.Run(Demo, {"C:\\TVL2"}, {"sleep 1200", "click 603"}, slow).exitCode, 2);
    }
    const fs::path target = machine.DriveC() / "TVL2";
    const std::set<std::string> written = Listing(target);
    EXPECT_FALSE(written.empty());
    EXPECT_FALSE(written.count("TVL.HLP")) << "the file under way is not left";
    InstallerRun verify = machine.Run(Demo, {"--verify", "C:\\TVL2"});
    EXPECT_EQ(verify.exitCode, 5);
    EXPECT_NE(verify.standardOutput.find("unfinished C:\\TVL2"), std::string::npos) << verify.standardOutput;
    InstallerRun run = machine.Run(Demo, {"--uninstall", "C:\\TVL2"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(ReadFile(machine.DriveC() / "KEEP.TXT"), "mine");
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
    for (const auto &name : Listing(machine.Prefix() / "records")) ADD_FAILURE() << "left: " << name;
  }
}

std::map<std::string, unsigned long> UninstallCalls() {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  EXPECT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
  const fs::path counts = machine.Prefix() / "counts.txt";
  EXPECT_EQ(machine.Run(Demo, {"--uninstall", "C:\\TVL2"}, {}, {{"OS2_SYSCALL_COUNTS", counts.string()}}).exitCode, 0);
  return ReadCallCounts(counts);
}

// After any one failure, and after any kill: every product file whole or
// gone, CONFIG.SYS the old text or the new, and a second uninstall finishes
// the job.
void ExpectUninstallInvariant(Machine &machine, const std::string &rewritten) {
  const fs::path target = machine.DriveC() / "TVL2";
  ExpectEachFileWholeOrGone(target);
  const std::string config = ReadFile(machine.DriveC() / "CONFIG.SYS");
  EXPECT_TRUE(config == PlainConfig || config == rewritten) << config;
  if (!Listing(machine.Prefix() / "records").empty()) {
    InstallerRun again = machine.Run(Demo, {"--uninstall", "C:\\TVL2"});
    EXPECT_EQ(again.exitCode, 0) << again.standardError;
  }
  EXPECT_FALSE(fs::exists(target)) << "not finished";
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
  EXPECT_TRUE(Listing(machine.Prefix() / "records").empty());
}

// An installed machine made again by copying one: much quicker than an
// install for each of the hundreds of cases.
void CopyInstalled(const Machine &from, const Machine &to) {
  for (const char *folder : {"drive_c", "desktop", "records"})
    fs::copy(from.Prefix() / folder, to.Prefix() / folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

TEST(InstallRecordRun, AFaultAtEverySystemCallOfAnUninstallKeepsTheInvariant) {
  const std::map<std::string, unsigned long> calls = UninstallCalls();
  ASSERT_FALSE(calls.empty());
  Machine installed;
  installed.WriteConfigSys(PlainConfig);
  ASSERT_EQ(installed.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
  const std::string rewritten = ReadFile(installed.DriveC() / "CONFIG.SYS");
  std::vector<std::string> faults;
  for (const auto &[call, count] : calls) {
    if (call == "dlopen") continue;  // the window layer's, not the uninstall's
    for (unsigned long n = 1; n <= count; ++n) faults.push_back(call + ":" + std::to_string(n) + ":EIO");
  }
  // Four machines at a time.
  constexpr std::size_t AT_ONCE = 4;
  for (std::size_t first = 0; first < faults.size(); first += AT_ONCE) {
    std::vector<std::thread> runs;
    for (std::size_t i = first; i < std::min(first + AT_ONCE, faults.size()); ++i)
      runs.emplace_back([&, fault = faults[i]] {
        SCOPED_TRACE(fault);
        Machine machine;
        CopyInstalled(installed, machine);
        InstallerRun run = machine.Run(Demo, {"--uninstall", "C:\\TVL2"}, {}, {{"OS2_FAULT", fault}});
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run.exitCode << run.standardError;
        ExpectUninstallInvariant(machine, rewritten);
      });
    for (std::thread &run : runs) run.join();
  }
}

TEST(InstallRecordRun, KillsAtRandomMomentsOfAnUninstallKeepTheInvariant) {
  std::mt19937 random(std::random_device{}());
  std::string rewritten;
  for (int round = 0; round < 12; ++round) {
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
    rewritten = ReadFile(machine.DriveC() / "CONFIG.SYS");
    // Each unlink waits a little, so the kill lands inside the uninstall.
    const int at = std::uniform_int_distribution<int>(0, 60)(random);
    SCOPED_TRACE("kill after " + std::to_string(at) + " ms");
    const pid_t child = StartInstaller(Demo, {"--uninstall", "C:\\TVL2"}, Quiet(machine, "unlink:1+:delay=4"));
    std::this_thread::sleep_for(std::chrono::milliseconds(at));
    kill(child, round % 2 ? SIGKILL : SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ExpectUninstallInvariant(machine, rewritten);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The space check, on a real small file system: a tmpfs mounted by the test
// in a mount namespace of its own (root only), as drive D:.
// ---------------------------------------------------------------------------

namespace {

constexpr int NO_NAMESPACE = 77;

// Runs the demo installer into D:\TVL2 with D: on a new tmpfs of `bytes`;
// the mount lives only as long as the child's namespace. NO_NAMESPACE when the
// machine does not allow one (not root, no unshare); also from a chroot.
int InstallOntoTmpfs(Machine &machine, unsigned long long bytes, bool skipCheck, std::string *standardError,
                     std::set<std::string> *listing) {
  const fs::path driveD = machine.AddDrive('d');
  const fs::path errFile = machine.Prefix() / "tmpfs-stderr.txt";
  const fs::path listFile = machine.Prefix() / "tmpfs-listing.txt";
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string why;
    if (!EnterPrivateMounts(&why)) _exit(NO_NAMESPACE);
    const std::string options = "size=" + std::to_string(bytes) + ",nr_inodes=64";
    if (mount("tmpfs", driveD.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) _exit(NO_NAMESPACE);
    pid_t run = fork();
    if (run == 0) {
      setenv("OS2_PREFIX", machine.Prefix().c_str(), 1);
      setenv("OS2_UI", "none", 1);
      if (skipCheck) setenv("OS2_NO_SPACE_CHECK", "1", 1);
      unsetenv("DISPLAY");
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(Demo.c_str(), Demo.c_str(), "D:\\TVL2", static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(run, &status, 0);
    // What the tmpfs holds, before the mount ends with this namespace.
    {
      std::string names;
      for (const auto &entry : fs::recursive_directory_iterator(driveD))
        names += fs::relative(entry.path(), driveD).string() + "\n";
      int out = open(listFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (write(out, names.data(), names.size()) < 0) _exit(126);
      close(out);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  *standardError = fs::exists(errFile) ? ReadFile(errFile) : "";
  listing->clear();
  std::istringstream in(fs::exists(listFile) ? ReadFile(listFile) : "");
  for (std::string line; std::getline(in, line);) listing->insert(line);
  return code;
}

// The product's bytes, and what the installer must find free: every file,
// and the largest once more.
unsigned long long DemoBytes(bool withLargest) {
  unsigned long long sum = 0, largest = 0;
  for (const auto &entry : fs::directory_iterator(Payload)) {
    sum += fs::file_size(entry.path());
    largest = std::max<unsigned long long>(largest, fs::file_size(entry.path()));
  }
  return withLargest ? sum + largest : sum;
}

TEST(SpaceCheck, RefusesWhatDoesNotFitBeforeAnythingIsMadeAndInstallsWhatJustFits) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const unsigned long long needs = DemoBytes(true);
  const unsigned long long page = 4096;
  // Smaller than the product itself, so an install without the check fails.
  const unsigned long long small = (DemoBytes(false) / page - 4) * page;
  struct Case {
    const char *what;
    unsigned long long bytes;
    int exitCode;
    bool skipCheck = false;
  } cases[] = {
      {"a payload larger than the file system", small, 2},
      {"a payload that fits with a few KB to spare", (needs / page + 2) * page, 0},
      // The escape: the same too small file system, the install tried and
      // failing as it fills it (326 at the file that does not fit).
      {"OS2_NO_SPACE_CHECK=1 on a file system too small", small, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    std::string error;
    std::set<std::string> listing;
    const int code = InstallOntoTmpfs(machine, c.bytes, c.skipCheck, &error, &listing);
    if (code == NO_NAMESPACE) GTEST_SKIP() << "no private mount namespace here (unshare -m refused)";
    EXPECT_EQ(code, c.exitCode) << error;
    if (c.exitCode == 0) {
      EXPECT_EQ(listing.size(), 1u + Listing(Payload).size()) << "TVL2 and every file";
      EXPECT_EQ(Listing(machine.Prefix() / "records").size(), 1u);
    } else if (c.skipCheck) {
      EXPECT_EQ(error.find(" needs "), std::string::npos) << error;
      EXPECT_NE(error.find("Error writing output file."), std::string::npos) << error;
      EXPECT_TRUE(listing.count("TVL2")) << "the install was tried";
    } else {
      EXPECT_TRUE(listing.empty()) << "nothing made: " << *listing.begin();
      EXPECT_NE(error.find("INSTALL: D:\\TVL2 needs " + std::to_string(needs) + " bytes and its file system has "),
                std::string::npos)
          << error;
      EXPECT_NE(error.find("Error writing output file."), std::string::npos) << error;
      EXPECT_TRUE(Listing(machine.Prefix() / "records").empty());
    }
  }
}

}  // namespace

namespace {

std::string OnlyRecord(const Machine &machine) {
  const std::set<std::string> names = Listing(machine.Prefix() / "records");
  return names.size() == 1 ? (machine.Prefix() / "records" / *names.begin()).string() : "";
}

// Replaces the record's line that begins with `key` (or drops it).
void EditRecordLine(const Machine &machine, const std::string &key, const std::string &with) {
  std::istringstream in(ReadFile(OnlyRecord(machine)));
  std::string out;
  for (std::string line; std::getline(in, line);)
    out += line.rfind(key, 0) == 0 ? (with.empty() ? "" : with + "\n") : line + "\n";
  WriteFile(OnlyRecord(machine), out);
}

TEST(InstallRecordRun, ASecondRunSaysWhatItFoundAndNamesTheFilesTheUserChanged) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
  std::string record = ReadFile(OnlyRecord(machine));
  const std::size_t at = record.find("installer ") + 10;
  const std::string build = record.substr(at, 16);

  struct Case {
    const char *what;
    std::function<void()> prepare;
    std::string said;
    std::string traced;
  } cases[] = {
      {"the same build", [] {}, "C:\\TVL2 holds an earlier install of this same build (" + build + ")",
       "record found finished same " + build + " " + build},
      {"another build", [&] { EditRecordLine(machine, "installer ", "installer 0123456789abcdef"); },
       "C:\\TVL2 holds an earlier install of another build (0123456789abcdef; this one is " + build + ")",
       "record found finished other 0123456789abcdef " + build},
      {"an unfinished run", [&] { EditRecordLine(machine, "end ", ""); },
       "C:\\TVL2 holds the record of an unfinished run of this same build (" + build + ")",
       "record found unfinished same " + build + " " + build},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    InstallerRun run = machine.Run(Demo, {"C:\\TVL2"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_NE(run.standardError.find("INSTALL: " + c.said + "; this install replaces it\n"), std::string::npos)
        << run.standardError;
    EXPECT_TRUE(run.HasLine(c.traced)) << run.trace;
    EXPECT_EQ(machine.Run(Demo, {"--verify", "C:\\TVL2"}).exitCode, 0);
  }

  // A file the user changed: replaced as always, named, and marked.
  WriteFile(machine.DriveC() / "TVL2" / "TVL.ICO", "mine\n");
  InstallerRun run = machine.Run(Demo, {"C:\\TVL2"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.standardError.find("INSTALL: C:\\TVL2\\TVL.ICO was changed since it was installed; it is replaced"),
            std::string::npos)
      << run.standardError;
  EXPECT_TRUE(run.HasLine("record changed " + Quoted("C:\\TVL2\\TVL.ICO"))) << run.trace;
  EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / "TVL.ICO"), ReadFile(Payload / "TVL.ICO"));
  record = ReadFile(OnlyRecord(machine));
  EXPECT_NE(record.find("\nfile TVL.ICO "), std::string::npos);
  EXPECT_NE(record.find(" replaced changed\n"), std::string::npos) << record;
  // The header, one line a file, then config present, object existed, end.
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 8 + 14 + 3) << "one line a name, rewritten whole:\n"
                                                                         << record;
}

TEST(InstallRecordRun, WithSomeoneToAskOneBoxConfirmsTheUninstall) {
  for (const char *answer : {"Cancel", "OK"}) {
    SCOPED_TRACE(answer);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
    InstallerRun run = machine.Run(Demo, {"--uninstall", "C:\\TVL2"}, {std::string("answer ") + answer});
    const std::vector<std::string> boxes = run.Lines("box");
    ASSERT_FALSE(boxes.empty()) << run.trace;
    EXPECT_EQ(boxes[0].rfind("box \"Tervalo/2 - Installation Option\" \"Remove Tervalo/2 from C:\\\\TVL2?  These files "
                             "will be removed: TVL.EXE, TVL.ICO,",
                             0),
              0u)
        << boxes[0];
    if (std::string(answer) == "Cancel") {
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(boxes.size(), 1u);
      EXPECT_EQ(Listing(machine.DriveC() / "TVL2").size(), Listing(Payload).size()) << "nothing removed";
      EXPECT_FALSE(OnlyRecord(machine).empty());
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.standardError;
      ASSERT_EQ(boxes.size(), 2u) << "and the LIBPATH question: " << run.trace;
      EXPECT_NE(boxes[1].find("Do you want install to take this change back?"), std::string::npos);
      EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
      EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
    }
  }
}

}  // namespace

namespace {

// A link and a FIFO planted at product names: verify names them as of
// another type, uninstall keeps them without following or opening them.
TEST(InstallRecordRun, PlantedLinksAndFifosAreKeptAndNeverFollowed) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
  const fs::path target = machine.DriveC() / "TVL2";
  const fs::path elsewhere = machine.Prefix() / "ELSEWHERE.EXE";
  // A link to a copy of the file's own bytes: the bytes match, the type does not.
  WriteFile(elsewhere, ReadFile(target / "TVL.EXE"));
  fs::remove(target / "TVL.EXE");
  fs::create_symlink(elsewhere, target / "TVL.EXE");
  fs::remove(target / "SEND.EXE");
  ASSERT_EQ(mkfifo((target / "SEND.EXE").c_str(), 0644), 0);

  InstallerRun verify = machine.Run(Demo, {"--verify", "C:\\TVL2"});
  EXPECT_EQ(verify.exitCode, 5);
  EXPECT_EQ(OutputLines(verify),
            (std::vector<std::string>{"type       C:\\TVL2\\TVL.EXE", "type       C:\\TVL2\\SEND.EXE"}));
  InstallerRun run = machine.Run(Demo, {"--uninstall", "C:\\TVL2"});
  EXPECT_EQ(run.exitCode, 5) << run.standardError;
  EXPECT_EQ(Listing(target), (std::set<std::string>{"SEND.EXE", "TVL.EXE"}));
  EXPECT_TRUE(fs::is_symlink(target / "TVL.EXE"));
  EXPECT_TRUE(fs::is_fifo(target / "SEND.EXE"));
  EXPECT_EQ(ReadFile(elsewhere), ReadFile(Payload / "TVL.EXE")) << "the link's file is untouched";
}

// An install holding the target: the uninstall removes nothing and says so.
TEST(InstallRecordRun, AnUninstallWhileAnInstallRunsRemovesNothing) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  ASSERT_EQ(machine.Run(Demo, {"C:\\TVL2"}).exitCode, 0);
  const pid_t child = StartInstaller(Demo, {"C:\\TVL2"}, Quiet(machine, "write:10:delay=3000"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  InstallerRun run = machine.Run(Demo, {"--uninstall", "C:\\TVL2"});
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("another install or uninstall of C:\\TVL2 is running; nothing was removed"),
            std::string::npos)
      << run.standardError;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Listing(machine.DriveC() / "TVL2").size(), Listing(Payload).size());
  EXPECT_EQ(machine.Run(Demo, {"--verify", "C:\\TVL2"}).exitCode, 0);
}

}  // namespace
