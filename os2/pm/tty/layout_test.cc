// Every dialog template of the program and every message box style, laid
// out by the core in the terminal's 8 x 16 pel cells and rounded to cells
// as the terminal backend draws them: each control inside its frame's
// client area, no two controls (the main dialog's picture included) on a
// common cell, at 80x24 and at 132x43.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "os2/pm/bitmap.h"
#include "os2/pm/resource.h"
#include "os2/pm/tty/tty.h"

namespace {

int ScreenCols = 80, ScreenRows = 24;
int FramesChecked = 0;

void ScreenSize(LONG *cx, LONG *cy) {
  *cx = ScreenCols * TTY_CHAR_WIDTH;
  *cy = ScreenRows * TTY_CELL_HEIGHT;
}
void CharBox(LONG *w, LONG *h) {
  *w = TTY_CHAR_WIDTH;
  *h = TTY_CELL_HEIGHT;
}
LONG TextWidth(std::string_view text) {
  return TextPels(static_cast<std::size_t>(PmCellTextWidth(text, 1)));
}

bool Overlap(const CellRect &a, const CellRect &b) { return !Intersect(a, b).empty(); }

std::string Describe(const PmWindowView &v, const CellRect &r) {
  return "control " + std::to_string(v.id) + " \"" + std::string(v.text) + "\" at row " + std::to_string(r.row) +
         " col " + std::to_string(r.col) + " " + std::to_string(r.rows) + "x" + std::to_string(r.cols);
}

void CheckFrame(HWND frame) {
  ++FramesChecked;
  PmWindowView f;
  ASSERT_TRUE(PmQueryView(frame, &f));
  SCOPED_TRACE("frame \"" + std::string(f.text) + "\"");
  CellRect cells = FrameCells(f, ScreenRows, ScreenCols);
  // Whole on the smallest screen a terminal UI is made for, frame included.
  EXPECT_LE(cells.rows, 24) << "taller than the smallest screen";
  EXPECT_LE(cells.cols, 80) << "wider than the smallest screen";
  CellRect client = ClientCells(cells);
  HWND children[64];
  int count = PmQueryChildren(frame, children, 64);
  std::vector<std::pair<CellRect, std::string>> taken;
  for (int i = 0; i < count; ++i) {
    PmWindowView v;
    ASSERT_TRUE(PmQueryView(children[i], &v));
    if (!v.visible) continue;
    CellRect r = ControlCells(f, v);
    if ((v.style & 0xF) == SS_BITMAP && v.windowClass == WC_STATIC) {
      RgbaPicture picture;
      ASSERT_TRUE(ReadOs2Bitmap(std::span<const std::uint8_t>(v.bitmap, v.bitmapSize), &picture));
      r = PictureCells(cells, r, picture.width, picture.height);
      EXPECT_FALSE(r.empty()) << "the picture does not fit";
    }
    std::string name = Describe(v, r);
    // A control starts inside the client area; its rows stay there. Its
    // right end may reach into the border column, since PM's border is
    // thinner than a cell: what it draws there is cut, as PM clips.
    CellRect shown = Intersect(client, r);
    EXPECT_EQ(shown.rows, r.rows) << name << " outside the client area";
    EXPECT_TRUE(client.contains(r.row, r.col)) << name << " outside the client area";
    EXPECT_LE(r.col + r.cols, cells.cols) << name << " outside the frame";
    // What a button or a check box says shows whole.
    std::size_t label = 0;
    for (char c : v.text)
      if (c != '~') ++label;
    if (v.windowClass == WC_BUTTON) {
      bool checkBox = (v.style & BS_PRIMARYSTYLES) != BS_PUSHBUTTON;
      EXPECT_LE(label + (checkBox ? 4 : 2), static_cast<std::size_t>(shown.cols)) << name << " cut";
    }
    for (const auto &[other, otherName] : taken) EXPECT_FALSE(Overlap(r, other)) << name << " on " << otherName;
    taken.push_back({r, name});
  }
}

void Wait(int) {
  // Each box is answered with its default button once it has been looked at.
  PmInputKey(KC_VIRTUALKEY, VK_NEWLINE, 0);
}

const PmBackend LayoutBackend = {
    "gui", [](std::string *) { return true; }, ScreenSize, CharBox, TextWidth, CheckFrame, nullptr, nullptr, Wait,
    nullptr, nullptr, nullptr, nullptr,
};

struct Session {
  HAB hab = NULLHANDLE;
  HMQ hmq = NULLHANDLE;
  Session() {
    setenv("OS2_UI", "gui", 1);
    unsetenv("OS2_UI_SCRIPT");
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 50);
  }
  ~Session() {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
};

const struct {
  int cols, rows;
} Screens[] = {{80, 24}, {132, 43}};

TEST(TerminalLayout, EveryTemplateInCellsWithoutOverlap) {
  for (auto screen : Screens) {
    ScreenCols = screen.cols;
    ScreenRows = screen.rows;
    SCOPED_TRACE(std::to_string(screen.cols) + "x" + std::to_string(screen.rows));
    Session session;
    ASSERT_NE(session.hmq, NULLHANDLE);
    for (std::size_t d = 0; d < Resources.dialogCount; ++d) {
      SCOPED_TRACE("dialog " + std::to_string(Resources.dialogs[d].id));
      FramesChecked = 0;
      HWND frame = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, nullptr, NULLHANDLE, Resources.dialogs[d].id, nullptr);
      ASSERT_NE(frame, NULLHANDLE);
      EXPECT_EQ(FramesChecked, 1);
      WinDestroyWindow(frame);
    }
  }
}

TEST(TerminalLayout, EveryMessageBoxInCellsWithoutOverlap) {
  // The program's longest text and a short one, every style and icon.
  const char *const texts[] = {
      "Your 'C:\\CONFIG.SYS' file may be damaged!  The file 'C:\\CONFIG.BAK' contains a good backup copy of your "
      "original 'C:\\CONFIG.SYS' file.  Check your 'C:\\CONFIG.SYS' file before rebooting, and restore it from the "
      "backup copy if necessary.",
      "Done."};
  const ULONG icons[] = {0, MB_INFORMATION, MB_WARNING, MB_ERROR, MB_QUERY};
  for (auto screen : Screens) {
    ScreenCols = screen.cols;
    ScreenRows = screen.rows;
    Session session;
    ASSERT_NE(session.hmq, NULLHANDLE);
    for (const char *text : texts)
      for (ULONG style = MB_OK; style <= MB_ENTERCANCEL; ++style)
        for (ULONG icon : icons) {
          SCOPED_TRACE(std::to_string(screen.cols) + "x" + std::to_string(screen.rows) + " style " +
                       std::to_string(style) + " icon " + std::to_string(icon));
          FramesChecked = 0;
          ULONG answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Tervalo/2 - Installation Warning", 0,
                                       style | icon);
          EXPECT_NE(answer, MBID_ERROR);
          EXPECT_EQ(FramesChecked, 1);
        }
  }
}

}  // namespace

const PmBackend *PmGuiBackendEntry() { return &LayoutBackend; }
