// The editing of a single-line entry field: caret, selection, text limit;
// the caret table and the focus note every backend shares.
#include <algorithm>
#include <cstdlib>

#include "os2/pm/kit.h"

namespace {

int Length(const std::string &text) { return static_cast<int>(text.size()); }

bool HasSelection(const EntryCaret &c) { return c.cursor != c.anchor; }

// Removes the selected characters; the caret stands where they were.
void DeleteSelection(std::string *text, EntryCaret *c) {
  int from = std::min(c->cursor, c->anchor);
  int to = std::max(c->cursor, c->anchor);
  text->erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  c->cursor = c->anchor = from;
}

void MoveTo(EntryCaret *c, int position, bool extend) {
  c->cursor = position;
  if (!extend) c->anchor = position;
}

}  // namespace

bool EditEntry(std::string *text, LONG limit, EntryCaret *c, EntryOp op, std::string_view insert,
               bool extend) {
  ClampEntryCaret(c, Length(*text));
  switch (op) {
    case EntryOp::Insert: {
      // The whole typed text or the part of it that fits: a field at its
      // limit takes nothing more, as PM's does, and the selection it would
      // have replaced stays.
      int room = static_cast<int>(limit) - Length(*text) +
                 std::abs(c->cursor - c->anchor);
      std::string_view fits = insert.substr(0, static_cast<std::size_t>(std::max(room, 0)));
      if (fits.empty()) return false;
      DeleteSelection(text, c);
      text->insert(static_cast<std::size_t>(c->cursor), fits);
      c->cursor = c->anchor = c->cursor + static_cast<int>(fits.size());
      return true;
    }
    case EntryOp::Backspace:
      if (HasSelection(*c)) {
        DeleteSelection(text, c);
        return true;
      }
      if (c->cursor == 0) return false;
      text->erase(static_cast<std::size_t>(c->cursor - 1), 1);
      c->cursor = c->anchor = c->cursor - 1;
      return true;
    case EntryOp::Delete:
      if (HasSelection(*c)) {
        DeleteSelection(text, c);
        return true;
      }
      if (c->cursor >= Length(*text)) return false;
      text->erase(static_cast<std::size_t>(c->cursor), 1);
      return true;
    case EntryOp::Left:
      if (!extend && HasSelection(*c)) {
        MoveTo(c, std::min(c->cursor, c->anchor), false);
      } else {
        MoveTo(c, std::max(c->cursor - 1, 0), extend);
      }
      return false;
    case EntryOp::Right:
      if (!extend && HasSelection(*c)) {
        MoveTo(c, std::max(c->cursor, c->anchor), false);
      } else {
        MoveTo(c, std::min(c->cursor + 1, Length(*text)), extend);
      }
      return false;
    case EntryOp::Home:
      MoveTo(c, 0, extend);
      return false;
    case EntryOp::End:
      MoveTo(c, Length(*text), extend);
      return false;
    case EntryOp::SelectAll:
      c->anchor = 0;
      c->cursor = Length(*text);
      return false;
  }
  return false;
}

void ClampEntryCaret(EntryCaret *c, int length) {
  c->cursor = std::clamp(c->cursor, 0, length);
  c->anchor = std::clamp(c->anchor, 0, length);
  if (c->scroll < 0) c->scroll = 0;
}

void ScrollEntryToCaret(EntryCaret *c, int caretX, int width) {
  // A quarter of the field is kept in view beyond the caret when the text
  // has to scroll, so that typing does not scroll at every character.
  if (width <= 2) return;
  if (caretX - c->scroll > width - 2) {
    c->scroll = caretX - width + 2 + width / 4;
  } else if (caretX < c->scroll) {
    c->scroll = std::max(caretX - width / 4, 0);
  }
  if (c->scroll > caretX) c->scroll = caretX;
  if (c->scroll < 0) c->scroll = 0;
}

namespace {

struct CaretSlot {
  HWND hwnd = 0;
  HWND frame = 0;
  EntryCaret caret;
};
// The carets of the entry fields a backend has drawn or edited, with the
// frame each belongs to. Main thread only, like every backend.
CaretSlot Carets[PmMaxEntryCarets];
HWND FocusedEntry = 0;  // the entry field that had the focus at the last note
HWND ClickedEntry = 0;  // an entry field clicked whose focus may still be on its way

// The frame a control stands in: its first ancestor of class WC_FRAME.
HWND FrameOf(HWND hwnd) {
  for (int depth = 0; hwnd != 0 && depth < 8; ++depth) {
    PmWindowView v;
    if (!PmQueryView(hwnd, &v)) return 0;
    if (v.windowClass == WC_FRAME) return hwnd;
    hwnd = v.parent;
  }
  return 0;
}

}  // namespace

EntryCaret *PmFindEntryCaret(HWND entryField) {
  for (CaretSlot &s : Carets)
    if (s.hwnd == entryField && entryField != 0) return &s.caret;
  return nullptr;
}

EntryCaret *PmEntryCaret(HWND entryField) {
  if (EntryCaret *c = PmFindEntryCaret(entryField)) return c;
  PmWindowView v;
  if (!entryField || !PmQueryView(entryField, &v) || v.windowClass != WC_ENTRYFIELD) return nullptr;
  for (CaretSlot &s : Carets) {
    if (s.hwnd != 0) continue;
    s = CaretSlot{};
    s.hwnd = entryField;
    s.frame = FrameOf(entryField);
    s.caret.cursor = s.caret.anchor = static_cast<int>(v.text.size());
    return &s.caret;
  }
  return nullptr;
}

void PmForgetEntryCarets(HWND frame) {
  for (CaretSlot &s : Carets)
    if (s.frame == frame) s = CaretSlot{};
  if (ClickedEntry && !PmFindEntryCaret(ClickedEntry)) ClickedEntry = 0;
  FocusedEntry = 0;
}

void PmNoteEntryClicked(HWND field) { ClickedEntry = field; }

HWND PmClickedEntry() { return ClickedEntry; }

HWND PmFocusedControl(HWND frame, PmWindowView *view) {
  constexpr int MaxChildren = 64;
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
  for (int i = 0; i < count; ++i)
    if (PmQueryView(children[i], view) && view->focused) return children[i];
  return 0;
}

bool PmNoteFocusedEntry(HWND activeFrame) {
  if (!activeFrame) return false;
  PmWindowView v;
  HWND focused = PmFocusedControl(activeFrame, &v);
  if (!focused || v.windowClass != WC_ENTRYFIELD) {
    if (focused) FocusedEntry = 0;
    return false;
  }
  if (focused == FocusedEntry) {
    if (ClickedEntry == focused) ClickedEntry = 0;
    return false;
  }
  FocusedEntry = focused;
  bool clicked = ClickedEntry == focused;
  ClickedEntry = 0;
  EntryCaret *caret = PmEntryCaret(focused);
  if (!caret || clicked) return true;
  std::string text(v.text);
  EditEntry(&text, v.textLimit, caret, EntryOp::SelectAll);
  return true;
}
