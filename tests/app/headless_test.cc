// The installer on a server without X: the program file names none of the
// X11, Xft and fontconfig libraries, and where they cannot be found (a
// private mount namespace that hides them, tests/app/without-x.sh, as root)
// the terminal and no-display backends run as before while OS2_UI=gui says
// why no window opens. Without root the hiding cases skip; a planted dlopen
// failure (OS2_FAULT) stands for a missing library in the cases that need no
// namespace, and the system-call counts show that no library is opened
// unless a window is wanted.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/display.h"
#include "tests/app/terminal.h"
#include "tests/install/machine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What a server without X lacks (the file names the loader looks for).
const char *const XLibraries[] = {"libX11", "libXft", "libfontconfig", "libXrender", "libXext",
                                  "libXfixes", "libXcursor", "libXinerama", "libxcb"};

// The line of standard error that holds text, whole ("" when none does).
std::string LineWith(const std::string &err, const std::string &text) {
  std::size_t at = err.find(text);
  if (at == std::string::npos) return "";
  std::size_t begin = err.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return err.substr(begin, err.find('\n', at) - begin);
}

// The installer run in the view without X (the hidden libraries' mount
// point is a folder of the machine's own).
struct HiddenRun {
  Machine machine;
  fs::path view;
  HiddenRun() : view(machine.Prefix() / "view") {
    machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
    fs::create_directory(view);
  }
  InstallerRun Run(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &script, const std::map<std::string, std::string> &env) {
    std::vector<std::string> all = {PRIVATE_MOUNTS, view.string(), program};
    all.insert(all.end(), args.begin(), args.end());
    return machine.Run(WITHOUT_X, all, script, env);
  }
};

constexpr int Skipped = 77;

#define SKIP_UNLESS_HIDDEN(run)                                                          \
  if ((run).exitCode == Skipped) GTEST_SKIP() << "no view without X: " << (run).standardError

TEST(HeadlessServer, ProgramFileNamesNoXLibrary) {
  for (const char *file : {STUB_INSTALLER, APP_INSTALLER}) {
    SCOPED_TRACE(file);
    auto [needed, code] = CommandOutput(std::string(READELF_PROGRAM) + " -dW '" + file + "'");
    ASSERT_EQ(code, 0);
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    EXPECT_NE(needed.find("[libc.so.6]"), std::string::npos) << needed;
    auto [ldd, lddCode] = CommandOutput(std::string("ldd '") + file + "' 2>&1");
    for (const char *library : XLibraries) {
      SCOPED_TRACE(library);
      EXPECT_EQ(needed.find(std::string("[") + library), std::string::npos) << needed;
      if (lddCode == 0) {
        EXPECT_EQ(ldd.find(library), std::string::npos) << ldd;
      }
    }
  }
}

// The view does hide them: a program linked with libX11 cannot start in it.
TEST(HeadlessServer, TheViewHidesTheXLibraries) {
  HiddenRun h;
  InstallerRun run = h.Run(X_LINKED_PROGRAM, {"--gtest_list_tests"}, {}, {});
  SKIP_UNLESS_HIDDEN(run);
  EXPECT_EQ(run.exitCode, 127) << run.standardError;
  EXPECT_NE(run.standardError.find("libX11.so.6: cannot open shared object file"), std::string::npos)
      << run.standardError;
}

TEST(HeadlessServer, UnattendedInstallRunsWithoutXLibraries) {
  const std::string display = XDisplayOfSize(1024, 768);
  struct Case {
    const char *name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"OS2_UI=none", {{"OS2_UI", "none"}}},
      {"no display", {{"OS2_UI", ""}}},
      // A display is there, but no window can be shown on it: the default
      // choice goes on to the next backend, as it does for a display that
      // does not answer.
      {"a display", {{"OS2_UI", ""}, {"DISPLAY", display}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env.count("DISPLAY") && display.empty()) continue;
    HiddenRun h;
    InstallerRun run = h.Run(APP_INSTALLER, {"C:\\TVL2"}, {}, c.env);
    SKIP_UNLESS_HIDDEN(run);
    EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
    EXPECT_TRUE(run.HasLine("dialog 403 show")) << run.trace;
    EXPECT_TRUE(run.HasLine("exit 0")) << run.trace;
    EXPECT_TRUE(fs::is_regular_file(h.machine.DriveC() / "TVL2" / "TVL.EXE")) << run.trace;
  }
}

TEST(HeadlessServer, WindowAskedForSaysWhyItCannotOpen) {
  const std::string display = XDisplayOfSize(1024, 768);
  if (display.empty()) GTEST_SKIP() << "Xvfb is missing";
  HiddenRun h;
  InstallerRun run = h.Run(APP_INSTALLER, {}, {}, {{"OS2_UI", "gui"}, {"DISPLAY", display}});
  SKIP_UNLESS_HIDDEN(run);
  EXPECT_EQ(run.exitCode, 1);
  // One start-up error line, as every one begins, with the loader's reason.
  const std::string line = LineWith(run.standardError,
                                    "OS2_UI=gui, but no window can be opened: the X libraries cannot be "
                                    "loaded: libX11.so.6: cannot open shared object file");
  ASSERT_FALSE(line.empty()) << run.standardError;
  EXPECT_EQ(line.rfind("INSTALL: ", 0), 0u) << line;
  EXPECT_TRUE(run.HasLine("exit 1")) << run.trace;
  EXPECT_FALSE(fs::exists(h.machine.DriveC() / "TVL2"));
}

TEST(HeadlessServer, TerminalBackendRunsWithoutXLibraries) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "tmux is missing";
  HiddenRun h;
  InstallerRun probe = h.Run("/bin/true", {}, {}, {});
  SKIP_UNLESS_HIDDEN(probe);
  fs::path trace = h.machine.Prefix() / "tty-trace.txt";
  std::vector<std::pair<std::string, std::string>> env = {
      {"OS2_PREFIX", h.machine.Prefix().string()}, {"OS2_TRACE", trace.string()}, {"OS2_UI", "tty"},
      {"LANG", "C.UTF-8"}, {"DISPLAY", XDisplayOfSize(1024, 768)}};
  std::string command = "unset OS2_UI_SCRIPT; " +
                        TerminalRun(terminal.Folder(), WITHOUT_X, {PRIVATE_MOUNTS, h.view.string(), APP_INSTALLER}, env);
  ASSERT_TRUE(terminal.Start(80, 24, command));
  ASSERT_TRUE(terminal.WaitFor("Tervalo/2 - Installation")) << terminal.ScreenText();
  EXPECT_TRUE(terminal.WaitFor("Install to")) << terminal.ScreenText();
  terminal.Keys({"Escape"});
  EXPECT_EQ(WaitForStatus(terminal.Folder()), 0) << terminal.ScreenText();
  EXPECT_NE(ReadFile(trace).find("exit 0"), std::string::npos) << ReadFile(trace);
}

// No namespace needed: a planted failure of the loader's dlopen stands for
// the missing library, and the call counts show when the loader runs at all.
TEST(WindowLibraries, OpenedOnlyWhenAWindowIsWanted) {
  const std::string display = XDisplayOfSize(1024, 768);
  if (display.empty()) GTEST_SKIP() << "Xvfb is missing";
  struct Case {
    const char *name;
    std::map<std::string, std::string> env;
    unsigned long dlopens;  // 0: none at all; else at least this many
    int exitCode;
  };
  const Case cases[] = {
      {"OS2_UI=none with a display", {{"OS2_UI", "none"}, {"DISPLAY", display}}, 0, 0},
      {"default choice, no display", {{"OS2_UI", ""}}, 0, 0},
      {"OS2_UI=gui, no display", {{"OS2_UI", "gui"}}, 0, 1},
      {"default choice with a display", {{"OS2_UI", ""}, {"DISPLAY", display}}, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
    fs::path counts = machine.Prefix() / "counts.txt";
    std::map<std::string, std::string> env = c.env;
    env["OS2_SYSCALL_COUNTS"] = counts.string();
    InstallerRun run = machine.Run(APP_INSTALLER, {}, {"close"}, env);
    const std::map<std::string, unsigned long> calls = ReadCallCounts(counts);
    ASSERT_TRUE(calls.count("dlopen")) << ReadFile(counts);
    const unsigned long dlopens = calls.at("dlopen");
    if (c.dlopens == 0) {
      EXPECT_EQ(dlopens, 0u);
    } else {
      EXPECT_GE(dlopens, c.dlopens);
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError;
  }
}

TEST(WindowLibraries, EachLibraryThatFailsToOpenIsNamed) {
  const std::string display = XDisplayOfSize(1024, 768);
  if (display.empty()) GTEST_SKIP() << "Xvfb is missing";
  // The first library opened is libX11; a later one failing names its own
  // file, and the window still does not open.
  const char *faults[] = {"dlopen:1:ENOENT", "dlopen:2:ENOENT", "dlopen:1+:EACCES"};
  const char *said[] = {"libX11.so.6: No such file or directory", ".so.", "libX11.so.6: Permission denied"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(faults[i]);
    Machine machine;
    InstallerRun run =
        machine.Run(APP_INSTALLER, {}, {}, {{"OS2_UI", "gui"}, {"DISPLAY", display}, {"OS2_FAULT", faults[i]}});
    EXPECT_EQ(run.exitCode, 1);
    const std::string prefix = "OS2_UI=gui, but no window can be opened: the X libraries cannot be loaded: ";
    std::size_t at = run.standardError.find(prefix);
    ASSERT_NE(at, std::string::npos) << run.standardError;
    std::string reason = run.standardError.substr(at + prefix.size());
    EXPECT_EQ(LineWith(run.standardError, prefix).rfind("INSTALL: ", 0), 0u) << run.standardError;
    EXPECT_NE(reason.find(said[i]), std::string::npos) << reason;
    if (i == 1) {
      EXPECT_EQ(reason.find("libX11.so.6"), std::string::npos) << reason;
    }
  }
}

}  // namespace
