// The options dialog on its real template (405): what it shows on opening,
// and what OK makes of the boxes, prerequisites included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "os2/pm/backend.h"
#include "os2/pm/resource.h"
#include "state/INSTALL.H"
#include "state/installer_testing.h"
#include "state/state.h"

namespace {

// A PM session for the test, with the no-display backend and no script:
// the dialog is loaded, not run, and commands are sent to it as its
// buttons would.
class OptionsDialog : public testing::Test {
 protected:
  void SetUp() override {
    installer_testing::StartSession();
    std::strcpy(SelectedComponents, "0123456789");
    std::strcpy(ComponentPrereqs, "0000000000");
    PrereqsAdded = 0;
  }
  void TearDown() override { installer_testing::EndSession(); }

  HWND Open() {
    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, OptionsDlgProc, NULLHANDLE, IDD_OPTIONS, nullptr);
    EXPECT_NE(dialog, NULLHANDLE);
    return dialog;
  }
  static bool Checked(HWND dialog, int component) {
    return SHORT1FROMMR(WinSendMsg(WinWindowFromID(dialog, IDC_COMPONENT1 - 1 + component), BM_QUERYCHECK,
                                   nullptr, nullptr)) != 0;
  }
  static void SetBoxes(HWND dialog, const char *boxes) {
    for (int component = 1; component <= 5; ++component)
      WinSendMsg(WinWindowFromID(dialog, IDC_COMPONENT1 - 1 + component), BM_SETCHECK,
                 MPFROMSHORT(boxes[component - 1] == 'x' ? 1 : 0), nullptr);
  }
  static void Command(HWND dialog, USHORT id) {
    WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  }
};

TEST_F(OptionsDialog, OpensWithTheSelectedComponentsChecked) {
  struct Case {
    const char *selection;
    const char *checked;  // boxes 1-5, x = checked
  } cases[] = {
      {"0123456789", "xxxxx"},
      {"01234-6789", "xxxx-"},
      {"0---456789", "---xx"},
      {"0-----6789", "-----"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selection);
    std::strcpy(SelectedComponents, c.selection);
    HWND dialog = Open();
    std::string shown;
    for (int component = 1; component <= 5; ++component) shown += Checked(dialog, component) ? 'x' : '-';
    EXPECT_EQ(shown, c.checked);
    // Positions 1-5 come from strings 701-705; the rest stay as they were.
    EXPECT_STREQ(ComponentPrereqs, "0011000000");
    WinDestroyWindow(dialog);
  }
}

// OK reads every box, then re-selects what a selected component needs
// until nothing changes; Cancel and Escape write nothing.
TEST_F(OptionsDialog, OkResolvesPrerequisitesCancelKeepsTheSelection) {
  struct Case {
    const char *name;
    const char *before;
    const char *boxes;  // boxes 1-5 as the user leaves them, x = checked
    USHORT command;
    const char *after;
    USHORT prereqsAdded;
  } cases[] = {
      {"all kept", "0123456789", "xxxxx", IDC_OK, "0123456789", 0},
      {"five unchecked", "0123456789", "xxxx-", IDC_OK, "01234-6789", 0},
      {"one two three unchecked", "0123456789", "---xx", IDC_OK, "0---456789", 0},
      {"all unchecked", "0123456789", "-----", IDC_OK, "0-----6789", 0},
      {"one unchecked, two needs it", "0123456789", "-xxxx", IDC_OK, "0123456789", 1},
      {"one and two unchecked, three needs one", "0123456789", "--xxx", IDC_OK, "01-3456789", 1},
      {"only three, from nothing", "0-----6789", "--x--", IDC_OK, "01-3--6789", 1},
      {"DID_OK as OK", "0123456789", "xxxx-", DID_OK, "01234-6789", 0},
      {"Cancel writes nothing", "01234-6789", "-----", IDC_CANCEL, "01234-6789", 0},
      {"Escape writes nothing", "0---456789", "xxxxx", DID_CANCEL, "0---456789", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::strcpy(SelectedComponents, c.before);
    PrereqsAdded = 0;
    HWND dialog = Open();
    SetBoxes(dialog, c.boxes);
    Command(dialog, c.command);
    EXPECT_STREQ(SelectedComponents, c.after);
    EXPECT_EQ(PrereqsAdded, c.prereqsAdded);
    WinDestroyWindow(dialog);
  }
}

// After an OK that added a prerequisite the dialog opens again with the
// added box checked, and an OK there adds nothing more.
TEST_F(OptionsDialog, ReopenedAfterAddingShowsTheAddedBox) {
  HWND dialog = Open();
  SetBoxes(dialog, "-xxxx");
  Command(dialog, IDC_OK);
  ASSERT_EQ(PrereqsAdded, 1);
  WinDestroyWindow(dialog);

  PrereqsAdded = 0;
  dialog = Open();
  EXPECT_TRUE(Checked(dialog, 1));
  Command(dialog, IDC_OK);
  EXPECT_EQ(PrereqsAdded, 0);
  EXPECT_STREQ(SelectedComponents, "0123456789");
  WinDestroyWindow(dialog);
}

// The program's resources with strings 701-705 (the prerequisites of
// components 1-5) replaced, for the scope of the object.
class PrerequisiteStrings {
 public:
  // prereqs: as ComponentPrereqs, ten characters; positions 1-5 are used.
  explicit PrerequisiteStrings(const char *prereqs) {
    for (int i = 0; i < 5; ++i) digits_[i][0] = prereqs[i + 1];
    for (std::size_t i = 0; i < Resources.stringCount; ++i) {
      StringResource s = Resources.strings[i];
      if (s.id > IDS_PREREQ_BASE && s.id <= IDS_PREREQ_BASE + 5) s.text = digits_[s.id - IDS_PREREQ_BASE - 1];
      strings_.push_back(s);
    }
    resources_ = Resources;
    resources_.strings = strings_.data();
    resources_.stringCount = strings_.size();
    PmResources = &resources_;
  }
  ~PrerequisiteStrings() { PmResources = &Resources; }

 private:
  char digits_[5][2] = {};
  std::vector<StringResource> strings_;
  ProgramResources resources_;
};

// Prerequisites deeper than the shipped ones (which are one step deep): OK
// repeats its pass until a pass adds nothing, whatever the order of the
// chain's links.
TEST_F(OptionsDialog, OkClosesAChainOfPrerequisites) {
  struct Case {
    const char *prereqs;
    const char *boxes;
    const char *after;
  } cases[] = {
      {"0000340000", "----x", "0--3456789"},  // 5 needs 4, which needs 3
      {"0012340000", "----x", "0123456789"},  // each needs the one before it
      {"0234500000", "x----", "0123456789"},  // each needs the one after it
      {"0000000000", "----x", "0----56789"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prereqs);
    PrerequisiteStrings strings(c.prereqs);
    std::strcpy(SelectedComponents, "0123456789");
    HWND dialog = Open();
    SetBoxes(dialog, c.boxes);
    Command(dialog, IDC_OK);
    EXPECT_STREQ(SelectedComponents, c.after);
    WinDestroyWindow(dialog);
  }
}

// Help shows text 308 under the information title and leaves the boxes.
TEST_F(OptionsDialog, HelpLeavesTheBoxesAsTheyAre) {
  HWND dialog = Open();
  SetBoxes(dialog, "x-x-x");
  Command(dialog, IDC_HELP);
  std::string shown;
  for (int component = 1; component <= 5; ++component) shown += Checked(dialog, component) ? 'x' : '-';
  EXPECT_EQ(shown, "x-x-x");
  EXPECT_STREQ(SelectedComponents, "0123456789");
  WinDestroyWindow(dialog);
}

}  // namespace
