// Every way out of a run tells the truth: the built installer started as a
// launcher or a daemon may start it (standard descriptors closed), stopped by
// each stop signal at chosen moments, with its trace and counts going to
// FIFOs, folders and devices, and with control bytes in what it prints.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/machine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path Stub = STUB_INSTALLER;
const fs::path Instpack = INSTPACK;


// An installer of the given (name, bytes) files, all component 0.
fs::path MakeInstaller(const std::string &label, const std::vector<std::pair<std::string, std::string>> &files) {
  const fs::path folder = FolderForTheRun("ways-out-" + label);
  std::ofstream manifest(folder / "MANIFEST");
  int serial = 0;
  for (const auto &[entry, bytes] : files) {
    const std::string source = "source" + std::to_string(++serial);
    WriteFile(folder / source, bytes);
    manifest << "0 0 \"" << entry << "\" " << source << "\n";
  }
  manifest.close();
  const std::string command = Instpack.string() + " build --stub " + Stub.string() + " --manifest " +
                              (folder / "MANIFEST").string() + " -o " + (folder / "INSTALL.EXE").string() +
                              " >/dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  return folder / "INSTALL.EXE";
}

std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned x = 12345;
  for (char &c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

// Two small files around a large one, so a stop can land inside it.
const fs::path &Product() {
  static const fs::path installer =
      MakeInstaller("product", {{"FIRST.TXT", "the first file\r\n"}, {"BIG.DAT", Noise(3 << 20)},
                                {"LAST.TXT", "the last file\r\n"}});
  return installer;
}

struct Started {
  pid_t pid = -1;
  fs::path error;
};

struct LaunchOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<int> closed;  // standard descriptors closed before the program starts
  bool traceFile = true;    // OS2_TRACE to a file of the prefix (else as env says)
};

Started Launch(const Machine &machine, const fs::path &installer, const LaunchOptions &options) {
  static int serial = 0;
  Started run;
  run.error = machine.Prefix() / ("stderr-" + std::to_string(++serial) + ".txt");
  std::map<std::string, std::string> vars = {{"OS2_PREFIX", machine.Prefix().string()}, {"OS2_UI", "none"}};
  if (options.traceFile) vars["OS2_TRACE"] = (machine.Prefix() / "trace.txt").string();
  for (const auto &[name, value] : options.env) vars[name] = value;
  StartOptions start;
  start.env = vars;
  start.input = "/dev/null";
  start.error = run.error;
  start.ownGroup = true;
  start.closed = options.closed;
  run.pid = StartInstaller(installer, options.args, start);
  return run;
}

// The exit code, or 128 + the signal that ended it; -1 after the limit (the
// program is then killed).
int Wait(const Started &run, std::chrono::milliseconds limit = 60s) {
  return WaitForExit(run.pid, limit, true);
}

std::string Trace(const Machine &machine) {
  const fs::path trace = machine.Prefix() / "trace.txt";
  return fs::exists(trace) ? ReadFile(trace) : "";
}

const char Text311[] = "Installation was successful.  Double-click on the Tervalo/2 icon to start Tervalo/2.";

// ---------------------------------------------------------------------------
// Closed standard descriptors.
// ---------------------------------------------------------------------------

// Started with standard output and error closed, or standard input and
// error, or all three: no file of the run takes their numbers, so the run is
// a whole install (exit 0, the desktop object, the last message), not a stop
// read from the first line written "to standard error".
TEST(WaysOut, ClosedStandardDescriptorsStillInstallWhole) {
  const std::vector<int> closings[] = {{1, 2}, {0, 2}, {0, 1, 2}, {2}};
  for (const std::vector<int> &closed : closings) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    Machine machine;
    machine.WriteConfigSys("LIBPATH=C:\\OS2\\DLL;\r\n");
    LaunchOptions options;
    options.args = {"C:\\TVL2"};
    options.closed = closed;
    Started run = Launch(machine, Product(), options);
    EXPECT_EQ(Wait(run), 0) << Trace(machine);
    const std::string trace = Trace(machine);
    EXPECT_NE(trace.find(Text311), std::string::npos) << trace;
    EXPECT_NE(trace.find("exit 0"), std::string::npos) << trace;
    EXPECT_FALSE(fs::is_empty(machine.Prefix() / "desktop"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / "LAST.TXT"), "the last file\r\n");
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), "LIBPATH=.;C:\\OS2\\DLL;\r\n");
  }
}

// ---------------------------------------------------------------------------
// Names outside ASCII, control bytes in what is printed.
// ---------------------------------------------------------------------------

// A manifest name in UTF-8 becomes the same UTF-8 name on the host, as the
// installer creates it from its code page 437 form: no "├╝BER".
TEST(WaysOut, ManifestNamesOutsideAsciiInstallAsWritten) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"\xC3\xBC" "BER", "u diaeresis\r\n"}, {"\xC3\x86SOP.TXT", "ae\r\n"}, {"na\xC3\xAFve \xE2\x95\x94.TXT", "box\r\n"}};
  const fs::path installer = MakeInstaller("names", files);
  Machine machine;
  LaunchOptions options;
  options.args = {"C:\\TVL2"};
  Started run = Launch(machine, installer, options);
  ASSERT_EQ(Wait(run), 0) << ReadFile(run.error);
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(machine.DriveC() / "TVL2")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> wanted;
  for (const auto &[name, bytes] : files) {
    wanted.push_back(name);
    EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / name), bytes) << name;
  }
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(names, wanted);
}

// True when text holds a control byte other than the line end that closes
// each line.
bool HoldsRawControlBytes(const std::string &text) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

// ESC, BEL and line ends in argument 1 and in the program's own path reach
// standard error as \xNN: the line neither retitles the terminal nor splits.
TEST(WaysOut, PrintedLinesWriteControlBytesAsCodes) {
  {
    SCOPED_TRACE("argument 1");
    Machine machine;
    LaunchOptions options;
    options.args = {"Q:\\T\x1B]0;PWNED\x07V\nX"};
    Started run = Launch(machine, Product(), options);
    EXPECT_EQ(Wait(run), 2);
    const std::string error = ReadFile(run.error);
    // No drive Q: here: 327 for the directory, on the one line of the error.
    EXPECT_NE(error.find("INSTALL: Q:\\T\\x1B]0;PWNED\\x07V\\x0AX: "), std::string::npos) << error;
    EXPECT_FALSE(HoldsRawControlBytes(error)) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  }
  {
    SCOPED_TRACE("the program's path");
    Machine machine;
    const fs::path folder = machine.DriveC() / "IN\x1B]0;PWNED\x07\nSIDE";
    fs::create_directories(folder);
    const std::string whole = ReadFile(Product());
    WriteFile(folder / "INSTALL.EXE", whole.substr(0, whole.size() - 100));  // damaged: 323
    fs::permissions(folder / "INSTALL.EXE", fs::perms::owner_all);
    LaunchOptions options;
    options.args = {"C:\\TVL2"};
    Started run = Launch(machine, folder / "INSTALL.EXE", options);
    EXPECT_EQ(Wait(run), 2);
    const std::string error = ReadFile(run.error);
    EXPECT_NE(error.find("INSTALL: C:\\IN\\x1B]0;PWNED\\x07\\x0ASIDE\\INSTALL.EXE: "), std::string::npos) << error;
    EXPECT_FALSE(HoldsRawControlBytes(error)) << error;
  }
}

// ---------------------------------------------------------------------------
// The trace and the counts files.
// ---------------------------------------------------------------------------

// A FIFO with a reader of the test's own: everything read from it, in a
// thread, until the writer closes it.
struct FifoReader {
  explicit FifoReader(const fs::path &fifo) {
    reader = std::thread([this, fifo] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
      close(fd);
    });
  }
  ~FifoReader() {
    if (reader.joinable()) reader.join();
  }
  std::string got;
  std::thread reader;
};

// OS2_TRACE and OS2_SYSCALL_COUNTS open without waiting: a FIFO nobody
// reads, a folder, a device that refuses writes are start-up errors naming
// the variable (exit 1, before anything is written), not a run that hangs at
// its start or its end.
TEST(WaysOut, TraceAndCountsThatCannotBeWrittenAreStartUpErrors) {
  Machine machine;
  const fs::path fifo = machine.Prefix() / "unread.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(machine.Prefix() / "a-folder");
  struct Case {
    std::string variable, value, reason;
  };
  std::vector<Case> cases = {
      {"OS2_TRACE", fifo.string(), "it is a FIFO that no process reads"},
      {"OS2_SYSCALL_COUNTS", fifo.string(), "it is a FIFO that no process reads"},
      {"OS2_TRACE", (machine.Prefix() / "a-folder").string(), "it is a folder"},
      {"OS2_SYSCALL_COUNTS", (machine.Prefix() / "a-folder").string(), "it is a folder"},
  };
  // A device that refuses every write: a node of the test's own with the
  // full device's numbers (making one needs root).
  const fs::path full = machine.Prefix() / "full";
  const bool device = geteuid() == 0 && mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
  if (device) {
    cases.push_back({"OS2_TRACE", full.string(), "it refuses writes: No space left on device"});
    cases.push_back({"OS2_SYSCALL_COUNTS", full.string(), "it refuses writes: No space left on device"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    LaunchOptions options;
    options.args = {"C:\\TVL2"};
    options.env = {{c.variable, c.value}};
    options.traceFile = c.variable != "OS2_TRACE";
    Started run = Launch(machine, Product(), options);
    EXPECT_EQ(Wait(run, 30s), 1);
    const std::string error = ReadFile(run.error);
    EXPECT_EQ(error.rfind("INSTALL: " + c.variable + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
  }
  if (!device) GTEST_SKIP() << "the device cases need root (mknod)";
}

// A FIFO with a reader still takes the trace and the counts whole.
TEST(WaysOut, TraceAndCountsGoThroughAFifoWithAReader) {
  Machine machine;
  const fs::path traceFifo = machine.Prefix() / "trace.fifo", countsFifo = machine.Prefix() / "counts.fifo";
  ASSERT_EQ(mkfifo(traceFifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(countsFifo.c_str(), 0600), 0);
  FifoReader trace(traceFifo), counts(countsFifo);
  // The readers must be there before the program opens the FIFOs.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/self/task");
    std::this_thread::sleep_for(1ms);
  }
  LaunchOptions options;
  options.args = {"C:\\TVL2"};
  options.env = {{"OS2_TRACE", traceFifo.string()}, {"OS2_SYSCALL_COUNTS", countsFifo.string()}};
  options.traceFile = false;
  Started run = Launch(machine, Product(), options);
  EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
  trace.reader.join();
  counts.reader.join();
  EXPECT_NE(trace.got.find(Text311), std::string::npos) << trace.got;
  EXPECT_NE(trace.got.find("exit 0"), std::string::npos) << trace.got;
  EXPECT_NE(counts.got.find("write "), std::string::npos) << counts.got;
}

// ---------------------------------------------------------------------------
// Stops.
// ---------------------------------------------------------------------------

// The lines of standard error that say the run was stopped.
std::vector<std::string> StopLines(const std::string &error) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = error.find("INSTALL: stopped (", at)) != std::string::npos) {
    const std::size_t end = error.find('\n', at);
    lines.push_back(error.substr(at, end - at));
    at = end;
  }
  return lines;
}

bool Appears(const std::function<bool()> &seen, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!seen()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool HasTemporary(const fs::path &folder) {
  if (!fs::exists(folder)) return false;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && (name.find(".new-") != std::string::npos || name.find(".copy-") != std::string::npos))
      return true;
  }
  return false;
}

// Each stop signal at each moment a run can be at: the line says what was
// done by then (one line, exit 2), and nothing half done is left.
TEST(WaysOut, TheStopLineSaysWhatWasDone) {
  struct Case {
    std::string what;
    int signal;
    std::vector<std::string> args, script;
    std::string fault;
    // Seen in the machine once the run is at the moment.
    std::function<bool(const Machine &)> at;
    std::string line;  // what the stop line holds
    bool installed;    // LAST.TXT in place afterwards
  };
  const auto traceHas = [](const std::string &text) {
    return [text](const Machine &m) { return Trace(m).find(text) != std::string::npos; };
  };
  // The progress dialog shows BIG.DAT: the worker is in it, and every write
  // from the 4th (the first of BIG.DAT's) takes 300 ms.
  const auto inBig = traceHas("text 502 \"C:\\\\TVL2\\\\BIG.DAT\"");
  const Case cases[] = {
      {"SIGTERM in the main dialog", SIGTERM, {}, {"sleep 30000"}, "", traceHas("text 501 "),
       "INSTALL: stopped (SIGTERM) before anything was written; nothing was installed", false},
      {"SIGINT while BIG.DAT is written", SIGINT, {"C:\\TVL2"}, {}, "write:4+:delay=300", inBig,
       "INSTALL: stopped (SIGINT): cancelled while writing C:\\TVL2\\BIG.DAT, which was not installed", false},
      {"SIGQUIT while BIG.DAT is written", SIGQUIT, {"C:\\TVL2"}, {}, "write:4+:delay=300", inBig,
       "INSTALL: stopped (SIGQUIT): cancelled while writing C:\\TVL2\\BIG.DAT, which was not installed", false},
      {"SIGTERM at the error dialog", SIGTERM, {}, {"type 501 C:\\MISSING\\TVL2", "click 604", "sleep 30000"}, "",
       traceHas("dialog 404 show"), "INSTALL: stopped (SIGTERM) after the install failed; nothing more was changed",
       false},
      {"SIGHUP at the CONFIG.SYS question", SIGHUP, {}, {"click 604", "sleep 30000", "answer OK"}, "",
       [](const Machine &m) { return fs::exists(m.DriveC() / "CONFIG.TMP"); },
       "INSTALL: stopped (SIGHUP) after the product's files were written", true},
      {"SIGTERM at the last message", SIGTERM, {}, {"click 604", "answer OK", "answer OK", "answer OK", "sleep 30000", "answer OK"},
       "", traceHas("beep 2640 55"), "INSTALL: stopped (SIGTERM) after the install completed", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    machine.WriteConfigSys("LIBPATH=C:\\OS2\\DLL;\r\n");
    LaunchOptions options;
    options.args = c.args;
    if (!c.fault.empty()) options.env["OS2_FAULT"] = c.fault;
    if (!c.script.empty()) {
      std::string script;
      for (const std::string &line : c.script) script += line + "\n";
      WriteFile(machine.Prefix() / "script.txt", script);
      options.env["OS2_UI_SCRIPT"] = (machine.Prefix() / "script.txt").string();
    }
    Started run = Launch(machine, Product(), options);
    ASSERT_TRUE(Appears([&] { return c.at(machine); })) << Trace(machine) << ReadFile(run.error);
    std::this_thread::sleep_for(50ms);
    kill(run.pid, c.signal);
    EXPECT_EQ(Wait(run), 2);
    const std::vector<std::string> lines = StopLines(ReadFile(run.error));
    ASSERT_EQ(lines.size(), 1u) << ReadFile(run.error);
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("cut short"), std::string::npos) << lines[0];
    EXPECT_NE(Trace(machine).find("exit 2"), std::string::npos);
    EXPECT_FALSE(HasTemporary(machine.DriveC() / "TVL2"));
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.TMP"));
    EXPECT_EQ(fs::exists(machine.DriveC() / "TVL2" / "LAST.TXT"), c.installed);
    if (!c.installed) {
      EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), "LIBPATH=C:\\OS2\\DLL;\r\n");
      EXPECT_TRUE(fs::is_empty(machine.Prefix() / "desktop"));
    }
  }
}

// A trace FIFO whose reader reads nothing more, its pipe full: the run
// blocks at its first trace line, and the stop's own end (the trace's
// "exit 2") would block behind it. The stop still ends the run: one line,
// exit 2, within its bound.
TEST(WaysOut, AStopEndsARunBlockedInItsTrace) {
  Machine machine;
  const fs::path fifo = machine.Prefix() / "trace.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The test holds the reading end and fills the pipe from a writing end of
  // its own.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  while (write(filler, "x", 1) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  LaunchOptions options;
  options.args = {"C:\\TVL2"};
  options.env = {{"OS2_TRACE", fifo.string()}};
  options.traceFile = false;
  Started run = Launch(machine, Product(), options);
  // Blocked once a thread of it sleeps in a write to the FIFO.
  ASSERT_TRUE(Appears([&] {
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(run.pid) + "/task")) {
      std::ifstream wchan(task.path() / "wchan");
      std::string where;
      wchan >> where;
      if (where.find("pipe_write") != std::string::npos) return true;
    }
    return false;
  }));
  kill(run.pid, SIGTERM);
  EXPECT_EQ(Wait(run, 30s), 2);
  close(filler);
  close(reader);
  const std::vector<std::string> lines = StopLines(ReadFile(run.error));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(run.error);
  EXPECT_EQ(lines[0].rfind("INSTALL: stopped (SIGTERM) before anything was written", 0), 0u) << lines[0];
  EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
}

// A write that takes 30 seconds (a slow or hung disk) while BIG.DAT is
// written: the stop cannot reach the worker's next safe point. It ends the
// run all the same, by itself after its bound or at once at a second
// signal, and its line says so; the next run removes the temporary left.
TEST(WaysOut, AStopThatCannotFinishIsCutShortAndSaysSo) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "a second signal" : "the bound");
    Machine machine;
    LaunchOptions options;
    options.args = {"C:\\TVL2"};
    options.env = {{"OS2_FAULT", "write:4:delay=30000"}};
    Started run = Launch(machine, Product(), options);
    ASSERT_TRUE(Appears([&] { return Trace(machine).find("text 502 \"C:\\\\TVL2\\\\BIG.DAT\"") != std::string::npos; }));
    std::this_thread::sleep_for(100ms);
    kill(run.pid, SIGTERM);
    if (second) {
      std::this_thread::sleep_for(100ms);
      kill(run.pid, SIGINT);
    }
    EXPECT_EQ(Wait(run, 25s), 2);
    const std::vector<std::string> lines = StopLines(ReadFile(run.error));
    ASSERT_EQ(lines.size(), 1u) << ReadFile(run.error);
    EXPECT_EQ(lines[0].rfind("INSTALL: stopped (SIGTERM): cancelled while writing C:\\TVL2\\BIG.DAT", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(second ? "; a second stop request ended the run at once"
                                   : "; the stop did not end the run within 5 seconds and was cut short"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("(the next run removes what it left)"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2" / "BIG.DAT"));
    Started again = Launch(machine, Product(), LaunchOptions{options.args, {}, {}, true});
    EXPECT_EQ(Wait(again), 0) << ReadFile(again.error);
    EXPECT_FALSE(HasTemporary(machine.DriveC() / "TVL2"));
    EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / "BIG.DAT"), Noise(3 << 20));
  }
}

// The stop thread cannot be started (its creation fails through the
// system-call table): the run goes on without it and installs whole, and the
// stop signals keep their defaults instead of being caught by a handler
// whose stop nobody would run.
TEST(WaysOut, WithoutAStopThreadTheSignalsKeepTheirDefaults) {
  {
    Machine machine;
    LaunchOptions options;
    options.args = {"C:\\TVL2"};
    options.env = {{"OS2_FAULT", "pthread_create:1:EAGAIN"}};
    Started run = Launch(machine, Product(), options);
    EXPECT_EQ(Wait(run), 0) << ReadFile(run.error);
    EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / "LAST.TXT"), "the last file\r\n");
  }
  Machine machine;
  LaunchOptions options;
  options.env = {{"OS2_FAULT", "pthread_create:1:EAGAIN"}};
  WriteFile(machine.Prefix() / "script.txt", "sleep 30000\n");
  options.env["OS2_UI_SCRIPT"] = (machine.Prefix() / "script.txt").string();
  Started run = Launch(machine, Product(), options);
  ASSERT_TRUE(Appears([&] { return Trace(machine).find("text 501 ") != std::string::npos; }));
  kill(run.pid, SIGTERM);
  EXPECT_EQ(Wait(run), 128 + SIGTERM);
}

// A stop during --uninstall: its own line, once (not the install's too).
TEST(WaysOut, AStoppedUninstallSaysSoOnce) {
  Machine machine;
  LaunchOptions options;
  options.args = {"C:\\TVL2"};
  Started install = Launch(machine, Product(), options);
  ASSERT_EQ(Wait(install), 0) << ReadFile(install.error);
  // Each file's delete waits two seconds: the stop comes during the first.
  options.args = {"--uninstall", "C:\\TVL2"};
  options.env = {{"OS2_FAULT", "unlink:1+:delay=2000"}};
  Started run = Launch(machine, Product(), options);
  std::this_thread::sleep_for(700ms);
  kill(run.pid, SIGTERM);
  EXPECT_EQ(Wait(run), 2);
  const std::vector<std::string> lines = StopLines(ReadFile(run.error));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(run.error);
  EXPECT_EQ(lines[0].rfind("INSTALL: stopped (SIGTERM): the uninstall ends", 0), 0u) << lines[0];
}

}  // namespace
