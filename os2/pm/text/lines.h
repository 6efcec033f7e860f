// The line backend's two rules, apart from its input and output so that
// a table test holds them (lines_test.cc): how a frame reads as lines, and
// what an input line asks for. TEXT.md gives the contract with a worked
// example. Only os2/pm/text/*.cc include this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os2/pm/backend.h"

namespace text {

// One line of the picture: the main dialog's SS_BITMAP, as words.
inline constexpr std::string_view PictureLine = "Picture: a terminal and its keyboard on a network.";

enum class ControlKind { Entry, CheckBox, Button };

// A control the user can reach by its number (its place, from 1, in the
// list) or its mnemonic letter.
struct NumberedControl {
  HWND hwnd;
  ControlKind kind;
  unsigned char mnemonic;  // the code page 437 letter, upper case; 0 for none
  bool isDefault;
  bool enabled;
  std::string label;       // as written, in UTF-8, mnemonic mark taken out
};

// The line that says a control's state, without its number's neighbours:
// "2 Install (I), default", "3 [x] Update CONFIG.SYS (U)", "1 Field: C:\TVL2".
std::string ControlLine(int number, const NumberedControl &control, const PmWindowView &view);

// Every line of a frame, in template (reading) order: the title, then each
// visible child: texts as "  TEXT", the picture as PictureLine, the entry
// field, check boxes and push buttons numbered; last the line that says
// what to type. A message box's buttons make one line of numbered answers.
// A frame that works on by itself has no default for Enter alone.
// numbered receives the numbered controls; out the lines, each ending in
// "\n".
void DescribeFrame(const PmWindowView &frame, const std::vector<PmWindowView> &children,
                   std::vector<NumberedControl> *numbered, std::string *out);

// What an input line (UTF-8, its line end taken off) asks for.
enum class ChoiceKind {
  PressDefault,  // the empty line
  Press,         // push a button or toggle a check box
  SetText,       // "N TEXT" for entry field N (TEXT may be empty: "N ")
  Repeat,        // "?": the frame again
  Unknown,       // anything else: the hint again, with why
};
struct Choice {
  ChoiceKind kind = ChoiceKind::Unknown;
  int index = -1;     // into numbered, for Press and SetText
  std::string text;   // SetText: the text as typed (UTF-8); Unknown: why
};
Choice ReadChoice(std::string_view line, const std::vector<NumberedControl> &numbered);

}  // namespace text
