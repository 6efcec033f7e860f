// CenterDialog and the task-list entry on the real PM core (no display).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialogs/dialogs.h"
#include "state/INSTALL.H"
#include "state/installer_testing.h"
#include "state/state.h"

namespace {

MRESULT PlainDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(dialog, message, mp1, mp2);
}

class DialogSetUp : public testing::Test {
 protected:
  void SetUp() override {
    setenv("OS2_SCREEN", "1024x768", 1);
    installer_testing::StartSession();
    if (HasFatalFailure()) return;
    dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, PlainDlgProc, NULLHANDLE, IDD_OPTIONS, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
  }
  void TearDown() override {
    WinDestroyWindow(dialog);
    installer_testing::EndSession();
  }
  HWND dialog = NULLHANDLE;
};

// The dialog's size stays; only its position moves to the centre of the
// 1024 x 768 desktop, rounded toward zero, so a dialog larger than the
// desktop stands left of and below the desktop's origin.
TEST_F(DialogSetUp, CenterDialogPutsTheDialogInTheMiddle) {
  struct Case {
    const char *name;
    LONG cx, cy;
    LONG x, y;
  } cases[] = {
      {"smaller, even difference", 600, 400, 212, 184},
      {"smaller, odd difference", 601, 401, 211, 183},
      {"as large as the desktop", 1024, 768, 0, 0},
      {"one pel larger: -1 / 2 is 0", 1025, 769, 0, 0},
      {"larger by an odd amount", 1101, 771, -38, -1},
      {"much larger", 1424, 1068, -200, -150},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WinSetWindowPos(dialog, NULLHANDLE, 5, 9, c.cx, c.cy, SWP_MOVE | SWP_SIZE));
    CenterDialog(dialog);
    SWP frame{};
    ASSERT_TRUE(WinQueryWindowPos(dialog, &frame));
    EXPECT_EQ(frame.cx, c.cx);
    EXPECT_EQ(frame.cy, c.cy);
    EXPECT_EQ(frame.x, c.x);
    EXPECT_EQ(frame.y, c.y);
  }
}

// Restore, Size, Minimize, Maximize, the separator and Close all go; Move
// stays, and a second call finds nothing more to take away.
TEST_F(DialogSetUp, CenterDialogLeavesOnlyMoveInTheSystemMenu) {
  HWND systemMenu = WinWindowFromID(dialog, FID_SYSMENU);
  ASSERT_NE(systemMenu, NULLHANDLE);
  auto pullDown = [&] {
    MENUITEM item{};
    WinSendMsg(systemMenu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&item));
    return item.hwndSubMenu;
  };
  auto count = [&] { return SHORT1FROMMR(WinSendMsg(pullDown(), MM_QUERYITEMCOUNT, nullptr, nullptr)); };
  ASSERT_GT(count(), 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CenterDialog(dialog);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(pullDown(), MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), nullptr)), SC_MOVE);
  }
}

// The entry is titled InstallTitle, cut at 60 bytes with zeros behind, and
// follows whichever window was pointed at last.
TEST_F(DialogSetUp, TaskListEntryCarriesTheTitleAndFollowsTheWindow) {
  struct Case {
    const char *name;
    std::string title;
    std::string stored;
  } cases[] = {
      {"the product's title", "Tervalo/2 - Installation", "Tervalo/2 - Installation"},
      {"exactly 60 bytes", std::string(60, 'T'), std::string(60, 'T')},
      {"63 bytes, cut at 60", std::string(63, 'L'), std::string(60, 'L')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&SwitchControl, 0, sizeof SwitchControl);
    std::memset(SwitchControl.szSwtitle, '#', sizeof SwitchControl.szSwtitle - 1);
    std::snprintf(InstallTitle, sizeof InstallTitle, "%s", c.title.c_str());
    CreateTaskListEntry(dialog);
    EXPECT_NE(SwitchHandle, NULLHANDLE);
    EXPECT_EQ(SwitchControl.hwnd, dialog);
    EXPECT_EQ(SwitchControl.uchVisibility, SWL_VISIBLE);
    EXPECT_EQ(SwitchControl.fbJump, SWL_JUMPABLE);
    EXPECT_EQ(std::string(SwitchControl.szSwtitle, strnlen(SwitchControl.szSwtitle, MAXNAMEL)), c.stored);
    for (std::size_t i = c.stored.size(); i < MAXNAMEL; ++i) EXPECT_EQ(SwitchControl.szSwtitle[i], 0) << i;
  }
  HWND other = WinLoadDlg(HWND_DESKTOP, dialog, PlainDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);
  PointTaskListEntry(other);
  EXPECT_EQ(SwitchControl.hwnd, other);
  PointTaskListEntry(dialog);
  EXPECT_EQ(SwitchControl.hwnd, dialog);
  WinDestroyWindow(other);
}

// Without an entry (a silent run) pointing it changes the record only.
TEST_F(DialogSetUp, PointingWithoutAnEntryIsHarmless) {
  SwitchHandle = NULLHANDLE;
  PointTaskListEntry(dialog);
  EXPECT_EQ(SwitchControl.hwnd, dialog);
  EXPECT_EQ(SwitchHandle, NULLHANDLE);
}

}  // namespace
