// Keys: what curses reads decoded into the queue, the focused entry
// field's own editing, and the keys handed to the core as PM input.
#include <algorithm>
#include <climits>
#include <cwchar>
#include <string>

#include "os2/crt/codepage.h"
#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

// Carries input from curses into a ring and from there into the core. ReadKeys decodes what
// get_wch returns into Key records and QueueKey appends them, dropping new ones while the ring is
// full. TtyWait later takes out one per call; a key that is not a click goes to EditFocusedEntry
// if an entry field has the focus and neither the system menu nor a keyboard move is active, and
// to SendKeyToCore if that returns false. An edit works on a copy of the field's text and its
// caret slot, then hands the whole text back through PmInputText.
void QueueKey(const Key &k) {
  if (KeyCount == MaxKeys) return;
  // The free place follows the last waiting key and wraps: with KeyHead 250 and KeyCount 10, the
  // key goes to index 260 % 256 = 4.
  Keys[(KeyHead + KeyCount) % MaxKeys] = k;
  ++KeyCount;
}

}  // namespace

// Keys an entry field edits itself: false for those the dialog manager
// takes (Tab, Enter, Escape, Up, Down, Alt+letter ...).
bool EditFocusedEntry(HWND field, const PmWindowView &v, const Key &k) {
  if (k.alt) return false;
  CaretSlot *slot = FindCaret(field, true);
  // With create set, this is null only when the caret table is full; the key then goes to the core
  // instead.
  if (!slot) return false;
  std::string text(v.text);
  EntryCaret &c = slot->caret;
  bool changed = false;
  // The anchor may lie on either side of the cursor: cursor 5 and anchor 2 give substr(2, 3), and
  // equal values give an empty string. Both must lie within text, since substr throws for a start
  // past the end.
  auto selection = [&]() {
    int from = std::min(c.cursor, c.anchor), to = std::max(c.cursor, c.anchor);
    return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  switch (k.kind) {
    case KeyKind::Backspace:
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Backspace);
      break;
    case KeyKind::Delete:
      // Copied before EditEntry runs, because the edit changes both the text and the caret that
      // selection() reads.
      if (k.shift) CutBuffer = selection();
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
      break;
    case KeyKind::Left:
      // Movement leaves changed false, so no text is sent to the core; Dirty below still gets the
      // caret redrawn.
      EditEntry(&text, v.textLimit, &c, EntryOp::Left, {}, k.shift);
      break;
    case KeyKind::Right:
      EditEntry(&text, v.textLimit, &c, EntryOp::Right, {}, k.shift);
      break;
    case KeyKind::Home:
      EditEntry(&text, v.textLimit, &c, EntryOp::Home, {}, k.shift);
      break;
    case KeyKind::End:
      EditEntry(&text, v.textLimit, &c, EntryOp::End, {}, k.shift);
      break;
    case KeyKind::Insert:
      // Insert without Shift does nothing but still counts as handled, so it does not reach the
      // core.
      if (k.shift) changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, CutBuffer);
      break;
    case KeyKind::Character: {
      if (k.ctrl) {
        // The terminal keeps its own clipboard; these keep one in the
        // program, as a text-mode PM session would.
        switch (k.character) {
          case L'a':
            EditEntry(&text, v.textLimit, &c, EntryOp::SelectAll);
            break;
          case L'x':
            CutBuffer = selection();
            changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
            break;
          case L'v':
            changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, CutBuffer);
            break;
          default:
            return false;
        }
        break;
      }
      if (k.character < 0x20 || k.character == 0x7F) return false;
      char utf8[MB_LEN_MAX] = {};
      std::mbstate_t state{};
      std::size_t n = std::wcrtomb(utf8, k.character, &state);
      // True although nothing was inserted: false would pass the character on to SendKeyToCore.
      if (n == static_cast<std::size_t>(-1)) return true;
      // In a UTF-8 locale wcrtomb yields UTF-8, which is converted to the code page 437 bytes the
      // field holds; otherwise the locale's own bytes go in unchanged.
      std::string typed = Unicode ? Utf8ToCp437(std::string_view(utf8, n)) : std::string(utf8, n);
      if (typed.empty()) return true;  // nothing code page 437 can hold
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, typed);
      break;
    }
    default:
      return false;
  }
  if (changed) PmInputText(field, text);
  // Set even when the text stayed the same, because a moved caret or a new selection shows too.
  Dirty = true;
  return true;
}

// Keys with a virtual key code go as KC_VIRTUALKEY with no character, other characters as KC_CHAR
// with no virtual key. Insert and Mouse have no mapping here and are dropped.
void SendKeyToCore(const Key &k) {
  USHORT shift = k.shift ? KC_SHIFT : 0, ctrl = k.ctrl ? KC_CTRL : 0, alt = k.alt ? KC_ALT : 0;
  USHORT vk = 0;
  switch (k.kind) {
    case KeyKind::Tab: vk = VK_TAB; break;
    case KeyKind::BackTab: vk = VK_BACKTAB; break;
    case KeyKind::Enter: vk = VK_NEWLINE; break;
    case KeyKind::KeypadEnter: vk = VK_ENTER; break;
    case KeyKind::Escape: vk = VK_ESC; break;
    case KeyKind::Up: vk = VK_UP; break;
    case KeyKind::Down: vk = VK_DOWN; break;
    case KeyKind::Left: vk = VK_LEFT; break;
    case KeyKind::Right: vk = VK_RIGHT; break;
    case KeyKind::Home: vk = VK_HOME; break;
    case KeyKind::End: vk = VK_END; break;
    case KeyKind::Backspace: vk = VK_BACKSPACE; break;
    case KeyKind::Delete: vk = VK_DELETE; break;
    // k.character is the key's number from 1, so F3 becomes VK_F1 + 2; this needs the VK_F codes
    // to be consecutive.
    case KeyKind::Function: vk = static_cast<USHORT>(VK_F1 + k.character - 1); break;
    case KeyKind::Character:
      if (k.character == L' ') {
        // Space goes as a virtual key and a character in one event, so the core can match it as
        // either.
        PmInputKey(KC_VIRTUALKEY | KC_CHAR | shift | ctrl | alt, VK_SPACE, ' ');
        return;
      }
      break;
    default:
      return;
  }
  if (vk) {
    PmInputKey(KC_VIRTUALKEY | shift | ctrl | alt, vk, 0);
    return;
  }
  if (k.character < 0x20 || k.character == 0x7F || k.ctrl) return;
  unsigned char ch = 0;
  // Below 0x80 the printable characters have the same codes in code page 437, so only the rest
  // need converting.
  if (k.character < 0x80) {
    ch = static_cast<unsigned char>(k.character);
  } else {
    char utf8[MB_LEN_MAX] = {};
    std::mbstate_t state{};
    std::size_t n = std::wcrtomb(utf8, k.character, &state);
    if (n == static_cast<std::size_t>(-1)) return;
    std::string cp = Utf8ToCp437(std::string_view(utf8, n));
    if (cp.empty()) return;
    ch = static_cast<unsigned char>(cp[0]);
  }
  PmInputKey(KC_CHAR | shift | alt, 0, ch);
}

// Turns what curses read into keys. ESC followed at once by another key is
// that key with Alt, as terminals send Alt.
void ReadKeys() {
  // Runs until get_wch reports ERR, so curses must be in a mode where reading does not block;
  // otherwise TtyWait would never get to its poll.
  for (;;) {
    wint_t ch = 0;
    int got = get_wch(&ch);
    if (got == ERR) return;
    Key k{KeyKind::Character, 0, false, false, false, 0, 0};
    bool alt = false;
    if (got == OK && ch == 27) {
      wint_t next = 0;
      int more = get_wch(&next);
      if (more == ERR) {
        k.kind = KeyKind::Escape;
        QueueKey(k);
        continue;
      }
      // The second key replaces the ESC and is decoded below as if it had come alone: ESC then x
      // becomes x with alt set.
      alt = true;
      got = more;
      ch = next;
    }
    k.alt = alt;
    if (got == KEY_CODE_YES) {
      switch (ch) {
        case KEY_UP: k.kind = KeyKind::Up; break;
        case KEY_DOWN: k.kind = KeyKind::Down; break;
        case KEY_LEFT: k.kind = KeyKind::Left; break;
        case KEY_RIGHT: k.kind = KeyKind::Right; break;
        case KEY_SLEFT: k.kind = KeyKind::Left; k.shift = true; break;
        case KEY_SRIGHT: k.kind = KeyKind::Right; k.shift = true; break;
        case KEY_HOME: k.kind = KeyKind::Home; break;
        case KEY_END: k.kind = KeyKind::End; break;
        case KEY_SHOME: k.kind = KeyKind::Home; k.shift = true; break;
        case KEY_SEND: k.kind = KeyKind::End; k.shift = true; break;
        case KEY_BTAB: k.kind = KeyKind::BackTab; break;
        case KEY_BACKSPACE: k.kind = KeyKind::Backspace; break;
        case KEY_DC: k.kind = KeyKind::Delete; break;
        case KEY_SDC: k.kind = KeyKind::Delete; k.shift = true; break;
        case KEY_IC: k.kind = KeyKind::Insert; break;
        case KEY_SIC: k.kind = KeyKind::Insert; k.shift = true; break;
        case KEY_ENTER: k.kind = KeyKind::KeypadEnter; break;
        // Only notes the change and queues nothing; TtyWait calls ApplyResize once reading is
        // done.
        case KEY_RESIZE: Resized = 1; continue;
        case KEY_MOUSE: {
          MEVENT event;
          if (getmouse(&event) != OK) continue;
          // A press only marks its cell: the click is the release, and
          // only where the button went down (PM's button acts on a release
          // inside it).
          if (event.bstate & BUTTON1_PRESSED) {
            PressedRow = event.y;
            PressedCol = event.x;
            continue;
          }
          if (!(event.bstate & (BUTTON1_CLICKED | BUTTON1_RELEASED))) continue;
          // PressedRow is -1 when no press was recorded; such a release is taken as a click at its
          // own cell. Otherwise a release on another control cancels the click.
          if ((event.bstate & BUTTON1_RELEASED) && PressedRow >= 0 && !SameControl(PressedRow, PressedCol, event.y, event.x)) {
            PressedRow = PressedCol = -1;
            continue;
          }
          PressedRow = PressedCol = -1;
          k.kind = KeyKind::Mouse;
          k.row = event.y;
          k.col = event.x;
          break;
        }
        default:
          // F1 ... F10, and with Shift, Ctrl or Alt as the terminal
          // database numbers them on (F13 ... F24 Shift, F25 ... Ctrl,
          // F49 ... Alt).
          if (ch >= static_cast<wint_t>(KEY_F(1)) && ch <= static_cast<wint_t>(KEY_F(60))) {
            int n = static_cast<int>(ch) - KEY_F(0);
            // Splits the number into banks of twelve: F15 gives key 3 and modifier 1, Shift+F3;
            // F27 gives key 3 and modifier 2, Ctrl+F3. Modifier 3 is Shift with Ctrl.
            int key = (n - 1) % 12 + 1, modifier = (n - 1) / 12;
            // F11 and F12 of each bank are dropped, which keeps Function keys within 1 to 10.
            if (key > 10) continue;
            k.kind = KeyKind::Function;
            k.character = static_cast<wchar_t>(key);
            k.shift = modifier == 1 || modifier == 3;
            k.ctrl = modifier == 2 || modifier == 3;
            k.alt = alt || modifier == 4;
            break;
          }
          continue;
      }
      QueueKey(k);
      continue;
    }
    switch (ch) {
      case L'\t': k.kind = KeyKind::Tab; break;
      case L'\r':
      case L'\n': k.kind = KeyKind::Enter; break;
      // Terminals differ in which of the two codes Backspace sends. Like Tab and Enter above,
      // these must be caught before the default case, which would make 8 a Ctrl+h.
      case 8:
      case 127: k.kind = KeyKind::Backspace; break;
      case L' ':
        k.character = L' ';
        break;
      default:
        if (ch < 0x20) {
          k.ctrl = true;
          // Control codes become their letter with ctrl set: 24 gives 'a' + 23 = 'x', the form
          // EditFocusedEntry compares with.
          k.character = static_cast<wchar_t>(L'a' + ch - 1);
        } else {
          k.character = static_cast<wchar_t>(ch);
        }
        break;
    }
    QueueKey(k);
  }
}

}  // namespace tty
