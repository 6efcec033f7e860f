// The installer as a person or a script drives it: the main dialog, the
// options dialog, start-up's choices, run as the built program in a
// throw-away machine, under the no-display backend, under the gui backend
// on an Xvfb screen, under the terminal backend in a tmux window and under
// the line backend (its standard input ended: what the script leaves is
// answered as under the no-display backend). Each case is checked by its trace (what the
// user saw: dialogs, boxes, texts), its exit code and the files it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/display.h"
#include "tests/app/terminal.h"
#include "tests/app/texts.h"
#include "tests/install/machine.h"

namespace fs = std::filesystem;

namespace {


std::string Info(const char *text, const char *answer = "OK") {
  return "box " + Quoted("Tervalo/2 - Installation Information") + " " + Quoted(text) + " OK " + answer;
}
std::string Warning(const char *text) {
  return "box " + Quoted("Tervalo/2 - Installation Warning") + " " + Quoted(text) + " OK OK";
}
std::string Question(const char *text, const char *answer) {
  return "box " + Quoted("Tervalo/2 - Installation Option") + " " + Quoted(text) + " OK/Cancel " + answer;
}
std::string Text(int id, const char *text) { return "text " + std::to_string(id) + " " + Quoted(text); }

// The files of the test product (tests/app/product/MANIFEST), by component.
const char *const ComponentFile[6] = {"TVL.EXE", "HLLAPI32.DLL", "SEND.EXE", "DAS2REXX.EXE", "KEYSHOW.EXE",
                                      "TVLGUIDE.INF"};

// What every install of the test machine ends with: its CONFIG.SYS already
// starts LIBPATH with ".;", so only the desktop object is asked for.
const std::vector<std::string> AnswerAfterInstall = {"answer OK", "answer OK"};

std::vector<std::string> Then(std::vector<std::string> script, const std::vector<std::string> &more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

struct FlowCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> script;
  std::map<std::string, std::string> env;
  int exitCode;
  // Whole trace lines that must appear, in this order (others may come
  // between them).
  std::vector<std::string> inOrder;
  // Kinds of line that must not appear at all ("box", "dialog 405 show").
  std::vector<std::string> never;
  // Where the product goes (host folder under the prefix) and which of the
  // components 0-5 must be there; "" means no target folder at all.
  const char *target;
  const char *installed;
};

const std::vector<FlowCase> &FlowCases() {
  static const std::vector<FlowCase> cases = {
      {"NoTargetShowsTheDefaultOnTheBootDrive", {}, {"key Escape"}, {}, 0,
       {"pointer wait", "pointer arrow", "dialog 402 show", Text(501, "C:\\TVL2"), "dialog 402 destroy", "exit 0"},
       {"box"}, "drive_c/TVL2", ""},
      {"BootDriveDShowsDTvl2", {}, {"key Escape"}, {{"OS2_BOOTDRIVE", "D"}}, 0,
       {"dialog 402 show", Text(501, "D:\\TVL2")}, {"box"}, "drive_d/TVL2", ""},
      {"TypedLowerCaseTargetInstallsUpperCased", {}, Then({"type 501 c:\\tvl2", "click 604"}, AnswerAfterInstall),
       {}, 0, {"dialog 402 show", "dialog 403 show", Question(AskIcon, "OK"), Info(DoneIcon), "exit 0"},
       {"dialog 405 show", "dialog 404 show"}, "drive_c/TVL2", "012345"},
      {"EnterInstallsThroughTheDefaultButton", {}, Then({"key Enter"}, AnswerAfterInstall), {}, 0,
       {"dialog 403 show", Info(DoneIcon)}, {}, "drive_c/TVL2", "012345"},
      {"RejectedTargetWarnsAndStays", {}, {"type 501 A:\\X", "click 604", "answer OK", "click 604", "answer OK",
                                           "key Escape"},
       {}, 0, {Warning(BadPath), Warning(BadPath), "dialog 402 destroy", "exit 0"},
       {"dialog 403 show", Text(501, "$:\\TVL2")}, "drive_c/TVL2", ""},
      {"EmptyFieldBecomesTheDefaultThenInstallsOnTheBootDrive", {},
       Then({"type 501 ", "click 604", "click 604"}, AnswerAfterInstall), {{"OS2_BOOTDRIVE", "D"}}, 0,
       {Text(501, "$:\\TVL2"), "dialog 403 show", Info(DoneIcon)}, {Warning(BadPath)}, "drive_d/TVL2",
       "012345"},
      {"OptionsOkUnchangedInstallsEverything", {},
       Then({"click 605", "click 601", "click 604"}, AnswerAfterInstall), {}, 0,
       {"dialog 405 show", "dialog 405 dismiss 1", "dialog 403 show"}, {Warning(PrereqsAdded)},
       "drive_c/TVL2", "012345"},
      {"UncheckingFiveLeavesItsFileOut", {},
       Then({"click 605", "click 705", "click 601", "click 604"}, AnswerAfterInstall), {}, 0,
       {"dialog 405 show", "dialog 405 dismiss 1", "dialog 403 show"}, {Warning(PrereqsAdded)},
       "drive_c/TVL2", "01234"},
      {"UncheckingOneUnderTwoWarnsAndShowsOptionsAgain", {},
       Then({"click 605", "click 701", "click 601", "answer OK", "click 601", "click 604"}, AnswerAfterInstall),
       {}, 0, {"dialog 405 show", "dialog 405 dismiss 1", Warning(PrereqsAdded), "dialog 405 show",
               "dialog 405 dismiss 1", "dialog 403 show"},
       {}, "drive_c/TVL2", "012345"},
      {"UncheckingOneTwoThreeNeedsNothing", {},
       Then({"click 605", "click 701", "click 702", "click 703", "click 601", "click 604"}, AnswerAfterInstall),
       {}, 0, {"dialog 405 dismiss 1", "dialog 403 show"}, {Warning(PrereqsAdded)}, "drive_c/TVL2", "045"},
      {"UncheckingAllInstallsOnlyTheBase", {},
       Then({"click 605", "click 701", "click 702", "click 703", "click 704", "click 705", "click 601",
             "click 604"},
            AnswerAfterInstall),
       {}, 0, {"dialog 405 dismiss 1", "dialog 403 show"}, {Warning(PrereqsAdded)}, "drive_c/TVL2", "0"},
      {"OptionsCancelChangesNothing", {},
       Then({"click 605", "click 705", "click 701", "click 603", "click 604"}, AnswerAfterInstall), {}, 0,
       {"dialog 405 dismiss 1", "dialog 403 show"}, {Warning(PrereqsAdded)}, "drive_c/TVL2", "012345"},
      {"OptionsEscapeChangesNothing", {},
       Then({"click 605", "click 705", "key Escape", "click 604"}, AnswerAfterInstall), {}, 0,
       {"dialog 405 dismiss 1", "dialog 403 show"}, {Warning(PrereqsAdded)}, "drive_c/TVL2", "012345"},
      {"SelectionSurvivesReopeningOptions", {},
       Then({"click 605", "click 704", "click 601", "click 605", "click 601", "click 604"}, AnswerAfterInstall),
       {}, 0, {"dialog 405 dismiss 1", "dialog 405 dismiss 1", "dialog 403 show"}, {}, "drive_c/TVL2", "01235"},
      {"HelpInBothDialogs", {}, {"click 602", "answer OK", "click 605", "click 602", "answer OK", "click 603",
                                 "key Escape"},
       {}, 0, {Info(HelpMain), "dialog 405 show", Info(HelpOptions), "dialog 405 dismiss 1", "exit 0"},
       {"dialog 403 show"}, "drive_c/TVL2", ""},
      {"CancelButtonEndsWithoutInstalling", {}, {"click 603"}, {}, 0, {"dialog 402 destroy", "exit 0"},
       {"dialog 403 show"}, "drive_c/TVL2", ""},
      {"CloseRequestEndsWithoutInstalling", {}, {"close"}, {}, 0, {"dialog 402 destroy", "exit 0"},
       {"dialog 403 show"}, "drive_c/TVL2", ""},
      {"ScreenOf800PelsGetsTheSmallDialog", {}, {"key Escape"}, {{"OS2_SCREEN", "800x600"}}, 0,
       {"dialog 401 show"}, {"dialog 402 show"}, "drive_c/TVL2", ""},
      {"ScreenOf801PelsGetsTheLargeDialog", {}, {"key Escape"}, {{"OS2_SCREEN", "801x600"}}, 0,
       {"dialog 402 show"}, {"dialog 401 show"}, "drive_c/TVL2", ""},
      {"ScreenOf1024PelsGetsTheLargeDialog", {}, {"key Escape"}, {{"OS2_SCREEN", "1024x768"}}, 0,
       {"dialog 402 show"}, {"dialog 401 show"}, "drive_c/TVL2", ""},
      // Start-up's side of the same: a target on the command line.
      {"ValidArgumentInstallsSilently", {"d:\\apps\\tvl2"}, {"answer OK"}, {}, 0,
       {"dialog 403 show", Info(DoneIcon), "exit 0"}, {"dialog 402 show", Question(AskIcon, "OK")},
       "drive_d/apps/TVL2", "012345"},
      {"DriveAArgumentFallsBackToTheDefault", {"A:\\TVL2"}, {"key Escape"}, {}, 0,
       {"dialog 402 show", Text(501, "C:\\TVL2")}, {"box"}, "drive_c/TVL2", ""},
      {"DriveRootArgumentFallsBackToTheDefault", {"C:\\"}, {"key Escape"}, {}, 0,
       {"dialog 402 show", Text(501, "C:\\TVL2")}, {"box"}, "drive_c/TVL2", ""},
      {"DotDotArgumentFallsBackToTheDefault", {"C:\\X\\..\\Y"}, {"key Escape"}, {}, 0,
       {"dialog 402 show", Text(501, "C:\\TVL2")}, {"box"}, "drive_c/TVL2", ""},
      {"OverLongArgumentFallsBackToTheDefault", {"C:\\" + std::string(250, 'X')}, {"key Escape"}, {}, 0,
       {"dialog 402 show", Text(501, "C:\\TVL2")}, {"box"}, "drive_c/TVL2", ""},
      // A boot drive the system cannot tell stands for C:.
      {"UnknownBootDriveMeansC", {}, {"key Escape"}, {{"OS2_BOOTDRIVE", "7"}}, 0,
       {"dialog 402 show", Text(501, "C:\\TVL2")}, {"box"}, "drive_c/TVL2", ""},
      // A directory that cannot be made: the error dialog, and exit code 2.
      {"FailedInstallEndsWithTwo", {}, {"type 501 C:\\MISSING\\TVL2", "click 604", "click 601"}, {}, 2,
       {"dialog 403 show", "dialog 404 show", "exit 2"},
       {Info(DoneIcon)}, "drive_c/MISSING", ""},
  };
  return cases;
}

bool StartsWith(const std::string &line, const std::string &prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> TraceLines(const std::string &trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void CheckFlow(const FlowCase &c, const InstallerRun &run, const Machine &machine) {
  EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError;
  std::vector<std::string> lines = TraceLines(run.trace);
  std::size_t at = 0;
  for (const std::string &wanted : c.inOrder) {
    while (at < lines.size() && lines[at] != wanted) ++at;
    EXPECT_LT(at, lines.size()) << "missing (in this order): " << wanted << "\ntrace:\n" << run.trace;
    if (at < lines.size()) ++at;
  }
  for (const std::string &unwanted : c.never)
    for (const std::string &line : lines) EXPECT_FALSE(StartsWith(line, unwanted)) << line;

  fs::path target = machine.Prefix() / c.target;
  std::string installed = c.installed;
  if (installed.empty()) {
    EXPECT_FALSE(fs::exists(target)) << target;
    return;
  }
  for (int component = 0; component < 6; ++component) {
    bool wanted = installed.find(static_cast<char>('0' + component)) != std::string::npos;
    EXPECT_EQ(fs::exists(target / ComponentFile[component]), wanted)
        << ComponentFile[component] << " of component " << component;
  }
}

// A machine with drives C: and D: (D:\APPS exists), each with a CONFIG.SYS
// that needs no change, whichever of them the system was started from.
struct TestMachine {
  Machine machine;
  TestMachine() {
    fs::path driveD = machine.AddDrive('d');
    fs::create_directories(driveD / "apps");
    machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
    WriteFile(driveD / "CONFIG.SYS", "LIBPATH=.;D:\\OS2\\DLL;\r\n");
  }
};

// The screen a case asks for through OS2_SCREEN, for the gui backend.
std::pair<int, int> ScreenOf(const FlowCase &c) {
  auto found = c.env.find("OS2_SCREEN");
  if (found == c.env.end()) return {1024, 768};
  int width = 0, height = 0;
  std::sscanf(found->second.c_str(), "%dx%d", &width, &height);
  return {width, height};
}

// The terminal a case asks for through OS2_SCREEN, for the terminal
// backend: its cells are 8 x 16 pels, so enough columns and rows to cover
// that many pels.
std::pair<int, int> TerminalOf(const FlowCase &c) {
  auto [width, height] = ScreenOf(c);
  return {(width + 7) / 8, (height + 15) / 16};
}

// A case under the terminal backend: the program runs in a tmux window of
// its own, the script and the trace as under the other backends.
InstallerRun RunInTerminal(const Machine &machine, const FlowCase &c) {
  InstallerRun run;
  Terminal terminal;
  if (!terminal.ok()) return run;
  fs::path script = machine.Prefix() / "script.txt";
  fs::path trace = machine.Prefix() / "trace.txt";
  {
    std::ofstream out(script, std::ios::trunc);
    for (const std::string &line : c.script) out << line << '\n';
  }
  std::vector<std::pair<std::string, std::string>> env = {{"OS2_PREFIX", machine.Prefix().string()},
                                                          {"OS2_TRACE", trace.string()},
                                                          {"OS2_UI", "tty"},
                                                          {"LANG", "C.UTF-8"}};
  if (!c.script.empty()) env.push_back({"OS2_UI_SCRIPT", script.string()});
  for (const auto &[name, value] : c.env)
    if (name != "OS2_SCREEN") env.push_back({name, value});
  auto [cols, rows] = TerminalOf(c);
  if (!terminal.Start(cols, rows, "unset DISPLAY OS2_UI_SCRIPT; " +
                                      TerminalRun(terminal.Folder(), APP_INSTALLER, c.args, env)))
    return run;
  run.exitCode = WaitForStatus(terminal.Folder(), std::chrono::seconds(60));
  run.trace = ReadFile(trace);
  return run;
}

class InteractiveFlow : public testing::TestWithParam<const char *> {};

TEST_P(InteractiveFlow, EveryCaseEndsAsAUserWouldSeeIt) {
  std::string backend = GetParam();
  for (const FlowCase &c : FlowCases()) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    env["OS2_UI"] = backend;
    if (backend == "gui") {
      auto [width, height] = ScreenOf(c);
      std::string display = XDisplayOfSize(width, height);
      if (display.empty()) GTEST_SKIP() << "no Xvfb to run the gui backend on";
      env["DISPLAY"] = display;
    }
    TestMachine test;
    if (backend == "tty") {
      if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux to run the terminal backend in";
      CheckFlow(c, RunInTerminal(test.machine, c), test.machine);
      continue;
    }
    InstallerRun run = test.machine.Run(APP_INSTALLER, c.args, c.script, env);
    CheckFlow(c, run, test.machine);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, InteractiveFlow, testing::Values("none", "gui", "tty", "text"),
                         [](const testing::TestParamInfo<const char *> &info) { return info.param; });

// What start-up does before any dialog: a layer that cannot start ends the
// run with one beep and exit code 1, in either backend, before any window.
TEST(StartUp, ForcedWinInitializeFailureBeepsOnceAndExitsOne) {
  for (const char *backend : {"none", "gui"}) {
    SCOPED_TRACE(backend);
    std::map<std::string, std::string> env = {{"OS2_FAIL", "WinInitialize"}, {"OS2_UI", backend}};
    if (std::string(backend) == "gui") {
      env["DISPLAY"] = XDisplayOfSize(1024, 768);
      if (env["DISPLAY"].empty()) continue;
    }
    TestMachine test;
    InstallerRun run = test.machine.Run(APP_INSTALLER, {}, {"key Escape"}, env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardError, "INSTALL: WinInitialize: made to fail by OS2_FAIL\n");
    EXPECT_EQ(run.Lines("beep"), std::vector<std::string>{"beep 1800 55"});
    EXPECT_TRUE(run.Lines("dialog").empty()) << run.trace;
    EXPECT_TRUE(run.Lines("box").empty()) << run.trace;
  }
}

TEST(StartUp, ForcedQueueOrThreadFailureExitsOne) {
  for (const char *call : {"WinCreateMsgQueue", "DosCreateThread"}) {
    SCOPED_TRACE(call);
    TestMachine test;
    InstallerRun run = test.machine.Run(APP_INSTALLER, {"C:\\TVL2"}, {}, {{"OS2_FAIL", call}});
    EXPECT_EQ(run.exitCode, 1);
    // One line says which call it was: the beep cannot.
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    EXPECT_NE(run.standardError.find(call), std::string::npos) << run.standardError;
    EXPECT_EQ(run.Lines("beep"), std::vector<std::string>{"beep 1800 55"});
    EXPECT_TRUE(run.Lines("dialog").empty()) << run.trace;
    EXPECT_FALSE(fs::exists(test.machine.DriveC() / "TVL2"));
  }
}

// OS2_NO_PICTURE takes 1 or 0; anything else ends the start with one line
// naming it, before any window.
TEST(StartUp, AnUnusableNoPictureSettingEndsTheStart) {
  TestMachine test;
  InstallerRun run = test.machine.Run(APP_INSTALLER, {}, {"key Escape"}, {{"OS2_NO_PICTURE", "yes"}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.standardError, "INSTALL: OS2_NO_PICTURE: \"yes\" is neither 1 nor 0; the installer cannot start\n");
  EXPECT_TRUE(run.Lines("dialog").empty()) << run.trace;
  run = test.machine.Run(APP_INSTALLER, {}, {"key Escape"}, {{"OS2_NO_PICTURE", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(run.HasLine("dialog 402 show")) << run.trace;
}

// Nobody to ask: no target, no display, no script. One line on standard
// error names both ways out, and the run ends as a cancelled main dialog.
TEST(StartUp, NoTargetNoDisplayNoScriptSaysHowToGoOn) {
  TestMachine test;
  InstallerRun run = test.machine.Run(APP_INSTALLER, {}, {}, {});
  EXPECT_EQ(run.exitCode, 0);
  std::string errors = run.standardError;
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  EXPECT_NE(errors.find("argument 1"), std::string::npos) << errors;
  EXPECT_NE(errors.find("OS2_UI_SCRIPT"), std::string::npos) << errors;
  EXPECT_TRUE(run.Lines("dialog").empty()) << run.trace;
  EXPECT_FALSE(fs::exists(test.machine.DriveC() / "TVL2"));
}

}  // namespace
