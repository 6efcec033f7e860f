// How a frame reads as lines and what an input line asks for (lines.h).
#include "os2/pm/text/lines.h"

#include <cctype>
#include <cstdlib>

#include "os2/dos/codepage.h"
#include "os2/pm/kit.h"

namespace text {

namespace {

// The primary style is a value held in a group of bits, so it is masked out and compared whole;
// other style bits on the button do not affect the match.
bool IsPushButton(const PmWindowView &v) {
  return v.windowClass == WC_BUTTON && (v.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}
bool IsCheckBox(const PmWindowView &v) {
  ULONG s = v.style & BS_PRIMARYSTYLES;
  return v.windowClass == WC_BUTTON && (s == BS_CHECKBOX || s == BS_AUTOCHECKBOX);
}

// "~Install" -> label "Install", mnemonic 'I'.
void Label(std::string_view cp437, NumberedControl *c) {
  MnemonicText m = StripMnemonic(cp437);
  // The underline counts bytes of the code page 437 text, so the mnemonic is read from m.plain and
  // not from the label, where conversion to UTF-8 can shift positions. "E~xit" gives plain "Exit",
  // underline 1, mnemonic 'X'.
  c->label = Cp437ToTerminalText(m.plain);
  c->mnemonic = m.underline >= 0 ? Cp437Upper(static_cast<unsigned char>(m.plain[m.underline])) : 0;
}

// The letter is converted like other text, because a code page 437 byte above 0x7F is not valid
// UTF-8 by itself.
std::string Mnemonic(const NumberedControl &c) {
  if (!c.mnemonic) return "";
  return " (" + Cp437ToTerminalText(std::string_view(reinterpret_cast<const char *>(&c.mnemonic), 1)) + ")";
}

std::string Tail(const NumberedControl &c) {
  std::string tail;
  if (c.isDefault) tail += ", default";
  if (!c.enabled) tail += ", unavailable";
  return tail;
}

}  // namespace

// An entry field shows its current text from the view, since DescribeFrame gives it no label; the
// other kinds use the label.
std::string ControlLine(int number, const NumberedControl &c, const PmWindowView &view) {
  std::string line = std::to_string(number) + " ";
  switch (c.kind) {
    case ControlKind::Entry:
      line += "Field: " + Cp437ToTerminalText(view.text);
      break;
    case ControlKind::CheckBox:
      line += std::string(view.checkState ? "[x] " : "[ ] ") + c.label + Mnemonic(c);
      break;
    case ControlKind::Button:
      line += c.label + Mnemonic(c);
      break;
  }
  return line + Tail(c);
}

void DescribeFrame(const PmWindowView &frame, const std::vector<PmWindowView> &children,
                   std::vector<NumberedControl> *numbered, std::string *out) {
  // The numbered list starts afresh while out is appended to, so a caller may already have lines
  // in it.
  numbered->clear();
  *out += Cp437ToTerminalText(frame.text) + "\n";
  std::string answers;
  int entries = 0;
  for (const PmWindowView &v : children) {
    if (!v.visible) continue;
    if (v.windowClass == WC_STATIC) {
      // The low four bits select the kind of static; kinds not handled below give no line.
      ULONG kind = v.style & 0x000F;
      if (kind == SS_BITMAP) {
        *out += "  " + std::string(PictureLine) + "\n";
      } else if (kind == SS_TEXT || kind == SS_GROUPBOX) {
        MnemonicText m = StripMnemonic(v.text);
        if (!m.plain.empty()) *out += "  " + Cp437ToTerminalText(m.plain) + "\n";
      }
      continue;
    }
    // A dialog that works on by itself (the progress dialog) has no
    // default for Enter alone: its default button is Cancel, and a line
    // typed ahead (`yes ''`) must not stop the work.
    NumberedControl c{v.hwnd, ControlKind::Button, 0, v.isDefault && !frame.worksOn, v.enabled, {}};
    if (v.windowClass == WC_ENTRYFIELD) {
      c.kind = ControlKind::Entry;
      c.isDefault = false;
      ++entries;
    } else if (IsCheckBox(v)) {
      c.kind = ControlKind::CheckBox;
      c.isDefault = false;
      Label(v.text, &c);
    } else if (IsPushButton(v)) {
      Label(v.text, &c);
    } else {
      continue;
    }
    numbered->push_back(c);
    // Taken after the push, so the number is the list index plus 1. ReadChoice relies on this when
    // it turns a typed number back into an index.
    const int number = static_cast<int>(numbered->size());
    // Buttons of a message box keep their numbers but wait in answers until all children are read,
    // giving a line such as "Answers: 1 Yes (Y), default, 2 No (N)".
    if (frame.messageBox && c.kind == ControlKind::Button) {
      answers += (answers.empty() ? "" : ", ") + std::to_string(number) + " " + c.label + Mnemonic(c) + Tail(c);
      continue;
    }
    *out += ControlLine(number, c, v) + "\n";
  }
  if (!answers.empty()) *out += "Answers: " + answers + "\n";
  std::string hint;
  if (!numbered->empty()) {
    hint = numbered->size() == 1 ? "Type 1" : "Type 1 to " + std::to_string(numbered->size());
    hint += " or a letter";
    for (std::size_t i = 0; i < numbered->size(); ++i)
      if ((*numbered)[i].kind == ControlKind::Entry && entries == 1)
        hint += ", " + std::to_string(i + 1) + " and a blank and the text to set the field";
    for (const NumberedControl &c : *numbered)
      if (c.isDefault && c.enabled) hint += ", Enter alone for " + c.label;
    hint += ", ? to hear this again.";
    *out += hint + "\n";
  }
}

// The kind starts as Unknown, so a branch that returns with only text set reports a refusal and
// its reason.
Choice ReadChoice(std::string_view line, const std::vector<NumberedControl> &numbered) {
  Choice choice;
  if (line.empty()) {
    choice.kind = ChoiceKind::PressDefault;
    return choice;
  }
  if (line == "?") {
    choice.kind = ChoiceKind::Repeat;
    return choice;
  }
  // Stopping at three digits keeps the number small enough for atoi. "1234" stops before the '4',
  // which is not a blank, and so falls through to the last message.
  std::size_t digits = 0;
  while (digits < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits > 0 && (digits == line.size() || line[digits] == ' ')) {
    // The copy gives atoi the terminating null that a string_view does not promise.
    int number = std::atoi(std::string(line.substr(0, digits)).c_str());
    if (number < 1 || number > static_cast<int>(numbered.size())) {
      choice.text = "There is no " + std::to_string(number) + " here.";
      return choice;
    }
    const NumberedControl &c = numbered[number - 1];
    if (!c.enabled) {
      choice.text = std::to_string(number) + " is unavailable now.";
      return choice;
    }
    if (c.kind == ControlKind::Entry) {
      if (digits == line.size()) {
        choice.text = "To set field " + std::to_string(number) + ", type " + std::to_string(number) +
                      ", a blank and the text.";
        return choice;
      }
      choice.kind = ChoiceKind::SetText;
      choice.index = number - 1;
      // Only the one blank after the number is dropped. "2  A" sets " A", and "2 " sets an empty
      // text, as substr may start at the very end.
      choice.text = std::string(line.substr(digits + 1));
      return choice;
    }
    // Even a lone trailing blank counts as text here, so "3 " does not press button 3.
    if (digits != line.size()) {
      choice.text = std::to_string(number) + " takes no text.";
      return choice;
    }
    choice.kind = ChoiceKind::Press;
    choice.index = number - 1;
    return choice;
  }
  // A letter outside ASCII takes several bytes in UTF-8, so it fails the size test and gets the
  // last message.
  if (line.size() == 1 && std::isalpha(static_cast<unsigned char>(line[0]))) {
    unsigned char letter = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(line[0])));
    for (std::size_t i = 0; i < numbered.size(); ++i)
      if (numbered[i].mnemonic == letter && numbered[i].kind != ControlKind::Entry) {
        // The first control with the letter decides: if it is disabled, a later enabled one with
        // the same letter is not tried.
        if (!numbered[i].enabled) {
          choice.text = numbered[i].label + " is unavailable now.";
          return choice;
        }
        choice.kind = ChoiceKind::Press;
        choice.index = static_cast<int>(i);
        return choice;
      }
    choice.text = "No control here has the letter " + std::string(1, static_cast<char>(letter)) + ".";
    return choice;
  }
  choice.text = "That is neither a number nor a letter of this window.";
  return choice;
}

}  // namespace text
