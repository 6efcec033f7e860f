// A person's path through the real window, on an Xvfb screen, with real key
// presses and mouse clicks sent through the X server: type a target, open
// Options, uncheck the fifth component, OK, Install, answer both questions. The installed
// files must match the selection. Screenshots of the main and the options
// dialog go to build/screens/ on the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/display.h"
#include "tests/install/machine.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include "tests/x11_close.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a command line with DISPLAY set; returns its standard output, or
// nullopt-like "" with ok false when it failed.
struct Shell {
  std::string display;
  bool Run(const std::string &command, std::string *output = nullptr) const {
    auto [out, code] = CommandOutput("DISPLAY=" + display + " " + command + " 2>/dev/null");
    if (output) *output = out;
    return code == 0;
  }
  // The first window whose name is exactly title, or "" after the timeout.
  std::string WaitForWindow(const std::string &title, std::chrono::milliseconds timeout = 15s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string ids;
      if (Run("xdotool search --onlyvisible --name '^" + title + "$'", &ids) && !ids.empty())
        return ids.substr(0, ids.find('\n'));
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }
  bool WaitGone(const std::string &window, std::chrono::milliseconds timeout = 15s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string ids;
      Run("xdotool search --onlyvisible --name '.'", &ids);
      if (ids.find(window + "\n") == std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Keys to a window: focused first, as a person clicking into it would.
  void Keys(const std::string &window, const std::string &keys) const {
    Run("xdotool windowfocus --sync " + window);
    Run("xdotool key --delay 40 " + keys);
  }
  void Type(const std::string &window, const std::string &text) const {
    Run("xdotool windowfocus --sync " + window);
    Run("xdotool type --delay 40 '" + text + "'");
  }
  // A mouse click at a point given in the template's dialog units (origin
  // at the frame's lower left), scaled by the frame's size on the screen.
  void Click(const std::string &window, double x, double y, double frameCx, double frameCy) const {
    std::string geometry;
    Run("xdotool getwindowgeometry --shell " + window, &geometry);
    int width = 0, height = 0;
    if (auto at = geometry.find("WIDTH="); at != std::string::npos) width = std::atoi(geometry.c_str() + at + 6);
    if (auto at = geometry.find("HEIGHT="); at != std::string::npos) height = std::atoi(geometry.c_str() + at + 7);
    int px = static_cast<int>(x * width / frameCx);
    int py = height - static_cast<int>(y * height / frameCy);
    Run("xdotool mousemove --window " + window + " " + std::to_string(px) + " " + std::to_string(py) +
        " click 1");
  }
  // A picture of the window once its painting has settled.
  void Screenshot(const std::string &window, const fs::path &file) const;
};

bool HaveTools() {
  return std::system("command -v xdotool >/dev/null 2>&1") == 0 &&
         std::system("command -v import >/dev/null 2>&1") == 0;
}

TEST(RealWindow, PersonTypesChoosesOptionsAndInstalls) {
  if (!HaveTools()) GTEST_SKIP() << "xdotool or import missing";
  std::string display = XDisplayOfSize(1024, 768);
  if (display.empty()) GTEST_SKIP() << "no Xvfb";
  Shell x{display};

  Machine machine;
  // A LIBPATH without ".;": the installer asks to change it.
  machine.WriteConfigSys("PROTSHELL=C:\\OS2\\PMSHELL.EXE\r\nLIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n");

  // The installer runs on while this thread presses keys.
  InstallerRun run;
  std::thread installer([&] {
    run = machine.Run(APP_INSTALLER, {}, {}, {{"OS2_UI", "gui"}, {"DISPLAY", display}});
  });

  std::string main = x.WaitForWindow("Tervalo/2 - Installation");
  ASSERT_FALSE(main.empty()) << "the main dialog did not appear";
  x.Screenshot(main, fs::path(SCREENS_DIR) / "main-dialog.png");

  // The field holds C:\TVL2 and has the focus: clear it and type.
  x.Keys(main, "End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
  x.Type(main, "c:\\prod");
  // Options: the button at (60, 5), 40 x 14, of the 306 x 109 frame.
  x.Click(main, 80, 12, 306, 109);

  std::string options = x.WaitForWindow("Tervalo/2 - Installation Options");
  ASSERT_FALSE(options.empty()) << "the options dialog did not appear";
  x.Screenshot(options, fs::path(SCREENS_DIR) / "options-dialog.png");
  // The fifth box at (32, 29), 266 x 10, of the 300 x 112 frame; then OK
  // at (10, 7), 40 x 14.
  x.Click(options, 60, 34, 300, 112);
  x.Click(options, 30, 14, 300, 112);
  ASSERT_TRUE(x.WaitGone(options));

  // Back in the main dialog, whose focus is in the field again: Enter
  // presses Install, the default button.
  x.Keys(main, "Return");

  // Four boxes: the CONFIG.SYS question, its notice, the desktop question
  // and the last word. Each is answered with Enter on its first button.
  const char *const titles[] = {"Tervalo/2 - Installation Option", "Tervalo/2 - Installation Information",
                                "Tervalo/2 - Installation Option", "Tervalo/2 - Installation Information"};
  for (const char *title : titles) {
    SCOPED_TRACE(title);
    std::string box = x.WaitForWindow(title, 30s);
    ASSERT_FALSE(box.empty()) << "no box " << title;
    x.Keys(box, "Return");
    ASSERT_TRUE(x.WaitGone(box));
  }
  installer.join();

  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  fs::path target = machine.DriveC() / "PROD";
  for (const char *name : {"TVL.EXE", "HLLAPI32.DLL", "SEND.EXE", "DAS2REXX.EXE", "KEYSHOW.EXE"})
    EXPECT_TRUE(fs::exists(target / name)) << name;
  EXPECT_FALSE(fs::exists(target / "TVLGUIDE.INF"));
  EXPECT_TRUE(fs::exists(machine.DriveC() / "CONFIG.BAK"));
  EXPECT_NE(ReadFile(machine.DriveC() / "CONFIG.SYS").find("LIBPATH=.;C:\\OS2\\DLL;"), std::string::npos);
  EXPECT_TRUE(run.HasLine("dialog 405 show")) << run.trace;
  for (const char *shot : {"main-dialog.png", "options-dialog.png"})
    EXPECT_GT(fs::exists(fs::path(SCREENS_DIR) / shot) ? fs::file_size(fs::path(SCREENS_DIR) / shot) : 0, 1000u)
        << shot;
}

// Warning 310 after Install pressed by its mnemonic: the focus comes back
// to the field with its text selected, so the corrected target replaces
// it, and its "C" is typed rather than taken for Cancel's mnemonic.
TEST(RealWindow, AfterTheWarningTheCorrectionReplacesTheTarget) {
  if (!HaveTools()) GTEST_SKIP() << "xdotool or import missing";
  std::string display = XDisplayOfSize(1024, 768);
  if (display.empty()) GTEST_SKIP() << "no Xvfb";
  Shell x{display};
  Machine machine;
  InstallerRun run;
  std::thread installer([&] {
    run = machine.Run(APP_INSTALLER, {}, {}, {{"OS2_UI", "gui"}, {"DISPLAY", display}});
  });
  std::string main = x.WaitForWindow("Tervalo/2 - Installation");
  ASSERT_FALSE(main.empty()) << "the main dialog did not appear";
  // The field's text is selected at the start: typing replaces it.
  x.Type(main, "A:\\X");
  x.Keys(main, "alt+i");
  std::string box = x.WaitForWindow("Tervalo/2 - Installation Warning");
  ASSERT_FALSE(box.empty()) << "no warning";
  x.Keys(box, "Return");
  ASSERT_TRUE(x.WaitGone(box));
  x.Type(main, "C:\\TVL3");
  // Still there: the letters went into the field.
  EXPECT_FALSE(x.WaitForWindow("Tervalo/2 - Installation", 2s).empty());
  x.Keys(main, "Escape");
  installer.join();
  EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
  EXPECT_TRUE(run.HasLine("text 501 \"A:\\\\X\"")) << run.trace;
  EXPECT_TRUE(run.HasLine("text 501 \"C:\\\\TVL3\"")) << run.trace;
  EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL3"));
}

// The close button of window WINDOW (its id in decimal, as xdotool gives
// it) on DISPLAY, on a connection of the test's own.
void SendCloseRequest(const std::string &display, const std::string &window) {
  Display *d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  SendCloseRequest(d, std::strtoul(window.c_str(), nullptr, 10));
  XCloseDisplay(d);
}

void Shell::Screenshot(const std::string &window, const fs::path &file) const {
  fs::create_directories(file.parent_path());
  if (Display *d = XOpenDisplay(display.c_str())) {
    EXPECT_TRUE(WaitForPaintedWindow(d, std::strtoul(window.c_str(), nullptr, 10))) << "never painted: " << file;
    XCloseDisplay(d);
  }
  // ImageMagick's own temporaries in a folder of this call's, removed after.
  std::string scratch = (fs::temp_directory_path() / "os2import.XXXXXX").string();
  if (!mkdtemp(scratch.data())) return;
  Run("MAGICK_TEMPORARY_PATH=" + scratch + " import -window " + window + " " + file.string());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

// A window manager on the display for as long as the object lives.
struct Twm {
  pid_t pid = -1;
  explicit Twm(const std::string &display) {
    pid = fork();
    if (pid == 0) {
      // Ends with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      setenv("DISPLAY", display.c_str(), 1);
      execl("/usr/bin/twm", "twm", static_cast<char *>(nullptr));
      _exit(127);
    }
    Display *d = XOpenDisplay(display.c_str());
    EXPECT_TRUE(d && WaitForWindowManager(d)) << "twm did not start";
    if (d) XCloseDisplay(d);
  }
  ~Twm() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The manager's close button on each dialog does what Escape does there: the
// main dialog leaves (exit 0, nothing installed), the options dialog cancels
// (an unchecked prerequisite is not put back with warning 309, as OK would),
// the progress dialog asks the worker to stop (the worker is held in the
// open of a FIFO planted as its first file until the request is in), the
// error dialog closes as OK does (exit 2).
TEST(RealWindow, CloseButtonDoesWhatEscapeDoes) {
  if (!HaveTools() || access("/usr/bin/twm", X_OK) != 0) GTEST_SKIP() << "xdotool, import or twm missing";
  // A size of its own: the manager runs on this server only.
  std::string display = XDisplayOfSize(1000, 740);
  if (display.empty()) GTEST_SKIP() << "no Xvfb";
  Twm twm(display);
  Shell x{display};
  const std::map<std::string, std::string> env{{"OS2_UI", "gui"}, {"DISPLAY", display}};

  {
    SCOPED_TRACE("main dialog");
    Machine machine;
    InstallerRun run;
    std::thread installer([&] { run = machine.Run(APP_INSTALLER, {}, {}, env); });
    std::string main = x.WaitForWindow("Tervalo/2 - Installation");
    EXPECT_FALSE(main.empty()) << "the main dialog did not appear";
    if (!main.empty()) SendCloseRequest(display, main);
    installer.join();
    EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
    EXPECT_TRUE(run.HasLine("dialog 402 destroy")) << run.trace;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
  }
  {
    SCOPED_TRACE("options dialog");
    Machine machine;
    InstallerRun run;
    std::thread installer([&] { run = machine.Run(APP_INSTALLER, {}, {}, env); });
    std::string main = x.WaitForWindow("Tervalo/2 - Installation");
    EXPECT_FALSE(main.empty()) << "the main dialog did not appear";
    x.Keys(main, "alt+o");
    std::string options = x.WaitForWindow("Tervalo/2 - Installation Options");
    EXPECT_FALSE(options.empty()) << "the options dialog did not appear";
    // Uncheck the first component, which the second and third need: OK
    // would put it back and warn.
    x.Keys(options, "space");
    std::this_thread::sleep_for(200ms);
    SendCloseRequest(display, options);
    EXPECT_TRUE(x.WaitGone(options));
    EXPECT_TRUE(x.WaitForWindow("Tervalo/2 - Installation Warning", 1500ms).empty()) << "closed as OK";
    // The main dialog takes the close as well, once it is active again.
    SendCloseRequest(display, main);
    installer.join();
    EXPECT_EQ(run.exitCode, 0) << run.standardError << run.trace;
    EXPECT_TRUE(run.HasLine("dialog 405 dismiss 1")) << run.trace;
    EXPECT_EQ(run.Lines("box").size(), 0u) << run.trace;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
  }
  {
    SCOPED_TRACE("progress and error dialogs");
    Machine machine;
    // The worker's first write (all of TVL.EXE) waits 3 s: the close request
    // comes while it is inside that file.
    std::map<std::string, std::string> held = env;
    held["OS2_FAULT"] = "write:1:delay=3000";
    InstallerRun run;
    std::thread installer([&] { run = machine.Run(APP_INSTALLER, {"C:\\TVL2"}, {}, held); });
    std::string progress = x.WaitForWindow("Installing Tervalo/2...");
    EXPECT_FALSE(progress.empty()) << "the progress dialog did not appear";
    if (!progress.empty()) SendCloseRequest(display, progress);
    // The dialog stays until the worker's last notice.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(x.WaitForWindow("Installing Tervalo/2...", 100ms), progress);
    // The write goes through; the worker finds the request after the file
    // and stops.
    std::string error = x.WaitForWindow("Tervalo/2 - Installation Error", 30s);
    EXPECT_FALSE(error.empty()) << "the error dialog did not appear";
    if (!error.empty()) SendCloseRequest(display, error);
    installer.join();
    EXPECT_EQ(run.exitCode, 2) << run.standardError << run.trace;
    EXPECT_TRUE(run.HasLine("text 503 \"Canceled - retry and let install complete.\"")) << run.trace;
    EXPECT_TRUE(run.HasLine("dialog 404 dismiss 2")) << run.trace;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2" / "HLLAPI32.DLL")) << "the worker went on after the file";
  }
}

}  // namespace
