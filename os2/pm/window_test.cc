// The window table run full: a dialog or a message box asked for when only
// a few slots are left is made whole, made without what did not fit (a
// dialog), or refused (a box), and never takes the layer down.
#include "os2/pm/core.h"
#include "os2/pm/pm_testing.h"

namespace pmtest {
namespace {

class WindowTable : public PmFixture {};

// Hidden desktop windows, created until the table refuses one.
std::vector<HWND> FillTable() {
  std::vector<HWND> made;
  for (;;) {
    HWND hwnd = PmCreateWindow(HWND_DESKTOP, NULLHANDLE, WC_STATIC, 0, 0, 0, 0, 0, 0, "");
    if (!hwnd) return made;
    made.push_back(hwnd);
  }
}

std::size_t FreeSlots() {
  const std::vector<HWND> made = FillTable();
  for (HWND hwnd : made) WinDestroyWindow(hwnd);
  return made.size();
}

// The bare dialog is a frame, its system menu's bar and pull-down, and one
// static text: 4 windows. A warning box with OK and Cancel is a frame, the
// bar and pull-down, the icon, the text and two buttons: 7.
TEST_F(WindowTable, FramesAndBoxesAskedForWithFewSlotsLeftFailCleanly) {
  constexpr std::size_t BOX_WINDOWS = 7;
  for (std::size_t left = 0; left <= BOX_WINDOWS + 1; ++left) {
    SCOPED_TRACE("slots left: " + std::to_string(left));
    SetUp();
    Start({});
    const std::size_t freeAtStart = FreeSlots();
    ASSERT_GT(freeAtStart, BOX_WINDOWS + 1);
    std::vector<HWND> fillers = FillTable();
    ASSERT_EQ(fillers.size(), freeAtStart);
    for (std::size_t i = 0; i < left; ++i) {
      WinDestroyWindow(fillers.back());
      fillers.pop_back();
    }

    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, BARE_DIALOG, nullptr);
    EXPECT_EQ(dialog != NULLHANDLE, left >= 1);
    if (dialog) {
      // The system menu is there whole (bar and pull-down) or not at all.
      HWND menu = WinWindowFromID(dialog, FID_SYSMENU);
      EXPECT_EQ(menu != NULLHANDLE, left >= 3);
      if (menu) {
        EXPECT_TRUE(PmSystemMenuHas(dialog, SC_MOVE));
      }
      WinDestroyWindow(dialog);
    }
    EXPECT_EQ(FreeSlots(), left) << "the dialog left windows behind";

    // No script, no display: a whole box takes its default button.
    const ULONG answer = WinMessageBox(HWND_DESKTOP, NULLHANDLE, "text", "title", 0, MB_OKCANCEL | MB_WARNING);
    EXPECT_EQ(answer, left >= BOX_WINDOWS ? MBID_OK : MBID_ERROR);
    EXPECT_EQ(FreeSlots(), left) << "the box left windows behind";

    for (HWND hwnd : fillers) WinDestroyWindow(hwnd);
    EXPECT_EQ(FreeSlots(), freeAtStart);
    TearDown();
  }
}

}  // namespace
}  // namespace pmtest
