// What every drawing backend takes from the core besides the window tree:
// mnemonic text and word wrap, the entry field's own editing (its caret and
// selection, one table for the program), the note that selects a field the
// focus comes to, the input ring, and one key type that each backend
// translates its own key codes into. Nothing here touches a display; the
// tests run anywhere (kit_test.cc).
//
// A backend only translates: FLTK's or curses' keys into PmKey, and the
// clipboard into PmClipboard. What a key does to a focused entry field and
// what it means to the dialog manager is decided here, once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "os2/os2.h"
#include "os2/pm/backend.h"

// ---------------------------------------------------------------------------
// Text (text.cc; code page 437 <-> UTF-8 is os2/dos/codepage.h).
// ---------------------------------------------------------------------------

// A button or static text with '~' marks: the text as drawn and the index of
// the underlined character in it, -1 for none. "~Install" -> "Install", 0;
// "a~~b" -> "a~b", -1 (a doubled tilde stands for itself).
struct MnemonicText {
  std::string plain;
  int underline;
};
MnemonicText StripMnemonic(std::string_view text);

// Greedy word wrap as PM's DT_WORDBREAK does it: a line breaks at the last
// blank that keeps it within width; the blanks at a break are dropped; a
// word wider than the line stands alone and overhangs; "\n" always breaks.
// Returns the number of lines written to lines (at most maxLines).
using MeasureText = LONG (*)(std::string_view cp437);
int WrapText(std::string_view text, LONG width, MeasureText measure, std::string_view *lines,
             int maxLines);

// ---------------------------------------------------------------------------
// Entry field editing (entry.cc). The core's entry field keeps its text and
// its limit; the caret, the selection and the horizontal scroll are kept
// here, and each edit hands the whole new text to PmInputText.
// ---------------------------------------------------------------------------

struct EntryCaret {
  int cursor = 0;  // insertion point, 0 ... text length
  int anchor = 0;  // other end of the selection; == cursor when none
  int scroll = 0;  // pels (cells) of text scrolled out on the left (ES_AUTOSCROLL)
};

enum class EntryOp {
  Insert,      // the given text, replacing the selection, cut to the limit
  Backspace,
  Delete,
  Left,
  Right,
  Home,
  End,
  SelectAll,
};

// Applies op to text (code page 437) with its limit; extend keeps the anchor
// (Shift held) for the movement ops. Returns true when the text changed.
bool EditEntry(std::string *text, LONG limit, EntryCaret *caret, EntryOp op,
               std::string_view insert = {}, bool extend = false);
// Keeps the caret and the selection inside a text that changed underneath
// (the program set a new text).
void ClampEntryCaret(EntryCaret *caret, int length);
// ES_AUTOSCROLL: moves scroll so that the caret at offset caretX of the
// text stays within a field width wide.
void ScrollEntryToCaret(EntryCaret *caret, int caretX, int width);

// The caret of an entry field, made on first use with the caret after the
// last character; nullptr when the table is full or hwnd is no entry
// field. The table holds PmMaxEntryCarets fields; a backend empties a
// frame's with PmForgetEntryCarets when the frame goes.
constexpr int PmMaxEntryCarets = 16;
EntryCaret *PmEntryCaret(HWND entryField);
// The caret if the field has one, without making it.
EntryCaret *PmFindEntryCaret(HWND entryField);
void PmForgetEntryCarets(HWND frame);

// The focused control of a frame, or 0; its view in *view.
HWND PmFocusedControl(HWND frame, PmWindowView *view);

// The focus note, after each turn of a backend's Wait: when the focus has
// come to an entry field other than the one it was in last time, that
// field's whole text is selected, as PM's is when tabbed into (and after a
// message box gives it the focus back), unless the field was clicked
// (PmNoteEntryClicked): a click leaves the caret where the click put it.
// Returns true when a caret changed (the backend redraws).
bool PmNoteFocusedEntry(HWND activeFrame);
// A click in an entry field, before it reaches the core: the focus it
// brings keeps the caret the click set. A click that does not reach the
// core (its frame was not active) is taken back with field 0.
void PmNoteEntryClicked(HWND field);
HWND PmClickedEntry();

// ---------------------------------------------------------------------------
// Keys (keys.cc): one type for every backend.
// ---------------------------------------------------------------------------

enum class PmKeyKind { Character, Tab, BackTab, Enter, KeypadEnter, Escape, Up, Down, Left, Right, Home, End,
                       Backspace, Delete, Insert, Function, PageUp, PageDown };
struct PmKey {
  PmKeyKind kind = PmKeyKind::Character;
  // Character: the code page 437 character, 0 for one that code page 437
  // cannot hold (typed into a field, it is swallowed); with ctrl, the
  // letter ('a' for Ctrl+A). Function: the number, 1 ... 12.
  unsigned char character = 0;
  bool shift = false, ctrl = false, alt = false;
};

// What a backend gives for the clipboard. copy takes the text cut or copied
// (code page 437). paste puts the text to insert in *cp437 and returns true,
// or returns false when the text comes later (the window's clipboard
// answers with an event; the backend then calls PmPasteIntoEntry).
struct PmClipboard {
  void (*copy)(std::string_view cp437);
  bool (*paste)(HWND field, std::string *cp437);
};

// Keys an entry field edits itself: Backspace, Delete (with Shift it cuts),
// the arrows, Home and End (with Shift they select), Shift+Insert and
// Ctrl+V paste, Ctrl+Insert and Ctrl+C copy, Ctrl+X cuts, Ctrl+A selects
// everything, and characters. false for those the dialog manager takes
// (Tab, Enter, Escape, Up, Down, Alt+letter ...).
bool PmEditFocusedEntry(HWND field, const PmWindowView &view, const PmKey &key,
                        const PmClipboard &clipboard);
// Pasted text into a field at its caret: one line only (a pasted line end
// ends it), cut to the limit.
void PmPasteIntoEntry(HWND field, std::string_view cp437);
// A key as PM's keyboard reports it (PmInputKey): a virtual key, or a
// character, with the shift states.
void PmSendKey(const PmKey &key);
// A key to the active frame: to its focused entry field first, unless the
// system menu is open or a move goes on (then every key is the core's).
// Returns true when the entry field took it.
bool PmDeliverKey(const PmKey &key, const PmClipboard &clipboard);

// ---------------------------------------------------------------------------
// The input ring between a backend's event reading and the core: raw input
// is queued as it comes and handed over one per Wait, outside any toolkit
// callback, because the core may run a nested modal loop or destroy the
// window the input came from, and each edit of an entry field must see the
// text the one before it left. A full ring drops the newest input, as a
// full PM input queue would.
// ---------------------------------------------------------------------------

template <typename T, int N>
class PmInputRing {
 public:
  bool Push(T item) {
    if (count_ == N) return false;
    items_[(head_ + count_) % N] = std::move(item);
    ++count_;
    return true;
  }
  bool Pop(T *item) {
    if (count_ == 0) return false;
    *item = std::move(items_[head_]);
    head_ = (head_ + 1) % N;
    --count_;
    return true;
  }
  int Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  void Clear() { head_ = count_ = 0; }

 private:
  T items_[N];
  int head_ = 0, count_ = 0;
};
