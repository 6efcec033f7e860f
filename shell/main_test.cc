// The main dialog on its real template (402), loaded rather than run: its
// set-up, and the Install results that keep it open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "os2/pm/backend.h"
#include "os2/pm/session_testing.h"
#include "os2/trace.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/installer_testing.h"
#include "state/state.h"

namespace {

class MainDialog : public testing::Test {
 protected:
  void SetUp() override {
    trace_.Reset();
    installer_testing::StartSession();
    if (HasFatalFailure()) return;
    std::strcpy(InstallTitle, "Tervalo/2 - Installation");
    std::strcpy(InstallPath, "C:\\TVL2");
    SwitchHandle = NULLHANDLE;
    dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, MainDlgProc, NULLHANDLE, IDD_MAIN_LARGE, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    field = WinWindowFromID(dialog, IDC_TARGET);
  }
  void TearDown() override {
    WinDestroyWindow(dialog);
    installer_testing::EndSession();
  }
  std::vector<std::string> Boxes() const { return trace_.Lines("box "); }
  std::string FieldText() const {
    char text[PATH_BUFFER] = {};
    WinQueryWindowText(field, sizeof text, text);
    return text;
  }
  void Command(USHORT id) { WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE)); }

  HWND dialog = NULLHANDLE;
  HWND field = NULLHANDLE;

 private:
  session_testing::TraceMark trace_;
};

TEST_F(MainDialog, ShowsTheTargetTakes198CharactersAndCreatesTheEntry) {
  EXPECT_EQ(FieldText(), "C:\\TVL2");
  EXPECT_NE(SwitchHandle, NULLHANDLE);
  EXPECT_EQ(SwitchControl.hwnd, dialog);
  EXPECT_STREQ(SwitchControl.szSwtitle, "Tervalo/2 - Installation");
  std::string longText = "C:\\" + std::string(250, 'X');
  WinSetWindowText(field, longText.c_str());
  EXPECT_EQ(FieldText(), longText.substr(0, 198));
}

// Results 1 and 2 of the path rules keep the dialog open: a rejected text is
// explained and stays as typed, one too short becomes "$:\TVL2" silently.
TEST_F(MainDialog, InstallThatCannotGoAheadKeepsTheDialog) {
  const std::string warning =
      "box " + TraceQuote("Tervalo/2 - Installation Warning") + " " +
      TraceQuote("The installation path must include an explicit drive identifier and no relative directory "
                 "references (such as '..').  You can't install to the A: or B: drives or to the root "
                 "directory of any drive.") +
      " OK OK";
  struct Case {
    const char *typed;
    const char *fieldAfter;
    const char *installPathAfter;
    bool warned;
  } cases[] = {
      {"A:\\X", "A:\\X", "A:\\X", true},
      {"c:\\x\\..\\y", "c:\\x\\..\\y", "C:\\X\\..\\Y", true},
      {"C:TVL2", "C:TVL2", "C:TVL2", true},
      {"", "$:\\TVL2", "$:\\TVL2", false},
      {"  d:\\  ", "$:\\TVL2", "$:\\TVL2", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    std::size_t boxesBefore = Boxes().size();
    WinSetWindowText(field, c.typed);
    // Install pressed by its mnemonic: the focus is on the button.
    HWND install = WinWindowFromID(dialog, IDC_INSTALL);
    WinSetActiveWindow(HWND_DESKTOP, install);
    Command(IDC_INSTALL);
    EXPECT_EQ(FieldText(), c.fieldAfter);
    // After the warning the focus is in the field, its whole text selected,
    // so that the correction replaces it (and its letters press nothing).
    PmWindowView view{};
    ASSERT_TRUE(PmQueryView(field, &view));
    EXPECT_EQ(view.focused, c.warned);
    if (c.warned) {
      MRESULT sel = WinSendMsg(field, EM_QUERYSEL, nullptr, nullptr);
      EXPECT_EQ(SHORT1FROMMP(sel), 0);
      EXPECT_EQ(SHORT2FROMMP(sel), std::strlen(c.fieldAfter));
    }
    EXPECT_STREQ(InstallPath, c.installPathAfter);
    std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), boxesBefore + (c.warned ? 1 : 0));
    if (c.warned) {
      EXPECT_EQ(boxes.back(), warning);
    }
    SWP frame{};
    EXPECT_TRUE(WinQueryWindowPos(dialog, &frame)) << "the dialog was destroyed";
  }
}

// Whatever the options dialog did, the main dialog is in front again with
// the task-list entry leading to it, and the Back-Tab from Install has put
// the focus into the entry field. Unattended, the options dialog is closed.
TEST_F(MainDialog, OptionsHandsTheFocusAndTheEntryBack) {
  PointTaskListEntry(NULLHANDLE);
  Command(IDC_OPTIONS);
  EXPECT_EQ(SwitchControl.hwnd, dialog);
  PmWindowView view{};
  ASSERT_TRUE(PmQueryView(field, &view));
  EXPECT_TRUE(view.focused);
  ASSERT_TRUE(PmQueryView(WinWindowFromID(dialog, IDC_INSTALL), &view));
  EXPECT_FALSE(view.focused);
  EXPECT_STREQ(SelectedComponents, "0123456789");
}

TEST_F(MainDialog, HelpShowsTheTargetHelp) {
  Command(IDC_HELP);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "box " + TraceQuote("Tervalo/2 - Installation Information") + " " +
                            TraceQuote("Enter the drive and subdirectory where you want the Tervalo/2 files to be "
                                       "installed.  You may install over a previous copy of Tervalo/2 if you like.") +
                            " OK OK");
}

}  // namespace
