// FLTK's keys in the core's key type, and FLTK's clipboard for the entry
// fields. What a key does, to an entry field or to the dialog manager, is
// the core's (os2/pm/keys.cc).
#include <FL/Fl.H>
#include <FL/Enumerations.H>

#include <string>

#include "os2/pm/gui/fltk.h"

namespace {

void CopyToFltk(std::string_view cp437) {
  std::string utf8 = Cp437ToUtf8(cp437);
  Fl::copy(utf8.c_str(), static_cast<int>(utf8.size()), 1);
}

// The answer comes as an FL_PASTE event to the frame's window, queued as
// InputKind::Paste and put in by PmPasteIntoEntry.
bool PasteFromFltk(HWND field, std::string *) {
  PmWindowView v;
  if (!PmQueryView(field, &v)) return false;
  GuiFrameSlot *s = FindFrameSlot(v.parent);
  if (s && s->window) Fl::paste(*s->window, 1);
  return false;
}

}  // namespace

const PmClipboard GuiClipboard{CopyToFltk, PasteFromFltk};

bool TranslateKey(const GuiInput &in, PmKey *key, std::string *typed) {
  typed->clear();
  PmKey k;
  k.shift = in.state & FL_SHIFT;
  k.ctrl = in.state & FL_CTRL;
  k.alt = in.state & (FL_ALT | FL_META);
  switch (in.key) {
    case FL_Tab: k.kind = k.shift ? PmKeyKind::BackTab : PmKeyKind::Tab; break;
    case 0xFE20: k.kind = PmKeyKind::BackTab; break;  // ISO_Left_Tab, what Shift+Tab gives on most keyboards
    case FL_Enter: k.kind = PmKeyKind::Enter; break;
    case FL_KP_Enter: k.kind = PmKeyKind::KeypadEnter; break;
    case FL_Escape: k.kind = PmKeyKind::Escape; break;
    case FL_Up: k.kind = PmKeyKind::Up; break;
    case FL_Down: k.kind = PmKeyKind::Down; break;
    case FL_Left: k.kind = PmKeyKind::Left; break;
    case FL_Right: k.kind = PmKeyKind::Right; break;
    case FL_Home: k.kind = PmKeyKind::Home; break;
    case FL_End: k.kind = PmKeyKind::End; break;
    case FL_Page_Up: k.kind = PmKeyKind::PageUp; break;
    case FL_Page_Down: k.kind = PmKeyKind::PageDown; break;
    case FL_BackSpace: k.kind = PmKeyKind::Backspace; break;
    case FL_Delete: k.kind = PmKeyKind::Delete; break;
    case FL_Insert: k.kind = PmKeyKind::Insert; break;
    default: {
      if (in.key > FL_F && in.key <= FL_F + 12) {
        k.kind = PmKeyKind::Function;
        k.character = static_cast<unsigned char>(in.key - FL_F);
        break;
      }
      // Ctrl+letter and Alt+letter by the key, whose text is a control
      // character or nothing; other characters by their text.
      if ((k.ctrl || k.alt) && in.key > 0x20 && in.key < 0x7F) {
        k.character = static_cast<unsigned char>(in.key);
        break;
      }
      if (in.text.empty()) return false;  // a modifier alone
      std::string cp = Utf8ToCp437(in.text);
      if (cp.size() > 1) *typed = cp;  // an input method's several characters
      // Empty: nothing code page 437 can hold (0, which a field swallows).
      k.character = cp.empty() ? 0 : static_cast<unsigned char>(cp[0]);
      if (k.character != 0 && (k.character < 0x20 || k.character == 0x7F)) return false;
      break;
    }
  }
  *key = k;
  return true;
}
