// ShowMessage on the real PM core (no display), answered by a script and
// watched through the trace: the title decides the buttons, every '$' of the
// text becomes the boot drive's letter, Cancel is 0 and anything else 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "os2/pm/session_testing.h"
#include "os2/trace.h"
#include "state/INSTALL.H"
#include "state/installer_testing.h"
#include "state/state.h"

namespace {

std::string Quote(const std::string &text) { return TraceQuote(text); }

// One PM session whose script answers the boxes in the order given; the
// trace file is the process's one (opened at its first line), so each test
// reads only what came after its start.
class MessageBoxes : public testing::Test {
 protected:
  void Begin(const std::vector<std::string> &answers) {
    trace_.Reset();
    installer_testing::StartSession(answers);
  }
  void TearDown() override {
    installer_testing::EndSession();
    SilentMode = 0;
    BootDriveLetter = 'C';
  }
  // The trace's "box" lines since Begin.
  std::vector<std::string> Boxes() const { return trace_.Lines("box "); }

 private:
  session_testing::TraceMark trace_;
};

const char *const Config328 =
    "Your 'D:\\CONFIG.SYS' file may be damaged!  The file 'D:\\CONFIG.BAK' contains a good backup copy of "
    "your original 'D:\\CONFIG.SYS' file.  Check your 'D:\\CONFIG.SYS' file before rebooting, and restore it "
    "from the backup copy if necessary.";
const char *const Config305 =
    "Your 'D:\\CONFIG.SYS' file should be updated so that the library search path statement begins with a "
    "period and semicolon.  This makes it simpler to run REXX and HLLAPI programs with Tervalo/2.  Do you "
    "want install to make this change for you?";
const char *const HelpMain =
    "Enter the drive and subdirectory where you want the Tervalo/2 files to be installed.  You may install "
    "over a previous copy of Tervalo/2 if you like.";
const char *const BadPath =
    "The installation path must include an explicit drive identifier and no relative directory references "
    "(such as '..').  You can't install to the A: or B: drives or to the root directory of any drive.";
const char *const Done311 =
    "Installation was successful.  Double-click on the Tervalo/2 icon to start Tervalo/2.";

TEST_F(MessageBoxes, EachTitleGetsItsButtonsAndTheAnswerComesBack) {
  struct Case {
    ULONG text, title;
    const char *answer;  // the script's action
    std::string box;     // the trace line
    USHORT result;
  };
  const std::vector<Case> cases = {
      {IDS_HELP_MAIN, IDS_TITLE_INFO, "answer OK",
       "box " + Quote("Tervalo/2 - Installation Information") + " " + Quote(HelpMain) + " OK OK", 1},
      {IDS_CONFIG_DAMAGED, IDS_TITLE_ERROR, "answer OK",
       "box " + Quote("Tervalo/2 - Installation Error") + " " + Quote(Config328) + " OK OK", 1},
      {IDS_ASK_CONFIG, IDS_TITLE_OPTION, "answer OK",
       "box " + Quote("Tervalo/2 - Installation Option") + " " + Quote(Config305) + " OK/Cancel OK", 1},
      {IDS_ASK_CONFIG, IDS_TITLE_OPTION, "answer Cancel",
       "box " + Quote("Tervalo/2 - Installation Option") + " " + Quote(Config305) + " OK/Cancel Cancel", 0},
      {IDS_BAD_PATH, IDS_TITLE_WARNING, "answer OK",
       "box " + Quote("Tervalo/2 - Installation Warning") + " " + Quote(BadPath) + " OK OK", 1},
      // Any other title: a plain OK box, its title as loaded.
      {IDS_DONE_ICON, IDS_INSTALL_TITLE, "answer OK",
       "box " + Quote("Tervalo/2 - Installation") + " " + Quote(Done311) + " OK OK", 1},
  };
  std::vector<std::string> answers;
  for (const Case &c : cases) answers.push_back(c.answer);
  Begin(answers);
  BootDriveLetter = 'D';
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].box);
    EXPECT_EQ(ShowMessage(cases[i].text, cases[i].title, NULLHANDLE), cases[i].result);
    std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), i + 1);
    EXPECT_EQ(boxes.back(), cases[i].box);
  }
}

// A silent run asks nobody: even a question is answered yes, nothing is
// shown, and the script's Cancel is never taken.
TEST_F(MessageBoxes, SilentModeShowsNothingAndAnswersYes) {
  Begin({"answer Cancel"});
  SilentMode = 1;
  for (ULONG title : {IDS_TITLE_OPTION, IDS_TITLE_WARNING, IDS_TITLE_INFO}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(ShowMessage(IDS_ASK_ICON, title, NULLHANDLE), 1);
  }
  EXPECT_TRUE(Boxes().empty());
  SilentMode = 0;
  EXPECT_EQ(ShowMessage(IDS_ASK_ICON, IDS_TITLE_OPTION, NULLHANDLE), 0);
  EXPECT_EQ(Boxes().size(), 1u);
}

// While the box is up the task-list entry leads to its owner.
TEST_F(MessageBoxes, PointsTheTaskListEntryAtTheOwner) {
  Begin({"answer OK"});
  HWND owner = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, WinDefDlgProc, NULLHANDLE, IDD_OPTIONS, nullptr);
  ASSERT_NE(owner, NULLHANDLE);
  SwitchControl.hwnd = NULLHANDLE;
  EXPECT_EQ(ShowMessage(IDS_HELP_OPTIONS, IDS_TITLE_INFO, owner), 1);
  EXPECT_EQ(SwitchControl.hwnd, owner);
  WinDestroyWindow(owner);
}

}  // namespace
