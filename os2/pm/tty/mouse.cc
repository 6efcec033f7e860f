// The mouse: a release on a control is a click, on the system menu's
// symbol the menu, in the open menu a choice.
#include <algorithm>

#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

// The control of the active frame under a screen cell, or 0.
HWND ControlAtCell(HWND frame, int row, int col, PmWindowView *view, CellRect *where) {
  PmWindowView f;
  if (!PmQueryView(frame, &f)) return 0;
  CellRect cells = FrameCells(f, Rows, Cols);
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
  for (int i = count - 1; i >= 0; --i) {
    if (!PmQueryView(children[i], view) || !view->visible) continue;
    if (view->windowClass != WC_BUTTON && view->windowClass != WC_ENTRYFIELD) continue;
    CellRect rel = ControlCells(f, *view);
    CellRect r{cells.row + rel.row, cells.col + rel.col, rel.rows, rel.cols};
    if (r.contains(row, col)) {
      *where = r;
      return children[i];
    }
  }
  return 0;
}

}  // namespace

void MouseClick(const Key &k) {
  HWND active = PmQueryActiveFrame();
  if (!active) return;
  PmWindowView f;
  if (!PmQueryView(active, &f)) return;
  CellRect cells = FrameCells(f, Rows, Cols);
  if (k.row == cells.row && k.col >= cells.col && k.col < cells.col + 3) {
    PmInputSystemMenu(active);
    return;
  }
  PmMenuView menu;
  if (PmQueryOpenMenu(&menu) && menu.frame == active) {
    // A click on an item chooses it, anywhere else closes the menu.
    MenuRows rows = MenuLayout(menu, cells);
    USHORT chosen = 0;
    for (int i = 0; i < rows.count; ++i)
      if (k.row == rows.row[i] && rows.box.contains(k.row, k.col) && !menu.items[i].separator) chosen = menu.items[i].id;
    PmInputMenuChoose(active, chosen);
    return;
  }
  PmWindowView v;
  CellRect r;
  HWND control = ControlAtCell(active, k.row, k.col, &v, &r);
  if (!control) return;
  if (v.windowClass == WC_ENTRYFIELD && !PmQueryKeyboardMove()) {
    if (EntryCaret *caret = PmEntryCaret(control)) {
      int index = std::clamp(k.col - r.col + caret->scroll, 0, static_cast<int>(v.text.size()));
      caret->cursor = caret->anchor = index;
    }
    PmNoteEntryClicked(control);
  }
  PmInputClick(control);
  Dirty = true;
}

// Two cells on the same control of the active frame (or both on none).
bool SameControl(int row1, int col1, int row2, int col2) {
  HWND active = PmQueryActiveFrame();
  if (!active) return true;
  PmWindowView v;
  CellRect r;
  HWND a = ControlAtCell(active, row1, col1, &v, &r);
  HWND b = ControlAtCell(active, row2, col2, &v, &r);
  return a == b && (a || (row1 == row2 && col1 == col2));
}

}  // namespace tty
