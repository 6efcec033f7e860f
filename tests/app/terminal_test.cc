// The installer in a terminal (OS2_UI=tty), driven through tmux as a person
// types: the screen is read back as text, the trace and the files tell what
// the run did, and stty -a before and after tells that the terminal got its
// modes back, at 80x24 and at 132x43.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/terminal.h"
#include "tests/app/texts.h"
#include "tests/install/machine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char *const Title = "Tervalo/2 - Installation";

struct Size {
  int cols, rows;
};
const Size Sizes[] = {{80, 24}, {132, 43}};

std::string SizeName(const Size &s) { return std::to_string(s.cols) + "x" + std::to_string(s.rows); }

// One installer run in a terminal of its own, in a machine of its own.
struct TerminalSession {
  Machine machine;
  Terminal terminal;
  fs::path trace;

  explicit TerminalSession(const std::string &configSys = "LIBPATH=.;C:\\OS2\\DLL;\r\n") {
    machine.WriteConfigSys(configSys);
    trace = machine.Prefix() / "trace.txt";
  }

  bool Start(const Size &size, const std::vector<std::string> &args = {},
             std::vector<std::pair<std::string, std::string>> env = {}, bool ignoreHangUp = false) {
    if (!terminal.ok()) return false;
    std::vector<std::pair<std::string, std::string>> all = {{"OS2_PREFIX", machine.Prefix().string()},
                                                            {"OS2_TRACE", trace.string()},
                                                            {"OS2_UI", "tty"},
                                                            {"LANG", "C.UTF-8"}};
    for (auto &e : env) all.push_back(e);
    std::string command = "unset DISPLAY OS2_UI_SCRIPT OS2_UI; " +
                          TerminalRun(terminal.Folder(), APP_INSTALLER, args, all, ignoreHangUp);
    return terminal.Start(size.cols, size.rows, command);
  }

  // Start, then the main dialog's field on the screen; the screen as it
  // stands when it does not come.
  testing::AssertionResult StartAtMain(const Size &size, const std::vector<std::string> &args = {},
                                       std::vector<std::pair<std::string, std::string>> env = {},
                                       bool ignoreHangUp = false) {
    if (!Start(size, args, std::move(env), ignoreHangUp)) return testing::AssertionFailure() << "tmux did not start";
    if (!terminal.WaitFor("Install to -->"))
      return testing::AssertionFailure() << "no main dialog:\n" << terminal.ScreenText();
    return testing::AssertionSuccess();
  }

  int Status(std::chrono::milliseconds timeout = 30s) { return WaitForStatus(terminal.Folder(), timeout); }
  std::string Trace() const { return ReadFile(trace); }
  bool TraceHas(const std::string &line) const {
    std::string t = "\n" + Trace();
    return t.find("\n" + line + "\n") != std::string::npos;
  }
  // The terminal's modes (without its size) were the same before the
  // program as after it.
  void ExpectModesRestored() const {
    std::string before = ReadFile(terminal.Folder() / "modes-before");
    std::string after = ReadFile(terminal.Folder() / "modes-after");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(ModesWithoutSize(after), ModesWithoutSize(before));
  }
};

// The row of the screen that shows text, or -1.
int RowOf(const std::vector<std::string> &screen, const std::string &text) {
  for (std::size_t i = 0; i < screen.size(); ++i)
    if (screen[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The column (in characters, not bytes) where text starts in a row.
int ColumnOf(const std::string &row, const std::string &text) {
  std::size_t at = row.find(text);
  if (at == std::string::npos) return -1;
  int col = 0;
  for (std::size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++col;
  return col;
}


// A row as characters (the screen is UTF-8).
std::u32string Wide(const std::string &utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < utf8.size(); ++k) v = (v << 6) | (utf8[i + k] & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

std::string Utf8(const std::u32string &text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Blanks collapsed to one: wrapped text compares with the text it came from.
std::string Collapsed(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The inside of the frame whose title bar shows exactly title: its rows
// between the title bar and the bottom border, inside the side borders,
// blanks collapsed. "" when no such frame is on the screen.
std::string FrameText(const std::vector<std::string> &screen, const std::string &title) {
  std::u32string wanted = Wide(title);
  for (std::size_t r = 0; r < screen.size(); ++r) {
    std::u32string row = Wide(screen[r]);
    std::size_t at = row.find(wanted);
    if (at == std::u32string::npos) continue;
    std::size_t after = at + wanted.size();
    if (after < row.size() && row[after] != U' ') continue;
    std::size_t left = row.rfind(U"[-]", at);
    if (left == std::u32string::npos) continue;
    std::string inside;
    for (std::size_t below = r + 1; below < screen.size(); ++below) {
      std::u32string line = Wide(screen[below]);
      if (left < line.size() && line[left] == U'\u2514') return Collapsed(inside);
      std::u32string part = left + 1 < line.size() ? line.substr(left + 1) : std::u32string();
      std::size_t border = part.find(U'\u2502');
      inside += Utf8(part.substr(0, border)) + " ";
    }
  }
  return "";
}

// Waits for a frame with this title that shows text inside.
bool WaitForFrame(Terminal &t, const std::string &title, const std::string &text = "",
                  std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string wanted = Collapsed(text);
  do {
    std::string inside = FrameText(t.Screen(), title);
    if (!inside.empty() && inside.find(wanted) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A message box (or dialog) with this title and text is up: answered with
// keys.
void Answer(Terminal &t, const std::string &title, const std::string &text, const std::vector<std::string> &keys) {
  SCOPED_TRACE(title);
  ASSERT_TRUE(WaitForFrame(t, title, text)) << FrameText(t.Screen(), title) << "\n" << t.ScreenText();
  t.Keys(keys);
}

// The path the progress dialog showed last (its status line: the trace's
// last `text 502` before the error dialog, whose path is a 502 too),
// unquoted; "" when it showed none.
std::string LastProgressPath(std::string trace) {
  trace = trace.substr(0, trace.find("\ndialog 404 show"));
  const std::string mark = "\ntext 502 \"";
  const std::size_t at = ("\n" + trace).rfind(mark);
  if (at == std::string::npos) return "";
  std::string path;
  for (std::size_t i = at + mark.size() - 1; i < trace.size() && trace[i] != '"' && trace[i] != '\n'; ++i) {
    if (trace[i] == '\\' && i + 1 < trace.size()) ++i;
    path += trace[i];
  }
  return path;
}

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// The main dialog as laid out from its template: the title bar on the top
// row, the four centred lines, the field with the default target and the
// focus (the cursor stands in it), the four buttons on one row, the
// picture beside them; Escape ends the run as Cancel does.
TEST(Terminal, MainDialogIsDrawnFromItsTemplateAndEscapeLeaves) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  const bool haveConvert = std::system("command -v convert >/dev/null 2>&1") == 0;
  for (const Size &size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(size));
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> screen = s.terminal.Screen();
    std::string shown = s.terminal.ScreenText();
    int title = RowOf(screen, Title);
    ASSERT_GE(title, 0) << shown;
    // Centred: as many columns left of the frame as right of it, give or
    // take the one that does not divide.
    int left = ColumnOf(screen[title], "[-]");
    int corner = RowOf(screen, "\u2518");
    ASSERT_GT(corner, title) << shown;
    int right = size.cols - 1 - ColumnOf(screen[corner], "\u2518");
    EXPECT_LE(std::abs(left - right), 1) << shown;
    const char *lines[] = {"Corvelle Tervalo/2 for 32-bit OS/2", "Version 1 Release 1l",
                           "(C) Copyright Corvelle Systems 1994.", "All rights reserved.", "Install to -->"};
    int previous = title;
    for (const char *line : lines) {
      int row = RowOf(screen, line);
      EXPECT_GT(row, previous) << line << "\n" << shown;
      previous = row;
    }
    int field = RowOf(screen, "Install to -->");
    ASSERT_GE(field, 0);
    EXPECT_GT(ColumnOf(screen[field], "C:\\TVL2"), ColumnOf(screen[field], "Install to -->")) << shown;
    int buttons = RowOf(screen, "[Install]");
    ASSERT_GT(buttons, field) << shown;
    int at = -1;
    for (const char *b : {"[Install]", "[Options]", "[Cancel]", "[Help]"}) {
      int col = ColumnOf(screen[buttons], b);
      EXPECT_GT(col, at) << b << "\n" << shown;
      at = col;
    }
    // The bottom border closes the frame right under the buttons.
    ASSERT_LT(buttons + 1, static_cast<int>(screen.size()));
    EXPECT_NE(screen[buttons + 1].find("\u2514\u2500"), std::string::npos) << shown;
    // The picture, in half blocks beside the texts (tmux has 256 colours).
    EXPECT_NE(screen[title + 3].find("\u2580"), std::string::npos) << shown;
    // The focus is in the field, its caret after the text.
    auto [row, col] = s.terminal.Cursor();
    EXPECT_EQ(row, field);
    EXPECT_EQ(col, ColumnOf(screen[field], "C:\\TVL2") + 7);
    // A picture of the screen for the eye, where ImageMagick is there.
    if (haveConvert) {
      fs::path png = fs::path(SCREENS_DIR) / ("terminal-main-" + SizeName(size) + ".png");
      EXPECT_TRUE(RenderScreenPng(s.terminal.ScreenEscapes(), size.cols, size.rows, png));
      EXPECT_GT(fs::exists(png) ? fs::file_size(png) : 0, 1000u);
    }

    s.terminal.Keys({"Escape"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    EXPECT_TRUE(s.TraceHas(size.cols > 100 ? "dialog 402 show" : "dialog 401 show")) << s.Trace();
    EXPECT_TRUE(s.TraceHas("exit 0")) << s.Trace();
    s.ExpectModesRestored();
    // The program's screen is gone: the terminal shows what it showed
    // before.
    EXPECT_TRUE(s.terminal.WaitGone("Install to -->", 5s)) << s.terminal.ScreenText();
    EXPECT_FALSE(fs::exists(s.machine.DriveC() / "TVL2"));
  }
  // The rest held; the picture for the eye could not be made.
  if (!haveConvert) GTEST_SKIP() << "convert (ImageMagick) missing: no picture of the screen was made";
}

const char *const Options = "Tervalo/2 - Installation Options";
const char *const InfoTitle = "Tervalo/2 - Installation Information";
const char *const WarningTitle = "Tervalo/2 - Installation Warning";
const char *const OptionTitle = "Tervalo/2 - Installation Option";
const char *const DoneNoIcon = "Installation was successful.  Start Tervalo/2 by entering 'TVL'";
const char *const AskConfig = "Your 'C:\\CONFIG.SYS' file should be updated so that the library search path";
const char *const ConfigUpdated = "Your 'C:\\CONFIG.SYS' file has been updated.";

const char *const ComponentFile[6] = {"TVL.EXE", "HLLAPI32.DLL", "SEND.EXE", "DAS2REXX.EXE", "KEYSHOW.EXE",
                                      "TVLGUIDE.INF"};

void ExpectInstalled(const fs::path &target, const std::string &components) {
  for (int c = 0; c < 6; ++c) {
    bool wanted = components.find(static_cast<char>('0' + c)) != std::string::npos;
    EXPECT_EQ(fs::exists(target / ComponentFile[c]), wanted) << ComponentFile[c];
  }
}

// Options by its mnemonic; Space on the first box (HLLAPI, which SEND and
// REXX need) and OK bring the warning and the dialog again with the box set
// once more; there Down four times and Space take the guide out; OK,
// Install by Enter, the desktop question and the last word by Enter.
TEST(Terminal, OptionsWithThePrerequisiteLoopThenInstall) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (const Size &size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(size));
    s.terminal.Keys({"M-o"});
    ASSERT_TRUE(WaitForFrame(s.terminal, Options, "[\u221A] High Level Language API")) << s.terminal.ScreenText();
    // The focus is on the first box: the cursor stands in its brackets.
    std::vector<std::string> screen = s.terminal.Screen();
    int first = RowOf(screen, "High Level Language API");
    EXPECT_EQ(s.terminal.Cursor().first, first);
    s.terminal.Keys({"Space"});
    ASSERT_TRUE(WaitForFrame(s.terminal, Options, "[ ] High Level Language API")) << s.terminal.ScreenText();
    s.terminal.Keys({"Enter"});
    Answer(s.terminal, WarningTitle, PrereqsAdded, {"Enter"});
    ASSERT_TRUE(WaitForFrame(s.terminal, Options, "[\u221A] High Level Language API")) << s.terminal.ScreenText();
    s.terminal.Keys({"Down", "Down", "Down", "Down", "Space"});
    ASSERT_TRUE(WaitForFrame(s.terminal, Options, "[ ] BookManager READ")) << s.terminal.ScreenText();
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(s.terminal.WaitGone(Options)) << s.terminal.ScreenText();
    s.terminal.Keys({"Enter"});
    Answer(s.terminal, OptionTitle, AskIcon, {"Enter"});
    Answer(s.terminal, InfoTitle, DoneIcon, {"Enter"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    ExpectInstalled(s.machine.DriveC() / "TVL2", "01234");
    s.ExpectModesRestored();
  }
}

// A target on drive A: is refused with the warning, the dialog stays with
// what was typed (over the selected default), and Escape then leaves.
TEST(Terminal, RejectedTargetWarnsAndStays) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (const Size &size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(size));
    s.terminal.Type("A:\\X");
    ASSERT_TRUE(s.terminal.WaitFor("Install to -->  A:\\X")) << s.terminal.ScreenText();
    // Install by its mnemonic, so the focus is on the button when the
    // warning comes.
    s.terminal.Keys({"M-i"});
    Answer(s.terminal, WarningTitle, BadPath, {"Enter"});
    ASSERT_TRUE(s.terminal.WaitGone(WarningTitle)) << s.terminal.ScreenText();
    EXPECT_NE(s.terminal.ScreenText().find("Install to -->  A:\\X"), std::string::npos) << s.terminal.ScreenText();
    // The correction replaces the whole text: the focus came back to the
    // field with it selected, so the "C" is typed, not Cancel's mnemonic.
    s.terminal.Type("C:\\TVL3");
    ASSERT_TRUE(s.terminal.WaitFor("Install to -->  C:\\TVL3")) << s.terminal.ScreenText();
    EXPECT_EQ(s.terminal.ScreenText().find("A:\\X"), std::string::npos) << s.terminal.ScreenText();
    s.terminal.Keys({"Escape"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    EXPECT_TRUE(s.TraceHas("text 501 \"A:\\\\X\"")) << s.Trace();
    EXPECT_TRUE(s.TraceHas("text 501 \"C:\\\\TVL3\"")) << s.Trace();
    EXPECT_FALSE(fs::exists(s.machine.DriveC() / "TVL2"));
    s.ExpectModesRestored();
  }
}

// Help in both dialogs; Escape leaves the options, then the main dialog.
TEST(Terminal, HelpInBothDialogs) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (const Size &size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(size));
    s.terminal.Keys({"M-h"});
    Answer(s.terminal, InfoTitle, HelpMain, {"Enter"});
    s.terminal.Keys({"M-o"});
    ASSERT_TRUE(WaitForFrame(s.terminal, Options)) << s.terminal.ScreenText();
    s.terminal.Keys({"M-h"});
    Answer(s.terminal, InfoTitle, HelpOptions, {"Enter"});
    ASSERT_TRUE(WaitForFrame(s.terminal, Options)) << s.terminal.ScreenText();
    s.terminal.Keys({"Escape"});
    ASSERT_TRUE(s.terminal.WaitGone(Options)) << s.terminal.ScreenText();
    s.terminal.Keys({"Escape"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    EXPECT_FALSE(s.TraceHas("dialog 403 show")) << s.Trace();
    s.ExpectModesRestored();
  }
}

// A CONFIG.SYS whose LIBPATH lacks ".;": its question (OK), the notice, the
// desktop question answered Cancel by Tab and Enter, the last word.
TEST(Terminal, InstallWithTheConfigSysAndDesktopQuestions) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (const Size &size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    TerminalSession s("PROTSHELL=C:\\OS2\\PMSHELL.EXE\r\nLIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n");
    ASSERT_TRUE(s.StartAtMain(size));
    fs::path output = s.terminal.Folder() / "output";
    s.terminal.CopyOutput(output);
    s.terminal.Keys({"Enter"});
    Answer(s.terminal, OptionTitle, AskConfig, {"Enter"});
    Answer(s.terminal, InfoTitle, ConfigUpdated, {"Enter"});
    Answer(s.terminal, OptionTitle, AskIcon, {"Tab", "Enter"});
    Answer(s.terminal, InfoTitle, DoneNoIcon, {"Enter"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    // The three beeps before the last word ring the terminal's bell, and
    // nothing else does.
    std::string written = ReadFile(output);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\a'), 3);
    ExpectInstalled(s.machine.DriveC() / "TVL2", "012345");
    EXPECT_NE(ReadFile(s.machine.DriveC() / "CONFIG.SYS").find("LIBPATH=.;C:\\OS2\\DLL;"), std::string::npos);
    EXPECT_TRUE(fs::exists(s.machine.DriveC() / "CONFIG.BAK"));
    EXPECT_TRUE(fs::is_empty(s.machine.Prefix() / "desktop"));
    s.ExpectModesRestored();
  }
}

// Cancel on the progress dialog while the worker is held inside the first
// file (each of its writes waits half a second, so TVL.EXE's 40 blocks take
// 20 s): the error dialog says so, OK ends the run with exit code 2.
TEST(Terminal, CancelOnTheProgressDialog) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (const Size &size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(size, {}, {{"OS2_FAULT", "write:1+:delay=500"}}));
    s.terminal.Keys({"Enter"});
    // The progress and error dialogs (328 units) fit 80 columns whole,
    // both side borders included: the frame is read inside its borders.
    // The label is cut to its control and a blank stands before the path.
    ASSERT_TRUE(WaitForFrame(s.terminal, "Installing Tervalo/2...",
                             "Please wait, installation may take up to two minutes."))
        << s.terminal.ScreenText();
    // The worker names the file it is held in.
    ASSERT_TRUE(WaitForFrame(s.terminal, "Installing Tervalo/2...", "Unpacking...... C:\\TVL2\\TVL.EXE [Cancel]"))
        << s.terminal.ScreenText();
    std::vector<std::string> screen = s.terminal.Screen();
    int title = RowOf(screen, "Installing Tervalo/2...");
    int status = RowOf(screen, "C:\\TVL2\\TVL.EXE");
    ASSERT_GE(title, 0) << s.terminal.ScreenText();
    EXPECT_GT(status, title) << s.terminal.ScreenText();
    EXPECT_EQ(RowOf(screen, "[Cancel]"), status) << s.terminal.ScreenText();
    if (size.cols == 80) {
      fs::path png = fs::path(SCREENS_DIR) / "terminal-progress-80x24.png";
      EXPECT_TRUE(RenderScreenPng(s.terminal.ScreenEscapes(), size.cols, size.rows, png));
    }
    s.terminal.Keys({"Enter"});
    // The error names the file the cancel met: TVL.EXE, unless a loaded
    // machine let the worker on to the next file before the key came;
    // either way the last one the progress dialog showed.
    ASSERT_TRUE(WaitForFrame(s.terminal, "Tervalo/2 - Installation Error",
                             "Canceled - retry and let install complete. [OK]"))
        << s.terminal.ScreenText() << s.Trace();
    const std::string met = LastProgressPath(s.Trace());
    ASSERT_EQ(met.rfind("C:\\TVL2\\", 0), 0u) << s.Trace();
    ASSERT_TRUE(WaitForFrame(s.terminal, "Tervalo/2 - Installation Error",
                             met + " Canceled - retry and let install complete. [OK]"))
        << s.terminal.ScreenText() << s.Trace();
    if (size.cols == 80) {
      fs::path png = fs::path(SCREENS_DIR) / "terminal-error-80x24.png";
      EXPECT_TRUE(RenderScreenPng(s.terminal.ScreenEscapes(), size.cols, size.rows, png));
    }
    s.terminal.Keys({"Enter"});
    EXPECT_EQ(s.Status(), 2) << s.Trace();
    s.ExpectModesRestored();
  }
}

// A stop while the progress dialog is drawn and the worker writes: curses
// stays on the main thread (the stop thread asks it to put the terminal
// back), the terminal is as it was, and the stop's line is then written on
// the screen the user is back on, saying which file was cancelled.
TEST(Terminal, AStopWhileTheProgressDialogDrawsPutsTheTerminalBackFirst) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (int signal : {SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0], {}, {{"OS2_FAULT", "write:1+:delay=300"}}));
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(s.terminal.WaitFor("Unpacking...... C:\\TVL2\\TVL.EXE")) << s.terminal.ScreenText();
    const int pid = s.terminal.ProgramPid();
    ASSERT_GT(pid, 0);
    // The main thread redraws for each change of size while the stop comes,
    // so that curses is busy there when the stop puts the terminal back.
    std::atomic<bool> resizing{true};
    std::thread resizer([&] {
      for (int i = 0; resizing.load(); ++i) s.terminal.Resize(i % 2 ? 100 : 80, i % 2 ? 30 : 24);
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(kill(pid, signal), 0);
    resizing = false;
    resizer.join();
    // Back to the first size, so that the line written after the restore
    // is read whole.
    s.terminal.Resize(Sizes[0].cols, Sizes[0].rows);
    EXPECT_EQ(s.Status(), 2) << s.Trace();
    s.ExpectModesRestored();
    // Inside TVL.EXE, or behind it where the stop came between two writes
    // of the worker: the line says which, and the file is there only after.
    const std::string line = std::string("INSTALL: stopped (") + (signal == SIGTERM ? "SIGTERM" : "SIGQUIT") + "): cancelled ";
    ASSERT_TRUE(s.terminal.WaitFor(line)) << s.terminal.ScreenText();
    const bool inside = s.terminal.ScreenText().find(line + "while writing C:\\TVL2\\TVL.EXE,") != std::string::npos;
    if (!inside) {
      EXPECT_NE(s.terminal.ScreenText().find(line + "after writing C:\\TVL2\\"), std::string::npos) << s.terminal.ScreenText();
    }
    EXPECT_EQ(s.terminal.Format("#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{keypad_flag}"), "0 1 0 0");
    if (inside) {
      EXPECT_FALSE(fs::exists(s.machine.DriveC() / "TVL2" / "TVL.EXE"));
    }
  }
}

// The exit paths other than the normal one: a failed install (exit code 2),
// a signal that ends the process, a hang-up signal, a terminal that goes
// away. Each leaves the terminal's modes as they were.
TEST(Terminal, EveryExitPathPutsTheTerminalBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  {
    SCOPED_TRACE("failed install");
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0]));
    s.terminal.Type("C:\\MISSING\\TVL2");
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(s.terminal.WaitFor("Unable to create directory.")) << s.terminal.ScreenText();
    s.terminal.Keys({"Enter"});
    EXPECT_EQ(s.Status(), 2) << s.Trace();
    s.ExpectModesRestored();
    EXPECT_TRUE(s.terminal.WaitGone("Install to -->", 5s)) << s.terminal.ScreenText();
  }
  // The signals the program always catches end the run as cancelled (exit
  // code 2, a hang-up as a lost terminal); those that end it at once end it
  // with the signal. Either way the terminal's modes, its main screen, the
  // cursor and plain mouse input are back: tmux shows what the program left.
  struct Ending {
    int signal;
    int status;
  };
  const Ending endings[] = {{SIGTERM, 2},
                            {SIGINT, 2},
                            {SIGHUP, 2},
                            {SIGQUIT, 2},
                            {SIGQUIT, 2},
                            {SIGABRT, 128 + SIGABRT},
                            {SIGSEGV, 128 + SIGSEGV}};
  for (const Ending &e : endings) {
    SCOPED_TRACE(strsignal(e.signal));
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0]));
    // What the restore must undo is there while the dialog shows.
    EXPECT_EQ(s.terminal.Format("#{alternate_on} #{mouse_any_flag}"), "1 1");
    int pid = s.terminal.ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, e.signal), 0);
    EXPECT_EQ(s.Status(), e.status) << s.Trace();
    if (e.status == 2) {
      EXPECT_TRUE(s.TraceHas("exit 2")) << s.Trace();
    }
    s.ExpectModesRestored();
    EXPECT_TRUE(s.terminal.WaitGone("Install to -->", 5s)) << s.terminal.ScreenText();
    EXPECT_EQ(s.terminal.Format("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
  }
  {
    // The terminal's QUIT character (Ctrl+\\) in the dialog: SIGQUIT to the
    // program, which takes the one stop path (no core, exit code 2).
    SCOPED_TRACE("Ctrl+\\");
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0]));
    s.terminal.Keys({"C-\\"});
    EXPECT_EQ(s.Status(), 2) << s.Trace();
    EXPECT_TRUE(s.TraceHas("exit 2")) << s.Trace();
    s.ExpectModesRestored();
    EXPECT_EQ(s.terminal.Format("#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{keypad_flag}"), "0 1 0 0");
  }
  {
    // The terminal itself goes (its tmux server is killed) while the shell
    // and the program ignore the hang-up signal: the program sees the
    // terminal close and ends as cancelled, at once.
    SCOPED_TRACE("terminal gone");
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0], {}, {}, true));
    s.terminal.KillServer();
    EXPECT_EQ(s.Status(10s), 2) << s.Trace();
    EXPECT_TRUE(s.TraceHas("exit 2")) << s.Trace();
    EXPECT_FALSE(fs::exists(s.machine.DriveC() / "TVL2"));
  }
  {
    // The same where the stop thread could not be started (its creation
    // failed through the system-call table): the stop runs on the thread
    // that lost the terminal, rather than waiting for a thread that is not
    // there.
    SCOPED_TRACE("terminal gone, no stop thread");
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0], {}, {{"OS2_FAULT", "pthread_create:1:EAGAIN"}}, true));
    s.terminal.KillServer();
    EXPECT_EQ(s.Status(10s), 2) << s.Trace();
    EXPECT_TRUE(s.TraceHas("exit 2")) << s.Trace();
  }
}

// A mouse click (as the terminal reports it) on Options opens the options
// dialog; a resized terminal redraws with the dialog kept in its middle.
TEST(Terminal, MouseClickAndResize) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TerminalSession s;
  ASSERT_TRUE(s.StartAtMain(Sizes[0]));
  std::vector<std::string> screen = s.terminal.Screen();
  int row = RowOf(screen, "[Options]");
  ASSERT_GE(row, 0);
  int col = ColumnOf(screen[row], "[Options]") + 3;
  auto report = [](int button, int r, int c) {
    return std::string("\x1b[M") + static_cast<char>(32 + button) + static_cast<char>(33 + c) +
           static_cast<char>(33 + r);
  };
  // Pressed on Cancel and let go on Options: no button acts.
  int cancel = ColumnOf(screen[row], "[Cancel]") + 3;
  s.terminal.Raw(report(0, row, cancel));
  s.terminal.Raw(report(3, row, col));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(s.terminal.WaitFor("Install to -->", 1s)) << s.terminal.ScreenText();
  EXPECT_EQ(s.terminal.ScreenText().find(Options), std::string::npos) << s.terminal.ScreenText();
  s.terminal.Raw(report(0, row, col) + report(3, row, col));
  ASSERT_TRUE(WaitForFrame(s.terminal, Options)) << s.terminal.ScreenText();
  // A click on a check box's label toggles it.
  screen = s.terminal.Screen();
  int book = RowOf(screen, "BookManager READ");
  ASSERT_GE(book, 0);
  int label = ColumnOf(screen[book], "BookManager READ") + 2;
  s.terminal.Raw(report(0, book, label) + report(3, book, label));
  ASSERT_TRUE(WaitForFrame(s.terminal, Options, "[ ] BookManager READ")) << s.terminal.ScreenText();
  s.terminal.Keys({"Escape"});
  ASSERT_TRUE(s.terminal.WaitGone(Options)) << s.terminal.ScreenText();

  s.terminal.Resize(132, 43);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  int left = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    screen = s.terminal.Screen();
    int title = RowOf(screen, Title);
    left = title >= 0 ? ColumnOf(screen[title], "[-]") : -1;
    if (left >= 25 && title >= 13) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(left, 25) << s.terminal.ScreenText();
  EXPECT_LE(left, 27) << s.terminal.ScreenText();
  s.terminal.Keys({"Escape"});
  EXPECT_EQ(s.Status(), 0) << s.Trace();
  s.ExpectModesRestored();
}

// The system menu through its keys: Alt+Space pulls it down under the
// title bar's symbol with Move (all the program's dialogs keep of it), Enter
// starts the move, Right moves the frame a column, Enter keeps the place;
// F10 pulls it down again and Escape closes it; Escape then leaves.
TEST(Terminal, SystemMenuAndKeyboardMove) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TerminalSession s;
  ASSERT_TRUE(s.StartAtMain(Sizes[1]));
  std::vector<std::string> screen = s.terminal.Screen();
  int title = RowOf(screen, Title);
  int left = ColumnOf(screen[title], "[-]");
  s.terminal.Keys({"M-Space"});
  ASSERT_TRUE(s.terminal.WaitFor("Move  Alt+F7")) << s.terminal.ScreenText();
  screen = s.terminal.Screen();
  int item = RowOf(screen, "Move  Alt+F7");
  EXPECT_EQ(item, title + 2) << s.terminal.ScreenText();
  EXPECT_EQ(s.terminal.Cursor().first, item);
  s.terminal.Keys({"Enter"});
  ASSERT_TRUE(s.terminal.WaitGone("Move  Alt+F7")) << s.terminal.ScreenText();
  s.terminal.Keys({"Right", "Enter"});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  int moved = left;
  while (std::chrono::steady_clock::now() < deadline && moved == left) {
    screen = s.terminal.Screen();
    int row = RowOf(screen, Title);
    moved = row >= 0 ? ColumnOf(screen[row], "[-]") : left;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(moved, left + 1) << s.terminal.ScreenText();
  s.terminal.Keys({"F10"});
  ASSERT_TRUE(s.terminal.WaitFor("Move  Alt+F7")) << s.terminal.ScreenText();
  s.terminal.Keys({"Escape"});
  ASSERT_TRUE(s.terminal.WaitGone("Move  Alt+F7")) << s.terminal.ScreenText();
  s.terminal.Keys({"Escape"});
  EXPECT_EQ(s.Status(), 0) << s.Trace();
  s.ExpectModesRestored();
}

// PM's colours where the terminal has them, a monochrome form where not:
// the picture in 24-bit or 256 colours, left out with 8 colours, without
// colour, where the terminal is too small for the whole dialog and with
// OS2_NO_PICTURE=1; without
// colour the active title bar is in reverse video and the focus too.
TEST(Terminal, ColoursAsTheTerminalHasThem) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  struct Case {
    const char *term;
    Size size;
    const char *colour;  // an SGR the picture's rows must hold, "" for no picture
    const char *noPicture = "";  // OS2_NO_PICTURE
  };
  const Case cases[] = {
      {"tmux-direct", {80, 24}, "38;2;"},
      {"tmux-256color", {80, 24}, "38;5;"},
      {"xterm", {80, 24}, ""},
      {"vt100", {80, 24}, ""},
      {"tmux-256color", {60, 20}, ""},
      {"tmux-direct", {80, 24}, "", "1"},
      {"tmux-256color", {80, 24}, "38;5;", "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + SizeName(c.size) + " OS2_NO_PICTURE=" + c.noPicture);
    if (std::system(("infocmp " + std::string(c.term) + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "no terminal description " << c.term << " (scripts/install-deps.sh installs them)";
      continue;
    }
    TerminalSession s;
    ASSERT_TRUE(s.Start(c.size, {}, {{"TERM", c.term}, {"OS2_NO_PICTURE", c.noPicture}}));
    // At 60 columns the dialog is cut at both sides; its middle shows.
    ASSERT_TRUE(s.terminal.WaitFor("Version 1 Release 1l")) << s.terminal.ScreenText();
    std::this_thread::sleep_for(100ms);
    std::string text = s.terminal.ScreenText();
    std::string escapes = s.terminal.ScreenEscapes();
    bool picture = text.find("\u2580") != std::string::npos;
    EXPECT_EQ(picture, *c.colour != 0) << text;
    if (*c.colour) {
      EXPECT_NE(escapes.find(c.colour), std::string::npos);
    }
    if (std::string(c.term) == "vt100") {
      // Reverse video (7) on the title bar and on the focused field's
      // selected text; no colour at all.
      std::size_t title = escapes.find(Title);
      ASSERT_NE(title, std::string::npos);
      std::size_t bar = escapes.rfind("\x1b[", title);
      EXPECT_NE(escapes.substr(bar, title - bar).find('7'), std::string::npos) << escapes.substr(bar, title - bar);
      EXPECT_FALSE(std::regex_search(escapes, std::regex("\x1b\\[([0-9]+;)*(3[0-8]|4[0-8])[;m]"))) << escapes;
      std::size_t field = escapes.find("C:\\TVL2");
      ASSERT_NE(field, std::string::npos);
      std::size_t before = escapes.rfind("\x1b[", field);
      EXPECT_NE(escapes.substr(before, field - before).find('7'), std::string::npos);
    }
    s.terminal.Keys({"Escape"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    s.ExpectModesRestored();
  }
}

// Without OS2_UI: no display but a terminal on standard input and output
// is the terminal backend; standard input from elsewhere is the
// no-display backend, which says how to go on and asks nothing.
TEST(Terminal, DefaultBackendIsTheTerminalWhereThereIsOne) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  {
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0], {}, {{"OS2_UI", ""}}));
    s.terminal.Keys({"Escape"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    EXPECT_TRUE(s.TraceHas("dialog 401 show")) << s.Trace();
    s.ExpectModesRestored();
  }
  {
    TerminalSession s;
    std::vector<std::pair<std::string, std::string>> env = {{"OS2_PREFIX", s.machine.Prefix().string()},
                                                            {"OS2_TRACE", s.trace.string()},
                                                            {"LANG", "C.UTF-8"}};
    std::string command = "unset DISPLAY OS2_UI_SCRIPT OS2_UI; " +
                          TerminalRun(s.terminal.Folder(), "/bin/sh", {"-c", "exec \"$0\" < /dev/null", APP_INSTALLER}, env);
    ASSERT_TRUE(s.terminal.Start(80, 24, command));
    EXPECT_EQ(s.Status(), 0) << s.Trace();
    EXPECT_TRUE(s.terminal.WaitFor("OS2_UI_SCRIPT", 5s)) << s.terminal.ScreenText();
    EXPECT_EQ(s.Trace().find("dialog"), std::string::npos) << s.Trace();
    s.ExpectModesRestored();
  }
  // A terminal the database does not know, or one that cannot place the
  // cursor, asked for by name: a start-up failure that says why. (By
  // default such a terminal gets the line mode: text_test.cc.)
  struct Case {
    const char *term, *ui;
    int status;
    const char *says;
  };
  const Case cases[] = {{"nonexistent", "tty", 1, "the terminal type \"nonexistent\" is unknown"},
                        {"dumb", "tty", 1, "cannot place the cursor"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.term) + " OS2_UI=" + c.ui);
    TerminalSession s;
    ASSERT_TRUE(s.Start({132, 24}, {}, {{"TERM", c.term}, {"OS2_UI", c.ui}}));
    EXPECT_EQ(s.Status(), c.status) << s.Trace();
    EXPECT_TRUE(s.terminal.WaitFor(c.says, 5s)) << s.terminal.ScreenText();
    EXPECT_EQ(s.Trace().find("dialog"), std::string::npos) << s.Trace();
    s.ExpectModesRestored();
  }
}

// The entry field edits as the window's does: End takes the selection
// away, Left moves the caret, typing inserts there, Backspace and Delete
// take a character; Tab and Back-Tab come back to the field with its text
// selected, so typing replaces it. The cursor follows the caret.
TEST(Terminal, EntryFieldEditsAsInTheWindow) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TerminalSession s;
  ASSERT_TRUE(s.Start(Sizes[0]));
  ASSERT_TRUE(s.terminal.WaitFor("Install to -->  C:\\TVL2"));
  s.terminal.Keys({"End", "Left", "Left", "Left", "Left"});
  s.terminal.Type("X\\");
  ASSERT_TRUE(s.terminal.WaitFor("Install to -->  C:\\X\\TVL2")) << s.terminal.ScreenText();
  std::vector<std::string> screen = s.terminal.Screen();
  int field = RowOf(screen, "Install to -->");
  EXPECT_EQ(s.terminal.Cursor(), std::make_pair(field, ColumnOf(screen[field], "TVL2")));
  s.terminal.Keys({"BSpace", "Home", "Delete"});
  ASSERT_TRUE(s.terminal.WaitFor("Install to -->  :\\XTVL2")) << s.terminal.ScreenText();
  s.terminal.Keys({"Tab", "BTab"});
  s.terminal.Type("D:\\NEW");
  ASSERT_TRUE(s.terminal.WaitFor("Install to -->  D:\\NEW")) << s.terminal.ScreenText();
  s.terminal.Keys({"Escape"});
  EXPECT_EQ(s.Status(), 0) << s.Trace();
  EXPECT_TRUE(s.TraceHas("text 501 \"C:\\\\X\\\\TVL2\"")) << s.Trace();
  EXPECT_TRUE(s.TraceHas("text 501 \":\\\\XTVL2\"")) << s.Trace();
  EXPECT_TRUE(s.TraceHas("text 501 \"D:\\\\NEW\"")) << s.Trace();
}

// Ctrl+Z in a shell with job control: while the program is stopped the
// terminal has the shell's modes; fg brings the dialog back, drawn again.
TEST(Terminal, SuspendGivesTheTerminalBackAndResumeRedraws) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash missing";
  Machine machine;
  machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
  Terminal terminal;
  ASSERT_TRUE(terminal.Start(80, 24, "PS1='$ ' bash --norc --noprofile -i"));
  ASSERT_TRUE(terminal.WaitFor("$"));
  std::string dir = ShellQuoted(terminal.Folder().string());
  terminal.Type("stty -a > " + dir + "/modes-before; OS2_PREFIX=" + ShellQuoted(machine.Prefix().string()) +
                " OS2_UI=tty LANG=C.UTF-8 " + ShellQuoted(APP_INSTALLER));
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("Install to -->")) << terminal.ScreenText();
  terminal.Keys({"C-z"});
  ASSERT_TRUE(terminal.WaitFor("Stopped")) << terminal.ScreenText();
  terminal.Type("stty -a > " + dir + "/modes-stopped");
  terminal.Keys({"Enter"});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(terminal.Folder() / "modes-stopped") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ModesWithoutSize(ReadFile(terminal.Folder() / "modes-stopped")),
            ModesWithoutSize(ReadFile(terminal.Folder() / "modes-before")));
  terminal.Type("fg");
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("Install to -->")) << terminal.ScreenText();
  terminal.Keys({"Escape"});
  EXPECT_TRUE(terminal.WaitGone("Install to -->")) << terminal.ScreenText();
}

}  // namespace

namespace {

// The editing and function keys as each family of terminals sends them,
// sent as those bytes whatever TERM says (as tmux, screen or an ssh client
// pass them on).
struct KeyFamily {
  const char *name;
  std::vector<std::string> home, end, insert, del, pageUp, pageDown, functions;  // functions: F1-F9, F11, F12
};

std::vector<std::string> Vt220Functions(std::vector<std::string> first) {
  // F6 ... F9, F11, F12 are the same everywhere.
  for (const char *n : {"17", "18", "19", "20", "23", "24"}) first.push_back(std::string("\x1b[") + n + "~");
  return first;
}

const KeyFamily Families[] = {
    {"xterm", {"\x1b[H", "\x1bOH"}, {"\x1b[F", "\x1bOF"}, {"\x1b[2~"}, {"\x1b[3~"}, {"\x1b[5~"}, {"\x1b[6~"},
     Vt220Functions({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[1;2P", "\x1b[1;5Q"})},
    {"rxvt", {"\x1b[7~"}, {"\x1b[8~"}, {"\x1b[2~"}, {"\x1b[3~"}, {"\x1b[5~"}, {"\x1b[6~"},
     Vt220Functions({"\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[15~", "\x1b[2$", "\x1b[5^"})},
    {"screen/tmux", {"\x1b[1~"}, {"\x1b[4~"}, {"\x1b[2~"}, {"\x1b[3~"}, {"\x1b[5~"}, {"\x1b[6~"},
     Vt220Functions({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[1;2~"})},
    {"linux", {"\x1b[1~"}, {"\x1b[4~"}, {"\x1b[2~"}, {"\x1b[3~"}, {"\x1b[5~"}, {"\x1b[6~"},
     Vt220Functions({"\x1b[[A", "\x1b[[B", "\x1b[[C", "\x1b[[D", "\x1b[[E"})},
};

class TerminalKeys : public testing::TestWithParam<const char *> {};

// In the target field: Home and End move the caret (a letter typed after
// each lands there), Delete takes the character after it, and Insert, the
// page keys and every function key but F10 leave the text as it was: none
// types a stray "1~" or "[A". F10 opens the system menu in each form.
TEST_P(TerminalKeys, EveryFamilysSequencesDecodedWhateverTermSays) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TerminalSession s;
  ASSERT_TRUE(s.Start(Sizes[0], {}, {{"TERM", GetParam()}}));
  ASSERT_TRUE(s.terminal.WaitFor("Install to -->  C:\\TVL2")) << s.terminal.ScreenText();
  auto field = [&](const std::string &text) {
    return s.terminal.WaitFor("Install to -->  " + text + " ", 5s);
  };
  auto send = [&](const std::vector<std::string> &sequences) {
    for (const std::string &bytes : sequences) s.terminal.Raw(bytes);
  };
  for (const KeyFamily &f : Families) {
    SCOPED_TRACE(f.name);
    for (std::size_t form = 0; form < f.home.size(); ++form) {
      s.terminal.Keys({"C-a"});
      s.terminal.Type("ab");
      ASSERT_TRUE(field("ab")) << s.terminal.ScreenText();
      send({f.home[form]});
      s.terminal.Type("H");
      ASSERT_TRUE(field("Hab")) << s.terminal.ScreenText();
      send({f.end[std::min(form, f.end.size() - 1)]});
      s.terminal.Type("E");
      ASSERT_TRUE(field("HabE")) << s.terminal.ScreenText();
      send({f.home[form], f.del[0]});
      ASSERT_TRUE(field("abE")) << s.terminal.ScreenText();
    }
    send(f.insert);
    send(f.pageUp);
    send(f.pageDown);
    send(f.functions);
    // The caret stayed where Home put it.
    s.terminal.Type("Z");
    ASSERT_TRUE(field("ZabE")) << s.terminal.ScreenText();
    // F10 (the same in every family): the system menu.
    send({"\x1b[21~"});
    ASSERT_TRUE(s.terminal.WaitFor("Move  Alt+F7", 5s)) << s.terminal.ScreenText();
    s.terminal.Keys({"Escape"});
    ASSERT_TRUE(s.terminal.WaitGone("Move  Alt+F7", 5s)) << s.terminal.ScreenText();
  }
  // And the keys as tmux itself sends them for this TERM's pane.
  s.terminal.Keys({"C-a"});
  s.terminal.Type("ab");
  s.terminal.Keys({"Home"});
  s.terminal.Type("H");
  s.terminal.Keys({"End"});
  s.terminal.Type("E");
  s.terminal.Keys({"Home", "DC", "IC", "PPage", "NPage", "F1", "F2", "F5", "F9", "F11", "F12"});
  s.terminal.Type("Z");
  ASSERT_TRUE(field("ZabE")) << s.terminal.ScreenText();
  s.terminal.Keys({"Escape"});
  EXPECT_EQ(s.Status(), 0) << s.Trace();
  // No stray byte of a sequence ever reached the field.
  std::istringstream trace(s.Trace());
  for (std::string line; std::getline(trace, line);) {
    if (line.rfind("text 501 ", 0) != 0) continue;
    EXPECT_EQ(line.find_first_of("~[;$^@"), std::string::npos) << line;
  }
  s.ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(EachTerm, TerminalKeys, testing::Values("xterm-256color", "screen", "linux", "vt100"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace

namespace {

// What the program says on standard error while the screen is up (the
// terminal is its standard error too) is held and written once the screen
// is put back, in order, where the person sees it after the run: the error
// dialog's line, the stop line after Ctrl+C, the 306 notice of a run given
// its target.
TEST(Terminal, StandardErrorComesAfterTheScreen) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each written after the screen ended, in this order
    int status;
  };
  const Case cases[] = {
      {"error dialog", {}, {"INSTALL: C:\\MISSING\\TVL2: Unable to create directory."}, 2},
      {"Ctrl+C", {}, {"INSTALL: stopped (SIGINT)"}, 2},
      {"306 notice", {"C:\\TVL2"}, {std::string("INSTALL: ") + ConfigUpdated}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSession s("PROTSHELL=C:\\OS2\\PMSHELL.EXE\r\nLIBPATH=C:\\OS2\\DLL;\r\n");
    fs::path output = s.terminal.Folder() / "output";
    ASSERT_TRUE(s.Start(Sizes[0], c.args));
    s.terminal.CopyOutput(output);
    if (c.args.empty()) {
      ASSERT_TRUE(s.terminal.WaitFor("Install to -->")) << s.terminal.ScreenText();
      if (std::string(c.name) == "Ctrl+C") {
        // The interrupt Ctrl+C sends, to the program alone (the shell that
        // records the status must live on).
        int pid = s.terminal.ProgramPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGINT), 0);
      } else {
        s.terminal.Keys({"C-a"});
        s.terminal.Type("C:\\MISSING\\TVL2");
        s.terminal.Keys({"Enter"});
        ASSERT_TRUE(s.terminal.WaitFor("Unable to create directory.")) << s.terminal.ScreenText();
        s.terminal.Keys({"Enter"});
      }
    } else {
      Answer(s.terminal, InfoTitle, "Installation was successful.", {"Enter"});
    }
    EXPECT_EQ(s.Status(), c.status) << s.Trace();
    EXPECT_EQ(s.terminal.Format("#{alternate_on}"), "0");
    for (const std::string &line : c.lines) {
      EXPECT_TRUE(s.terminal.WaitFor(line, 5s)) << s.terminal.ScreenText();
    }
    // In what reached the terminal, each line comes after the screen was
    // left (the last switch back from the alternate screen).
    std::string written = ReadFile(output);
    std::size_t left = written.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << written;
    std::size_t at = left;
    for (const std::string &line : c.lines) {
      std::size_t found = written.find(line, at);
      EXPECT_NE(found, std::string::npos) << line;
      if (found != std::string::npos) at = found;
    }
    s.ExpectModesRestored();
  }
}

}  // namespace

namespace {

// make demo with no display (as over ssh): in a terminal it runs the
// terminal UI, and a person installs through it; with standard input not
// a terminal it installs unattended.
TEST(Terminal, DemoWithoutADisplayRunsInTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  if (!fs::exists(fs::path(BUILD_DIR) / "demo" / "INSTALL.EXE")) GTEST_SKIP() << "the demo installer is not built";
  Terminal t;
  ASSERT_TRUE(t.ok());
  fs::path prefix = t.Folder() / "demo-prefix";
  std::string command = "unset DISPLAY OS2_UI OS2_UI_SCRIPT OS2_TRACE; cd " + ShellQuoted(SOURCE_DIR) +
                        " && DEMO_PREFIX=" + ShellQuoted(prefix.string()) + " sh " + ShellQuoted(DEMO_SCRIPT) +
                        " " + ShellQuoted(BUILD_DIR) + "; echo demo-status=$?";
  ASSERT_TRUE(t.Start(80, 24, command));
  ASSERT_TRUE(t.WaitFor("Install to -->", 30s)) << t.ScreenText();
  t.Keys({"Enter"});
  Answer(t, OptionTitle, AskConfig, {"Enter"});
  Answer(t, InfoTitle, ConfigUpdated, {"Enter"});
  Answer(t, OptionTitle, AskIcon, {"Enter"});
  ASSERT_TRUE(t.WaitFor("Installation was successful.", 30s)) << t.ScreenText();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("demo-status=0", 30s)) << t.ScreenText();
  EXPECT_TRUE(fs::exists(prefix / "drive_c" / "TVL2" / "TVL.EXE"));
  EXPECT_TRUE(fs::exists(prefix / "drive_c" / "CONFIG.BAK"));

  // No terminal on standard input: unattended, as before.
  fs::path unattended = t.Folder() / "unattended-prefix";
  std::string line = "cd " + ShellQuoted(SOURCE_DIR) + " && env -u DISPLAY DEMO_PREFIX=" +
                     ShellQuoted(unattended.string()) + " sh " + ShellQuoted(DEMO_SCRIPT) + " " +
                     ShellQuoted(BUILD_DIR) + " </dev/null >" + ShellQuoted((t.Folder() / "out").string()) + " 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0);
  std::string out = ReadFile(t.Folder() / "out");
  EXPECT_NE(out.find("installing unattended into C:\\TVL2"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(unattended / "drive_c" / "TVL2" / "TVL.EXE"));
}

}  // namespace

namespace {

// A terminal narrower than the dialog (60x20 against the main dialog's 78
// columns): the dialog is cut at both sides as PM clips a window, a mark on
// each cut edge says so, and the system menu opens where it is seen.
TEST(Terminal, NarrowerThanADialogMarksTheCutAndShowsTheMenu) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TerminalSession s;
  ASSERT_TRUE(s.Start({60, 20}));
  // "to -->" stands in the field's label whether or not the cut takes "Install".
  ASSERT_TRUE(s.terminal.WaitFor("to -->")) << s.terminal.ScreenText();
  ASSERT_TRUE(s.terminal.WaitFor("\u25C0")) << s.terminal.ScreenText();
  std::vector<std::string> screen = s.terminal.Screen();
  int marks = RowOf(screen, "\u25C0");
  ASSERT_GE(marks, 0);
  std::u32string row = Wide(screen[marks]);
  ASSERT_EQ(row.size(), 60u) << screen[marks];
  EXPECT_EQ(row.front(), U'\u25C0') << screen[marks];
  EXPECT_EQ(row.back(), U'\u25B6') << screen[marks];
  // Nothing is cut at the top or the bottom: no mark there.
  EXPECT_EQ(s.terminal.ScreenText().find("\u25B2"), std::string::npos) << s.terminal.ScreenText();
  EXPECT_EQ(s.terminal.ScreenText().find("\u25BC"), std::string::npos) << s.terminal.ScreenText();
  s.terminal.Keys({"M-Space"});
  ASSERT_TRUE(s.terminal.WaitFor("Move  Alt+F7", 5s)) << s.terminal.ScreenText();
  screen = s.terminal.Screen();
  int item = RowOf(screen, "Move  Alt+F7");
  EXPECT_EQ(Wide(screen[item - 1]).front(), U'\u250C') << s.terminal.ScreenText();  // the box's corner at column 0
  EXPECT_EQ(s.terminal.Cursor().first, item);
  s.terminal.Keys({"Escape"});
  ASSERT_TRUE(s.terminal.WaitGone("Move  Alt+F7", 5s)) << s.terminal.ScreenText();
  s.terminal.Keys({"Escape"});
  EXPECT_EQ(s.Status(), 0) << s.Trace();
  s.ExpectModesRestored();
}

}  // namespace

namespace {

// Eight colours (TERM=linux, screen): the dialog behind a message box is
// drawn disabled, and its text is never the basic palette's colour 3
// (brown on the console) on grey; the unit test holds every pair to 4.5:1,
// this that the backend draws with those pairs.
TEST(Terminal, EightColoursDrawNoBrownBehindABox) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (const char *term : {"linux", "screen"}) {
    SCOPED_TRACE(term);
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0], {}, {{"TERM", term}}));
    s.terminal.Keys({"M-h"});
    ASSERT_TRUE(WaitForFrame(s.terminal, InfoTitle, "Enter the drive and subdirectory")) << s.terminal.ScreenText();
    std::string escapes = s.terminal.ScreenEscapes();
    // Some colour is drawn (the title bars), and none of it is colour 3.
    EXPECT_TRUE(std::regex_search(escapes, std::regex("\x1b\\[([0-9]+;)*(3[0-7]|4[0-7])[;m]"))) << escapes;
    EXPECT_FALSE(std::regex_search(escapes, std::regex("\x1b\\[([0-9]+;)*(33|43)[;m]"))) << escapes;
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(s.terminal.WaitGone(InfoTitle)) << s.terminal.ScreenText();
    s.terminal.Keys({"Escape"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
  }
}

}  // namespace

namespace {

// Standard error that is not the terminal (a file here) is not held: the
// line is in the file, and the terminal never shows it.
TEST(Terminal, StandardErrorElsewhereIsNotHeld) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  TerminalSession s;
  fs::path log = s.terminal.Folder() / "stderr.log";
  Terminal &t = s.terminal;
  ASSERT_TRUE(t.ok());
  std::string command = "unset DISPLAY OS2_UI_SCRIPT; OS2_PREFIX=" + ShellQuoted(s.machine.Prefix().string()) +
                        " OS2_UI=tty LANG=C.UTF-8 " + ShellQuoted(APP_INSTALLER) + " 2>" + ShellQuoted(log.string()) +
                        "; echo status=$?";
  ASSERT_TRUE(t.Start(80, 24, command));
  ASSERT_TRUE(t.WaitFor("Install to -->")) << t.ScreenText();
  int pid = t.ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_TRUE(t.WaitFor("status=2")) << t.ScreenText();
  EXPECT_NE(ReadFile(log).find("INSTALL: stopped (SIGINT)"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(t.ScreenText().find("INSTALL: stopped"), std::string::npos) << t.ScreenText();
}

}  // namespace

namespace {

// The cursor stands inside text (the focused control's) on the first row
// at or below the row that shows title; a screen reader reads from there.
void ExpectCursorOn(const Terminal &t, const std::string &title, const std::string &text) {
  std::this_thread::sleep_for(150ms);
  std::vector<std::string> screen = t.Screen();
  auto [row, col] = t.Cursor();
  int top = title.empty() ? 0 : RowOf(screen, title);
  ASSERT_GE(top, 0) << t.ScreenText();
  int wanted = -1;
  for (int r = top; r < static_cast<int>(screen.size()) && wanted < 0; ++r)
    if (screen[r].find(text) != std::string::npos) wanted = r;
  ASSERT_GE(wanted, 0) << text << "\n" << t.ScreenText();
  EXPECT_EQ(row, wanted) << text << "\n" << t.ScreenText();
  // Any place of text in that row may be the one (a box over a dialog).
  bool inside = false;
  std::u32string line = Wide(screen[wanted]), part = Wide(text);
  for (std::size_t at = line.find(part); at != std::u32string::npos; at = line.find(part, at + 1))
    if (col >= static_cast<int>(at) && col <= static_cast<int>(at + part.size())) inside = true;
  EXPECT_TRUE(inside) << "cursor at column " << col << ", \"" << text << "\" in row " << wanted << ": "
                      << screen[wanted];
}

}  // namespace

// For screen readers: in every dialog and box the cursor stands on the
// control that has the focus, and follows it (Tab in a box).
TEST(Terminal, TheCursorStandsOnTheFocusedControlInEveryDialogAndBox) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  {
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0]));
    ExpectCursorOn(s.terminal, "", "C:\\TVL2");
    s.terminal.Keys({"M-h"});
    ASSERT_TRUE(WaitForFrame(s.terminal, InfoTitle, HelpMain)) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, InfoTitle, "OK");
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(s.terminal.WaitGone(InfoTitle));
    s.terminal.Keys({"M-o"});
    ASSERT_TRUE(WaitForFrame(s.terminal, Options)) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, Options, "[\u221A] High Level");
    s.terminal.Keys({"Down"});
    ExpectCursorOn(s.terminal, Options, "[\u221A] External");
    s.terminal.Keys({"M-h"});
    ASSERT_TRUE(WaitForFrame(s.terminal, InfoTitle, HelpOptions)) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, InfoTitle, "OK");
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(s.terminal.WaitGone(InfoTitle));
    s.terminal.Keys({"Escape"});
    ASSERT_TRUE(s.terminal.WaitGone(Options)) << s.terminal.ScreenText();
    s.terminal.Type("A:\\X");
    ASSERT_TRUE(s.terminal.WaitFor("A:\\X"));
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(WaitForFrame(s.terminal, WarningTitle, BadPath)) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, WarningTitle, "OK");
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(s.terminal.WaitGone(WarningTitle));
    ExpectCursorOn(s.terminal, "", "A:\\X");
    s.terminal.Keys({"Escape"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
  }
  {
    // The question boxes of an install, Tab moving the cursor to Cancel.
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0]));
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(WaitForFrame(s.terminal, OptionTitle, AskIcon, 60s)) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, OptionTitle, "OK");
    s.terminal.Keys({"Tab"});
    ExpectCursorOn(s.terminal, OptionTitle, "Cancel");
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(WaitForFrame(s.terminal, InfoTitle, DoneNoIcon)) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, InfoTitle, "OK");
    s.terminal.Keys({"Enter"});
    EXPECT_EQ(s.Status(), 0) << s.Trace();
  }
  {
    // The progress dialog (its Cancel) and the error dialog (its OK).
    TerminalSession s;
    ASSERT_TRUE(s.StartAtMain(Sizes[0], {}, {{"OS2_FAULT", "write:1+:delay=500"}}));
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(WaitForFrame(s.terminal, "Installing Tervalo/2...", "C:\\TVL2\\TVL.EXE")) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, "Installing Tervalo/2...", "Cancel");
    s.terminal.Keys({"Enter"});
    ASSERT_TRUE(WaitForFrame(s.terminal, "Tervalo/2 - Installation Error", "Canceled")) << s.terminal.ScreenText();
    ExpectCursorOn(s.terminal, "Tervalo/2 - Installation Error", "OK");
    s.terminal.Keys({"Enter"});
    EXPECT_EQ(s.Status(), 2) << s.Trace();
  }
}
