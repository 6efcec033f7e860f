// The line backend's rules: how a frame reads as lines, what a line asks
// for. The views are made here, as the core would give them.
#include "os2/pm/text/lines.h"

#include <gtest/gtest.h>

namespace text {
namespace {

// Checks the line backend's text rules on hand-built window views, with no real windows behind
// them. DescribeFrame turns a frame and its children into text and fills the list of numbered
// controls; ReadChoice then reads a typed line against that list, so the description has to come
// first. View makes each window visible and enabled, and a test that needs otherwise changes the
// field afterwards. MainDialog serves two tests, so a child added to it can shift the numbers both
// expect.
PmWindowView View(ULONG windowClass, ULONG style, std::string_view text, HWND hwnd = 0) {
  PmWindowView v{};
  v.hwnd = hwnd;
  v.windowClass = windowClass;
  v.style = style | WS_VISIBLE;
  v.text = text;
  v.visible = true;
  v.enabled = true;
  return v;
}

// The main dialog as its template makes it.
struct MainDialog {
  PmWindowView frame = View(WC_FRAME, 0, "Tervalo/2 - Installation", 1);
  std::vector<PmWindowView> children;
  MainDialog() {
    children.push_back(View(WC_STATIC, SS_TEXT, "Corvelle Tervalo/2 for 32-bit OS/2", 2));
    children.push_back(View(WC_STATIC, SS_BITMAP, "#201", 3));
    children.push_back(View(WC_STATIC, SS_TEXT, "Install to -->", 4));
    children.push_back(View(WC_ENTRYFIELD, 0, "C:\\TVL2", 5));
    PmWindowView install = View(WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT, "~Install", 6);
    // View sets the style bits alone, so the default state has to be set by hand beside
    // BS_DEFAULT.
    install.isDefault = true;
    children.push_back(install);
    children.push_back(View(WC_BUTTON, BS_PUSHBUTTON, "~Options", 7));
    PmWindowView check = View(WC_BUTTON, BS_AUTOCHECKBOX, "~Update CONFIG.SYS", 8);
    check.checkState = 1;
    children.push_back(check);
    // A hidden control gets neither a line nor a number, so Help, the child after it, is 5 and not
    // 6.
    PmWindowView hidden = View(WC_BUTTON, BS_PUSHBUTTON, "~Hidden", 9);
    hidden.visible = false;
    children.push_back(hidden);
    PmWindowView help = View(WC_BUTTON, BS_PUSHBUTTON, "~Help", 10);
    help.enabled = false;
    children.push_back(help);
  }
};

TEST(DescribeFrame, ReadsADialogInOrderWithNumbersLettersAndTheDefault) {
  MainDialog d;
  std::vector<NumberedControl> numbered;
  std::string out;
  DescribeFrame(d.frame, d.children, &numbered, &out);
  EXPECT_EQ(out,
            "Tervalo/2 - Installation\n"
            "  Corvelle Tervalo/2 for 32-bit OS/2\n"
            "  Picture: a terminal and its keyboard on a network.\n"
            "  Install to -->\n"
            "1 Field: C:\\TVL2\n"
            "2 Install (I), default\n"
            "3 Options (O)\n"
            "4 [x] Update CONFIG.SYS (U)\n"
            "5 Help (H), unavailable\n"
            "Type 1 to 5 or a letter, 1 and a blank and the text to set the field, Enter alone for Install, "
            "? to hear this again.\n");
  // The field, the three visible push buttons and the check box are counted; the statics and the
  // hidden button are not.
  ASSERT_EQ(numbered.size(), 5u);
  // The list counts from 0 while the user counts from 1: entry 0 is the field typed as 1, whose
  // handle is 5.
  EXPECT_EQ(numbered[0].hwnd, 5u);
  EXPECT_EQ(numbered[3].mnemonic, 'U');
}

TEST(DescribeFrame, AMessageBoxIsAQuestionWithNumberedAnswers) {
  PmWindowView frame = View(WC_FRAME, 0, "Tervalo/2 - Installation Option", 1);
  frame.messageBox = true;
  PmWindowView ok = View(WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT, "OK", 3);
  ok.isDefault = true;
  // The icon comes first, but its empty text writes no line. The answers show no letters because
  // their texts have no ~.
  std::vector<PmWindowView> children = {View(WC_STATIC, SS_ICON, "", 4),
                                        View(WC_STATIC, SS_TEXT, "Update CONFIG.SYS now?", 2), ok,
                                        View(WC_BUTTON, BS_PUSHBUTTON, "Cancel", 5)};
  std::vector<NumberedControl> numbered;
  std::string out;
  DescribeFrame(frame, children, &numbered, &out);
  EXPECT_EQ(out,
            "Tervalo/2 - Installation Option\n"
            "  Update CONFIG.SYS now?\n"
            "Answers: 1 OK, default, 2 Cancel\n"
            "Type 1 to 2 or a letter, Enter alone for OK, ? to hear this again.\n");
}

TEST(DescribeFrame, ADialogThatWorksOnHasNoDefaultForEnter) {
  PmWindowView frame = View(WC_FRAME, 0, "Installing Tervalo/2...", 1);
  // This flag outweighs isDefault: the button loses its default mark and the hint its words about
  // Enter.
  frame.worksOn = true;
  PmWindowView cancel = View(WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT, "~Cancel", 3);
  cancel.isDefault = true;
  std::vector<NumberedControl> numbered;
  std::string out;
  DescribeFrame(frame, {View(WC_STATIC, SS_TEXT, "", 2), cancel}, &numbered, &out);
  EXPECT_EQ(out, "Installing Tervalo/2...\n1 Cancel (C)\nType 1 or a letter, ? to hear this again.\n");
  // An empty line still reads as PressDefault; that Enter has nothing to press here follows from
  // the list, where no button is the default.
  EXPECT_EQ(ReadChoice("", numbered).kind, ChoiceKind::PressDefault);
  EXPECT_FALSE(numbered[0].isDefault);
}

TEST(ReadChoice, EachLineAsksForWhatItSays) {
  MainDialog d;
  std::vector<NumberedControl> numbered;
  std::string out;
  DescribeFrame(d.frame, d.children, &numbered, &out);
  struct Case {
    const char *line;
    ChoiceKind kind;
    int index;
    const char *text;  // SetText's text, or Unknown's reason
  };
  // The first blank alone parts the number from the text, so two blanks after 1 leave one in the
  // text, and 1 with a single blank empties the field. A number out of range such as 6 is named in
  // the reply, but 12345 gets the general refusal. Letters match in either case.
  const Case cases[] = {
      {"", ChoiceKind::PressDefault, -1, ""},
      {"?", ChoiceKind::Repeat, -1, ""},
      {"2", ChoiceKind::Press, 1, ""},
      {"i", ChoiceKind::Press, 1, ""},
      {"O", ChoiceKind::Press, 2, ""},
      {"4", ChoiceKind::Press, 3, ""},
      {"u", ChoiceKind::Press, 3, ""},
      {"1 D:\\APPS\\TVL", ChoiceKind::SetText, 0, "D:\\APPS\\TVL"},
      {"1 ", ChoiceKind::SetText, 0, ""},
      {"1  two blanks", ChoiceKind::SetText, 0, " two blanks"},
      {"1", ChoiceKind::Unknown, -1, "To set field 1, type 1, a blank and the text."},
      {"2 now", ChoiceKind::Unknown, -1, "2 takes no text."},
      {"0", ChoiceKind::Unknown, -1, "There is no 0 here."},
      {"6", ChoiceKind::Unknown, -1, "There is no 6 here."},
      {"5", ChoiceKind::Unknown, -1, "5 is unavailable now."},
      {"h", ChoiceKind::Unknown, -1, "Help is unavailable now."},
      {"x", ChoiceKind::Unknown, -1, "No control here has the letter X."},
      {"install", ChoiceKind::Unknown, -1, "That is neither a number nor a letter of this window."},
      {"12345", ChoiceKind::Unknown, -1, "That is neither a number nor a letter of this window."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("line \"") + c.line + "\"");
    Choice choice = ReadChoice(c.line, numbered);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.index, c.index);
    EXPECT_EQ(choice.text, c.text);
  }
}

}  // namespace
}  // namespace text
