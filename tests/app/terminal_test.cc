// The installer in a terminal (OS2_UI=tty), driven through tmux as a person
// types: the screen is read back as text, the trace and the files tell what
// the run did, and stty -a before and after tells that the terminal got its
// modes back, at 80x24 and at 132x43.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/terminal.h"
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

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// The main dialog as laid out from its template: the title bar on the top
// row, the four centred lines, the field with the default target and the
// focus (the cursor stands in it), the four buttons on one row, the
// picture beside them; Escape ends the run as Cancel does.
TEST(Terminal, MainDialogIsDrawnFromItsTemplateAndEscapeLeaves) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
  for (const Size &size : Sizes) {
    SCOPED_TRACE(SizeName(size));
    TerminalSession s;
    ASSERT_TRUE(s.Start(size));
    ASSERT_TRUE(s.terminal.WaitFor("Install to -->")) << s.terminal.ScreenText();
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
}

}  // namespace
