// The kit every drawing backend shares: mnemonics, word wrap, entry field
// editing, the caret table and the focus note, keys in the one key type
// through the core, and the input ring. The entry field tests run the core
// under the no-display backend with a clipboard of the test's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "os2/pm/core.h"
#include "os2/pm/kit.h"
#include "os2/pm/pm_testing.h"

namespace {

using pmtest::MAIN_LIKE;
using pmtest::PmFixture;
using pmtest::RecordingDlgProc;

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
    std::string_view lines[8];
    int n = WrapText(c.text, c.width, TenPels, lines, 8);
    std::vector<std::string> got(lines, lines + n);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(WrapText, StopsAtTheLinesItHasRoomFor) {
  std::string_view lines[2];
  EXPECT_EQ(WrapText("a b c d", 10, TenPels, lines, 2), 2);
  EXPECT_EQ(lines[1], "b");
}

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
    EXPECT_LE(caret.scroll, c.caretX);
    EXPECT_LE(c.caretX - caret.scroll, c.width - 2);
  }
}

// A clipboard that answers at once, or later (as the window's does).
std::string Clip;
std::vector<std::string> Copied;
bool PasteLater = false;
int PasteAsked = 0;
void CopyToTest(std::string_view text) {
  Copied.emplace_back(text);
  Clip.assign(text);
}
bool PasteFromTest(HWND, std::string *text) {
  ++PasteAsked;
  if (PasteLater) return false;
  *text = Clip;
  return true;
}
const PmClipboard TestClipboard{CopyToTest, PasteFromTest};

// Runs body inside the modal loop of a dialog (the active frame is the
// top modal one), as a backend's Wait runs inside it, then dismisses it.
std::function<void(HWND)> Body;
bool DismissAfterBody = true;  // false: the body's keys end the dialog
constexpr ULONG WM_RUN_BODY = WM_USER + 50;
MRESULT BodyDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) WinPostMsg(hwnd, WM_RUN_BODY, 0, 0);
  if (msg == WM_RUN_BODY) {
    Body(hwnd);
    PmForgetEntryCarets(hwnd);  // as a backend does when the frame goes
    if (DismissAfterBody) WinDismissDlg(hwnd, 1);
    return 0;
  }
  return RecordingDlgProc(hwnd, msg, mp1, mp2);
}

class EntryKeys : public PmFixture {
 protected:
  void SetUp() override {
    PmFixture::SetUp();
    Clip.clear();
    Copied.clear();
    PasteLater = false;
    PasteAsked = 0;
  }
  // The main-like dialog, its field holding text with the caret given,
  // with body run in its modal loop.
  ULONG Run(const std::string &text, int cursor, int anchor, const std::function<void()> &body,
            bool dismiss = true) {
    DismissAfterBody = dismiss;
    Start({});
    bool ran = false;
    Body = [&](HWND dialog) {
      dialog_ = dialog;
      entry_ = WinWindowFromID(dialog, 501);
      WinSetWindowText(entry_, text.c_str());
      ASSERT_EQ(PmQueryActiveFrame(), dialog);
      PmNoteFocusedEntry(dialog);  // the focus is in the field at the start
      EntryCaret *caret = PmEntryCaret(entry_);
      ASSERT_NE(caret, nullptr);
      caret->cursor = cursor;
      caret->anchor = anchor;
      ran = true;
      body();
    };
    ULONG result = WinDlgBox(HWND_DESKTOP, NULLHANDLE, BodyDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
    EXPECT_TRUE(ran);
    return result;
  }
  std::string Text() {
    char out[300];
    WinQueryWindowText(entry_, sizeof out, out);
    return out;
  }
  HWND dialog_ = 0, entry_ = 0;
};

PmKey Key(PmKeyKind kind, bool shift = false, bool ctrl = false, bool alt = false) {
  return PmKey{kind, 0, shift, ctrl, alt};
}
PmKey Char(unsigned char c, bool ctrl = false, bool alt = false) {
  return PmKey{PmKeyKind::Character, c, false, ctrl, alt};
}

TEST_F(EntryKeys, EachKeyEditsTheFocusedFieldOnce) {
  struct Case {
    const char *name;
    std::string text;
    int cursor, anchor;
    std::string clipboard;
    std::vector<PmKey> keys;
    std::string after;
    int afterCursor, afterAnchor;
    std::vector<std::string> copied;
    ULONG command;  // what reached the dialog, 0 for nothing
  };
  using K = PmKeyKind;
  const Case cases[] = {
      {"a character at the caret", "C:\\TVL", 3, 3, "", {Char('X')}, "C:\\XTVL", 4, 4, {}, 0},
      {"a character replaces the selection", "C:\\TVL2", 7, 0, "", {Char('D')}, "D", 1, 1, {}, 0},
      {"two characters in turn", "", 0, 0, "", {Char('a'), Char('b')}, "ab", 2, 2, {}, 0},
      {"code page 437 beyond ASCII", "", 0, 0, "", {Char(0x82)}, "\x82", 1, 1, {}, 0},
      {"a character the code page lacks is swallowed", "ab", 2, 2, "", {Char(0)}, "ab", 2, 2, {}, 0},
      {"backspace", "abc", 3, 3, "", {Key(K::Backspace)}, "ab", 2, 2, {}, 0},
      {"delete", "abc", 0, 0, "", {Key(K::Delete)}, "bc", 0, 0, {}, 0},
      {"home then a character", "TVL2", 4, 4, "", {Key(K::Home), Char('C')}, "CTVL2", 1, 1, {}, 0},
      {"end then a character", "C:\\TVL", 0, 0, "", {Key(K::End), Char('2')}, "C:\\TVL2", 7, 7, {}, 0},
      {"shift+home selects", "abc", 2, 2, "", {Key(K::Home, true)}, "abc", 0, 2, {}, 0},
      {"left and right", "abc", 1, 1, "", {Key(K::Right), Key(K::Right), Key(K::Left)}, "abc", 2, 2, {}, 0},
      {"ctrl+a selects everything", "abc", 1, 1, "", {Char('a', true)}, "abc", 3, 0, {}, 0},
      {"ctrl+c copies the selection", "abcd", 1, 3, "", {Char('c', true)}, "abcd", 1, 3, {"bc"}, 0},
      {"ctrl+c with nothing selected copies nothing", "abcd", 1, 1, "", {Char('c', true)}, "abcd", 1, 1, {}, 0},
      {"ctrl+x cuts", "abcd", 1, 3, "", {Char('x', true)}, "ad", 1, 1, {"bc"}, 0},
      {"shift+delete cuts", "abcd", 3, 1, "", {Key(K::Delete, true)}, "ad", 1, 1, {"bc"}, 0},
      {"ctrl+insert copies", "abcd", 0, 2, "", {Key(K::Insert, false, true)}, "abcd", 0, 2, {"ab"}, 0},
      {"ctrl+v pastes at the caret", "C:\\", 3, 3, "TVL2", {Char('v', true)}, "C:\\TVL2", 7, 7, {}, 0},
      {"shift+insert pastes over the selection", "C:\\OLD", 6, 3, "NEW", {Key(K::Insert, true)}, "C:\\NEW", 6, 6, {},
       0},
      {"a paste stops at a line end", "", 0, 0, "C:\\A\nrm -rf", {Char('v', true)}, "C:\\A", 4, 4, {}, 0},
      {"cut then paste moves text", "abcd", 0, 2, "", {Char('x', true), Key(K::End), Char('v', true)}, "cdab", 4, 4,
       {"ab"}, 0},
      {"ctrl+letter is no mnemonic", "abc", 3, 3, "", {Char('c', true), Char('i', true)}, "abc", 3, 3, {}, 0},
      {"alt+letter is the dialog's mnemonic", "abc", 3, 3, "", {Char('o', false, true)}, "abc", 3, 3, {}, 605},
      {"enter presses the default button", "abc", 3, 3, "", {Key(K::Enter)}, "abc", 3, 3, {}, 604},
      {"insert alone and page keys do nothing", "abc", 1, 1, "",
       {Key(K::Insert), Key(K::PageUp), Key(K::PageDown)}, "abc", 1, 1, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ULONG result = Run(c.text, c.cursor, c.anchor, [&] {
      Clip = c.clipboard;
      for (const PmKey &k : c.keys) {
        PmDeliverKey(k, TestClipboard);
        PmRunInput();  // the core takes the new text before the next key, as a Wait does
      }
      if (c.command) return;  // the dialog is dismissed
      EXPECT_EQ(Text(), c.after);
      EntryCaret *caret = PmFindEntryCaret(entry_);
      ASSERT_NE(caret, nullptr);
      EXPECT_EQ(caret->cursor, c.afterCursor);
      EXPECT_EQ(caret->anchor, c.afterAnchor);
    }, c.command == 0);
    EXPECT_EQ(Copied, c.copied);
    EXPECT_EQ(result, c.command ? c.command : 1u);
    EXPECT_EQ(pmtest::Seen.commands, c.command ? std::vector<USHORT>{static_cast<USHORT>(c.command)}
                                               : std::vector<USHORT>{});
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

TEST_F(EntryKeys, APasteThatComesLaterGoesInAtTheCaret) {
  PasteLater = true;
  Run("C:\\", 3, 3, [&] {
    EXPECT_TRUE(PmDeliverKey(Char('v', true), TestClipboard));
    PmRunInput();
    EXPECT_EQ(PasteAsked, 1);
    EXPECT_EQ(Text(), "C:\\");
    PmPasteIntoEntry(entry_, "TVL2\r\nX");
    PmRunInput();
    EXPECT_EQ(Text(), "C:\\TVL2");
  });
}

TEST_F(EntryKeys, KeysGoToTheCoreWhileTheSystemMenuIsOpen) {
  Run("abc", 3, 3, [&] {
    PmInputSystemMenu(dialog_);
    PmRunInput();
    PmMenuView menu;
    ASSERT_TRUE(PmQueryOpenMenu(&menu));
    // 'x' is no item's mnemonic: nothing is typed, and Escape closes the menu.
    EXPECT_FALSE(PmDeliverKey(Char('x'), TestClipboard));
    EXPECT_FALSE(PmDeliverKey(Key(PmKeyKind::Backspace), TestClipboard));
    EXPECT_FALSE(PmDeliverKey(Key(PmKeyKind::Escape), TestClipboard));
    PmRunInput();
    EXPECT_EQ(Text(), "abc");
    EXPECT_FALSE(PmQueryOpenMenu(&menu) && menu.frame);
  });
}

TEST_F(EntryKeys, TheFocusComingBackSelectsTheWholeTextAClickDoesNot) {
  Run("C:\\TVL2", 2, 2, [&] {
    // Tab to the Install button and back-tab into the field: all selected.
    PmDeliverKey(Key(PmKeyKind::Tab), TestClipboard);
    PmRunInput();
    PmNoteFocusedEntry(dialog_);
    PmDeliverKey(Key(PmKeyKind::BackTab), TestClipboard);
    PmRunInput();
    EXPECT_TRUE(PmNoteFocusedEntry(dialog_));
    EntryCaret *caret = PmFindEntryCaret(entry_);
    ASSERT_NE(caret, nullptr);
    EXPECT_EQ(caret->anchor, 0);
    EXPECT_EQ(caret->cursor, 7);
    // A second note with the focus where it was changes nothing.
    caret->cursor = caret->anchor = 4;
    EXPECT_FALSE(PmNoteFocusedEntry(dialog_));
    EXPECT_EQ(caret->anchor, 4);
    // Away and back by a click: the caret stays where the click put it.
    PmDeliverKey(Key(PmKeyKind::Tab), TestClipboard);
    PmRunInput();
    PmNoteFocusedEntry(dialog_);
    caret->cursor = caret->anchor = 1;
    PmNoteEntryClicked(entry_);
    PmInputClick(entry_);
    PmRunInput();
    EXPECT_TRUE(PmNoteFocusedEntry(dialog_));
    EXPECT_EQ(caret->cursor, 1);
    EXPECT_EQ(caret->anchor, 1);
    EXPECT_EQ(PmClickedEntry(), NULLHANDLE);
  });
}

TEST_F(EntryKeys, CaretsGoWithTheirFrame) {
  Run("abc", 1, 1, [&] {
    EXPECT_NE(PmFindEntryCaret(entry_), nullptr);
    // No caret for what is no entry field.
    EXPECT_EQ(PmEntryCaret(WinWindowFromID(dialog_, 604)), nullptr);
    EXPECT_EQ(PmEntryCaret(0), nullptr);
    PmForgetEntryCarets(dialog_);
    EXPECT_EQ(PmFindEntryCaret(entry_), nullptr);
    // Made again, the caret stands after the text.
    EntryCaret *caret = PmEntryCaret(entry_);
    ASSERT_NE(caret, nullptr);
    EXPECT_EQ(caret->cursor, 3);
    EXPECT_EQ(caret->anchor, 3);
  });
}

// What reached a dialog with nothing to focus: the frame gets every key.
struct CharSeen {
  USHORT flags, vk, ch;
};
std::vector<CharSeen> Chars;
MRESULT CharRecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_RUN_BODY) {
    Body(hwnd);
    WinDismissDlg(hwnd, 1);
    return 0;
  }
  if (msg == WM_CHAR) {
    Chars.push_back({static_cast<USHORT>(SHORT1FROMMP(mp1) & ~KC_KEYUP), SHORT2FROMMP(mp2), SHORT1FROMMP(mp2)});
    return MRFROMLONG(TRUE);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class SendKey : public PmFixture {};

TEST_F(SendKey, EachKeyReachesTheDialogAsPmReportsIt) {
  // What the dialog manager does with each is tested in dialog_test.cc;
  // here, that no key is lost or turned into another on the way. (F10,
  // Alt+F4 and Alt+F7 are the system menu's, sysmenu tests.)
  struct Case {
    const char *name;
    PmKey key;
    bool sent;
    USHORT flags, vk, ch;
  };
  using K = PmKeyKind;
  const Case cases[] = {
      {"tab", {K::Tab}, true, KC_VIRTUALKEY, VK_TAB, 0},
      {"shift+tab is back-tab", {K::Tab, 0, true}, true, KC_VIRTUALKEY | KC_SHIFT, VK_BACKTAB, 0},
      {"back-tab", {K::BackTab}, true, KC_VIRTUALKEY, VK_BACKTAB, 0},
      {"enter", {K::Enter}, true, KC_VIRTUALKEY, VK_NEWLINE, 0},
      {"keypad enter", {K::KeypadEnter}, true, KC_VIRTUALKEY, VK_ENTER, 0},
      {"escape", {K::Escape}, true, KC_VIRTUALKEY, VK_ESC, 0},
      {"up", {K::Up}, true, KC_VIRTUALKEY, VK_UP, 0},
      {"home", {K::Home}, true, KC_VIRTUALKEY, VK_HOME, 0},
      {"shift+end", {K::End, 0, true}, true, KC_VIRTUALKEY | KC_SHIFT, VK_END, 0},
      {"insert", {K::Insert}, true, KC_VIRTUALKEY, VK_INSERT, 0},
      {"delete", {K::Delete}, true, KC_VIRTUALKEY, VK_DELETE, 0},
      {"page up", {K::PageUp}, true, KC_VIRTUALKEY, VK_PAGEUP, 0},
      {"page down", {K::PageDown}, true, KC_VIRTUALKEY, VK_PAGEDOWN, 0},
      {"backspace", {K::Backspace}, true, KC_VIRTUALKEY, VK_BACKSPACE, 0},
      {"F1", {K::Function, 1}, true, KC_VIRTUALKEY, VK_F1, 0},
      {"ctrl+F5", {K::Function, 5, false, true}, true, KC_VIRTUALKEY | KC_CTRL, static_cast<USHORT>(VK_F1 + 4), 0},
      {"F12", {K::Function, 12}, true, KC_VIRTUALKEY, static_cast<USHORT>(VK_F1 + 11), 0},
      {"F13 is none", {K::Function, 13}, false, 0, 0, 0},
      {"space", {K::Character, ' '}, true, KC_VIRTUALKEY | KC_CHAR, VK_SPACE, ' '},
      {"a letter", {K::Character, 'c'}, true, KC_CHAR, 0, 'c'},
      {"a letter beyond ASCII", {K::Character, 0x81}, true, KC_CHAR, 0, 0x81},
      {"alt+letter", {K::Character, 'i', false, false, true}, true, KC_CHAR | KC_ALT, 0, 'i'},
      {"ctrl+letter is no character", {K::Character, 'c', false, true}, false, 0, 0, 0},
      {"a control character is none", {K::Character, 0x1B}, false, 0, 0, 0},
      {"a character the code page lacks", {K::Character, 0}, false, 0, 0, 0},
  };
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, CharRecordingDlgProc, NULLHANDLE, pmtest::BARE_DIALOG, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  ASSERT_TRUE(WinPostMsg(dialog, WM_RUN_BODY, 0, 0));
  Body = [&](HWND) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Chars.clear();
    PmSendKey(c.key);
    PmRunInput();
    ASSERT_EQ(Chars.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(Chars[0].flags, c.flags);
    EXPECT_EQ(Chars[0].vk, c.vk);
    EXPECT_EQ(Chars[0].ch, c.ch);
  }
  };
  EXPECT_EQ(WinProcessDlg(dialog), 1u);
  WinDestroyWindow(dialog);
}

TEST(PmInputRing, KeepsTheOrderAndDropsTheNewestWhenFull) {
  PmInputRing<int, 3> ring;
  EXPECT_TRUE(ring.Empty());
  int out = -1;
  EXPECT_FALSE(ring.Pop(&out));
  // Round the end of the storage twice: order holds across the wrap.
  int next = 0, expected = 0;
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(ring.Push(next++));
    EXPECT_TRUE(ring.Push(next++));
    ASSERT_TRUE(ring.Pop(&out));
    EXPECT_EQ(out, expected++);
    ASSERT_TRUE(ring.Pop(&out));
    EXPECT_EQ(out, expected++);
  }
  EXPECT_TRUE(ring.Push(10));
  EXPECT_TRUE(ring.Push(11));
  EXPECT_TRUE(ring.Push(12));
  EXPECT_FALSE(ring.Push(13));  // full: the newest is dropped
  EXPECT_EQ(ring.Count(), 3);
  for (int want : {10, 11, 12}) {
    ASSERT_TRUE(ring.Pop(&out));
    EXPECT_EQ(out, want);
  }
  EXPECT_TRUE(ring.Empty());
}

}  // namespace
