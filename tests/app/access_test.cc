// The window on the desktop's accessibility bus, as a screen reader uses it:
// an Xvfb screen, a private session bus (dbus-daemon) and at-spi2-core's
// bus launcher, which starts the accessibility bus and its registry; the
// installer in its window; and access.py, which reads the dialogs over
// AT-SPI (python3-pyatspi), presses Install and answers every box through
// the buttons' actions. The install must really happen. Without the bus,
// or with the desktops' switches off, no library of the bridge is loaded
// (the running program's memory map says so), and where the libraries are
// missing (hidden in a private mount namespace, as root) the window opens
// all the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/display.h"
#include "tests/install/machine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *Launcher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char *Python = "/usr/bin/python3";

bool Have(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Why the bus cannot be had here, or "" when it can.
std::string MissingTool() {
  if (!Have("command -v dbus-daemon")) return "dbus-daemon is missing";
  if (!Have("command -v dbus-send")) return "dbus-send is missing";
  if (access(Launcher, X_OK) != 0) return "at-spi2-core's bus launcher is missing";
  if (!Have(std::string(Python) + " -c 'import pyatspi'")) return "python3-pyatspi is missing";
  return "";
}

// A private session bus in a folder of the machine's, and with `launcher`
// the accessibility bus on it, all in one process group of its own that
// the destructor ends and waits to be gone.
struct DesktopBus {
  fs::path runtime;  // XDG_RUNTIME_DIR: the accessibility bus's socket goes here
  std::string address;
  std::string display;
  pid_t group = -1;
  int lifelineEnd = -1;
  bool ready = false;

  DesktopBus(const Machine &machine, const std::string &xDisplay, bool launcher) : display(xDisplay) {
    runtime = machine.Prefix() / "run";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    fs::path socket = runtime / "bus";
    address = "unix:path=" + socket.string();
    // The group's lifeline: its one writing end is the test's own (closed
    // on exec, so no program the test starts holds it). When the test ends,
    // however it ends (a SIGKILL at ctest's timeout too), the group reads
    // end of file and kills itself whole: the buses and the registry,
    // which no death signal of their parents reaches, are not left behind.
    int lifeline[2] = {-1, -1};
    if (pipe2(lifeline, O_CLOEXEC) != 0) return;
    group = fork();
    if (group == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(lifeline[1]);
      dup2(lifeline[0], 3);
      fcntl(3, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      unsetenv("AT_SPI_BUS_ADDRESS");
      std::string script = "(read -r line <&3; kill -KILL 0) &\n"
                           "dbus-daemon --session --nofork --address=\"$DBUS_SESSION_BUS_ADDRESS\" & bus=$!\n"
                           "while [ ! -S \"$XDG_RUNTIME_DIR/bus\" ]; do sleep 0.02; done\n";
      script += launcher ? std::string("exec ") + Launcher + " --launch-immediately\n" : "wait $bus\n";
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    setpgid(group, group);
    close(lifeline[0]);
    lifelineEnd = lifeline[1];
    // Ready once the session bus answers and, with the launcher, once it
    // owns org.a11y.Bus and has named its bus on the root window (a little
    // later: a program started between the two found no bus there).
    const std::string ask = "DBUS_SESSION_BUS_ADDRESS='" + address +
                            "' dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:" +
                            (launcher ? "org.a11y.Bus" : "org.freedesktop.DBus") + " 2>/dev/null";
    const std::string named = "DISPLAY=" + display + " xprop -root AT_SPI_BUS 2>/dev/null";
    for (int i = 0; i < 1000 && !ready; ++i) {
      ready = CommandOutput(ask).first.find("boolean true") != std::string::npos &&
              (!launcher || CommandOutput(named).first.find("AT_SPI_BUS(") != std::string::npos);
      if (!ready) std::this_thread::sleep_for(20ms);
    }
  }
  ~DesktopBus() {
    if (lifelineEnd >= 0) close(lifelineEnd);
    if (group <= 0) return;
    kill(-group, SIGTERM);
    // At most 100 ms of grace; the lifeline's kill mostly ends the group at once.
    bool reaped = false;
    for (int i = 0; i < 20 && !reaped; ++i) {
      reaped = waitpid(group, nullptr, WNOHANG) == group;
      if (!reaped) std::this_thread::sleep_for(5ms);
    }
    kill(-group, SIGKILL);
    if (!reaped) waitpid(group, nullptr, 0);
    // The registry and the accessibility bus are the launcher's and the
    // bus's children, in the same group: none may be left.
    for (int i = 0; i < 500 && kill(-group, 0) == 0; ++i) {
      kill(-group, SIGKILL);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(kill(-group, 0), 0) << "a process of the bus is left";
    // The launcher names its bus on the root window, which outlives it on
    // a server that never resets.
    CommandOutput("DISPLAY=" + display + " xprop -root -remove AT_SPI_BUS 2>/dev/null");
  }
  std::map<std::string, std::string> Environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address}, {"XDG_RUNTIME_DIR", runtime.string()},
            {"AT_SPI_BUS_ADDRESS", ""}, {"NO_AT_BRIDGE", ""}, {"GTK_A11Y", ""}};
  }
};

// The lines access.py wrote that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

bool HasLine(const std::string &text, const std::string &line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A reader beside the installer: the installer in its window on display
// with the bus's environment, and script (access.py or edits.py) run by
// python3 on the same bus, with variables ("NAME='value' ...") in front.
struct ReaderRun {
  std::string said;  // what the script wrote, standard error included
  int code = -1;     // the script's exit code
  InstallerRun run;
};
ReaderRun RunWithReader(const Machine &machine, const DesktopBus &bus, const std::string &display,
                        const std::string &script, const std::string &variables = "") {
  std::map<std::string, std::string> env = bus.Environment();
  env["OS2_UI"] = "gui";
  env["DISPLAY"] = display;
  ReaderRun reader;
  std::thread installer([&] { reader.run = machine.Run(APP_INSTALLER, {}, {}, env); });
  std::tie(reader.said, reader.code) = CommandOutput("DBUS_SESSION_BUS_ADDRESS='" + bus.address + "' DISPLAY=" +
                                                     display + " " + variables + " " + Python + " " + script + " 2>&1");
  installer.join();
  return reader;
}

// The tests that read the window over a bus of their own: each skips,
// saying what is missing, without the bus's tools or an X server (one of
// 1024 x 768, shared by the test program, in `display`).
class AccessibilityBus : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MissingTool();
    if (!missing.empty()) GTEST_SKIP() << missing;
    display = XDisplayOfSize(1024, 768);
    if (display.empty()) GTEST_SKIP() << "Xvfb is missing";
  }
  std::string display;
};

// The program file names none of the bridge's libraries: ldd of it lists
// only what every system has.
TEST(AccessibilityBridge, ProgramFileNamesNoLibraryOfTheBridge) {
  for (const char *file : {STUB_INSTALLER, APP_INSTALLER}) {
    SCOPED_TRACE(file);
    auto [needed, code] = CommandOutput(std::string(READELF_PROGRAM) + " -dW '" + file + "'");
    ASSERT_EQ(code, 0);
    ASSERT_NE(needed.find("[libc.so.6]"), std::string::npos) << needed;
    auto [ldd, lddCode] = CommandOutput(std::string("ldd '") + file + "' 2>&1");
    ASSERT_EQ(lddCode, 0) << ldd;
    ASSERT_NE(ldd.find("libc.so.6"), std::string::npos) << ldd;
    for (const char *library : {"libglib-2.0", "libgobject-2.0", "libatk-1.0", "libatk-bridge-2.0", "libatspi",
                                "libdbus-1", "libgio-2.0"}) {
      SCOPED_TRACE(library);
      EXPECT_EQ(needed.find(library), std::string::npos) << needed;
      EXPECT_EQ(ldd.find(library), std::string::npos) << ldd;
    }
  }
}

TEST_F(AccessibilityBus, AScreenReaderReadsTheDialogsAndInstalls) {
  Machine machine;
  // A LIBPATH without ".;": the installer asks to change it.
  machine.WriteConfigSys("PROTSHELL=C:\\OS2\\PMSHELL.EXE\r\nLIBPATH=C:\\OS2\\DLL;\r\n");
  DesktopBus bus(machine, display, true);
  ASSERT_TRUE(bus.ready) << "the accessibility bus did not start";

  auto [said, code, run] = RunWithReader(machine, bus, display, ACCESS_SCRIPT);
  ASSERT_EQ(code, 0) << said << run.standardError;

  // The main dialog as it is read: roles, names without '~', states.
  EXPECT_EQ(LinesStarting(said, "frame ").at(0), "frame dialog \"Tervalo/2 - Installation\" "
                                                 "active,enabled,sensitive,showing,visible")
      << said;
  const char *const controls[] = {
      "control label \"Corvelle Tervalo/2 for 32-bit OS/2\" enabled,sensitive,showing,visible "
      "text=\"Corvelle Tervalo/2 for 32-bit OS/2\"",
      "control image \"A terminal and its keyboard on a network\" enabled,sensitive,showing,visible",
      "control label \"Install to -->\" enabled,sensitive,showing,visible text=\"Install to -->\"",
      // The field holds the default target, the caret after it.
      "control entry \"Install to -->\" editable,enabled,focusable,focused,sensitive,showing,single-line,visible "
      "text=\"C:\\\\TVL2\" caret=7",
      "control push-button \"Install\" enabled,focusable,is-default,sensitive,showing,visible actions=press",
      "control push-button \"Options\" enabled,focusable,sensitive,showing,visible actions=press",
      "control push-button \"Cancel\" enabled,focusable,sensitive,showing,visible actions=press",
  };
  for (const char *line : controls) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(HasLine(said, line)) << said;
  }
  EXPECT_EQ(LinesStarting(said, "control ").size(), 11u) << said;

  // Every box, read and answered in turn through AT-SPI alone.
  std::vector<std::string> boxes = LinesStarting(said, "box ");
  const char *const titles[] = {"box \"Tervalo/2 - Installation Option\" text=\"Your 'C:\\\\CONFIG.SYS' file",
                                "box \"Tervalo/2 - Installation Information\" text=\"Your 'C:\\\\CONFIG.SYS'",
                                "box \"Tervalo/2 - Installation Option\" text=\"An icon on the OS/2 desktop",
                                "box \"Tervalo/2 - Installation Information\" text=\"Installation was successful."};
  ASSERT_EQ(boxes.size(), 4u) << said;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(titles[i]);
    EXPECT_EQ(boxes[i].rfind(titles[i], 0), 0u) << boxes[i];
  }
  EXPECT_NE(boxes[0].find("buttons=\"OK|Cancel\""), std::string::npos) << boxes[0];
  EXPECT_EQ(LinesStarting(said, "pressed ").size(), 5u) << said;

  // The events a screen reader follows: the frames' activation, the focus
  // moving to each box's button, the progress line naming each file.
  EXPECT_TRUE(HasLine(said, "event window:activate title=\"Installing Tervalo/2...\"")) << said;
  EXPECT_TRUE(HasLine(said, "event window:deactivate title=\"Tervalo/2 - Installation\"")) << said;
  EXPECT_TRUE(HasLine(said, "event window:activate title=\"Tervalo/2 - Installation Option\"")) << said;
  EXPECT_TRUE(HasLine(said, "event window:activate title=\"Tervalo/2 - Installation Information\"")) << said;
  EXPECT_FALSE(LinesStarting(said, "event object:state-changed:focused push-button \"OK\"").empty()) << said;
  EXPECT_FALSE(LinesStarting(said, "event object:children-changed:add application \"INSTALL\"").empty()) << said;
  EXPECT_FALSE(LinesStarting(said, "event object:children-changed:remove application \"INSTALL\"").empty()) << said;
  // The progress line says what the window showed, each text in turn: the
  // dialog shows the file being written when it gets to it, so a busy
  // machine shows fewer, and the bus hears exactly those (the trace's
  // "text 502" lines), in the same order.
  std::vector<std::string> heard, shown;
  for (const std::string &line : LinesStarting(said, "event object:text-changed:insert "))
    if (line.find("text=\"C:\\\\TVL2\\\\") != std::string::npos) heard.push_back(line.substr(line.find("text=") + 5));
  for (const std::string &line : run.Lines("text"))
    if (line.rfind("text 502 ", 0) == 0) shown.push_back(line.substr(9));
  ASSERT_FALSE(shown.empty()) << run.trace;
  EXPECT_EQ(heard, shown) << said << run.trace;
  for (const std::string &line : LinesStarting(said, "event object:text-changed:insert ")) {
    if (line.find("text=\"C:\\\\TVL2\\\\") == std::string::npos) continue;
    EXPECT_TRUE(line.rfind("event object:text-changed:insert status-bar ", 0) == 0 ||
                line.rfind("event object:text-changed:insert gone ", 0) == 0)
        << line;
  }

  // And the install happened, into the machine's own C:.
  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  EXPECT_EQ(run.standardError, "");
  for (const char *name : {"TVL.EXE", "HLLAPI32.DLL", "SEND.EXE", "TVLGUIDE.INF"})
    EXPECT_TRUE(fs::exists(machine.DriveC() / "TVL2" / name)) << name;
  EXPECT_NE(ReadFile(machine.DriveC() / "CONFIG.SYS").find("LIBPATH=.;C:\\OS2\\DLL;"), std::string::npos);
  EXPECT_TRUE(run.HasLine("exit 0")) << run.trace;
}

// Through the editable text, as a screen reader's user types into the
// field: the target is set through the core (its trace line and the
// install's folder show it), and the text-changed events come back.
TEST_F(AccessibilityBus, TheTargetTypedThroughTheBusIsTheOneInstalledTo) {
  Machine machine;
  machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
  DesktopBus bus(machine, display, true);
  ASSERT_TRUE(bus.ready) << "the accessibility bus did not start";
  auto [said, code, run] = RunWithReader(machine, bus, display, ACCESS_SCRIPT,
                                         "ACCESS_TARGET='D:\\ELSE' ACCESS_TARGET_AFTER='C:\\ELSE' ACCESS_UNCHECK=5");
  ASSERT_EQ(code, 0) << said << run.standardError;
  // Typed "D:\ELSE", then the "D" replaced by "C" through delete and
  // insert. The caret stays where the deletion left it, as the core keeps
  // a caret whose text changed underneath it.
  EXPECT_TRUE(HasLine(said, "target \"C:\\\\ELSE\" caret=6")) << said;
  EXPECT_FALSE(LinesStarting(said, "event object:text-changed:insert entry \"Install to -->\" text=\"D:\\\\ELSE\"")
                   .empty())
      << said;
  // The options dialog's check boxes, and the fifth toggled through its
  // action: its state and the event follow.
  const char *const boxes[] = {
      "control check-box \"High Level Language API (EHLLAPI) Support\" "
      "checkable,checked,enabled,focusable,focused,sensitive,showing,visible actions=toggle",
      "control check-box \"BookManager READ Softcopy User's Guide\" "
      "checkable,checked,enabled,focusable,sensitive,showing,visible actions=toggle",
      "after control check-box \"BookManager READ Softcopy User's Guide\" "
      "checkable,enabled,focusable,focused,sensitive,showing,visible actions=toggle",
      "event object:state-changed:checked check-box \"BookManager READ Softcopy User's Guide\"",
  };
  for (const char *line : boxes) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(HasLine(said, line)) << said;
  }
  // The caret followed the text set through the bus ("D:\ELSE" ends at 7).
  EXPECT_TRUE(HasLine(said, "event object:text-caret-moved entry \"Install to -->\" at=7")) << said;
  EXPECT_TRUE(run.HasLine("text 501 \"D:\\\\ELSE\"")) << run.trace;
  EXPECT_TRUE(run.HasLine("text 501 \"C:\\\\ELSE\"")) << run.trace;
  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  EXPECT_TRUE(fs::exists(machine.DriveC() / "ELSE" / "TVL.EXE"));
  EXPECT_FALSE(fs::exists(machine.DriveC() / "ELSE" / "TVLGUIDE.INF"));
  EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
}

// Where the bus says a button stands is where a click presses it (a
// reader's mouse routing, a magnifier following the focus): Install,
// clicked by xdotool in the middle of its extents, starts the install.
TEST_F(AccessibilityBus, AClickWhereTheBusPlacesInstallPressesIt) {
  if (!Have("command -v xdotool")) GTEST_SKIP() << "xdotool is missing";
  Machine machine;
  machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
  DesktopBus bus(machine, display, true);
  ASSERT_TRUE(bus.ready) << "the accessibility bus did not start";
  auto [said, code, run] = RunWithReader(machine, bus, display, ACCESS_SCRIPT, "ACCESS_MOUSE=1");
  ASSERT_EQ(code, 0) << said << run.standardError;
  std::vector<std::string> extents = LinesStarting(said, "extents ");
  ASSERT_EQ(extents.size(), 2u) << said;
  int dx, dy, dw, dh, bx, by, bw, bh;
  ASSERT_EQ(std::sscanf(extents[0].c_str(), "extents \"Tervalo/2 - Installation\" %d %d %d %d", &dx, &dy, &dw, &dh), 4)
      << extents[0];
  ASSERT_EQ(std::sscanf(extents[1].c_str(), "extents \"Install\" %d %d %d %d", &bx, &by, &bw, &bh), 4) << extents[1];
  // 40 x 14 dialog units of the 8 x 22 box a 1024-pel screen gets.
  EXPECT_EQ(bw, 80);
  EXPECT_NEAR(bh, 14 * 22 / 8.0, 1.0);
  EXPECT_TRUE(bx > dx && by > dy && bx + bw < dx + dw && by + bh < dy + dh) << extents[0] << " / " << extents[1];
  EXPECT_TRUE(HasLine(said, "clicked \"Install\"")) << said;
  // LIBPATH begins with ".;" already: the desktop question and the last word.
  EXPECT_EQ(LinesStarting(said, "box ").size(), 2u) << said;
  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  EXPECT_TRUE(fs::exists(machine.DriveC() / "TVL2" / "TVL.EXE"));
}

// The loader's own failures, planted through the layer's system-call table
// (no namespace needed): each library of the set that fails to open is
// named on the one line, and the window works on. The X libraries come
// first; a run without the bus counts them.
TEST_F(AccessibilityBus, EachBridgeLibraryThatFailsToOpenIsNamedOnce) {
  unsigned long xLibraries = 0;
  {
    Machine machine;
    fs::path counts = machine.Prefix() / "counts.txt";
    InstallerRun run = machine.Run(APP_INSTALLER, {}, {"click 603"},
                                   {{"OS2_UI", "gui"}, {"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", ""},
                                    {"AT_SPI_BUS_ADDRESS", ""}, {"OS2_SYSCALL_COUNTS", counts.string()}});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    xLibraries = ReadCallCounts(counts)["dlopen"];
    ASSERT_GT(xLibraries, 0u);
  }
  struct Case {
    unsigned long nth;  // among the set: 1 GLib, 2 GObject, 3 ATK, 4 the bridge
    const char *error;
    const char *said;
  };
  const Case cases[] = {
      {1, "ENOENT", "libglib-2.0.so.0: No such file or directory"},
      {3, "EACCES", "libatk-1.0.so.0: Permission denied"},
      {4, "ENOENT", "libatk-bridge-2.0.so.0: No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    Machine machine;
    DesktopBus bus(machine, display, true);
    ASSERT_TRUE(bus.ready);
    std::map<std::string, std::string> env = bus.Environment();
    env["OS2_UI"] = "gui";
    env["DISPLAY"] = display;
    env["OS2_FAULT"] = "dlopen:" + std::to_string(xLibraries + c.nth) + ":" + c.error;
    InstallerRun run = machine.Run(APP_INSTALLER, {}, {"click 603"}, env);
    EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
    EXPECT_TRUE(run.HasLine("dialog 402 show")) << run.trace;
    const std::string &err = run.standardError;
    EXPECT_EQ(err.rfind("INSTALL: the accessibility bridge cannot be loaded (", 0), 0u) << err;
    EXPECT_NE(err.find(std::string("): ") + c.said + "\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The accessibility bus's own daemon among the processes of `bus`'s group
// (the launcher starts it with the bus's configuration file), or -1.
pid_t AccessibilityDaemonOf(const DesktopBus &bus) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (getpgid(pid) != bus.group) continue;
      std::string command = ReadFile(e.path() / "cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      if (command.find("dbus-daemon") != std::string::npos && command.find("accessibility") != std::string::npos)
        return pid;
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// An accessibility bus that takes the connection and never answers: a
// listening socket nobody reads (named by AT_SPI_BUS_ADDRESS), and the
// desktop's real accessibility bus with its daemon stopped (named by the
// root window). The bridge would wait for the bus's answer for ever, before
// the first window; the program asks first, within a second, says so on
// one line, and the install runs to its end without the bridge.
TEST_F(AccessibilityBus, ABusThatNeverAnswersCostsTheBridgeNotTheRun) {
  for (const bool stoppedDaemon : {false, true}) {
    SCOPED_TRACE(stoppedDaemon ? "the desktop's bus, its daemon stopped" : "a socket nobody reads");
    Machine machine;
    machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
    std::map<std::string, std::string> env = {{"OS2_UI", "gui"}, {"DISPLAY", display}};
    int listener = -1;
    std::optional<DesktopBus> bus;
    pid_t daemon = -1;
    if (stoppedDaemon) {
      bus.emplace(machine, display, true);
      ASSERT_TRUE(bus->ready) << "the accessibility bus did not start";
      daemon = AccessibilityDaemonOf(*bus);
      ASSERT_GT(daemon, 0) << "no daemon of the accessibility bus";
      ASSERT_EQ(kill(daemon, SIGSTOP), 0);
      for (const auto &[name, value] : bus->Environment()) env[name] = value;
    } else {
      const fs::path socketPath = machine.Prefix() / "mute";
      listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(listener, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
      ASSERT_EQ(listen(listener, 4), 0);
      env["AT_SPI_BUS_ADDRESS"] = "unix:path=" + socketPath.string();
      env["DBUS_SESSION_BUS_ADDRESS"] = "";
    }
    InstallerRun run = machine.Run(APP_INSTALLER, {}, {"click 604", "answer OK", "answer OK"}, env);
    if (daemon > 0) kill(daemon, SIGCONT);
    if (listener >= 0) close(listener);
    EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
    EXPECT_EQ(run.standardError, std::string("INSTALL: the accessibility bridge did not start (") +
                                     (stoppedDaemon ? "the root window's AT_SPI_BUS" : "AT_SPI_BUS_ADDRESS") +
                                     "): the accessibility bus does not answer\n");
    EXPECT_TRUE(run.HasLine("exit 0")) << run.trace;
    for (const char *name : {"TVL.EXE", "TVLGUIDE.INF"})
      EXPECT_TRUE(fs::exists(machine.DriveC() / "TVL2" / name)) << name;
  }
}

// The entry field edited through the bus as a careless or hostile reader
// may: an insertion whose length runs far past its text (it read the heap
// until it faulted), a text longer than the field's limit, a name with
// characters code page 437 lacks (they were dropped, leaving another,
// valid path; now each is '?', which the path rules refuse), and a letter
// written decomposed. Each edit reaches the core, and Cancel then ends the
// run as a user's would.
TEST_F(AccessibilityBus, HostileEditsOfTheFieldKeepItsRules) {
  Machine machine;
  machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
  DesktopBus bus(machine, display, true);
  ASSERT_TRUE(bus.ready) << "the accessibility bus did not start";
  struct Case {
    std::string edit;  // edits.py's syntax; \u005c is a backslash
    std::string text;  // the field's text after it, as edits.py quotes it
  };
  const Case cases[] = {
      {"insert 0 100000000 X", "XC:\\\\TVL2"},
      {"set " + std::string(4000, 'A'), std::string(198, 'A')},
      {"set C:\\u005c\\u65e5\\u672c", "C:\\\\??"},
      {"set C:\\u005cCafe\\u0301", "C:\\\\Caf\xc3\xa9"},
      {"insert 99999 1 Q", "C:\\\\Caf\xc3\xa9Q"},
  };
  std::string edits;
  for (const Case &c : cases) edits += c.edit + "\n";
  const fs::path editsFile = machine.Prefix() / "edits.txt";
  {
    std::ofstream out(editsFile, std::ios::binary);
    out << edits;
  }
  auto [said, code, run] =
      RunWithReader(machine, bus, display, EDITS_SCRIPT, "ACCESS_EDITS=\"$(cat '" + editsFile.string() + "')\"");
  EXPECT_EQ(code, 0) << said << run.standardError;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].edit.substr(0, 40));
    EXPECT_TRUE(HasLine(said, "edit " + std::to_string(i + 1) + " text=\"" + cases[i].text + "\"")) << said;
  }
  // The core had each text (the trace shows the field's text in code page
  // 437: 0x82 is the composed letter).
  EXPECT_TRUE(run.HasLine("text 501 \"C:\\\\??\"")) << run.trace;
  EXPECT_TRUE(run.HasLine("text 501 \"C:\\\\Caf\x82\"")) << run.trace;
  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  EXPECT_TRUE(run.HasLine("exit 0")) << run.trace;
  EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
}

// A reader's actions that come late or too often: a check box of the
// options dialog toggled after that dialog has closed (its object is
// defunct: the toggle is refused and the selection keeps the box), and
// Install pressed three times at once (one install, one progress dialog).
TEST_F(AccessibilityBus, LateAndRepeatedActionsOfAReaderActOnceOrNotAtAll) {
  Machine machine;
  machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
  DesktopBus bus(machine, display, true);
  ASSERT_TRUE(bus.ready) << "the accessibility bus did not start";
  auto [said, code, run] =
      RunWithReader(machine, bus, display, EDITS_SCRIPT, "ACCESS_EDITS='late-toggle 5\npress Install 3'");
  EXPECT_EQ(code, 0) << said << run.standardError;
  EXPECT_TRUE(HasLine(said, "late-toggle 5 done=False")) << said;
  EXPECT_EQ(LinesStarting(said, "press Install done=True").size(), 1u) << said;
  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  std::size_t progress = 0;
  for (std::size_t at = run.trace.find("dialog 403 show\n"); at != std::string::npos;
       at = run.trace.find("dialog 403 show\n", at + 1))
    ++progress;
  EXPECT_EQ(progress, 1u) << run.trace;
  // The fifth box's component (the guide) stayed selected.
  for (const char *name : {"TVL.EXE", "TVLGUIDE.INF"})
    EXPECT_TRUE(fs::exists(machine.DriveC() / "TVL2" / name)) << name;
  EXPECT_TRUE(run.HasLine("exit 0")) << run.trace;
}

// The process of the installer running in `machine`: the one whose
// OS2_PREFIX is the machine's.
pid_t InstallerOf(const Machine &machine) {
  const std::string mark = "OS2_PREFIX=" + machine.Prefix().string();
  for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ = ReadFile(e.path() / "environ");
    std::size_t at = environ.find(mark);
    if (at == std::string::npos || (at > 0 && environ[at - 1] != '\0')) continue;
    if (at + mark.size() < environ.size() && environ[at + mark.size()] != '\0') continue;
    std::error_code error;
    if (fs::read_symlink(e.path() / "exe", error).filename() != fs::path(APP_INSTALLER).filename()) continue;
    return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// Whether the bridge's libraries are in the program's memory, asked once
// its main dialog is up; the program is then ended.
struct MappedLibraries {
  bool glib = false, atk = false, bridge = false, shown = false;
};
MappedLibraries WhileTheDialogIsUp(const Machine &machine, const std::map<std::string, std::string> &env,
                                   InstallerRun *run) {
  MappedLibraries mapped;
  std::thread installer([&] { *run = machine.Run(APP_INSTALLER, {}, {}, env); });
  pid_t pid = -1;
  for (int i = 0; i < 3000; ++i) {
    if (pid <= 0) pid = InstallerOf(machine);
    if (pid > 0 && ReadFile(machine.Prefix() / "trace.txt").find("dialog 402 show\n") != std::string::npos) {
      mapped.shown = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (pid > 0) {
    std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
    mapped.glib = maps.find("/libglib-2.0.so") != std::string::npos;
    mapped.atk = maps.find("/libatk-1.0.so") != std::string::npos;
    mapped.bridge = maps.find("/libatk-bridge-2.0.so") != std::string::npos;
    // Stopped as a signal stops it: the run ends as cancelled.
    kill(pid, SIGTERM);
  }
  installer.join();
  return mapped;
}

// With the bridge loaded and the main dialog up, the desktop's bus goes
// (the session bus, the accessibility bus and the launcher killed) or the
// X server goes. Without the bus the scripted user carries on and the
// install ends as without the bridge; without the X server the run ends as
// it ends without the bridge: exit 2, the X display's stop line.
TEST_F(AccessibilityBus, TheBusOrTheXServerGoneUnderTheBridgeEndsAsWithoutIt) {
  for (const bool killX : {false, true}) {
    SCOPED_TRACE(killX ? "the X server killed" : "the bus killed");
    Machine machine;
    machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
    // An X server of this case's own, on a display number it picks itself.
    const XServer x = StartXServer(1024, 768);
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    const pid_t server = x.pid;
    const std::string &ownDisplay = x.name;  // not the shared one
    bool serverGone = false;
    {
      DesktopBus bus(machine, ownDisplay, true);
      ASSERT_TRUE(bus.ready) << "the accessibility bus did not start";
      std::map<std::string, std::string> env = bus.Environment();
      env["OS2_UI"] = "gui";
      env["DISPLAY"] = ownDisplay;
      InstallerRun run;
      // The script waits while the test kills; then the install, which
      // the X case never reaches.
      std::thread installer(
          [&] { run = machine.Run(APP_INSTALLER, {}, {"sleep 1500", "click 604", "answer OK", "answer OK"}, env); });
      pid_t pid = -1;
      bool loaded = false;
      for (int i = 0; i < 1000 && !loaded; ++i) {
        if (pid <= 0) pid = InstallerOf(machine);
        loaded = pid > 0 &&
                 ReadFile("/proc/" + std::to_string(pid) + "/maps").find("/libatk-bridge-2.0.so") != std::string::npos &&
                 ReadFile(machine.Prefix() / "trace.txt").find("dialog 402 show\n") != std::string::npos;
        if (!loaded) std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(loaded) << "the bridge was not loaded under the main dialog";
      if (killX) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        serverGone = true;
      } else {
        kill(-bus.group, SIGKILL);
      }
      installer.join();
      if (killX) {
        EXPECT_EQ(run.exitCode, 2) << run.standardError << run.trace;
        EXPECT_NE(run.standardError.find("INSTALL: stopped (the X display was lost)"), std::string::npos)
            << run.standardError;
        EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
      } else {
        EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
        EXPECT_TRUE(fs::exists(machine.DriveC() / "TVL2" / "TVL.EXE"));
        EXPECT_TRUE(run.HasLine("exit 0")) << run.trace;
      }
    }
    if (!serverGone) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }
}

TEST_F(AccessibilityBus, WithoutTheBusNothingOfTheBridgeIsLoaded) {
  struct Case {
    const char *name;
    int bus;  // 0: none, 1: a session bus alone, 2: with the accessibility bus
    std::map<std::string, std::string> env;
    bool loaded;
  };
  const Case cases[] = {
      {"no session bus at all", 0, {}, false},
      {"a session bus without the accessibility bus", 1, {}, false},
      {"NO_AT_BRIDGE=1", 2, {{"NO_AT_BRIDGE", "1"}}, false},
      {"GTK_A11Y=none", 2, {{"GTK_A11Y", "none"}}, false},
      // The same machine with the bus there: the check above can fail.
      {"the accessibility bus", 2, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
    std::map<std::string, std::string> env = {{"OS2_UI", "gui"}, {"DISPLAY", display},
                                              {"DBUS_SESSION_BUS_ADDRESS", ""}, {"AT_SPI_BUS_ADDRESS", ""},
                                              {"XDG_RUNTIME_DIR", (machine.Prefix() / "run").string()}};
    fs::create_directories(machine.Prefix() / "run");
    std::unique_ptr<DesktopBus> bus;
    if (c.bus > 0) {
      bus = std::make_unique<DesktopBus>(machine, display, c.bus == 2);
      ASSERT_TRUE(bus->ready);
      for (const auto &[name, value] : bus->Environment()) env[name] = value;
    }
    for (const auto &[name, value] : c.env) env[name] = value;
    InstallerRun run;
    MappedLibraries mapped = WhileTheDialogIsUp(machine, env, &run);
    ASSERT_TRUE(mapped.shown) << run.standardError << run.trace;
    EXPECT_EQ(mapped.glib, c.loaded);
    EXPECT_EQ(mapped.atk, c.loaded);
    EXPECT_EQ(mapped.bridge, c.loaded);
    // Not a word about it either way, and the signal's stop ends the run as
    // cancelled with the bridge there too.
    EXPECT_EQ(run.standardError.find("accessibility"), std::string::npos) << run.standardError;
    EXPECT_EQ(run.exitCode, 2) << run.standardError << run.trace;
  }
}

// Where the bus is there but the libraries are not (hidden in a mount
// namespace of the test's own): one line says so and the window works.
TEST_F(AccessibilityBus, TheWindowOpensWithTheBridgeLibrariesHidden) {
  Machine machine;
  machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
  DesktopBus bus(machine, display, true);
  ASSERT_TRUE(bus.ready);
  fs::path view = machine.Prefix() / "view";
  fs::create_directory(view);
  std::map<std::string, std::string> env = bus.Environment();
  env["OS2_UI"] = "gui";
  env["DISPLAY"] = display;
  env["HIDE_LIBRARIES"] = "libglib-2.0.so* libgobject-2.0.so* libatk-1.0.so* libatk-bridge-2.0.so*";
  env["HIDE_CHECK"] = "libglib-2.0.so.0 libatk-1.0.so.0";
  // The main dialog's Cancel, clicked by the script: the window works.
  InstallerRun run = machine.Run(WITHOUT_X, {PRIVATE_MOUNTS, view.string(), APP_INSTALLER}, {"click 603"}, env);
  if (run.exitCode == 77) GTEST_SKIP() << "no view without the libraries: " << run.standardError;
  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  EXPECT_TRUE(run.HasLine("dialog 402 show")) << run.trace;
  EXPECT_TRUE(run.HasLine("exit 0")) << run.trace;
  // One line, with what found the bus (the session bus's name, or the
  // root window's property that the launcher sets) and the loader's reason.
  const std::string &err = run.standardError;
  EXPECT_EQ(err.rfind("INSTALL: the accessibility bridge cannot be loaded (", 0), 0u) << err;
  const std::string reason = "): libglib-2.0.so.0: cannot open shared object file: No such file or directory\n";
  EXPECT_TRUE(err.size() > reason.size() && err.compare(err.size() - reason.size(), reason.size(), reason) == 0)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
