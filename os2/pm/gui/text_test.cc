// Mnemonics, word wrap, entry field editing: the
// parts of the FLTK backend that need no display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/pm/gui/gui.h"

namespace {

// The underline is an index into the stripped text: in "Can~cel" three characters are out when the
// tilde comes, so it is 3. With "~a~b" the first mark wins, and -1 means no mark.
TEST(StripMnemonic, FindsTheMarkedLetter) {
  struct Case {
    const char *text, *plain;
    int underline;
  };
  const Case cases[] = {
      {"~Install", "Install", 0}, {"Can~cel", "Cancel", 3}, {"OK", "OK", -1},
      {"a~~b", "a~b", -1},        {"end~", "end", -1},      {"~a~b", "ab", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    MnemonicText m = StripMnemonic(c.text);
    EXPECT_EQ(m.plain, c.plain);
    EXPECT_EQ(m.underline, c.underline);
  }
}

// Ten pels a character, so that widths are easy to read.
LONG TenPels(std::string_view text) { return static_cast<LONG>(text.size() * 10); }

// At ten pels a character "one two three" measures 130. It fits a width of exactly 130, since only
// a wider line breaks; at 120 it falls back to "one two", 70 pels, which still fits at 70 but not
// at 60. A first word is taken without measuring, so a long one overhangs instead of looping
// forever.
TEST(WrapText, BreaksAtBlanksWithinTheWidth) {
  struct Case {
    const char *text;
    LONG width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one two three", 130, {"one two three"}},
      {"one two three", 120, {"one two", "three"}},
      {"one two three", 70, {"one two", "three"}},
      {"one two three", 60, {"one", "two", "three"}},
      {"stop.  Next one", 100, {"stop.", "Next one"}},   // blanks at a break go
      {"unbreakableword x", 50, {"unbreakableword", "x"}},  // a long word overhangs
      {"a\nb c", 100, {"a", "b c"}},
      {"a\n\nb", 100, {"a", "", "b"}},
      {"", 100, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.width));
    // The lines are views into the case's text, not copies; they become strings below so that
    // gtest can compare and print them.
    std::string_view lines[8];
    int n = WrapText(c.text, c.width, TenPels, lines, 8);
    std::vector<std::string> got(lines, lines + n);
    EXPECT_EQ(got, c.lines);
  }
}

// The text needs four lines at this width and the array holds two, so wrapping must stop there and
// not write past its end.
TEST(WrapText, StopsAtTheLinesItHasRoomFor) {
  std::string_view lines[2];
  EXPECT_EQ(WrapText("a b c d", 10, TenPels, lines, 2), 2);
  EXPECT_EQ(lines[1], "b");
}

// The result says whether the text changed, so caret moves and selections expect false even where
// the cursor moves. That is what lets the caller hand the core a new text only after a real edit.
TEST(EditEntry, EditsAtTheCaretWithinTheLimit) {
  struct Case {
    const char *name;
    std::string text;
    LONG limit;
    EntryCaret caret;
    EntryOp op;
    std::string insert;
    bool extend;
    std::string after;
    int cursor, anchor;
    bool changed;
  };
  // Carets are given as cursor, then anchor; equal values mean no selection. In the full field
  // "abcd" with 1 to 3 selected, "bc" goes first, which leaves room for two of "xyz": "axyd",
  // cursor 3. A caret of 9 and 7 in "ab" is pulled back to 2 before "c" goes in.
  const Case cases[] = {
      {"types at the caret", "C:\\TVL", 10, {3, 3}, EntryOp::Insert, "X", false, "C:\\XTVL", 4, 4, true},
      {"typing replaces the selection", "C:\\TVL2", 10, {7, 0}, EntryOp::Insert, "D", false, "D", 1, 1, true},
      {"a full field takes nothing", "abcd", 4, {4, 4}, EntryOp::Insert, "e", false, "abcd", 4, 4, false},
      {"a paste is cut to the room left", "ab", 4, {2, 2}, EntryOp::Insert, "cdef", false, "abcd", 4, 4, true},
      {"a full field still replaces a selection", "abcd", 4, {1, 3}, EntryOp::Insert, "xyz", false, "axyd", 3, 3, true},
      {"backspace before the caret", "abc", 10, {2, 2}, EntryOp::Backspace, "", false, "ac", 1, 1, true},
      {"backspace at the start", "abc", 10, {0, 0}, EntryOp::Backspace, "", false, "abc", 0, 0, false},
      {"backspace takes the selection", "abcd", 10, {1, 3}, EntryOp::Backspace, "", false, "ad", 1, 1, true},
      {"delete after the caret", "abc", 10, {1, 1}, EntryOp::Delete, "", false, "ac", 1, 1, true},
      {"delete at the end", "abc", 10, {3, 3}, EntryOp::Delete, "", false, "abc", 3, 3, false},
      {"left", "abc", 10, {2, 2}, EntryOp::Left, "", false, "abc", 1, 1, false},
      {"left ends a selection at its start", "abc", 10, {3, 1}, EntryOp::Left, "", false, "abc", 1, 1, false},
      {"shift+left extends", "abc", 10, {2, 2}, EntryOp::Left, "", true, "abc", 1, 2, false},
      {"right stops at the end", "abc", 10, {3, 3}, EntryOp::Right, "", false, "abc", 3, 3, false},
      {"shift+home selects to the start", "abc", 10, {2, 2}, EntryOp::Home, "", true, "abc", 0, 2, false},
      {"end", "abc", 10, {0, 0}, EntryOp::End, "", false, "abc", 3, 3, false},
      {"select all", "abc", 10, {1, 1}, EntryOp::SelectAll, "", false, "abc", 3, 0, false},
      {"a caret past a shortened text", "ab", 10, {9, 7}, EntryOp::Insert, "c", false, "abc", 3, 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    // Text and caret are edited in place through pointers, so each case works on copies of the
    // constant table.
    EntryCaret caret = c.caret;
    EXPECT_EQ(EditEntry(&text, c.limit, &caret, c.op, c.insert, c.extend), c.changed);
    EXPECT_EQ(text, c.after);
    EXPECT_EQ(caret.cursor, c.cursor);
    EXPECT_EQ(caret.anchor, c.anchor);
  }
}

TEST(ScrollEntryToCaret, KeepsTheCaretInView) {
  struct Case {
    int scroll, caretX, width, after;
  };
  // The view is two pels narrower than the field, 98 of 100. A caret at 150 would just show at
  // scroll 52; a quarter of the width, 25, is added to give 77. To the left, 40 less 25 gives 15,
  // while 10 less 25 would be negative and stops at 0.
  const Case cases[] = {
      {0, 50, 100, 0},      // in view: nothing moves
      {0, 150, 100, 77},    // past the right edge: a quarter of the field beyond it
      {80, 40, 100, 15},    // left of the view: back by a quarter
      {80, 10, 100, 0},     // never before the start
      {30, 30, 100, 30},    // at the left edge stays
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.caretX) + " from " + std::to_string(c.scroll));
    EntryCaret caret;
    caret.scroll = c.scroll;
    ScrollEntryToCaret(&caret, c.caretX, c.width);
    EXPECT_EQ(caret.scroll, c.after);
    // Whatever the exact scroll, the caret must lie between the left edge and width - 2; in the
    // second case it stands at 150 - 77 = 73.
    EXPECT_LE(caret.scroll, c.caretX);
    EXPECT_LE(c.caretX - caret.scroll, c.width - 2);
  }
}

}  // namespace
