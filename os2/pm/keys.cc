// Keys from a backend, in the one key type: the focused entry field edits
// itself (caret, selection, the backend's clipboard) and hands the core the
// whole new text; every other key goes to the core as PM's keyboard reports
// it, a virtual key or a character with its shift states.
#include <algorithm>
#include <string>

#include "os2/pm/kit.h"

namespace {

std::string Selection(const std::string &text, const EntryCaret &c) {
  int from = std::min(c.cursor, c.anchor), to = std::max(c.cursor, c.anchor);
  return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

void Copy(const PmClipboard &clipboard, const std::string &text) {
  if (!text.empty() && clipboard.copy) clipboard.copy(text);
}

// A paste now, or none when the backend's clipboard answers later.
bool Paste(const PmClipboard &clipboard, HWND field, std::string *text) {
  if (!clipboard.paste || !clipboard.paste(field, text)) return false;
  text->resize(std::min(text->find_first_of("\r\n"), text->size()));
  return true;
}

}  // namespace

bool PmEditFocusedEntry(HWND field, const PmWindowView &v, const PmKey &k, const PmClipboard &clipboard) {
  if (k.alt) return false;
  EntryCaret *caret = PmEntryCaret(field);
  if (!caret) return false;
  std::string text(v.text);
  EntryCaret &c = *caret;
  ClampEntryCaret(&c, static_cast<int>(text.size()));
  bool changed = false;
  std::string pasted;
  switch (k.kind) {
    case PmKeyKind::Backspace:
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Backspace);
      break;
    case PmKeyKind::Delete:
      if (k.shift) Copy(clipboard, Selection(text, c));  // Shift+Delete cuts
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
      break;
    case PmKeyKind::Left:
      EditEntry(&text, v.textLimit, &c, EntryOp::Left, {}, k.shift);
      break;
    case PmKeyKind::Right:
      EditEntry(&text, v.textLimit, &c, EntryOp::Right, {}, k.shift);
      break;
    case PmKeyKind::Home:
      EditEntry(&text, v.textLimit, &c, EntryOp::Home, {}, k.shift);
      break;
    case PmKeyKind::End:
      EditEntry(&text, v.textLimit, &c, EntryOp::End, {}, k.shift);
      break;
    case PmKeyKind::Insert:
      if (k.shift) {
        if (Paste(clipboard, field, &pasted)) changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, pasted);
      } else if (k.ctrl) {
        Copy(clipboard, Selection(text, c));
      }
      break;
    case PmKeyKind::Character:
      if (k.ctrl) {
        switch (k.character) {
          case 'a':
            EditEntry(&text, v.textLimit, &c, EntryOp::SelectAll);
            break;
          case 'c':
            Copy(clipboard, Selection(text, c));
            break;
          case 'x':
            Copy(clipboard, Selection(text, c));
            changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
            break;
          case 'v':
            if (Paste(clipboard, field, &pasted)) changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, pasted);
            break;
          default:
            return false;
        }
        break;
      }
      // 0: a character code page 437 cannot hold, swallowed.
      if (k.character == 0) return true;
      if (k.character < 0x20 || k.character == 0x7F) return false;
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert,
                          std::string(1, static_cast<char>(k.character)));
      break;
    default:
      return false;
  }
  if (changed) PmInputText(field, text);
  return true;
}

void PmPasteIntoEntry(HWND field, std::string_view cp437) {
  PmWindowView v;
  if (!PmQueryView(field, &v) || v.windowClass != WC_ENTRYFIELD) return;
  EntryCaret *caret = PmEntryCaret(field);
  if (!caret) return;
  std::string text(v.text);
  std::string typed(cp437.substr(0, std::min(cp437.find_first_of("\r\n"), cp437.size())));
  if (EditEntry(&text, v.textLimit, caret, EntryOp::Insert, typed)) PmInputText(field, text);
}

void PmSendKey(const PmKey &k) {
  USHORT shift = k.shift ? KC_SHIFT : 0, ctrl = k.ctrl ? KC_CTRL : 0, alt = k.alt ? KC_ALT : 0;
  USHORT vk = 0;
  switch (k.kind) {
    case PmKeyKind::Tab: vk = k.shift ? VK_BACKTAB : VK_TAB; break;
    case PmKeyKind::BackTab: vk = VK_BACKTAB; break;
    case PmKeyKind::Enter: vk = VK_NEWLINE; break;
    case PmKeyKind::KeypadEnter: vk = VK_ENTER; break;
    case PmKeyKind::Escape: vk = VK_ESC; break;
    case PmKeyKind::Up: vk = VK_UP; break;
    case PmKeyKind::Down: vk = VK_DOWN; break;
    case PmKeyKind::Left: vk = VK_LEFT; break;
    case PmKeyKind::Right: vk = VK_RIGHT; break;
    case PmKeyKind::Home: vk = VK_HOME; break;
    case PmKeyKind::End: vk = VK_END; break;
    case PmKeyKind::PageUp: vk = VK_PAGEUP; break;
    case PmKeyKind::PageDown: vk = VK_PAGEDOWN; break;
    case PmKeyKind::Backspace: vk = VK_BACKSPACE; break;
    case PmKeyKind::Delete: vk = VK_DELETE; break;
    case PmKeyKind::Insert: vk = VK_INSERT; break;
    case PmKeyKind::Function:
      // F10 opens the system menu; Alt+F4 and Alt+F7 are its accelerators.
      if (k.character < 1 || k.character > 12) return;
      vk = static_cast<USHORT>(VK_F1 + k.character - 1);
      break;
    case PmKeyKind::Character:
      if (k.character == ' ') {
        PmInputKey(KC_VIRTUALKEY | KC_CHAR | shift | ctrl | alt, VK_SPACE, ' ');
        return;
      }
      break;
  }
  if (vk) {
    PmInputKey(KC_VIRTUALKEY | shift | ctrl | alt, vk, 0);
    return;
  }
  // A character: Alt+letter is a mnemonic; a plain letter also presses a
  // button whose mnemonic it is while the focus is not in an entry field.
  // Ctrl+letter is the entry field's alone (Ctrl+C must not press Cancel).
  if (k.character < 0x20 || k.character == 0x7F || k.ctrl) return;
  PmInputKey(KC_CHAR | shift | alt, 0, k.character);
}

bool PmDeliverKey(const PmKey &k, const PmClipboard &clipboard) {
  HWND active = PmQueryActiveFrame();
  if (!active) return false;
  PmMenuView menu;
  bool systemMode = (PmQueryOpenMenu(&menu) && menu.frame) || PmQueryKeyboardMove();
  PmWindowView v;
  HWND focused = PmFocusedControl(active, &v);
  if (!systemMode && focused && v.windowClass == WC_ENTRYFIELD && PmEditFocusedEntry(focused, v, k, clipboard))
    return true;
  PmSendKey(k);
  return false;
}
