// Nothing lost: the built installer under every fault a hostile tester can
// make happen for real. Each system call of an install failed in turn, kills
// (SIGKILL, SIGTERM, a lost X server) at random moments, two installers at
// once, links and FIFOs planted at the names it writes, a running program at
// an entry's name. After each run the machine must satisfy the invariant:
//   - CONFIG.SYS is the old file or the complete new one;
//   - CONFIG.BAK is the old backup or a complete copy of the old CONFIG.SYS;
//   - no CONFIG.TMP and no temporary remain (after SIGKILL they may, and the
//     next run removes them);
//   - each product file is absent, the old file, or complete and stamped;
//   - nothing else of the machine was deleted, truncated or written.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/display.h"
#include "tests/install/machine.h"
#include "tests/install/mounts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path Stub = STUB_INSTALLER;
const fs::path Instpack = INSTPACK;

const std::string PlainConfig = "REM test\r\nLIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\nSET PATH=C:\\OS2\r\n";
const std::string RewrittenConfig = "REM test\r\nLIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\nSET PATH=C:\\OS2\r\n";
const std::string OldBackup = "REM an older backup\r\n";
const std::string OldFile = "an older version of the file";

std::string Pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Runs of repeated text and noise, so the entry packs into many tokens.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = (i / 64) % 3 == 0 ? static_cast<char>(random()) : static_cast<char>('A' + (i % 23));
  return bytes;
}

// An installer carrying `files` (name, bytes) as component 0, packed by the
// tool into its own folder.
struct Product {
  fs::path installer;
  std::vector<std::pair<std::string, std::string>> files;
};


// deletions: names of deletion entries, behind the files.
Product MakeProduct(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files,
                    const std::vector<std::string> &deletions = {}) {
  const fs::path folder = FolderForTheRun("product-" + name);
  std::ofstream manifest(folder / "MANIFEST");
  // The sources in a folder of their own: a product may hold INSTALL.EXE,
  // and the tool refuses to write the installer over one of its sources.
  fs::create_directories(folder / "files");
  for (const auto &[entry, bytes] : files) {
    WriteFile(folder / "files" / entry, bytes);
    manifest << "0 0 " << entry << " files/" << entry << "\n";
  }
  for (const std::string &entry : deletions) manifest << "0 0 " << entry << " -\n";
  manifest.close();
  Product product{folder / "INSTALL.EXE", files};
  std::string command = Instpack.string() + " build --stub " + Stub.string() + " --manifest " +
                        (folder / "MANIFEST").string() + " -o " + product.installer.string() + " >/dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  return product;
}

// Three small files: the sweep's product.
const Product &Small() {
  static const Product product =
      MakeProduct("small", {{"FIRST.TXT", "the first file\r\n"}, {"MID.DAT", Pattern(40000, 7)},
                            {"LAST.TXT", "the last file\r\n"}});
  return product;
}

// A large entry between two small ones: the kill tests' product.
const Product &Large() {
  static const Product product = MakeProduct(
      "large", {{"FIRST.TXT", "the first file\r\n"}, {"BIG.DAT", Pattern(6 << 20, 11)}, {"LAST.TXT", "last\r\n"}});
  return product;
}

// ---------------------------------------------------------------------------
// Running installers, several at once.
// ---------------------------------------------------------------------------

struct Started {
  pid_t pid = -1;
  fs::path trace, error;
};

// ignoreHangUp: the installer starts with SIGHUP ignored, as under nohup.
Started Launch(const Machine &machine, const fs::path &installer, const std::vector<std::string> &args,
               std::map<std::string, std::string> env = {}, bool ignoreHangUp = false) {
  static int serial = 0;
  const std::string id = std::to_string(getpid()) + "-" + std::to_string(++serial);
  Started run;
  run.trace = machine.Prefix() / ("trace-" + id + ".txt");
  run.error = machine.Prefix() / ("stderr-" + id + ".txt");
  std::map<std::string, std::string> vars = {
      {"OS2_PREFIX", machine.Prefix().string()}, {"OS2_UI", "none"}, {"OS2_TRACE", run.trace.string()}};
  for (const auto &[name, value] : env) vars[name] = value;
  StartOptions options;
  options.env = vars;
  options.error = run.error;
  options.endsWithTest = true;
  options.ownGroup = true;
  // The stop signals as a terminal's foreground job gets them, whatever
  // the test itself inherited (a job started in the background ignores
  // SIGINT and SIGQUIT).
  options.defaultStops = true;
  options.ignoreHangUp = ignoreHangUp;
  run.pid = StartInstaller(installer, args, options);
  return run;
}

// The exit code, or 128 + the signal that ended it; -1 after the time limit.
int Wait(const Started &run, std::chrono::milliseconds limit = 60s) {
  return WaitForExit(run.pid, limit, false);
}

// ---------------------------------------------------------------------------
// The invariant.
// ---------------------------------------------------------------------------

// Every file, folder and link under root, by path: its kind and content.
std::map<std::string, std::string> Snapshot(const fs::path &root) {
  std::map<std::string, std::string> items;
  if (!fs::exists(fs::symlink_status(root))) return items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path &path = it->path();
    const std::string key = fs::relative(path, root).string();
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      items[key] = "link " + fs::read_symlink(path).string();
      it.disable_recursion_pending();
    } else if (fs::is_directory(status)) {
      items[key] = "folder";
    } else if (fs::is_regular_file(status)) {
      items[key] = "file " + ReadFile(path);
    } else {
      items[key] = "other";
    }
  }
  return items;
}

bool Stamped(const fs::path &file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  return tm.tm_year == 94 && tm.tm_mon == 1 && tm.tm_mday == 16 && tm.tm_hour == 1 && tm.tm_min == 1;
}

// A temporary of the layer: ".NAME.TAG-N", TAG eight hex digits, N a hex
// serial (os2/dos/newfile.h). Nothing else is ever one.
bool IsTemporary(const std::string &name) {
  static const std::regex shape(R"(\..+\.[0-9a-f]{8}-[0-9a-f]{1,8})");
  return std::regex_match(fs::path(name).filename().string(), shape);
}

// Whether process pid has a file open inside folder holding at least `size`
// bytes: a new file being written there, with or without a name.
bool WritingInFolder(pid_t pid, const fs::path &folder, std::uintmax_t size) {
  std::error_code error;
  // A folder not made yet holds nothing (and "" + "/" would match every
  // file the run has open, the program file among them).
  const fs::path real = fs::canonical(folder, error);
  if (error) return false;
  const std::string inside = real.string() + "/";
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    struct stat st {};
    if (target.rfind(inside, 0) == 0 && stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) >= size)
      return true;
  }
  return false;
}

// What a machine held before a run, to check the run against.
struct Before {
  std::map<std::string, std::string> driveC;  // all of drive C:
  std::string config, backup;                  // "" when absent
};

Before Take(const Machine &machine) {
  Before before;
  before.driveC = Snapshot(machine.DriveC());
  const fs::path c = machine.DriveC();
  if (fs::is_regular_file(c / "CONFIG.SYS")) before.config = ReadFile(c / "CONFIG.SYS");
  if (fs::is_regular_file(c / "CONFIG.BAK")) before.backup = ReadFile(c / "CONFIG.BAK");
  return before;
}

// Checks the invariant after a run; temporariesMayRemain after SIGKILL.
void ExpectInvariant(const Machine &machine, const Product &product, const Before &before,
                     const std::string &newConfig, bool temporariesMayRemain, bool stampMayFail = false) {
  const fs::path c = machine.DriveC();
  const std::string config = fs::is_regular_file(c / "CONFIG.SYS") ? ReadFile(c / "CONFIG.SYS") : "<missing>";
  EXPECT_TRUE(config == before.config || config == newConfig) << "CONFIG.SYS: " << config;
  if (fs::exists(fs::symlink_status(c / "CONFIG.BAK")) || !before.backup.empty()) {
    const std::string backup = fs::is_regular_file(c / "CONFIG.BAK") ? ReadFile(c / "CONFIG.BAK") : "<missing>";
    EXPECT_TRUE(backup == before.backup || backup == before.config) << "CONFIG.BAK: " << backup;
  }
  std::map<std::string, std::string> product_files(product.files.begin(), product.files.end());
  for (const auto &[path, what] : Snapshot(c)) {
    SCOPED_TRACE(path);
    const auto old = before.driveC.find(path);
    if (IsTemporary(path) || path == "CONFIG.TMP") {
      EXPECT_TRUE(temporariesMayRemain) << "a temporary outlived the run";
      continue;
    }
    if (path == "CONFIG.SYS" || path == "CONFIG.BAK" || path == "TVL2") continue;
    if (path.rfind("TVL2/", 0) == 0) {
      const std::string name = path.substr(5);
      const auto wanted = product_files.find(name);
      if (old != before.driveC.end() && old->second == what) continue;  // the old file
      ASSERT_NE(wanted, product_files.end()) << "a file the install does not make: " << what.substr(0, 40);
      EXPECT_EQ(what, "file " + wanted->second) << "a product file neither old nor whole";
      if (!stampMayFail) {
        EXPECT_TRUE(Stamped(c / path)) << "a whole product file without its stamp";
      }
      continue;
    }
    ASSERT_NE(old, before.driveC.end()) << "a new file outside the target";
    EXPECT_EQ(what, old->second) << "a file outside the target changed";
  }
  for (const auto &[path, what] : before.driveC) {
    if (path == "CONFIG.SYS" || path == "CONFIG.BAK" || path == "CONFIG.TMP" || IsTemporary(path)) continue;
    if (path.rfind("TVL2/", 0) == 0 && product_files.count(path.substr(5))) continue;
    EXPECT_TRUE(fs::exists(fs::symlink_status(c / path))) << path << " was deleted";
  }
}

// A machine as the fault and kill tests start from: a CONFIG.SYS to change,
// an older backup, an older version of one product file, and a file beside
// them that nothing may touch.
void Prepare(Machine &machine) {
  machine.WriteConfigSys(PlainConfig);
  WriteFile(machine.DriveC() / "CONFIG.BAK", OldBackup);
  fs::create_directories(machine.DriveC() / "TVL2");
  WriteFile(machine.DriveC() / "TVL2" / "FIRST.TXT", OldFile);
  WriteFile(machine.DriveC() / "KEEP.TXT", "not the installer's");
}

std::map<std::string, unsigned long> CountCalls(const Product &product) {
  Machine machine;
  Prepare(machine);
  const fs::path counts = machine.Prefix() / "counts.txt";
  Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_SYSCALL_COUNTS", counts.string()}});
  EXPECT_EQ(Wait(run), 0);
  return ReadCallCounts(counts);
}

// Every system call of an install of product failed in turn (EIO), each run
// checked against the invariant. The runs go eight at a time, each on a
// machine of its own. A failed open, statx or futimens may be the stamp's
// (the reopen, the query of the file's information, the setting of its
// time): such a file is whole but keeps the time the system gave it, as it
// always did, since the stamp is set as well as it can be.
// stride: only every stride-th call of each kind, and its first and last.
// inArchiveOrder: product.files lists the entries in the archive's order.
void SweepEverySystemCall(const Product &product, unsigned long stride = 1, bool inArchiveOrder = false) {
  const std::map<std::string, unsigned long> calls = CountCalls(product);
  ASSERT_FALSE(calls.empty());
  std::vector<std::pair<std::string, unsigned long>> faults;
  for (const auto &[call, count] : calls)
    for (unsigned long n = 1; n <= count; ++n)
      if (n == 1 || n == count || n % stride == 0) faults.emplace_back(call, n);
  constexpr std::size_t AT_ONCE = 8;
  for (std::size_t first = 0; first < faults.size(); first += AT_ONCE) {
    const std::size_t last = std::min(faults.size(), first + AT_ONCE);
    std::vector<std::unique_ptr<Machine>> machines;
    std::vector<Before> befores;
    std::vector<Started> runs;
    for (std::size_t i = first; i < last; ++i) {
      machines.push_back(std::make_unique<Machine>());
      Prepare(*machines.back());
      befores.push_back(Take(*machines.back()));
      const std::string fault = faults[i].first + ":" + std::to_string(faults[i].second) + ":EIO";
      runs.push_back(Launch(*machines.back(), product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", fault}}));
    }
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t k = i - first;
      SCOPED_TRACE(faults[i].first + ":" + std::to_string(faults[i].second) + ":EIO");
      const int code = Wait(runs[k]);
      // 1: a thread the run needs could not be started (the worker's), a
      // start-up failure before anything was written.
      EXPECT_TRUE(code == 0 || code == 2 || code == 4 || (code == 1 && faults[i].first == "pthread_create"))
          << code << ReadFile(runs[k].error);
      const std::string &call = faults[i].first;
      ExpectInvariant(*machines[k], product, befores[k], RewrittenConfig, false,
                      call == "open" || call == "statx" || call == "futimens");
      // A failure that names an entry ends the install there: every file
      // before it in the archive (finished before the failure, whether named
      // at once or waiting in a batch) is installed whole.
      if (!inArchiveOrder) continue;
      const std::string error = ReadFile(runs[k].error);
      std::size_t failed = product.files.size();
      for (std::size_t f = 0; f < product.files.size(); ++f)
        if (error.find("INSTALL: C:\\TVL2\\" + product.files[f].first + ":") != std::string::npos) failed = f;
      for (std::size_t f = 0; failed < product.files.size() && f < failed; ++f) {
        SCOPED_TRACE(product.files[f].first + " before the failed " + product.files[failed].first);
        EXPECT_EQ(ReadFile(machines[k]->DriveC() / "TVL2" / product.files[f].first), product.files[f].second)
            << error;
      }
    }
  }
  EXPECT_GT(faults.size(), 30u);
}

TEST(NothingLost, EverySystemCallFailedInTurn) { SweepEverySystemCall(Small(), 1, true); }

// The same over the demo product's fourteen files; too long for every test
// run, so run whole by scripts/fault-sweep.sh.
Product DemoProduct() {
  Product demo{DEMO_INSTALLER, {}};
  for (const auto &entry : fs::directory_iterator(PAYLOAD_FILES_DIR))
    demo.files.emplace_back(entry.path().filename().string(), ReadFile(entry.path()));
  return demo;
}

TEST(NothingLost, DISABLED_EverySystemCallOfTheDemoInstallFailedInTurn) { SweepEverySystemCall(DemoProduct()); }

// Bounded for every test run: of each kind of call of the demo install, the
// first, the last and every tenth.
TEST(NothingLost, ASampleOfTheDemoInstallsSystemCallsFailedInTurn) { SweepEverySystemCall(DemoProduct(), 10); }

// ---------------------------------------------------------------------------
// Kills at random moments.
// ---------------------------------------------------------------------------

// How many lines of standard error say the run was stopped: the program's
// own ("INSTALL: stopped (SIGTERM) ..."), or, for a signal that lands after
// the run-time caught signals but before the program named its line, the
// layer's ("SIGTERM: the run ends as cancelled").
int StopLines(const std::string &error) {
  int lines = 0;
  for (const char *mark : {"INSTALL: stopped (", ": the run ends as cancelled"})
    for (std::size_t at = error.find(mark); at != std::string::npos; at = error.find(mark, at + 1)) ++lines;
  return lines;
}

// How long one clean run of product takes here, in milliseconds.
int CleanRunTime(const Product &product, const std::string &config) {
  Machine machine;
  Prepare(machine);
  machine.WriteConfigSys(config);
  const auto begin = std::chrono::steady_clock::now();
  Started run = Launch(machine, product.installer, {"C:\\TVL2"});
  EXPECT_EQ(Wait(run), 0);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
}

// A CONFIG.SYS large enough that the CONFIG.SYS step takes a good part of
// the run, so that random kills land in it too.
std::string LargeConfig() {
  std::string text = "REM test\r\nLIBPATH=C:\\OS2\\DLL;\r\n";
  while (text.size() < (3u << 20)) text += "DEVICE=C:\\OS2\\BOOT\\SOMEDRIVER.SYS /PARAMETER:" + std::to_string(text.size()) + "\r\n";
  return text;
}

void KillAtRandomMoments(int signal, int kills, unsigned seed) {
  const Product &product = Large();
  const std::string config = LargeConfig();
  std::string rewritten = config;
  rewritten.replace(rewritten.find("LIBPATH=") + 8, 0, ".;");
  const int span = CleanRunTime(product, config);
  std::mt19937 random(seed);
  for (int i = 0; i < kills; ++i) {
    const int at = static_cast<int>(random() % static_cast<unsigned>(span + 1));
    SCOPED_TRACE("killed after " + std::to_string(at) + " ms of " + std::to_string(span));
    Machine machine;
    Prepare(machine);
    machine.WriteConfigSys(config);
    const Before before = Take(machine);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(at));
    kill(run.pid, signal);
    const int code = Wait(run);
    if (signal == SIGKILL) {
      EXPECT_TRUE(code == 128 + SIGKILL || code == 0) << code;
    } else {
      // 128 + SIGTERM: the signal came before the run-time's start-up caught
      // it, when nothing was written yet.
      EXPECT_TRUE(code == 2 || code == 0 || code == 128 + SIGTERM) << code << ReadFile(run.error);
      if (code == 2) {
        EXPECT_EQ(StopLines(ReadFile(run.error)), 1) << ReadFile(run.error);
      }
    }
    ExpectInvariant(machine, product, before, rewritten, signal == SIGKILL);
    // A normal run afterwards leaves what one clean run leaves.
    Started again = Launch(machine, product.installer, {"C:\\TVL2"});
    ASSERT_EQ(Wait(again), 0) << ReadFile(again.error);
    const fs::path c = machine.DriveC();
    EXPECT_EQ(ReadFile(c / "CONFIG.SYS"), rewritten);
    for (const auto &[name, bytes] : product.files) EXPECT_EQ(ReadFile(c / "TVL2" / name), bytes) << name;
    for (const auto &[path, what] : Snapshot(c))
      EXPECT_FALSE(IsTemporary(path) || path == "CONFIG.TMP") << path << " left behind";
  }
}

TEST(NothingLost, SigkillAtRandomMoments) { KillAtRandomMoments(SIGKILL, 10, 1); }

TEST(NothingLost, SigtermAtRandomMoments) { KillAtRandomMoments(SIGTERM, 10, 2); }

// Whether the run has ended (it is not reaped: Wait still gets its status).
bool HasEnded(const Started &run) {
  siginfo_t info{};
  return waitid(P_PID, run.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run.pid;
}

// Whether the worker is inside BIG.DAT: the first entry is whole under its
// name and a new file is open in the target (BIG.DAT has no name yet; the
// delayed write is its first block, so it may still be empty). False when
// the run ends first; the deadline is only for a run that hangs, however
// slow the machine.
bool WaitUntilInsideBigDat(const Started &run, const Machine &machine) {
  const fs::path target = machine.DriveC() / "TVL2";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(target / "FIRST.TXT") && ReadFile(target / "FIRST.TXT") == Large().files[0].second &&
        WritingInFolder(run.pid, target, 0))
      return true;
    if (HasEnded(run)) return false;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT while the large entry is being
// written (every write from the third waits 200 ms, so that the entry
// stays open long enough to be seen however loaded the machine: with the
// third write alone held, a loaded run sent its signal once the entry was
// whole), and a second SIGTERM 50 ms after the first: a Cancel at the next token, or at once at the second
// signal: the partial file and its temporary gone, the file before it
// whole, no CONFIG.SYS step, no desktop object, one line on standard error,
// exit code 2.
TEST(NothingLost, SignalsStopTheRunAsACancel) {
  const Product &product = Large();
  struct Case {
    int signal, second;
    const char *name;
  };
  const Case cases[] = {{SIGTERM, 0, "SIGTERM"},
                        {SIGINT, 0, "SIGINT"},
                        {SIGHUP, 0, "SIGHUP"},
                        {SIGQUIT, 0, "SIGQUIT"},
                        {SIGTERM, SIGTERM, "SIGTERM"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.second ? " twice" : ""));
    Machine machine;
    Prepare(machine);
    const Before before = Take(machine);
    // Twice: every write from the third waits half a second, so that the
    // second signal comes while the stop still waits for the worker.
    Started run = Launch(machine, product.installer, {"C:\\TVL2"},
                         {{"OS2_FAULT", c.second ? "write:3+:delay=500" : "write:3+:delay=200"}});
    ASSERT_TRUE(WaitUntilInsideBigDat(run, machine));
    kill(run.pid, c.signal);
    if (c.second) {
      std::this_thread::sleep_for(50ms);
      kill(run.pid, c.second);
    }
    EXPECT_EQ(Wait(run), 2);
    const std::string error = ReadFile(run.error);
    EXPECT_NE(error.find(std::string("INSTALL: stopped (") + c.name + ")"), std::string::npos) << error;
    EXPECT_EQ(StopLines(error), 1) << error;
    if (c.second) {
      EXPECT_NE(error.find("a second stop request ended the run at once"), std::string::npos) << error;
    }
    ExpectInvariant(machine, product, before, RewrittenConfig, false);
    EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / "FIRST.TXT"), product.files[0].second);
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2" / "BIG.DAT"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
    EXPECT_TRUE(fs::is_empty(machine.Prefix() / "desktop"));
    if (!c.second) {
      EXPECT_NE(ReadFile(run.trace).find("exit 2"), std::string::npos);
    }
  }
}

// Started with the hang-up ignored (nohup INSTALL.EXE C:\TVL2 &), the run
// keeps it ignored: a hang-up while BIG.DAT is written changes nothing, and
// the install completes with every file.
TEST(NothingLost, AHangUpIgnoredAtStartStaysIgnored) {
  const Product &product = Large();
  Machine machine;
  Prepare(machine);
  Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", "write:3:delay=1000"}}, true);
  ASSERT_TRUE(WaitUntilInsideBigDat(run, machine));
  kill(run.pid, SIGHUP);
  EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
  EXPECT_EQ(StopLines(ReadFile(run.error)), 0) << ReadFile(run.error);
  for (const auto &[name, bytes] : product.files)
    EXPECT_TRUE(ReadFile(machine.DriveC() / "TVL2" / name) == bytes) << name << " is not whole";
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), RewrittenConfig);
}

// SIGTERM while question 305 waits for its answer: CONFIG.TMP exists then,
// and the stop removes it; CONFIG.SYS and CONFIG.BAK stay as they were.
TEST(NothingLost, SigtermAtTheConfigSysQuestionRemovesConfigTmp) {
  const Product &product = Small();
  Machine machine;
  Prepare(machine);
  const fs::path script = machine.Prefix() / "answers.txt";
  WriteFile(script, "click 604\nsleep 20000\nanswer OK\n");
  Started run = Launch(machine, product.installer, {}, {{"OS2_UI_SCRIPT", script.string()}});
  bool asked = false;
  for (int i = 0; i < 1000 && !asked; ++i) {
    asked = fs::exists(machine.DriveC() / "CONFIG.TMP");
    if (!asked) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(asked);
  std::this_thread::sleep_for(100ms);
  kill(run.pid, SIGTERM);
  EXPECT_EQ(Wait(run), 2);
  EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.TMP"));
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.BAK"), OldBackup);
  EXPECT_TRUE(fs::is_empty(machine.Prefix() / "desktop"));
}

// The X server killed under the window at random moments of an install
// into it: the run ends as a Cancel (exit code 2), the invariant holds, and a
// normal run afterwards installs everything.
TEST(NothingLost, LostDisplayAtRandomMoments) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb missing";
  const Product &product = Large();
  std::mt19937 random(3);
  int restarts = 0;
  for (int i = 0; i < 6; ++i) {
    Machine machine;
    Prepare(machine);
    const Before before = Take(machine);
    // An X server of this case's own, on a display number it picks itself.
    const XServer x = StartXServer(1024, 768);
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    const pid_t server = x.pid;
    const std::string &display = x.name;
    const fs::path script = machine.Prefix() / "answers.txt";
    WriteFile(script, "click 604\n");
    Started run = Launch(machine, product.installer, {},
                         {{"OS2_UI", "gui"}, {"DISPLAY", display}, {"OS2_UI_SCRIPT", script.string()}});
    // From the moment the progress dialog shows, at a random moment of the
    // install (about a second in all).
    bool begun = false;
    for (int wait = 0; wait < 2000 && !begun; ++wait) {
      begun = ReadFile(run.trace).find("dialog 403 show") != std::string::npos;
      if (!begun) std::this_thread::sleep_for(5ms);
    }
    if (!begun) {
      // The server was not there for the program (another test's server
      // took the display number in between): this case starts again.
      kill(run.pid, SIGKILL);
      Wait(run);
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
      ASSERT_LT(++restarts, 5) << ReadFile(run.error);
      --i;
      continue;
    }
    const int at = static_cast<int>(random() % 700);
    SCOPED_TRACE("X server killed " + std::to_string(at) + " ms into the install");
    std::this_thread::sleep_for(std::chrono::milliseconds(at));
    // SIGTERM: the server goes at once and takes its connections with it,
    // but removes its lock and socket, so that the next case's server can
    // take the display number again.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    const int code = Wait(run);
    EXPECT_EQ(code, 2) << ReadFile(run.error);
    EXPECT_NE(ReadFile(run.error).find("INSTALL: stopped (the X display was lost)"), std::string::npos)
        << ReadFile(run.error);
    ExpectInvariant(machine, product, before, RewrittenConfig, false);
    Started again = Launch(machine, product.installer, {"C:\\TVL2"});
    ASSERT_EQ(Wait(again), 0);
    for (const auto &[name, bytes] : product.files) EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / name), bytes);
  }
}

// Names a user may well have, shaped as temporaries of an earlier design
// were (a dead PID among them): no run made them, so none may ever go.
std::vector<std::string> UsersLookalikes() {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  return {".notes.txt.new-999999-1", ".thesis.tex.copy-4000000-7", ".bashrc.new-99999-0",
          ".budget.ods.copy-2023-10", ".X.new-99999-1",            ".MID.DAT.new-" + dead + "-3",
          ".CONFIG.SYS.copy-" + dead + "-0"};
}

// Waits until a temporary shows in folder; its name, or "" after 20 s.
std::string AwaitTemporary(const fs::path &folder) {
  for (int i = 0; i < 4000; ++i) {
    for (const auto &entry : fs::directory_iterator(folder))
      if (IsTemporary(entry.path().filename().string())) return entry.path().filename().string();
    std::this_thread::sleep_for(5ms);
  }
  return "";
}

// Files that only look like temporaries stay, in the target and in C:\,
// through installs and through the removal of what killed runs left; and a
// product entry with such a name, installed once, is not deleted by the
// next install of another product. What killed runs left (temporaries their
// intent records announced: one renamed over an entry's old file, one of
// the backup copy in C:\, one written under its temporary name where
// unnamed files are refused) is removed by the next run, records included.
TEST(NothingLost, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
  const std::vector<std::string> lookalikes = UsersLookalikes();
  Machine machine;
  Prepare(machine);
  const fs::path c = machine.DriveC();
  for (const std::string &name : lookalikes) {
    WriteFile(c / "TVL2" / name, "the user's");
    WriteFile(c / name, "the user's");
  }
  const Product odd = MakeProduct("odd", {{"FIRST.TXT", "first\r\n"}, {".X.new-99999-2", "a product file"}});
  Started first = Launch(machine, odd.installer, {"C:\\TVL3"});
  ASSERT_EQ(Wait(first), 0) << ReadFile(first.error);
  ASSERT_EQ(ReadFile(c / "TVL3" / ".X.new-99999-2"), "a product file");

  struct Kill {
    const char *label;
    std::string target, fault;
    fs::path folder;  // where its temporary shows
  } kills[] = {
      // Rename 1 is the install record's begin; rename 2 the entry's or the
      // backup's, while its temporary has a name. Write 1 is the install
      // record's header, write 2 the intent record's, write 3 the first
      // entry's, into its temporary.
      {"an entry renamed over its old file", "C:\\TVL2", "rename:2:delay=30000", c / "TVL2"},
      {"the backup copy in C:\\", "C:\\TVL4", "rename:2:delay=30000", c},
      {"an entry written under its temporary name", "C:\\TVL3", "tmpfile:1+:EOPNOTSUPP,write:3:delay=30000",
       c / "TVL3"},
  };
  for (const Kill &k : kills) {
    SCOPED_TRACE(k.label);
    machine.WriteConfigSys(PlainConfig);  // so that each run has a CONFIG.SYS step with a backup
    Started run = Launch(machine, Large().installer, {k.target}, {{"OS2_FAULT", k.fault}});
    const std::string temporary = AwaitTemporary(k.folder);
    ASSERT_NE(temporary, "") << ReadFile(run.error);
    kill(run.pid, SIGKILL);
    Wait(run);
    EXPECT_TRUE(fs::exists(k.folder / temporary));
    EXPECT_FALSE(fs::is_empty(machine.Prefix() / "temporaries"));
    // The next run into that target removes it; a run into another target
    // leaves the target's alone (it is not that run's folder to clean).
    Started again = Launch(machine, Small().installer, {k.target});
    EXPECT_EQ(Wait(again), 0) << ReadFile(again.error);
    EXPECT_FALSE(fs::exists(k.folder / temporary)) << temporary;
  }
  for (const auto &[path, what] : Snapshot(c)) EXPECT_FALSE(IsTemporary(path)) << path << " left behind";
  EXPECT_TRUE(fs::is_empty(machine.Prefix() / "temporaries"));
  for (const std::string &name : lookalikes) {
    EXPECT_EQ(ReadFile(c / "TVL2" / name), "the user's") << name;
    EXPECT_EQ(ReadFile(c / name), "the user's") << name;
  }
  EXPECT_EQ(ReadFile(c / "TVL3" / ".X.new-99999-2"), "a product file");
  EXPECT_EQ(ReadFile(c / "CONFIG.SYS"), RewrittenConfig);
}

// A run in a PID namespace of its own, its PID one that names no process
// outside, holds a temporary (its rename waits: rename 1 is its install
// record's, rename 2 FIRST.TXT's over the old one); a second run into the same
// target meanwhile waits for it, removes nothing of it, and both end whole.
TEST(NothingLost, ALiveRunsTemporaryInAnotherPidNamespaceIsNeverRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  if (std::system("unshare --pid --fork true 2>/dev/null") != 0) GTEST_SKIP() << "unshare --pid refused here";
  Machine machine;
  Prepare(machine);
  const fs::path c = machine.DriveC();
  const fs::path error = machine.Prefix() / "inner-stderr.txt";
  const std::string command = "OS2_PREFIX='" + machine.Prefix().string() +
                              "' OS2_UI=none OS2_FAULT=rename:2:delay=4000 unshare --pid --fork sh -c "
                              "'echo 3999990 > /proc/sys/kernel/ns_last_pid; exec sh -c \"exec " +
                              Large().installer.string() + " C:\\\\\\\\TVL2\"' 2>'" + error.string() + "'";
  pid_t inner = fork();
  if (inner == 0) {
    setpgid(0, 0);
    unsetenv("DISPLAY");
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  const std::string temporary = AwaitTemporary(c / "TVL2");
  ASSERT_NE(temporary, "") << ReadFile(error);
  Started outer = Launch(machine, Small().installer, {"C:\\TVL2"});
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    waiting = ReadFile(outer.error).find("waiting for it to end") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(waiting) << ReadFile(outer.error);
  EXPECT_TRUE(fs::exists(c / "TVL2" / temporary));
  int status = 0;
  ASSERT_EQ(waitpid(inner, &status, 0), inner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(error);
  EXPECT_EQ(Wait(outer), 0) << ReadFile(outer.error);
  for (const auto &[name, bytes] : Small().files) EXPECT_EQ(ReadFile(c / "TVL2" / name), bytes) << name;
  EXPECT_EQ(ReadFile(c / "TVL2" / "BIG.DAT"), Large().files[1].second);
  for (const auto &[path, what] : Snapshot(c)) EXPECT_FALSE(IsTemporary(path)) << path << " left behind";
}

// ---------------------------------------------------------------------------
// Two installers at once.
// ---------------------------------------------------------------------------

// Pairs started together, into one target and into two: each run ends as
// alone (the second into a target waits for the first, the CONFIG.SYS steps
// one after the other), CONFIG.SYS holds the change once, CONFIG.BAK the
// original, every file is whole.
TEST(NothingLost, PairsOfInstallersAtOnce) {
  const Product &product = Small();
  for (bool oneTarget : {true, false}) {
    for (int pair = 0; pair < 8; ++pair) {
      SCOPED_TRACE(std::string(oneTarget ? "one target" : "two targets") + ", pair " + std::to_string(pair));
      Machine machine;
      machine.WriteConfigSys(PlainConfig);
      Started first = Launch(machine, product.installer, {"C:\\TVL2"});
      Started second = Launch(machine, product.installer, {oneTarget ? "C:\\TVL2" : "C:\\TVL3"});
      EXPECT_EQ(Wait(first), 0) << ReadFile(first.error);
      EXPECT_EQ(Wait(second), 0) << ReadFile(second.error);
      const fs::path c = machine.DriveC();
      EXPECT_EQ(ReadFile(c / "CONFIG.SYS"), RewrittenConfig);
      EXPECT_EQ(ReadFile(c / "CONFIG.BAK"), PlainConfig);
      for (const char *target : {"TVL2", "TVL3"}) {
        if (oneTarget && std::string(target) == "TVL3") continue;
        for (const auto &[name, bytes] : product.files) {
          EXPECT_EQ(ReadFile(c / target / name), bytes) << target << "/" << name;
          EXPECT_TRUE(Stamped(c / target / name));
        }
      }
      for (const auto &[path, what] : Snapshot(c))
        EXPECT_FALSE(IsTemporary(path) || path == "CONFIG.TMP") << path << " left behind";
    }
  }
}

// SIGTERM while the CONFIG.SYS step replaces CONFIG.SYS (every rename waits
// 2.5 s, within the stop's bound of 5 s; the replacing copy's temporary
// stands in the root): the stop waits
// for the step under way, which ends whole: CONFIG.SYS is the new file,
// CONFIG.BAK the old one, no CONFIG.TMP and no temporary, no later step
// (no desktop object), exit 2, and the line says so.
TEST(NothingLost, AStopInsideTheConfigSysStepLetsItEndWhole) {
  const Product &product = Small();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", "rename:1+:delay=2500"}});
  const fs::path c = machine.DriveC();
  bool inside = false;
  for (int i = 0; i < 3000 && !inside; ++i) {
    for (const auto &entry : fs::directory_iterator(c))
      if (entry.path().filename().string().rfind(".CONFIG.SYS.", 0) == 0) inside = true;
    if (!inside) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(inside) << ReadFile(run.error);
  kill(run.pid, SIGTERM);
  EXPECT_EQ(Wait(run), 2) << ReadFile(run.error);
  const std::string error = ReadFile(run.error);
  EXPECT_EQ(StopLines(error), 1) << error;
  EXPECT_NE(error.find("the CONFIG.SYS or desktop step under way ended whole"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(c / "CONFIG.SYS"), RewrittenConfig);
  EXPECT_EQ(ReadFile(c / "CONFIG.BAK"), PlainConfig);
  for (const auto &[path, what] : Snapshot(c))
    EXPECT_FALSE(IsTemporary(path) || path == "CONFIG.TMP") << path << " left behind";
  for (const auto &entry : fs::directory_iterator(machine.Prefix() / "desktop"))
    ADD_FAILURE() << "a later step was taken: " << entry.path().filename() << "\n" << error;
}

// Each write of an install failing in turn (ENOSPC) on a file system without
// unnamed files, so that every new file has a temporary name, while the
// first delete of the run fails once (EIO): the delete is tried again, and
// no temporary outlives the run.
TEST(NothingLost, ATemporaryWhoseDeleteFailsOnceIsStillRemoved) {
  const Product &product = Small();
  Machine counting;
  Prepare(counting);
  const fs::path counts = counting.Prefix() / "counts.txt";
  Started clean = Launch(counting, product.installer, {"C:\\TVL2"},
                         {{"OS2_FAULT", "tmpfile:1+:EOPNOTSUPP"}, {"OS2_SYSCALL_COUNTS", counts.string()}});
  ASSERT_EQ(Wait(clean), 0) << ReadFile(clean.error);
  const unsigned long writes = ReadCallCounts(counts)["write"];
  ASSERT_GT(writes, 2u);
  int failed = 0;
  for (unsigned long k = 1; k <= writes; ++k) {
    const std::string fault = "tmpfile:1+:EOPNOTSUPP,write:" + std::to_string(k) + ":ENOSPC,unlink:1:EIO";
    SCOPED_TRACE(fault);
    Machine machine;
    Prepare(machine);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", fault}});
    const int code = Wait(run);
    EXPECT_TRUE(code == 0 || code == 2) << code << ReadFile(run.error);
    failed += code == 2;
    for (const auto &[path, what] : Snapshot(machine.DriveC()))
      EXPECT_FALSE(IsTemporary(path) || path == "CONFIG.TMP") << path << " left behind";
  }
  EXPECT_GT(failed, 0) << "no write of an entry failed";
}

// The file of C:\TVL2 that standard error says could not be written
// ("INSTALL: C:\TVL2\NAME: ...: Error writing output file."), "" when none.
std::string EntryNotWritten(const std::string &error) {
  const std::string prefix = "INSTALL: C:\\TVL2\\";
  const std::size_t at = error.find(prefix);
  if (at == std::string::npos || error.find(": Error writing output file.", at) == std::string::npos) return "";
  return error.substr(at + prefix.size(), error.find(':', at + prefix.size()) - at - prefix.size());
}

// An entry's new file whose sync fails is not installed: 326, exit 2, and
// its name keeps what it held (nothing, here). Each sync of an install
// failed in turn; those that are an entry's say so by its name.
TEST(NothingLost, AnEntryWhoseSyncFailsIsNotInstalled) {
  const Product &product = Small();
  Machine counting;
  const fs::path counts = counting.Prefix() / "counts.txt";
  Started clean = Launch(counting, product.installer, {"C:\\TVL2"}, {{"OS2_SYSCALL_COUNTS", counts.string()}});
  ASSERT_EQ(Wait(clean), 0) << ReadFile(clean.error);
  const unsigned long syncs = ReadCallCounts(counts)["fsync"];
  std::set<std::string> refused;
  for (unsigned long k = 1; k <= syncs; ++k) {
    const std::string fault = "fsync:" + std::to_string(k) + ":EIO";
    SCOPED_TRACE(fault);
    Machine machine;
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", fault}});
    const int code = Wait(run);
    const std::string error = ReadFile(run.error);
    const std::string name = EntryNotWritten(error);
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    refused.insert(name);
    EXPECT_EQ(code, 2) << error;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2" / name)) << "the file whose sync failed was installed";
  }
  // Every entry's sync was among them.
  EXPECT_EQ(refused, (std::set<std::string>{"FIRST.TXT", "MID.DAT", "LAST.TXT"}));
}

// Five small files: one batch, synced together and then named in turn.
const Product &Batch() {
  static const Product product =
      MakeProduct("batch", {{"B1.DAT", Pattern(3000, 21)}, {"B2.DAT", "two\r\n"}, {"B3.DAT", Pattern(20000, 23)},
                            {"B4.DAT", Pattern(700, 24)}, {"B5.DAT", "five\r\n"}});
  return product;
}

// The text of the target's install record (the one record of the prefix).
std::string RecordText(const Machine &machine) {
  std::string text;
  if (!fs::exists(machine.Prefix() / "records")) return text;
  for (const auto &file : fs::directory_iterator(machine.Prefix() / "records")) text += ReadFile(file.path());
  return text;
}

// The files of Batch() in archive order: those before `failed` whole and
// stamped under their names and in the install record, `failed` and every
// later one absent and not in the record; no temporary anywhere.
void ExpectInstalledUpTo(const Machine &machine, const std::string &failed, const Product &product = Batch()) {
  const fs::path target = machine.DriveC() / "TVL2";
  bool before = true;
  const std::string record = RecordText(machine);
  for (const auto &[name, bytes] : product.files) {
    SCOPED_TRACE(name);
    if (name == failed) before = false;
    if (before) {
      EXPECT_EQ(ReadFile(target / name), bytes);
      EXPECT_TRUE(Stamped(target / name));
      EXPECT_NE(record.find(name), std::string::npos) << "an installed file the record does not list";
    } else {
      EXPECT_FALSE(fs::exists(target / name)) << "installed behind the file that failed";
      EXPECT_EQ(record.find(name), std::string::npos) << "the record lists a file that has no name";
    }
  }
  for (const auto &[path, what] : Snapshot(machine.DriveC())) EXPECT_FALSE(IsTemporary(path)) << path;
}

// The calls of a clean run of the product, by name; faults (an OS2_FAULT
// list, "" for none) are planted in it when given.
std::map<std::string, unsigned long> CleanRunCalls(const Product &product, const std::string &faults = "") {
  Machine counting;
  counting.WriteConfigSys(PlainConfig);
  const fs::path counts = counting.Prefix() / "counts.txt";
  std::map<std::string, std::string> env = {{"OS2_SYSCALL_COUNTS", counts.string()}};
  if (!faults.empty()) env["OS2_FAULT"] = faults;
  Started clean = Launch(counting, product.installer, {"C:\\TVL2"}, env);
  EXPECT_EQ(Wait(clean), 0) << ReadFile(clean.error);
  return ReadCallCounts(counts);
}

// Each of the count calls of the kind call failed in turn with EIO, behind
// the faults of before (an OS2_FAULT list, "" for none): a run whose 326
// names an entry ends with 2, gives the failed call's reason, and has the
// files before that entry installed and nothing behind it. The entries so
// named.
std::set<std::string> RefusedWhenEachCallFails(const Product &product, const std::string &before,
                                               const std::string &call, unsigned long count) {
  std::set<std::string> refused;
  for (unsigned long k = 1; k <= count; ++k) {
    const std::string fault = (before.empty() ? "" : before + ",") + call + ":" + std::to_string(k) + ":EIO";
    SCOPED_TRACE(fault);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", fault}});
    const int code = Wait(run);
    const std::string error = ReadFile(run.error);
    const std::string name = EntryNotWritten(error);
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    refused.insert(name);
    EXPECT_EQ(code, 2) << error;
    // The reason is the failed call's, whichever file of the batch it hit.
    EXPECT_NE(error.find(": Error writing output file. (Input/output error)"), std::string::npos) << error;
    ExpectInstalledUpTo(machine, name, product);
  }
  return refused;
}

// The batch's sync and each of its names failed in turn, with unnamed new
// files and where they are refused (each file then has a temporary name
// until its rename): the file whose call failed is the one 326 names, the
// files before it are installed and listed in the record, it and the later
// ones are neither, and nothing is left behind. A failed head start of the
// batch's write-back (sync_file_range) costs nothing: the install is whole.
TEST(NothingLost, ABatchWhoseSyncOrNameFailsKeepsTheFilesBeforeTheFailedOne) {
  const Product &product = Batch();
  struct Case {
    const char *call;
    bool unnamed;
  };
  const Case cases[] = {{"fsync", true}, {"linkat", true}, {"fsync", false}, {"rename", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.unnamed ? "" : ", unnamed files refused"));
    const std::string refuse = c.unnamed ? "" : "tmpfile:1+:EOPNOTSUPP";
    const std::map<std::string, unsigned long> calls = CleanRunCalls(product, refuse);
    ASSERT_GT(calls.count(c.call), 0u);
    const std::set<std::string> refused = RefusedWhenEachCallFails(product, refuse, c.call, calls.at(c.call));
    // Every file's call was among them.
    EXPECT_EQ(refused, (std::set<std::string>{"B1.DAT", "B2.DAT", "B3.DAT", "B4.DAT", "B5.DAT"}));
  }
  for (const char *fault : {"sync_file_range:1:EIO", "sync_file_range:3+:EIO"}) {
    SCOPED_TRACE(fault);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", fault}});
    EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
    ExpectInstalledUpTo(machine, "");
  }
}

// SIGKILL after the batch was synced, while its files are named: the k-th
// name waits (its linkat, or where unnamed files are refused its rename;
// rename 1 is the install record's) and the kill comes once the file before
// it has its name. The files before it stay whole, the rest have no name
// (unnamed files are gone with the process; temporaries may remain, and
// the next run removes them), and the next run installs everything.
TEST(NothingLost, AKillBetweenTheBatchsSyncAndItsNamesLeavesOnlyWholeFiles) {
  const Product &product = Batch();
  struct Case {
    std::size_t k;  // 1-based: the file whose name waits
    bool unnamed;
  };
  const Case cases[] = {{2, true}, {4, true}, {2, false}, {5, false}};
  for (const Case &c : cases) {
    const std::string fault = c.unnamed ? "linkat:" + std::to_string(c.k) + ":delay=20000"
                                        : "tmpfile:1+:EOPNOTSUPP,rename:" + std::to_string(c.k + 1) + ":delay=20000";
    SCOPED_TRACE(fault);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    const Before before = Take(machine);
    const fs::path target = machine.DriveC() / "TVL2";
    const auto &[lastNamed, lastBytes] = product.files[c.k - 2];
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", fault}});
    bool reached = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !reached && std::chrono::steady_clock::now() < deadline && !HasEnded(run);
         std::this_thread::sleep_for(2ms))
      reached = fs::exists(target / lastNamed) && ReadFile(target / lastNamed) == lastBytes;
    ASSERT_TRUE(reached) << ReadFile(run.error);
    kill(run.pid, SIGKILL);
    EXPECT_EQ(Wait(run), 128 + SIGKILL);
    ExpectInvariant(machine, product, before, RewrittenConfig, true);
    for (std::size_t i = 0; i < product.files.size(); ++i) {
      SCOPED_TRACE(product.files[i].first);
      EXPECT_EQ(fs::exists(target / product.files[i].first), i + 1 < c.k);
    }
    if (c.unnamed) {
      for (const auto &[path, what] : Snapshot(machine.DriveC())) EXPECT_FALSE(IsTemporary(path)) << path;
    }
    Started again = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(again), 0) << ReadFile(again.error);
    for (const auto &[name, bytes] : product.files) EXPECT_EQ(ReadFile(target / name), bytes) << name;
    for (const auto &[path, what] : Snapshot(machine.DriveC())) EXPECT_FALSE(IsTemporary(path)) << path;
  }
}

// A stop inside a batch: every write waits, the first signal comes once
// the third file has begun (its progress line), and for some runs a second
// signal ends the run at once. The stop's line names the file that was
// being written and says the files before it stay: they must be there,
// whole, under their names, and in the install record.
TEST(NothingLost, AStopInsideABatchKeepsTheFilesItSaysStay) {
  const Product &product = Batch();
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "a second SIGTERM" : "one SIGTERM");
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", "write:1+:delay=300"}});
    bool inThird = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !inThird && std::chrono::steady_clock::now() < deadline && !HasEnded(run);
         std::this_thread::sleep_for(5ms))
      inThird = ReadFile(run.trace).find("B3.DAT\"") != std::string::npos;
    ASSERT_TRUE(inThird) << ReadFile(run.error);
    kill(run.pid, SIGTERM);
    if (twice) {
      std::this_thread::sleep_for(50ms);
      kill(run.pid, SIGTERM);
    }
    EXPECT_EQ(Wait(run), 2);
    const std::string error = ReadFile(run.error);
    ASSERT_EQ(StopLines(error), 1) << error;
    // "cancelled while writing C:\TVL2\NAME, which was not installed; the
    // files before it stay" or "cancelled after writing C:\TVL2\NAME; the
    // files up to it stay".
    const std::string prefix = "writing C:\\TVL2\\";
    const std::size_t at = error.find(prefix);
    ASSERT_NE(at, std::string::npos) << error;
    const std::string named = error.substr(at + prefix.size(), error.find_first_of(",;", at) - at - prefix.size());
    const bool upTo = error.find("cancelled after writing") != std::string::npos;
    SCOPED_TRACE(error);
    // A stop that lets the worker end names every file finished before it,
    // as when each was named at once.
    if (!twice) {
      EXPECT_EQ(named, "B3.DAT");
    }
    const fs::path target = machine.DriveC() / "TVL2";
    const std::string record = RecordText(machine);
    bool stays = true;
    for (const auto &[name, bytes] : product.files) {
      SCOPED_TRACE(name);
      if (name == named && !upTo) stays = false;
      if (stays) {
        EXPECT_EQ(ReadFile(target / name), bytes) << "the line says it stays";
        EXPECT_NE(record.find(name), std::string::npos) << "the line says it stays, the record does not list it";
      } else {
        EXPECT_FALSE(fs::exists(target / name)) << "the line says it was not installed";
      }
      if (name == named) stays = false;
    }
  }
}

// Large files each synced while the next entry is decoded, and small ones
// between them: L1 is synced while L2 is written, L2 while S1 and S2 fill a
// batch, which is synced and named (with L2 before it) before L3 begins; L3
// is synced while S3 is written.
const Product &HandedOver() {
  static const Product product =
      MakeProduct("handed", {{"L1.DAT", Pattern(300000, 31)}, {"L2.DAT", Pattern(400000, 32)},
                             {"S1.DAT", Pattern(5000, 33)}, {"S2.DAT", "s2\r\n"}, {"L3.DAT", Pattern(200000, 34)},
                             {"S3.DAT", Pattern(9000, 35)}});
  return product;
}

// Every sync and every name of HandedOver() failed in turn, while the file
// is with the syncer and the worker has gone on: 326 names the file whose
// call failed, with the call's reason; the files before it are installed
// and in the record, it and every later one (a batch filling behind it
// included) are neither, and nothing is left behind.
TEST(NothingLost, AFailedSyncBehindTheDecoderEndsTheRunAtThatFile) {
  const Product &product = HandedOver();
  const std::map<std::string, unsigned long> calls = CleanRunCalls(product);
  for (const char *call : {"fsync", "linkat"}) {
    SCOPED_TRACE(call);
    ASSERT_GT(calls.count(call), 0u);
    const std::set<std::string> refused = RefusedWhenEachCallFails(product, "", call, calls.at(call));
    std::set<std::string> all;
    for (const auto &[name, bytes] : product.files) all.insert(name);
    EXPECT_EQ(refused, all) << "every file's own call was among them";
  }
}

// An entry of several 256 KiB pieces (1,200,000 bytes: four whole pieces
// and the rest, written as the entry ends) between two small ones.
const Product &Pieces() {
  static const Product product = MakeProduct(
      "pieces", {{"A.TXT", "a\r\n"}, {"BIG.DAT", Pattern(1200000, 41)}, {"Z.TXT", Pattern(3000, 42)}});
  return product;
}

// Every write of an install failed in turn, for want of space and by the
// device: a run whose 326 names an entry says the write's own reason,
// whichever piece of the entry it hit (the one written as the entry ends
// too), tells a full disk from a failed device in its result, lists only
// the files before it as created, and has those installed and nothing of
// the entry or behind it. Each of the large entry's pieces is such a write.
TEST(NothingLost, EveryWriteOfAnEntryFailedInTurnSaysWhy) {
  const Product &product = Pieces();
  const std::map<std::string, unsigned long> calls = CleanRunCalls(product);
  ASSERT_GT(calls.count("write"), 0u);
  struct Case {
    const char *err;
    const char *reason;
    const char *category;
  };
  const Case cases[] = {{"ENOSPC", "No space left on device", "diskFull"},
                        {"EIO", "Input/output error", "writeFailed"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    std::map<std::string, int> named;
    for (unsigned long k = 1; k <= calls.at("write"); ++k) {
      const std::string fault = "write:" + std::to_string(k) + ":" + c.err;
      SCOPED_TRACE(fault);
      Machine machine;
      machine.WriteConfigSys(PlainConfig);
      const fs::path result = machine.Prefix() / "result.json";
      Started run = Launch(machine, product.installer, {"C:\\TVL2"},
                           {{"OS2_FAULT", fault}, {"OS2_RESULT", result.string()}});
      const int code = Wait(run);
      const std::string error = ReadFile(run.error);
      const std::string name = EntryNotWritten(error);
      if (name.empty()) continue;
      SCOPED_TRACE(name);
      ++named[name];
      EXPECT_EQ(code, 2) << error;
      EXPECT_NE(error.find(": Error writing output file. (" + std::string(c.reason) + ")"), std::string::npos)
          << error;
      const std::string document = ReadFile(result);
      EXPECT_NE(document.find("\"category\": \"" + std::string(c.category) + "\""), std::string::npos) << document;
      std::string created;
      for (const auto &[file, bytes] : product.files) {
        if (file == name) break;
        created += std::string(created.empty() ? "" : ", ") + "\"C:\\\\TVL2\\\\" + file + "\"";
      }
      EXPECT_NE(document.find("\"created\": [" + created + "]"), std::string::npos) << document;
      ExpectInstalledUpTo(machine, name, product);
    }
    EXPECT_EQ(named, (std::map<std::string, int>{{"A.TXT", 1}, {"BIG.DAT", 5}, {"Z.TXT", 1}}));
  }
}

// While a large file's sync waits (its fsync held for seconds), the worker
// goes on: the next entry's file is written whole, unnamed, before the
// large one has its name; then both get their names in order and the run
// ends whole. Which fsync is L1's is found by failing each in turn.
TEST(NothingLost, TheNextEntryIsWrittenWhileALargeFileIsSynced) {
  const Product &product = HandedOver();
  const std::map<std::string, unsigned long> calls = CleanRunCalls(product);
  unsigned long l1 = 0;
  for (unsigned long k = 1; l1 == 0 && k <= calls.at("fsync"); ++k) {
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", "fsync:" + std::to_string(k) + ":EIO"}});
    Wait(run);
    if (EntryNotWritten(ReadFile(run.error)) == "L1.DAT") l1 = k;
  }
  ASSERT_NE(l1, 0u) << "no fsync failure named L1.DAT";
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  const fs::path target = machine.DriveC() / "TVL2";
  Started run = Launch(machine, product.installer, {"C:\\TVL2"},
                       {{"OS2_FAULT", "fsync:" + std::to_string(l1) + ":delay=4000"}});
  const std::uintmax_t l2Size = product.files[1].second.size();
  bool overlapped = false;
  // Until L1 has its name: L2 whole in an unnamed file of the target
  // (L1's own file is smaller).
  while (!overlapped && !fs::exists(target / "L1.DAT") && !HasEnded(run)) {
    overlapped = WritingInFolder(run.pid, target, l2Size) && !fs::exists(target / "L2.DAT");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(overlapped) << "L2.DAT was not written while L1.DAT was synced";
  EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
  ExpectInstalledUpTo(machine, "", product);
}

// The first call of the kind whose failure (EIO) names the entry: its own
// sync, or its first write; 0 when none does.
unsigned long FirstCallNaming(const Product &product, const std::string &call, const std::string &entry) {
  const std::map<std::string, unsigned long> calls = CleanRunCalls(product);
  for (unsigned long k = 1; calls.count(call) && k <= calls.at(call); ++k) {
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", call + ":" + std::to_string(k) + ":EIO"}});
    Wait(run);
    if (EntryNotWritten(ReadFile(run.error)) == entry) return k;
  }
  return 0;
}

// SIGKILL while the large L1 waits for its name and the worker has gone on
// into L2: while L1's sync is held (L2 written whole behind it), while L2's
// first piece is held at the piece writer (L1 synced, named only when L2
// ends), and while L2's last piece is held at the worker. Neither has its
// name after the kill, the install record lists no file without one, and
// the next run installs everything and leaves no temporary.
TEST(NothingLost, AKillWhileALargeFileWaitsForItsNameLeavesItUnnamed) {
  const Product &product = HandedOver();
  const unsigned long l1Sync = FirstCallNaming(product, "fsync", "L1.DAT");
  const unsigned long l2Write = FirstCallNaming(product, "write", "L2.DAT");
  ASSERT_NE(l1Sync, 0u) << "no fsync failure named L1.DAT";
  ASSERT_NE(l2Write, 0u) << "no write failure named L2.DAT";
  const std::uintmax_t l2Size = product.files[1].second.size();
  struct Case {
    const char *what;
    std::string fault;
    std::uintmax_t open;  // the kill comes once L2 has begun and a file this large is open in the target
  };
  // L2 is 400,000 bytes: a whole piece of 256 KiB, then its last.
  const Case cases[] = {
      {"L1's sync held", "fsync:" + std::to_string(l1Sync) + ":delay=20000", l2Size},
      {"L2's first piece held", "write:" + std::to_string(l2Write) + ":delay=20000", 0},
      {"L2's last piece held", "write:" + std::to_string(l2Write + 1) + ":delay=20000", 256u << 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.fault);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    const Before before = Take(machine);
    const fs::path target = machine.DriveC() / "TVL2";
    Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", c.fault}});
    bool reached = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !reached && std::chrono::steady_clock::now() < deadline && !HasEnded(run);
         std::this_thread::sleep_for(5ms))
      reached = ReadFile(run.trace).find("L2.DAT\"") != std::string::npos && WritingInFolder(run.pid, target, c.open);
    ASSERT_TRUE(reached) << ReadFile(run.error);
    kill(run.pid, SIGKILL);
    EXPECT_EQ(Wait(run), 128 + SIGKILL);
    ExpectInvariant(machine, product, before, RewrittenConfig, true);
    const std::string record = RecordText(machine);
    for (const auto &[name, bytes] : product.files) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(fs::exists(target / name)) << "named before the large file before it";
      EXPECT_EQ(record.find(name), std::string::npos) << "the record lists a file that has no name";
    }
    Started again = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(again), 0) << ReadFile(again.error);
    ExpectInstalledUpTo(machine, "", product);
  }
}

// The thread started by the run's pthread_create number `call` fails to
// start (once, or every time from it on): the install is whole all the
// same, and the thread is asked for again (more calls than a clean run's).
void ExpectWholeWhenAThreadCannotStart(const Product &product, unsigned long call, unsigned long cleanCalls,
                                       const char *thread) {
  for (const std::string suffix : {"", "+"}) {
    const std::string fault = "pthread_create:" + std::to_string(call) + suffix + ":EAGAIN";
    SCOPED_TRACE(fault);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    const fs::path counts = machine.Prefix() / "counts.txt";
    Started run =
        Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", fault}, {"OS2_SYSCALL_COUNTS", counts.string()}});
    EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
    ExpectInstalledUpTo(machine, "", product);
    const std::map<std::string, unsigned long> faulted = ReadCallCounts(counts);
    EXPECT_GT(faulted.at("pthread_create"), cleanCalls) << "the " << thread << " was not asked for again";
  }
}

// The syncer is the run's last thread: where it cannot be started (its
// pthread_create fails once, or every time), the batches are synced and
// named by the worker itself, and the install is whole all the same; the
// thread is asked for again at the next batch.
TEST(NothingLost, AnInstallWhoseSyncerCannotStartIsWholeAllTheSame) {
  const Product &product = HandedOver();
  const std::map<std::string, unsigned long> calls = CleanRunCalls(product);
  ASSERT_GT(calls.count("pthread_create"), 0u);
  const unsigned long syncer = calls.at("pthread_create");
  ExpectWholeWhenAThreadCannotStart(product, syncer, syncer, "syncer");
}

// Every write of HandedOver() failed in turn (its pieces are written by
// the piece writer while the worker decodes on): 326 names the file whose
// write failed, with the write's reason; the files before it are installed
// and in the record, it and every later one are neither, nothing is left.
TEST(NothingLost, AFailedWriteBehindTheDecoderEndsTheRunAtThatFile) {
  const Product &product = HandedOver();
  const std::map<std::string, unsigned long> calls = CleanRunCalls(product);
  ASSERT_GT(calls.count("write"), 0u);
  const std::set<std::string> refused = RefusedWhenEachCallFails(product, "", "write", calls.at("write"));
  std::set<std::string> all;
  for (const auto &[name, bytes] : product.files) all.insert(name);
  EXPECT_EQ(refused, all) << "every file's own write was among them";
}

// Where the program file's descriptor in the run stands (its fdinfo
// "pos:"), or -1 while the run holds none.
long long ProgramFilePosition(pid_t pid, const fs::path &installer) {
  std::error_code error;
  const fs::path real = fs::canonical(installer, error);
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto &entry : fs::directory_iterator(proc + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error) != real) continue;
    std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
    std::string key, value;
    while (info >> key >> value)
      if (key == "pos:") return std::stoll(value);
  }
  return -1;
}

// While a piece of a large entry waits for its write (BIG.DAT's first
// piece, held for 3 s: the run's fourth write, behind the install record's
// header, FIRST.TXT and its line in the record), the worker decodes on into
// the next pieces: the program file is read more than two pieces' worth of
// packed bytes into BIG.DAT while its file is still empty (a worker that
// wrote the piece itself would wait inside the first). Then the run ends
// whole.
TEST(NothingLost, TheNextPiecesAreDecodedWhileAPieceIsWritten) {
  const Product &product = Large();
  const auto [listing, status] = CommandOutput(Instpack.string() + " list " + product.installer.string());
  ASSERT_EQ(status, 0) << listing;
  std::uintmax_t packed = 0, expanded = 0;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string component, prerequisite, name;
    std::uintmax_t p = 0, e = 0;
    if (words >> component >> prerequisite >> name >> p >> e && name == "BIG.DAT") packed = p, expanded = e;
  }
  ASSERT_GT(packed, 0u) << listing;
  // BIG.DAT's packed bytes end less than a KiB before the file's end (only
  // LAST.TXT's entry, the end byte and the record follow), and its bytes
  // pack evenly (the same mix of noise and text throughout).
  const long long bigStart = static_cast<long long>(fs::file_size(product.installer) - packed) - 1024;
  const long long piecePacked = static_cast<long long>(packed * (256u << 10) / expanded);
  ASSERT_GT(piecePacked, 32 << 10) << "a piece must pack into more than the reads' slack";

  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  const fs::path target = machine.DriveC() / "TVL2";
  Started run = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", "write:4:delay=3000"}});
  // The position once it has stood still for 200 ms, while BIG.DAT's new
  // file is open and still empty.
  long long still = -1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (long long last = -2; std::chrono::steady_clock::now() < deadline && !HasEnded(run);) {
    const long long now = ProgramFilePosition(run.pid, product.installer);
    if (now == last && now > bigStart && WritingInFolder(run.pid, target, 0) && !WritingInFolder(run.pid, target, 1)) {
      still = now;
      break;
    }
    last = now;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GT(still, 0) << "the run never stood inside BIG.DAT's first write";
  EXPECT_GT(still - bigStart, 2 * piecePacked)
      << "read " << still - bigStart << " bytes into BIG.DAT, a piece packs into " << piecePacked;
  EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
  ExpectInstalledUpTo(machine, "", product);
}

// The piece writer is asked for at the first full piece, before the
// syncer (the run's last thread): where its pthread_create fails (once, or
// every time from it on) the worker writes the pieces itself, the install is
// whole all the same, and the thread is asked for again at the next entry.
TEST(NothingLost, AnInstallWhosePieceWriterCannotStartIsWholeAllTheSame) {
  const Product &product = HandedOver();
  const std::map<std::string, unsigned long> calls = CleanRunCalls(product);
  ASSERT_GT(calls.count("pthread_create"), 0u);
  const unsigned long syncer = calls.at("pthread_create");
  ASSERT_GE(syncer, 2u);
  ExpectWholeWhenAThreadCannotStart(product, syncer - 1, syncer, "piece writer");
}

// A run of small entries alone never starts the piece writer: an entry's
// last piece (a small entry's only one) is written by the worker, which
// waits for it in any case. Such a run starts one thread fewer than one
// with a large entry, whose full pieces go to the writer.
TEST(NothingLost, SmallEntriesAloneStartNoPieceWriter) {
  const std::map<std::string, unsigned long> small = CleanRunCalls(Batch());
  const std::map<std::string, unsigned long> large = CleanRunCalls(HandedOver());
  ASSERT_GT(large.count("pthread_create"), 0u);
  const unsigned long smallThreads = small.count("pthread_create") ? small.at("pthread_create") : 0;
  EXPECT_EQ(smallThreads + 1, large.at("pthread_create"));
}

// The disk fills in the middle of a batch: D: is a tmpfs of four pages (in
// a mount namespace of the test's own), the space check is off, B1 and B2
// fit and wait unnamed, B3 does not. 326 names B3 with the system's reason;
// B1 and B2 are installed whole and in the record; nothing else is on D:.
TEST(NothingLost, AFullDiskInsideABatchKeepsTheFilesFinishedBeforeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  constexpr int NO_NAMESPACE = 77;
  const Product &product = Batch();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  const fs::path driveD = machine.AddDrive('d');
  const fs::path errFile = machine.Prefix() / "full-stderr.txt";
  const fs::path seen = machine.Prefix() / "seen";  // what D: held, copied out before the mount ends
  fs::create_directories(seen);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string why;
    if (!EnterPrivateMounts(&why)) _exit(NO_NAMESPACE);
    if (mount("tmpfs", driveD.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16384,nr_inodes=64") != 0)
      _exit(NO_NAMESPACE);
    const pid_t run = fork();
    if (run == 0) {
      setenv("OS2_PREFIX", machine.Prefix().c_str(), 1);
      setenv("OS2_UI", "none", 1);
      setenv("OS2_NO_SPACE_CHECK", "1", 1);
      unsetenv("DISPLAY");
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execl(product.installer.c_str(), product.installer.c_str(), "D:\\TVL2", static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(run, &status, 0);
    std::error_code ignored;
    for (const auto &entry : fs::recursive_directory_iterator(driveD)) {
      const std::string name = fs::relative(entry.path(), driveD).string();
      std::string flat = name;
      std::replace(flat.begin(), flat.end(), '/', '!');
      if (entry.is_regular_file())
        fs::copy_file(entry.path(), seen / flat, ignored);
      else
        fs::create_directory(seen / flat, ignored);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == NO_NAMESPACE) GTEST_SKIP() << "no private mount namespace here";
  const std::string error = fs::exists(errFile) ? ReadFile(errFile) : "";
  EXPECT_EQ(code, 2) << error;
  EXPECT_EQ(error, "INSTALL: D:\\TVL2\\B3.DAT: Error writing output file. (No space left on device)\n");
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(seen)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"TVL2", "TVL2!B1.DAT", "TVL2!B2.DAT"}));
  const std::string record = RecordText(machine);
  for (const auto &[name, bytes] : product.files) {
    SCOPED_TRACE(name);
    const bool before = name == "B1.DAT" || name == "B2.DAT";
    if (before) {
      EXPECT_EQ(ReadFile(seen / ("TVL2!" + name)), bytes);
    }
    EXPECT_EQ(record.find(name) != std::string::npos, before) << record;
  }
}

// The product's installer run into C:\TVL2 of `machine` with at most
// `descriptors` open files (RLIMIT_NOFILE) and only its own descriptors
// open at the start: its exit code; its standard error into `error`.
int RunWithDescriptorLimit(const Machine &machine, const Product &product, rlim_t descriptors,
                           const fs::path &error = "/dev/null") {
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    const int err = open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    setenv("OS2_PREFIX", machine.Prefix().c_str(), 1);
    setenv("OS2_UI", "none", 1);
    unsetenv("DISPLAY");
    const rlimit limit{descriptors, descriptors};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    execl(product.installer.c_str(), product.installer.c_str(), "C:\\TVL2", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Under the tightest descriptor limit that a product of one small file
// installs under, a product of five small files installs too (and below it
// a run says it ran out of descriptors): the batch's
// open files are counted against the descriptors still free, not a quarter
// of the whole limit (which, at ulimit -n 14, left the next entry's opens
// too few: "Too many open files" after some files).
TEST(NothingLost, ABatchNeverTakesTheDescriptorsAnInstallNeeds) {
  static const Product one = MakeProduct("one", {{"ONLY.DAT", Pattern(3000, 31)}});
  rlim_t tightest = 0;
  for (rlim_t n = 8; n <= 64 && tightest == 0; ++n) {
    Machine machine;
    machine.WriteConfigSys(RewrittenConfig);
    if (RunWithDescriptorLimit(machine, one, n) == 0) tightest = n;
  }
  ASSERT_NE(tightest, 0u) << "a one-file install needs more than 64 descriptors";
  // Below it the run fails, and says why: no descriptor was left, not
  // that access was denied (a folder that could not be listed for want of
  // a descriptor was "Permission denied", as was the program file).
  for (rlim_t n = 6; n < tightest; ++n) {
    SCOPED_TRACE("at most " + std::to_string(n) + " open files");
    Machine machine;
    machine.WriteConfigSys(RewrittenConfig);
    const fs::path error = machine.Prefix() / "stderr.txt";
    EXPECT_EQ(RunWithDescriptorLimit(machine, one, n, error), 2);
    const std::string said = ReadFile(error);
    EXPECT_NE(said.find("(Too many open files)"), std::string::npos) << said;
    EXPECT_EQ(said.find("Permission denied"), std::string::npos) << said;
  }
  for (const rlim_t n : {tightest, tightest + 1, tightest + 3, tightest + 8}) {
    SCOPED_TRACE("at most " + std::to_string(n) + " open files");
    Machine machine;
    machine.WriteConfigSys(RewrittenConfig);
    EXPECT_EQ(RunWithDescriptorLimit(machine, Batch(), n), 0);
    for (const auto &[name, bytes] : Batch().files)
      EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / name), bytes) << name;
  }
}

// A second install into a target (whose older files are replaced through
// announced temporaries, so the worker makes an intent record there) gets
// its CONFIG.SYS step done under the tightest descriptor limit a first
// install's is done under: the worker's record, idle once the walk is
// over, was held to the end of the process, and the CONFIG.SYS step, which
// makes a record of its own at the root for CONFIG.BAK, then found no
// descriptor for it ("could not make a temporary copy").
TEST(NothingLost, ASecondInstallUpdatesConfigSysUnderTheLimitAFirstDoes) {
  const Product &product = Small();
  // Whether a run under n descriptors installed every file and rewrote
  // CONFIG.SYS (an older CONFIG.BAK there: the copy replaces it); `again`:
  // the target holds an older FIRST.TXT.
  auto wholeRun = [&](bool again, rlim_t n, std::string *said = nullptr) {
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    WriteFile(machine.DriveC() / "CONFIG.BAK", OldBackup);
    if (again) {
      fs::create_directories(machine.DriveC() / "TVL2");
      WriteFile(machine.DriveC() / "TVL2" / "FIRST.TXT", OldFile);
    }
    const fs::path error = machine.Prefix() / "stderr.txt";
    const int code = RunWithDescriptorLimit(machine, product, n, error);
    if (said) *said = ReadFile(error);
    bool whole = code == 0 && ReadFile(machine.DriveC() / "CONFIG.SYS") == RewrittenConfig &&
                 ReadFile(machine.DriveC() / "CONFIG.BAK") == PlainConfig;
    for (const auto &[name, bytes] : product.files)
      whole = whole && fs::is_regular_file(machine.DriveC() / "TVL2" / name) &&
              ReadFile(machine.DriveC() / "TVL2" / name) == bytes;
    for (const auto &[path, what] : Snapshot(machine.DriveC()))
      whole = whole && !IsTemporary(path) && path != "CONFIG.TMP";
    return whole;
  };
  rlim_t tightest = 0;
  for (rlim_t n = 8; n <= 64 && tightest == 0; ++n)
    if (wholeRun(false, n)) tightest = n;
  ASSERT_NE(tightest, 0u) << "a first install needs more than 64 descriptors";
  for (const rlim_t n : {tightest, tightest + 1}) {
    SCOPED_TRACE("at most " + std::to_string(n) + " open files");
    std::string said;
    EXPECT_TRUE(wholeRun(true, n, &said)) << said;
  }
}

// A Cancel in the progress dialog while the worker waits for the target's
// lock, which another process holds, ends the wait: 324, exit 2, at once.
TEST(NothingLost, CancelEndsTheWaitForABusyTarget) {
  const Product &product = Small();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  fs::create_directories(machine.DriveC() / "TVL2");
  const int held = open((machine.DriveC() / "TVL2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const fs::path script = machine.Prefix() / "answers.txt";
  // The Cancel comes 3 s after Install, when the worker has long been
  // waiting (it says so on standard error).
  WriteFile(script, "click 604\nsleep 3000\nclick 603\n");
  Started run = Launch(machine, product.installer, {}, {{"OS2_UI_SCRIPT", script.string()}});
  const int code = Wait(run, 20s);
  close(held);
  EXPECT_EQ(code, 2) << ReadFile(run.error);
  EXPECT_NE(ReadFile(run.error).find("waiting for it to end"), std::string::npos) << ReadFile(run.error);
  EXPECT_NE(ReadFile(run.trace).find(Quoted("Canceled - retry and let install complete.")), std::string::npos)
      << ReadFile(run.trace);
  EXPECT_TRUE(fs::is_empty(machine.DriveC() / "TVL2"));
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
}

// Two installers into one target, the second started while the first is
// held inside BIG.DAT (a delayed write, then stopped there with SIGSTOP, so
// that it holds the target for as long as the second takes to start): the
// second waits for the target, saying so, and goes on only when the first
// has ended; both end whole.
TEST(NothingLost, ASecondInstallerIntoTheSameTargetWaitsForTheFirst) {
  const Product &product = Large();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  Started first = Launch(machine, product.installer, {"C:\\TVL2"}, {{"OS2_FAULT", "write:3:delay=1500"}});
  ASSERT_TRUE(WaitUntilInsideBigDat(first, machine)) << ReadFile(first.error);
  ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
  Started second = Launch(machine, product.installer, {"C:\\TVL2"});
  // Until the second says it waits, or ends (the deadline only for a run
  // that hangs without a word).
  bool told = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!told && !HasEnded(second) && std::chrono::steady_clock::now() < deadline) {
    told = ReadFile(second.error).find("another install into C:\\TVL2 is running; waiting for it to end") !=
           std::string::npos;
    if (!told) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(told) << ReadFile(second.error);
  // While the first is held, the second has not ended.
  EXPECT_FALSE(HasEnded(second)) << "the second did not wait";
  kill(first.pid, SIGCONT);
  EXPECT_EQ(Wait(first), 0) << ReadFile(first.error);
  EXPECT_EQ(Wait(second), 0) << ReadFile(second.error);
  for (const auto &[name, bytes] : product.files)
    EXPECT_TRUE(ReadFile(machine.DriveC() / "TVL2" / name) == bytes) << name << " is not whole";
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), RewrittenConfig);
  for (const auto &[path, what] : Snapshot(machine.DriveC()))
    EXPECT_FALSE(IsTemporary(path) || path == "CONFIG.TMP") << path << " left behind";
}

// The boot root's lock ends with the CONFIG.SYS step: while a first
// installer sits at the desktop question (314) after that step, a second,
// unattended, into a target of its own, makes its own CONFIG.SYS step
// without waiting and finishes before the first.
TEST(NothingLost, TheRootsLockEndsWithTheConfigSysStep) {
  const Product &product = Small();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  const fs::path script = machine.Prefix() / "answers.txt";
  WriteFile(script, "click 604\nanswer OK\nanswer OK\nsleep 120000\nanswer OK\n");
  Started first = Launch(machine, product.installer, {}, {{"OS2_UI_SCRIPT", script.string()}});
  // Both boxes of the step (305 and 306) answered: the first is past it.
  bool past = false;
  for (int i = 0; i < 2000 && !past; ++i) {
    const std::string trace = ReadFile(first.trace);
    past = trace.find("box ") != std::string::npos && trace.find("box ", trace.find("box ") + 1) != std::string::npos;
    if (!past) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(past) << ReadFile(first.trace) << ReadFile(first.error);
  Started second = Launch(machine, product.installer, {"C:\\TVL3"});
  // The second ends, or says it waits for the first (which would be for
  // ever: the first waits for its script).
  int code = -1;
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    if (waitpid(second.pid, &status, WNOHANG) == second.pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (ReadFile(second.error).find("waiting for it to end") != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  if (code < 0) kill(second.pid, SIGKILL), Wait(second);
  EXPECT_EQ(code, 0) << ReadFile(second.error);
  EXPECT_FALSE(HasEnded(first)) << "the first did not wait at 314";
  kill(first.pid, SIGTERM);
  EXPECT_EQ(Wait(first), 2) << ReadFile(first.error);
  EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), RewrittenConfig);
  for (const auto &[name, bytes] : product.files) EXPECT_EQ(ReadFile(machine.DriveC() / "TVL3" / name), bytes);
}

// Six installers at once on one machine, three into one target and three
// into targets of their own: all wait their turn where they meet.
TEST(NothingLost, SixInstallersAtOnce) {
  const Product &product = Small();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  const std::vector<std::string> targets = {"C:\\TVL2", "C:\\TVL2", "C:\\TVL2", "C:\\A", "C:\\B", "C:\\C"};
  std::vector<Started> runs;
  for (const std::string &target : targets) runs.push_back(Launch(machine, product.installer, {target}));
  for (const Started &run : runs) EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
  const fs::path c = machine.DriveC();
  EXPECT_EQ(ReadFile(c / "CONFIG.SYS"), RewrittenConfig);
  EXPECT_EQ(ReadFile(c / "CONFIG.BAK"), PlainConfig);
  for (const char *target : {"TVL2", "A", "B", "C"})
    for (const auto &[name, bytes] : product.files) EXPECT_EQ(ReadFile(c / target / name), bytes) << target;
  for (const auto &[path, what] : Snapshot(c))
    EXPECT_FALSE(IsTemporary(path) || path == "CONFIG.TMP") << path << " left behind";
  int desktop = 0;
  for (const auto &entry : fs::directory_iterator(machine.Prefix() / "desktop")) desktop += entry.path().extension() == ".desktop";
  EXPECT_EQ(desktop, 4);
}

// ---------------------------------------------------------------------------
// Links, FIFOs, a running program, the installer in its own target.
// ---------------------------------------------------------------------------

TEST(NothingLost, PlantedLinksAreReplacedNeverWrittenThrough) {
  const Product &product = Small();
  struct Case {
    const char *name;
    const char *link;  // under C:, pointing at the outside file
  } cases[] = {
      {"an entry's name", "TVL2/MID.DAT"},
      {"CONFIG.TMP", "CONFIG.TMP"},
      {"CONFIG.BAK", "CONFIG.BAK"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    fs::create_directories(machine.DriveC() / "TVL2");
    const fs::path outside = machine.Prefix() / "outside.txt";
    WriteFile(outside, "outside the machine's drives");
    fs::create_symlink(outside, machine.DriveC() / c.link);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
    EXPECT_EQ(ReadFile(outside), "outside the machine's drives");
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), RewrittenConfig);
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.DriveC() / "CONFIG.TMP")));
    EXPECT_FALSE(fs::is_symlink(machine.DriveC() / "CONFIG.BAK"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.BAK"), PlainConfig);
    EXPECT_FALSE(fs::is_symlink(machine.DriveC() / "TVL2" / "MID.DAT"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / "MID.DAT"), product.files[1].second);
  }
  {
    SCOPED_TRACE("a dangling link at an entry's name");
    Machine machine;
    fs::create_directories(machine.DriveC() / "TVL2");
    const fs::path nowhere = machine.Prefix() / "made-through-a-link.txt";
    fs::create_symlink(nowhere, machine.DriveC() / "TVL2" / "LAST.TXT");
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / "LAST.TXT"), product.files[2].second);
  }
  {
    // A CONFIG.SYS that is a link stays one; the file it leads to is changed.
    SCOPED_TRACE("CONFIG.SYS as a link");
    Machine machine;
    fs::create_directories(machine.DriveC() / "etc");
    WriteFile(machine.DriveC() / "etc" / "config.real", PlainConfig);
    fs::create_symlink("etc/config.real", machine.DriveC() / "CONFIG.SYS");
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run), 0);
    EXPECT_TRUE(fs::is_symlink(machine.DriveC() / "CONFIG.SYS"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "etc" / "config.real"), RewrittenConfig);
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.BAK"), PlainConfig);
  }
}

// A FIFO is never opened: at an entry's name it is 325 at once, at
// CONFIG.SYS the step reports 330 (a line on standard error in a silent
// run); the FIFO stays, and nothing waits.
TEST(NothingLost, FifosAreRefusedAtOnceAndLeftAlone) {
  const Product &product = Small();
  {
    SCOPED_TRACE("at an entry's name");
    Machine machine;
    fs::create_directories(machine.DriveC() / "TVL2");
    ASSERT_EQ(mkfifo((machine.DriveC() / "TVL2" / "MID.DAT").c_str(), 0644), 0);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run, 20s), 2);
    EXPECT_NE(ReadFile(run.trace).find(Quoted("File write error.  End Tervalo/2 if running!")), std::string::npos);
    EXPECT_TRUE(fs::is_fifo(machine.DriveC() / "TVL2" / "MID.DAT"));
  }
  {
    SCOPED_TRACE("at CONFIG.SYS");
    Machine machine;
    ASSERT_EQ(mkfifo((machine.DriveC() / "CONFIG.SYS").c_str(), 0644), 0);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run, 20s), 0);
    EXPECT_TRUE(fs::is_fifo(machine.DriveC() / "CONFIG.SYS"));
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.BAK"));
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.TMP"));
  }
}

// A deletion entry leaves alone what a write leaves alone: a folder, a FIFO,
// a socket, a read-only file, a running program and the running installer
// itself at its name are 325 (the walk ends there), and each stays exactly
// as it was. A plain file and a link (the link itself) go.
TEST(NothingLost, DeletionEntriesLeaveAloneWhatWritesLeaveAlone) {
  struct Case {
    const char *label;
    std::function<void(const fs::path &)> plant;  // makes C:\TVL2\GONE.DAT
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path &at) { fs::create_directories(at / "inside"); }, true},
      {"a FIFO", [](const fs::path &at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }, true},
      {"a socket",
       [](const fs::path &at) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(at.string().size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, at.c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
         close(fd);
       },
       true},
      {"a read-only file",
       [](const fs::path &at) {
         WriteFile(at, "kept");
         fs::permissions(at, fs::perms::owner_read);
       },
       true},
      {"a plain file", [](const fs::path &at) { WriteFile(at, "old"); }, false},
      {"a link", [](const fs::path &at) { fs::create_symlink("FIRST.TXT", at); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    const fs::path target = machine.DriveC() / "TVL2";
    fs::create_directories(target);
    c.plant(target / "GONE.DAT");
    const fs::file_status before = fs::symlink_status(target / "GONE.DAT");
    const Product product = MakeProduct("deleting", {{"FIRST.TXT", "first\r\n"}}, {"GONE.DAT"});
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    const int code = Wait(run, 20s);
    if (c.refused) {
      EXPECT_EQ(code, 2) << ReadFile(run.error);
      EXPECT_NE(ReadFile(run.trace).find(Quoted("File write error.  End Tervalo/2 if running!")), std::string::npos);
      EXPECT_EQ(fs::symlink_status(target / "GONE.DAT").type(), before.type());
    } else {
      EXPECT_EQ(code, 0) << ReadFile(run.error);
      EXPECT_FALSE(fs::exists(fs::symlink_status(target / "GONE.DAT")));
      EXPECT_EQ(ReadFile(target / "FIRST.TXT"), "first\r\n");  // a link's target stays
    }
    if (c.refused && fs::is_regular_file(fs::symlink_status(target / "GONE.DAT"))) {
      EXPECT_EQ(ReadFile(target / "GONE.DAT"), "kept");
    }
  }

  {
    SCOPED_TRACE("a running program");
    Machine machine;
    const fs::path target = machine.DriveC() / "TVL2";
    fs::create_directories(target);
    const fs::path busy = target / "BUSY.EXE";
    fs::copy_file("/bin/sleep", busy);
    fs::permissions(busy, fs::perms::owner_all);
    const std::string program = ReadFile(busy);
    pid_t sleeper = fork();
    if (sleeper == 0) {
      execl(busy.c_str(), "sleep", "30", static_cast<char *>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(200ms);
    const Product product = MakeProduct("busy", {{"FIRST.TXT", "first\r\n"}}, {"BUSY.EXE"});
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run), 2);
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(ReadFile(busy), program);
  }
  {
    SCOPED_TRACE("the running installer itself");
    Machine machine;
    const Product product = MakeProduct("suicide", {{"FIRST.TXT", "first\r\n"}}, {"INSTALL.EXE"});
    fs::create_directories(machine.DriveC() / "SELF");
    const fs::path copy = machine.DriveC() / "SELF" / "INSTALL.EXE";
    fs::copy_file(product.installer, copy);
    fs::permissions(copy, fs::perms::owner_all);
    const std::string program = ReadFile(copy);
    Started run = Launch(machine, copy, {"C:\\SELF"});
    EXPECT_EQ(Wait(run), 2) << ReadFile(run.error);
    EXPECT_EQ(ReadFile(copy), program);
  }
}

// Only a CONFIG.TMP this run made is ever deleted: a FIFO there is refused
// (330, the run goes on to its end) and stays, and a CONFIG.TMP of the user's
// on a machine without CONFIG.SYS is never touched.
TEST(NothingLost, OnlyTheRunsOwnConfigTmpIsDeleted) {
  const Product &product = Small();
  {
    SCOPED_TRACE("a FIFO at CONFIG.TMP");
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    ASSERT_EQ(mkfifo((machine.DriveC() / "CONFIG.TMP").c_str(), 0644), 0);
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run, 20s), 0);
    EXPECT_NE(ReadFile(run.error).find("as 'C:\\CONFIG.TMP' or encountered"), std::string::npos) << ReadFile(run.error);
    EXPECT_TRUE(fs::is_fifo(machine.DriveC() / "CONFIG.TMP"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), PlainConfig);
  }
  {
    SCOPED_TRACE("the user's CONFIG.TMP, no CONFIG.SYS");
    Machine machine;
    fs::remove(machine.DriveC() / "CONFIG.SYS");
    WriteFile(machine.DriveC() / "CONFIG.TMP", "the user's notes");
    Started run = Launch(machine, product.installer, {"C:\\TVL2"});
    EXPECT_EQ(Wait(run, 20s), 0) << ReadFile(run.error);
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.TMP"), "the user's notes");
  }
}

// A target with a character code page 437 lacks is refused as any invalid
// target is, the line naming the character as given; no folder with a '?'
// is made or shown. A decomposed u and diaeresis is one character (NFC), and
// installs. A boot drive the machine lacks is named beside 330.
TEST(NothingLost, TargetsTheCodePageCannotSpellAreRefusedByTheirCharacter) {
  struct Case {
    const char *what, *target, *locale, *named;
  } cases[] = {
      {"a euro sign", "C:\\T\xE2\x82\xAC" "ST", "C.UTF-8", "\xE2\x82\xAC (U+20AC)"},
      {"a CJK character", "C:\\T\xE6\x96\x87", "C.UTF-8", "(U+6587)"},
      {"an emoji", "C:\\T\xF0\x9F\x98\x80", "C.UTF-8", "(U+1F600)"},
      {"Latin-1 under the C locale", "C:\\T\xFC" "ST", "C", "the byte \\xFC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    const Before before = Take(machine);
    Started run = Launch(machine, Small().installer, {c.target}, {{"LC_ALL", c.locale}});
    EXPECT_EQ(Wait(run), 2);
    const std::string error = ReadFile(run.error);
    EXPECT_NE(error.find(std::string("is refused: it holds ")), std::string::npos) << error;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_NE(error.find("which code page 437 lacks"), std::string::npos) << error;
    EXPECT_EQ(error.find("T?"), std::string::npos) << error;
    EXPECT_EQ(Snapshot(machine.DriveC()), before.driveC);
  }
  {
    SCOPED_TRACE("a decomposed u and diaeresis");
    Machine machine;
    Started run = Launch(machine, Small().installer, {"C:\\Tu\xCC\x88V"}, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
    // ASCII letters are made capitals, as the system always did; the ü stays.
    EXPECT_EQ(ReadFile(machine.DriveC() / "T\xC3\xBCV" / "FIRST.TXT"), Small().files[0].second);
  }
  {
    SCOPED_TRACE("a boot drive the machine lacks");
    Machine machine;
    Started run = Launch(machine, Small().installer, {"C:\\TVL2"}, {{"OS2_BOOTDRIVE", "Q"}});
    EXPECT_EQ(Wait(run), 0);
    const std::string error = ReadFile(run.error);
    EXPECT_NE(error.find("INSTALL: the boot drive Q: is no drive of this machine (no q: in "), std::string::npos)
        << error;
    EXPECT_NE(error.find("could not make a temporary copy"), std::string::npos) << error;
  }
}

// A product file whose program is running cannot be opened for writing
// (325): it is left as it is, not deleted. The same holds for an installer
// started from its target whose archive holds INSTALL.EXE.
TEST(NothingLost, ARunningProgramAtAnEntrysNameIsLeftAlone) {
  Machine machine;
  fs::create_directories(machine.DriveC() / "TVL2");
  const fs::path busy = machine.DriveC() / "TVL2" / "MID.DAT";
  fs::copy_file("/bin/sleep", busy);
  fs::permissions(busy, fs::perms::owner_all);
  const std::string before = ReadFile(busy);
  pid_t sleeper = fork();
  if (sleeper == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test, however the test ends
    execl(busy.c_str(), "sleep", "30", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(200ms);
  Started run = Launch(machine, Small().installer, {"C:\\TVL2"});
  EXPECT_EQ(Wait(run), 2);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  EXPECT_NE(ReadFile(run.trace).find(Quoted("File write error.  End Tervalo/2 if running!")), std::string::npos);
  EXPECT_EQ(ReadFile(busy), before);

  // The installer in its own target, its archive holding INSTALL.EXE.
  const Product self = MakeProduct("self", {{"FIRST.TXT", "first\r\n"}, {"INSTALL.EXE", "a newer installer"}});
  fs::create_directories(machine.DriveC() / "SELF");
  const fs::path copy = machine.DriveC() / "SELF" / "INSTALL.EXE";
  fs::copy_file(self.installer, copy);
  fs::permissions(copy, fs::perms::owner_all);
  const std::string program = ReadFile(copy);
  Started own = Launch(machine, copy, {"C:\\SELF"});
  EXPECT_EQ(Wait(own), 2);
  EXPECT_EQ(ReadFile(copy), program);
}

}  // namespace
