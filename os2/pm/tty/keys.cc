// Keys: what curses reads decoded into the core's key type and queued, and
// the program's own clipboard for the entry fields. What a key does is the
// core's (os2/pm/keys.cc).
#include <algorithm>
#include <climits>
#include <cwchar>
#include <langinfo.h>
#include <string>

#include "os2/crt/codepage.h"
#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

void QueueKey(const Key &k) { Keys.Push(k); }


// A character read in the locale's encoding as code page 437: 0 for one
// the code page cannot hold.
unsigned char Cp437Of(wchar_t ch) {
  if (ch < 0x80) return static_cast<unsigned char>(ch);
  char bytes[MB_LEN_MAX] = {};
  std::mbstate_t state{};
  std::size_t n = std::wcrtomb(bytes, ch, &state);
  if (n == static_cast<std::size_t>(-1)) return 0;
  std::string cp = Unicode ? Utf8ToCp437(std::string_view(bytes, n))
                           : LocaleTextToCp437(std::string_view(bytes, n), nl_langinfo(CODESET));
  return cp.size() == 1 && cp[0] != '?' ? static_cast<unsigned char>(cp[0]) : 0;
}

void CopyToCutBuffer(std::string_view cp437) { CutBuffer.assign(cp437); }

bool PasteFromCutBuffer(HWND, std::string *cp437) {
  *cp437 = CutBuffer;
  return true;
}

}  // namespace

// The terminal keeps its own clipboard out of the program's reach; the
// entry fields share one in the program, as a text-mode PM session would.
const PmClipboard Clipboard{CopyToCutBuffer, PasteFromCutBuffer};

// Turns what curses read into keys. ESC followed at once by another key is
// that key with Alt, as terminals send Alt.
void ReadKeys() {
  for (;;) {
    wint_t ch = 0;
    int got = get_wch(&ch);
    if (got == ERR) return;
    Key k;
    bool alt = false;
    if (got == OK && ch == 27) {
      wint_t next = 0;
      int more = get_wch(&next);
      if (more == ERR) {
        k.key.kind = PmKeyKind::Escape;
        QueueKey(k);
        continue;
      }
      alt = true;
      got = more;
      ch = next;
    }
    k.key.alt = alt;
    if (got == KEY_CODE_YES) {
      switch (ch) {
        case KEY_UP: k.key.kind = PmKeyKind::Up; break;
        case KEY_DOWN: k.key.kind = PmKeyKind::Down; break;
        case KEY_LEFT: k.key.kind = PmKeyKind::Left; break;
        case KEY_RIGHT: k.key.kind = PmKeyKind::Right; break;
        case KEY_SLEFT: k.key.kind = PmKeyKind::Left; k.key.shift = true; break;
        case KEY_SRIGHT: k.key.kind = PmKeyKind::Right; k.key.shift = true; break;
        case KEY_HOME: k.key.kind = PmKeyKind::Home; break;
        case KEY_END: k.key.kind = PmKeyKind::End; break;
        case KEY_SHOME: k.key.kind = PmKeyKind::Home; k.key.shift = true; break;
        case KEY_SEND: k.key.kind = PmKeyKind::End; k.key.shift = true; break;
        case KEY_BTAB: k.key.kind = PmKeyKind::BackTab; break;
        case KEY_BACKSPACE: k.key.kind = PmKeyKind::Backspace; break;
        case KEY_DC: k.key.kind = PmKeyKind::Delete; break;
        case KEY_SDC: k.key.kind = PmKeyKind::Delete; k.key.shift = true; break;
        case KEY_IC: k.key.kind = PmKeyKind::Insert; break;
        case KEY_SIC: k.key.kind = PmKeyKind::Insert; k.key.shift = true; break;
        case KEY_ENTER: k.key.kind = PmKeyKind::KeypadEnter; break;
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
          if ((event.bstate & BUTTON1_RELEASED) && PressedRow >= 0 && !SameControl(PressedRow, PressedCol, event.y, event.x)) {
            PressedRow = PressedCol = -1;
            continue;
          }
          PressedRow = PressedCol = -1;
          k.mouse = true;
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
            int key = (n - 1) % 12 + 1, modifier = (n - 1) / 12;
            if (key > 10) continue;
            k.key.kind = PmKeyKind::Function;
            k.key.character = static_cast<unsigned char>(key);
            k.key.shift = modifier == 1 || modifier == 3;
            k.key.ctrl = modifier == 2 || modifier == 3;
            k.key.alt = alt || modifier == 4;
            break;
          }
          continue;
      }
      QueueKey(k);
      continue;
    }
    switch (ch) {
      case L'\t': k.key.kind = PmKeyKind::Tab; break;
      case L'\r':
      case L'\n': k.key.kind = PmKeyKind::Enter; break;
      case 8:
      case 127: k.key.kind = PmKeyKind::Backspace; break;
      case L' ':
        k.key.character = ' ';
        break;
      default:
        if (ch < 0x20) {
          k.key.ctrl = true;
          k.key.character = static_cast<unsigned char>('a' + ch - 1);
        } else {
          k.key.character = Cp437Of(static_cast<wchar_t>(ch));
        }
        break;
    }
    QueueKey(k);
  }
}

}  // namespace tty
