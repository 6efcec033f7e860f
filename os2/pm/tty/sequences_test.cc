// The key sequences of xterm, rxvt, screen / tmux and the Linux console,
// each decoded to its key; the sequences of no key dropped whole, and a
// start of one waiting for the rest.
#include <gtest/gtest.h>

#include <string>

#include "os2/pm/tty/tty.h"

namespace {

using K = PmKeyKind;

// One row of the table: the bytes a terminal sends and the key they must decode to. The rows are
// filled by position, so a change in the order of the fields shifts the meaning of every row.
struct Case {
  const char *name;
  // Built from a literal, so it stops at the first NUL. The escape \x1b takes in any hex digits
  // that follow; it ends properly here because '[' or 'O' comes next.
  std::string bytes;
  K kind;
  // 0 for the named keys: the decoder clears the whole key first and sets a character only for
  // Function and Character.
  unsigned char character;  // Function: its number; Character: the character
  bool shift, ctrl, alt;
};

// Fills PmKey by position as well: shift, ctrl, alt must stand in the same order in both, since
// three swapped bools would still compile.
PmKey Want(const Case &c) { return PmKey{c.kind, c.character, c.shift, c.ctrl, c.alt}; }

// Each row is decoded whole, then cut short at every length. Ctrl+Shift+F12, CSI 24;6~, shows the
// path: 24 is the twelfth entry of the function key table, and modifier 6 less 1 is 5, that is 1
// (Shift) + 4 (Ctrl).
TEST(DecodeKeySequence, EveryFamilysFormsOfTheEditingAndFunctionKeys) {
  const Case cases[] = {
      // xterm (normal and application cursor mode).
      {"xterm Home", "\x1b[H", K::Home, 0, false, false, false},
      {"xterm Home app", "\x1bOH", K::Home, 0, false, false, false},
      {"xterm End", "\x1b[F", K::End, 0, false, false, false},
      {"xterm End app", "\x1bOF", K::End, 0, false, false, false},
      {"xterm Shift+Home", "\x1b[1;2H", K::Home, 0, true, false, false},
      {"xterm Ctrl+End", "\x1b[1;5F", K::End, 0, false, true, false},
      {"xterm Insert", "\x1b[2~", K::Insert, 0, false, false, false},
      {"xterm Shift+Insert", "\x1b[2;2~", K::Insert, 0, true, false, false},
      {"xterm Delete", "\x1b[3~", K::Delete, 0, false, false, false},
      {"xterm Shift+Delete", "\x1b[3;2~", K::Delete, 0, true, false, false},
      {"xterm PgUp", "\x1b[5~", K::PageUp, 0, false, false, false},
      {"xterm PgDn", "\x1b[6~", K::PageDown, 0, false, false, false},
      {"xterm F1", "\x1bOP", K::Function, 1, false, false, false},
      {"xterm F4", "\x1bOS", K::Function, 4, false, false, false},
      {"xterm Shift+F1", "\x1b[1;2P", K::Function, 1, true, false, false},
      {"xterm Alt+F4", "\x1b[1;3S", K::Function, 4, false, false, true},
      {"old xterm Shift+F2", "\x1bO2Q", K::Function, 2, true, false, false},
      {"xterm F5", "\x1b[15~", K::Function, 5, false, false, false},
      {"xterm F6", "\x1b[17~", K::Function, 6, false, false, false},
      {"xterm F7", "\x1b[18~", K::Function, 7, false, false, false},
      {"xterm Alt+F7", "\x1b[18;3~", K::Function, 7, false, false, true},
      {"xterm F8", "\x1b[19~", K::Function, 8, false, false, false},
      {"xterm F9", "\x1b[20~", K::Function, 9, false, false, false},
      {"xterm F10", "\x1b[21~", K::Function, 10, false, false, false},
      {"xterm F11", "\x1b[23~", K::Function, 11, false, false, false},
      {"xterm F12", "\x1b[24~", K::Function, 12, false, false, false},
      {"xterm Ctrl+Shift+F12", "\x1b[24;6~", K::Function, 12, true, true, false},
      {"xterm Up", "\x1b[A", K::Up, 0, false, false, false},
      {"xterm Down app", "\x1bOB", K::Down, 0, false, false, false},
      {"xterm Shift+Right", "\x1b[1;2C", K::Right, 0, true, false, false},
      {"xterm Ctrl+Left", "\x1b[1;5D", K::Left, 0, false, true, false},
      {"xterm Meta+Left is Alt", "\x1b[1;9D", K::Left, 0, false, false, true},
      {"Back-Tab", "\x1b[Z", K::BackTab, 0, false, false, false},
      {"keypad Enter", "\x1bOM", K::KeypadEnter, 0, false, false, false},
      {"keypad 7", "\x1bOw", K::Character, '7', false, false, false},
      {"keypad minus", "\x1bOm", K::Character, '-', false, false, false},
      // screen and tmux.
      {"screen Home", "\x1b[1~", K::Home, 0, false, false, false},
      {"screen End", "\x1b[4~", K::End, 0, false, false, false},
      {"tmux Shift+Home", "\x1b[1;2~", K::Home, 0, true, false, false},
      // rxvt.
      {"rxvt Home", "\x1b[7~", K::Home, 0, false, false, false},
      {"rxvt End", "\x1b[8~", K::End, 0, false, false, false},
      {"rxvt Shift+Home", "\x1b[7$", K::Home, 0, true, false, false},
      {"rxvt Shift+Delete", "\x1b[3$", K::Delete, 0, true, false, false},
      {"rxvt Ctrl+PgUp", "\x1b[5^", K::PageUp, 0, false, true, false},
      {"rxvt Ctrl+Shift+End", "\x1b[8@", K::End, 0, true, true, false},
      {"rxvt F1", "\x1b[11~", K::Function, 1, false, false, false},
      {"rxvt F2", "\x1b[12~", K::Function, 2, false, false, false},
      {"rxvt F3", "\x1b[13~", K::Function, 3, false, false, false},
      {"rxvt F4", "\x1b[14~", K::Function, 4, false, false, false},
      {"rxvt Ctrl+F5", "\x1b[15^", K::Function, 5, false, true, false},
      // The Linux console.
      {"linux F1", "\x1b[[A", K::Function, 1, false, false, false},
      {"linux F3", "\x1b[[C", K::Function, 3, false, false, false},
      {"linux F5", "\x1b[[E", K::Function, 5, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PmKey key;
    // A failure here ends the whole test, so later rows are not tried; the fields below would mean
    // nothing without a decoded key.
    ASSERT_EQ(DecodeKeySequence(c.bytes, &key), KeySequence::Key);
    PmKey want = Want(c);
    // The fields are expected one by one, so a failure names each field that differs and the loop
    // goes on.
    EXPECT_EQ(key.kind, want.kind);
    EXPECT_EQ(key.character, want.character);
    EXPECT_EQ(key.shift, want.shift);
    EXPECT_EQ(key.ctrl, want.ctrl);
    EXPECT_EQ(key.alt, want.alt);
    // Every shorter start of it waits for more: nothing is taken early.
    for (std::size_t n = 2; n < c.bytes.size(); ++n) {
      // Starts at 2 because a lone ESC is Unknown to the decoder, not Incomplete. For CSI 1;5D the
      // starts tried end after '[', '1', ';' and '5'.
      SCOPED_TRACE(n);
      EXPECT_EQ(DecodeKeySequence(c.bytes.substr(0, n), &key), KeySequence::Incomplete);
    }
  }
}

// Unknown, not Incomplete, is what matters here: Incomplete would ask for more bytes after a
// finished sequence. The rows fail at different steps: CSI 12;40R has F3's letter but its first
// number is not 1, CSI 27;5;13~ has three numbers, and '<' is no digit. The 42 bytes of "too long"
// have no final, so only the length limit makes them Unknown.
TEST(DecodeKeySequence, SequencesOfNoKeyAreDroppedWhole) {
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"unknown number", "\x1b[99~"},
      {"F-key gap 16", "\x1b[16~"},
      {"F-key gap 22", "\x1b[22~"},
      {"focus in", "\x1b[I"},
      {"focus out", "\x1b[O"},
      {"bracketed paste start", "\x1b[200~"},
      {"SGR mouse press", "\x1b[<0;10;5M"},
      {"SGR mouse release", "\x1b[<0;10;5m"},
      {"X10 mouse", "\x1b[M !!"},
      {"modifyOtherKeys", "\x1b[27;5;13~"},
      {"mode report", "\x1b[?1;2$y"},
      {"cursor report", "\x1b[12;40R"},
      {"an arrow with a count", "\x1b[2A"},
      {"Linux F6 by the wrong letter", "\x1b[[F"},
      {"SS3 of no key", "\x1bOz"},
      {"a control inside", "\x1b[1\x01"},
      {"too long", "\x1b[" + std::string(40, '1')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PmKey key;
    // Only the result is compared; what the key holds after Unknown is not tested.
    EXPECT_EQ(DecodeKeySequence(c.bytes, &key), KeySequence::Unknown);
  }
  // Not a sequence at all.
  PmKey key;
  EXPECT_EQ(DecodeKeySequence("a", &key), KeySequence::Unknown);
  // ESC followed by neither '[' nor 'O' is refused at the second byte.
  EXPECT_EQ(DecodeKeySequence("\x1bx", &key), KeySequence::Unknown);
  // Starts that wait: CSI, SS3, the console's CSI [, a mouse report's
  // three bytes, a mode report past its '$'.
  for (std::string start : {"\x1b[", "\x1bO", "\x1b[[", "\x1b[M", "\x1b[M !", "\x1b[1;", "\x1b[?1;2$"}) {
    // The label leaves out the ESC, which would otherwise go raw into the failure message.
    SCOPED_TRACE(start.substr(1));
    // In CSI ?1;2$ the '$' comes last, as in rxvt's Shift forms, but the '?' makes the number
    // parse fail, so it counts as an intermediate byte and the final is still awaited.
    EXPECT_EQ(DecodeKeySequence(start, &key), KeySequence::Incomplete);
  }
}

}  // namespace
