// Keys on their way to the core: the focused entry field edits itself
// (caret, selection, clipboard) and hands the core the whole new text; every
// other key is translated into what PM's keyboard reports, a virtual key or
// a character with its shift states, for the dialog manager to act on.
#include <FL/Fl.H>
#include <FL/Enumerations.H>

#include <algorithm>
#include <string>

#include "os2/pm/gui/fltk.h"

HWND FocusedControl(HWND frame, PmWindowView *view) {
  HWND children[GuiMaxChildren];
  int count = std::min(PmQueryChildren(frame, children, GuiMaxChildren), GuiMaxChildren);
  for (int i = 0; i < count; ++i) {
    if (PmQueryView(children[i], view) && view->focused) return children[i];
  }
  return 0;
}

// Keys an entry field edits itself. false for keys the dialog manager
// takes (Tab, Enter, Escape, Up, Down, Alt+letter ...).
bool EditFocusedEntry(HWND field, const PmWindowView &v, const GuiInput &in) {
  if (in.state & (FL_ALT | FL_META)) return false;
  GuiCaretSlot *slot = CaretSlot(field, true);
  if (!slot) return false;
  bool shift = in.state & FL_SHIFT;
  bool ctrl = in.state & FL_CTRL;
  std::string text(v.text);
  EntryCaret &c = slot->caret;
  bool changed = false;
  auto selection = [&]() {
    int from = std::min(c.cursor, c.anchor), to = std::max(c.cursor, c.anchor);
    return Cp437ToUtf8(std::string_view(text).substr(from, to - from));
  };
  FrameWindow *window = nullptr;
  if (GuiFrameSlot *s = FindFrameSlot(slot->frame)) window = s->window;
  switch (in.key) {
    case FL_BackSpace:
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Backspace);
      break;
    case FL_Delete:
      if (shift) {  // Shift+Delete cuts
        std::string cut = selection();
        if (!cut.empty()) Fl::copy(cut.c_str(), static_cast<int>(cut.size()), 1);
      }
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
      break;
    case FL_Left:
      EditEntry(&text, v.textLimit, &c, EntryOp::Left, {}, shift);
      break;
    case FL_Right:
      EditEntry(&text, v.textLimit, &c, EntryOp::Right, {}, shift);
      break;
    case FL_Home:
      EditEntry(&text, v.textLimit, &c, EntryOp::Home, {}, shift);
      break;
    case FL_End:
      EditEntry(&text, v.textLimit, &c, EntryOp::End, {}, shift);
      break;
    case FL_Insert:
      if (shift && window) Fl::paste(*window, 1);
      else if (ctrl) {
        std::string copy = selection();
        if (!copy.empty()) Fl::copy(copy.c_str(), static_cast<int>(copy.size()), 1);
      }
      break;
    default:
      if (ctrl) {
        std::string part = selection();
        switch (in.key) {
          case 'a':
            EditEntry(&text, v.textLimit, &c, EntryOp::SelectAll);
            break;
          case 'c':
            if (!part.empty()) Fl::copy(part.c_str(), static_cast<int>(part.size()), 1);
            break;
          case 'x':
            if (!part.empty()) Fl::copy(part.c_str(), static_cast<int>(part.size()), 1);
            changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
            break;
          case 'v':
            if (window) Fl::paste(*window, 1);
            break;
          default:
            return false;
        }
        break;
      }
      if (in.text.empty() || static_cast<unsigned char>(in.text[0]) < 0x20 || in.text[0] == 0x7F) {
        return false;
      }
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, Utf8ToCp437(in.text));
      break;
  }
  if (changed) PmInputText(field, text);
  if (window) window->redraw();
  return true;
}

// A key as PM's keyboard reports it: a virtual key, or a character, with
// the shift states that matter to the dialog manager.
void SendKeyToCore(const GuiInput &in) {
  USHORT shift = (in.state & FL_SHIFT) ? KC_SHIFT : 0;
  USHORT ctrl = (in.state & FL_CTRL) ? KC_CTRL : 0;
  USHORT alt = (in.state & FL_ALT) ? KC_ALT : 0;
  USHORT vk = 0;
  switch (in.key) {
    case FL_Tab:
    case 0xFE20:  // ISO_Left_Tab, what Shift+Tab gives on most keyboards
      vk = (shift || in.key == 0xFE20) ? VK_BACKTAB : VK_TAB;
      break;
    case FL_Enter:
      vk = VK_NEWLINE;
      break;
    case FL_KP_Enter:
      vk = VK_ENTER;
      break;
    case FL_Escape:
      vk = VK_ESC;
      break;
    case FL_Up:
      vk = VK_UP;
      break;
    case FL_Down:
      vk = VK_DOWN;
      break;
    case FL_Left:
      vk = VK_LEFT;
      break;
    case FL_Right:
      vk = VK_RIGHT;
      break;
    case FL_Home:
      vk = VK_HOME;
      break;
    case FL_End:
      vk = VK_END;
      break;
    case FL_BackSpace:
      vk = VK_BACKSPACE;
      break;
    case FL_Delete:
      vk = VK_DELETE;
      break;
    case ' ':
      PmInputKey(KC_VIRTUALKEY | KC_CHAR | shift | ctrl | alt, VK_SPACE, ' ');
      return;
    default:
      // F1 ... F10 (F10 opens the system menu; Alt+F4 and Alt+F7 are its
      // accelerators).
      if (in.key > FL_F && in.key <= FL_F + 10) vk = static_cast<USHORT>(VK_F1 + (in.key - FL_F - 1));
      break;
  }
  if (vk) {
    PmInputKey(KC_VIRTUALKEY | shift | ctrl | alt, vk, 0);
    return;
  }
  // A character: Alt+letter is a mnemonic; a plain letter also presses a
  // button whose mnemonic it is while the focus is not in an entry field.
  std::string cp = Utf8ToCp437(in.text);
  unsigned char ch = 0;
  if (!cp.empty()) {
    ch = static_cast<unsigned char>(cp[0]);
  } else if (in.key > 0x20 && in.key < 0x7F) {
    ch = static_cast<unsigned char>(in.key);  // Alt+letter may carry no text
  }
  if (ch < 0x20 || ch == 0x7F) return;  // modifiers alone, function keys
  PmInputKey(KC_CHAR | shift | ctrl | alt, 0, ch);
}

