// Keys: what curses reads decoded into the core's key type and queued, and
// the program's own clipboard for the entry fields. What a key does is the
// core's (os2/pm/keys.cc).
#include <algorithm>
#include <climits>
#include <cwchar>
#include <iterator>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>
#include <string>

#include "os2/dos/codepage.h"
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

namespace {

void QueueKey(const PmKey &key) {
  Key k;
  k.key = key;
  QueueKey(k);
}

// The keys curses names that are one of the core's, with Shift or not.
struct CursesKeyName {
  int code;
  PmKeyKind kind;
  bool shift;
};
constexpr CursesKeyName CursesKeys[] = {
    {KEY_UP, PmKeyKind::Up, false},
    {KEY_DOWN, PmKeyKind::Down, false},
    {KEY_LEFT, PmKeyKind::Left, false},
    {KEY_RIGHT, PmKeyKind::Right, false},
    {KEY_SLEFT, PmKeyKind::Left, true},
    {KEY_SRIGHT, PmKeyKind::Right, true},
    {KEY_HOME, PmKeyKind::Home, false},
    {KEY_END, PmKeyKind::End, false},
    {KEY_SHOME, PmKeyKind::Home, true},
    {KEY_SEND, PmKeyKind::End, true},
    {KEY_PPAGE, PmKeyKind::PageUp, false},
    {KEY_NPAGE, PmKeyKind::PageDown, false},
    {KEY_SPREVIOUS, PmKeyKind::PageUp, true},
    {KEY_SNEXT, PmKeyKind::PageDown, true},
    {KEY_BTAB, PmKeyKind::BackTab, false},
    {KEY_BACKSPACE, PmKeyKind::Backspace, false},
    {KEY_DC, PmKeyKind::Delete, false},
    {KEY_SDC, PmKeyKind::Delete, true},
    {KEY_IC, PmKeyKind::Insert, false},
    {KEY_SIC, PmKeyKind::Insert, true},
    {KEY_ENTER, PmKeyKind::KeypadEnter, false},
};

// F1 ... F12, and with Shift, Ctrl or Alt as the terminal database numbers
// them on (F13 ... F24 Shift, F25 ... Ctrl, F37 ... both, F49 ... Alt).
// False for a code that is none of them.
bool FunctionKey(wint_t code, bool alt, PmKey *key) {
  if (code < static_cast<wint_t>(KEY_F(1)) || code > static_cast<wint_t>(KEY_F(60))) return false;
  int n = static_cast<int>(code) - KEY_F(0);
  int number = (n - 1) % 12 + 1, modifier = (n - 1) / 12;
  key->kind = PmKeyKind::Function;
  key->character = static_cast<unsigned char>(number);
  key->shift = modifier == 1 || modifier == 3;
  key->ctrl = modifier == 2 || modifier == 3;
  key->alt = alt || modifier == 4;
  return true;
}

// The mouse event curses holds: true with the click's cell in `k`. A press
// only marks its cell: the click is the release, and only where the button
// went down (PM's button acts on a release inside it).
bool MouseClick(Key *k) {
  MEVENT event;
  if (getmouse(&event) != OK) return false;
  if (event.bstate & BUTTON1_PRESSED) {
    PressedRow = event.y;
    PressedCol = event.x;
    return false;
  }
  if (!(event.bstate & (BUTTON1_CLICKED | BUTTON1_RELEASED))) return false;
  if ((event.bstate & BUTTON1_RELEASED) && PressedRow >= 0 && !SameControl(PressedRow, PressedCol, event.y, event.x)) {
    PressedRow = PressedCol = -1;
    return false;
  }
  PressedRow = PressedCol = -1;
  k->mouse = true;
  k->row = event.y;
  k->col = event.x;
  return true;
}

// A key curses decoded from the terminal database of TERM. Any key of the
// database that is not in the table, a function key, the mouse or a resize
// means nothing here.
void CursesKey(wint_t code, bool alt) {
  Key k;
  k.key.alt = alt;
  if (code == static_cast<wint_t>(KEY_RESIZE)) {
    Resized = 1;
    return;
  }
  const auto named = std::find_if(std::begin(CursesKeys), std::end(CursesKeys),
                                  [&](const CursesKeyName &n) { return static_cast<wint_t>(n.code) == code; });
  if (named != std::end(CursesKeys)) {
    k.key.kind = named->kind;
    k.key.shift = named->shift;
  } else if (code == static_cast<wint_t>(KEY_MOUSE)) {
    if (!MouseClick(&k)) return;
  } else if (!FunctionKey(code, alt, &k.key)) {
    return;
  }
  QueueKey(k);
}

// A character typed, with Alt when ESC came before it.
void TypedCharacter(wint_t ch, bool alt) {
  PmKey key;
  key.alt = alt;
  switch (ch) {
    case L'\t': key.kind = PmKeyKind::Tab; break;
    case L'\r':
    case L'\n': key.kind = PmKeyKind::Enter; break;
    case 8:
    case 127: key.kind = PmKeyKind::Backspace; break;
    case 27: key.kind = PmKeyKind::Escape; break;
    case L' ': key.character = ' '; break;
    default:
      if (ch < 0x20) {
        key.ctrl = true;
        key.character = static_cast<unsigned char>('a' + ch - 1);
      } else {
        key.character = Cp437Of(static_cast<wchar_t>(ch));
      }
      break;
  }
  QueueKey(key);
}

// The next character of a sequence: what curses holds, else what comes
// within the escape delay (a terminal sends a key's sequence at once, but
// a slow line may split it).
int NextCharacter(wint_t *ch) {
  int got = get_wch(ch);
  if (got != ERR) return got;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, get_escdelay()) <= 0) return ERR;
  return get_wch(ch);
}

void AfterEscape(bool alt);

// ESC and its introducer ('[' or 'O') came: the rest of the sequence, as
// DecodeKeySequence decides. A sequence of no key is dropped whole; one cut
// short by a key of another kind is dropped and that key taken.
void ReadSequence(char introducer, bool alt) {
  std::string bytes = "\x1b";
  bytes += introducer;
  for (;;) {
    PmKey key;
    KeySequence result = DecodeKeySequence(bytes, &key);
    if (result == KeySequence::Key) {
      key.alt = key.alt || alt;
      QueueKey(key);
      return;
    }
    if (result == KeySequence::Unknown) {
      // A new sequence may have begun where this one went wrong.
      if (bytes.size() > 2 && bytes.back() == '\x1b') AfterEscape(false);
      return;
    }
    wint_t ch = 0;
    int got = NextCharacter(&ch);
    if (got == ERR) {
      // ESC [ or ESC O alone is Alt with that character; a longer start
      // of a sequence that never ended is dropped.
      if (bytes.size() == 2) TypedCharacter(static_cast<wint_t>(introducer), true);
      return;
    }
    if (got == KEY_CODE_YES) {
      CursesKey(ch, false);
      return;
    }
    if (ch >= 0x80) {
      TypedCharacter(ch, false);
      return;
    }
    bytes += static_cast<char>(ch);
  }
}

// ESC came: Escape alone, Alt with the key that follows at once, or the
// start of a key's sequence (with Alt when a second ESC leads it, as rxvt
// sends Alt+arrows).
void AfterEscape(bool alt) {
  wint_t next = 0;
  int got = get_wch(&next);
  if (got == ERR) {
    // Escape, or Escape pressed twice.
    TypedCharacter(27, false);
    if (alt) TypedCharacter(27, false);
    return;
  }
  if (got == KEY_CODE_YES) {
    CursesKey(next, true);
    return;
  }
  if (next == L'[' || next == L'O') {
    ReadSequence(static_cast<char>(next), alt);
    return;
  }
  if (next == 27) {
    if (alt) {  // three in a row: Escape, then the rest anew
      TypedCharacter(27, false);
      AfterEscape(false);
      return;
    }
    AfterEscape(true);
    return;
  }
  if (alt) TypedCharacter(27, false);  // ESC ESC x: Escape, then Alt+x
  TypedCharacter(next, true);
}

}  // namespace

// Turns what curses read into keys: what the terminal database of TERM
// names, curses decodes; the sequences it leaves are decoded here
// (sequences.cc) or dropped whole.
void ReadKeys() {
  for (;;) {
    wint_t ch = 0;
    int got = get_wch(&ch);
    if (got == ERR) return;
    if (got == KEY_CODE_YES) {
      CursesKey(ch, false);
    } else if (ch == 27) {
      AfterEscape(false);
    } else {
      TypedCharacter(ch, false);
    }
  }
}

}  // namespace tty
