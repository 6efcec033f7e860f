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
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The packed products' folders, removed when the test program ends.
struct MadeFolders {
  std::vector<fs::path> folders;
  ~MadeFolders() {
    std::error_code ignored;
    for (const fs::path &folder : folders) fs::remove_all(folder, ignored);
  }
} Made;

// An installer of the given (name, bytes) files, all component 0.
fs::path MakeInstaller(const std::string &label, const std::vector<std::pair<std::string, std::string>> &files) {
  std::string templ = (fs::temp_directory_path() / ("ways-out-" + label + ".XXXXXX")).string();
  if (!mkdtemp(templ.data())) std::abort();
  const fs::path folder = templ;
  Made.folders.push_back(folder);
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
  run.pid = fork();
  if (run.pid == 0) {
    const int err = open(run.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(err, 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    setpgid(0, 0);
    unsetenv("DISPLAY");
    unsetenv("OS2_UI_SCRIPT");
    for (const auto &[name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
    for (int fd : options.closed) close(fd);
    std::vector<std::string> copies = options.args;
    std::string program = installer.string();
    std::vector<char *> argv{program.data()};
    for (std::string &arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return run;
}

// The exit code, or 128 + the signal that ended it; -1 after the limit (the
// program is then killed).
int Wait(const Started &run, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    if (waitpid(run.pid, &status, WNOHANG) == run.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(2ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

}  // namespace
