// Drawing: each frame with its title bar, border and controls, the open
// system menu, and the cursor left on what has the focus. Owners first,
// the active frame on top.
#include <algorithm>
#include <string>

#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

// Paints the whole screen from the windows' current views. Draw erases it and has DrawFrameWindow
// paint the inactive frames and then the active one; that turns each child's place within the
// frame into screen cells and picks the routine for its kind. The routines share two pieces of
// state: Clip, which they narrow to their own cells and put back, and CursorRow with CursorCol,
// set by what holds the focus. The last one to set the cursor wins, and Draw places it at the end.
void DrawStaticText(const PmWindowView &v, const CellRect &r, bool enabled) {
  MnemonicText m = (v.style & DT_MNEMONIC) ? StripMnemonic(v.text) : MnemonicText{std::string(v.text), -1};
  std::string_view lines[MaxLines];
  int count = 1;
  lines[0] = m.plain;
  if (v.style & DT_WORDBREAK) count = WrapText(m.plain, r.cols, CellWidth, lines, MaxLines);
  // With more lines than rows the top can fall above r, and the clip then cuts what sticks out.
  int top = r.row;
  if (v.style & DT_VCENTER)
    top = r.row + (r.rows - count) / 2;
  else if (v.style & DT_BOTTOM)
    top = r.row + r.rows - count;
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  Role role = enabled ? Role::Dialog : Role::Disabled;
  for (int i = 0; i < count; ++i) {
    int width = static_cast<int>(lines[i].size());
    int col = r.col;
    if (v.style & DT_CENTER)
      col = r.col + (r.cols - width) / 2;
    else if (v.style & DT_RIGHT)
      col = r.col + r.cols - width;
    // The underline position counts from the start of the whole text, so it fits only when there
    // is a single line.
    PutText(top + i, col, lines[i], role, count == 1 ? m.underline : -1);
  }
  Clip = saved;
}

void DrawPushButton(const PmWindowView &v, const CellRect &r, bool active) {
  MnemonicText m = StripMnemonic(v.text);
  bool enabled = v.enabled;
  Role frameRole = !enabled ? Role::Disabled : v.isDefault ? Role::ButtonDefault : Role::Button;
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  // [Label] centred in the button's cells; the default button (PM's thick
  // outline) in bold.
  int width = std::min(static_cast<int>(m.plain.size()), std::max(r.cols - 2, 0));
  // Install in 12 cells: width is 7 and left is r.col + 1, so the brackets stand at offsets 1 and
  // 9 with the label from 2 to 8.
  int left = r.col + (r.cols - width - 2) / 2;
  int col = left + 1;
  Fill(r, Role::Button);
  Put(r.row, left, L'[', frameRole);
  Put(r.row, col + width, L']', frameRole);
  Role label = !enabled ? Role::Disabled : (v.focused && active) ? Role::Focus : frameRole;
  PutText(r.row, col, std::string_view(m.plain).substr(0, width), label, m.underline);
  Clip = saved;
  if (v.focused && active) {
    CursorRow = r.row;
    CursorCol = col;
  }
}

void DrawCheckBox(const PmWindowView &v, const CellRect &r, bool active) {
  MnemonicText m = StripMnemonic(v.text);
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  Role role = v.enabled ? Role::Dialog : Role::Disabled;
  Put(r.row, r.col, L'[', role);
  Put(r.row, r.col + 1, v.checkState ? (Unicode ? L'\u221A' : L'x') : L' ', role, A_BOLD);
  Put(r.row, r.col + 2, L']', role);
  Put(r.row, r.col + 3, L' ', role);
  Role label = !v.enabled ? Role::Disabled : (v.focused && active) ? Role::Focus : Role::Dialog;
  PutText(r.row, r.col + 4, m.plain, label, m.underline);
  Clip = saved;
  if (v.focused && active) {
    CursorRow = r.row;
    // The cursor stands on the mark between the brackets, not on the label.
    CursorCol = r.col + 1;
  }
}

// Draws the part of the text that the caret's scroll leaves in view. Drawing also updates the
// stored caret, clamping and scrolling it before a copy is taken; with no stored caret a default
// one serves for this drawing alone.
void DrawEntryField(HWND hwnd, const PmWindowView &v, const CellRect &r, bool active) {
  EntryCaret *slot = PmEntryCaret(hwnd);
  EntryCaret caret;
  if (slot) {
    ClampEntryCaret(slot, static_cast<int>(v.text.size()));
    ScrollEntryToCaret(slot, slot->cursor, std::max(r.cols - 1, 1));
    caret = *slot;
  }
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  Fill(r, Role::Entry);
  bool focused = v.focused && active;
  // The selection may run either way and leaves out its upper end: anchor 5 and cursor 2 mark
  // characters 2, 3 and 4, and equal ends mark nothing.
  int from = std::min(caret.cursor, caret.anchor), to = std::max(caret.cursor, caret.anchor);
  for (int i = caret.scroll; i < static_cast<int>(v.text.size()) && i - caret.scroll < r.cols; ++i) {
    Role role = (focused && i >= from && i < to) ? Role::EntrySelected : Role::Entry;
    Put(r.row, r.col + i - caret.scroll, Cp437Wide[static_cast<unsigned char>(v.text[i])], role);
  }
  Clip = saved;
  if (focused) {
    CursorRow = r.row;
    CursorCol = r.col + caret.cursor - caret.scroll;
  }
}

void DrawIcon(const PmWindowView &v, const CellRect &r) {
  Role role = Role::IconInformation;
  const char *symbol = " i ";
  switch (v.messageBoxIcon) {
    case MB_WARNING:
      role = Role::IconWarning;
      symbol = " ! ";
      break;
    case MB_ERROR:
      role = Role::IconError;
      symbol = " X ";
      break;
    case MB_QUERY:
      role = Role::IconQuery;
      symbol = " ? ";
      break;
    default:
      break;
  }
  // The symbol takes one row of three cells whatever the size of r, so the clip is this box.
  CellRect box{r.row, r.col, 1, 3};
  CellRect saved = Clip;
  Clip = Intersect(Clip, box);
  PutText(r.row, r.col, symbol, role);
  Clip = saved;
}

}  // namespace

// Places the open menu: its box with the border, and the row of each item, separators included.
// DrawMenu takes its positions from here, so the width has to allow for what MenuLabel puts
// between text and accelerator.
MenuRows MenuLayout(const PmMenuView &menu, const CellRect &frame) {
  MenuRows out;
  int width = 4;
  for (int i = 0; i < menu.count; ++i) {
    if (menu.items[i].separator) continue;
    MnemonicText m = StripMnemonic(menu.items[i].text);
    // Two borders and two blanks take 4 cells; the fifth is for the tab, counted as one character
    // but drawn as at least two blanks. Close, a tab and Alt+F4 are 12 characters, so the width is
    // 17 and MenuLabel gets 13: 5, a gap of 2, and 6.
    width = std::max(width, static_cast<int>(m.plain.size()) + 5);
  }
  // Under the symbol, or as near to it as the screen has room: a frame
  // wider than the terminal is cut, and its menu opens where it is seen.
  CellRect box{frame.row + 1, frame.col, menu.count + 2, width};
  // The outer max wins, so a box larger than the screen starts at 0 and loses its far side. A box
  // 17 wide at column 70 of 80 moves to 63.
  box.col = std::max(0, std::min(box.col, Cols - box.cols));
  box.row = std::max(0, std::min(box.row, Rows - box.rows));
  int row = box.row + 1;
  for (int i = 0; i < menu.count; ++i) out.row[i] = row++;
  out.count = menu.count;
  out.box = box;
  return out;
}

namespace {

// An item's text as the menu shows it: the accelerator after the tab set
// off to the right.
std::string MenuLabel(std::string_view text, int width, int *underline) {
  MnemonicText m = StripMnemonic(text);
  *underline = m.underline;
  std::string label = m.plain;
  std::size_t tab = label.find('\t');
  if (tab == std::string::npos) return label;
  std::string accelerator = label.substr(tab + 1);
  label.resize(tab);
  // Padding to width sets the accelerator flush right; the text before the tab does not move, so
  // the underline position still holds.
  int gap = std::max(2, width - static_cast<int>(label.size()) - static_cast<int>(accelerator.size()));
  return label + std::string(static_cast<std::size_t>(gap), ' ') + accelerator;
}

void DrawMenu(const PmMenuView &menu, const CellRect &frame) {
  if (!menu.count) return;
  MenuRows rows = MenuLayout(menu, frame);
  const CellRect &box = rows.box;
  Fill(box, Role::Menu);
  int right = box.col + box.cols - 1, bottom = box.row + box.rows - 1;
  for (int col = box.col + 1; col < right; ++col) {
    PutLine(box.row, col, WACS_HLINE, L'\u2500', '-', Role::Menu);
    PutLine(bottom, col, WACS_HLINE, L'\u2500', '-', Role::Menu);
  }
  for (int row = box.row + 1; row < bottom; ++row) {
    PutLine(row, box.col, WACS_VLINE, L'\u2502', '|', Role::Menu);
    PutLine(row, right, WACS_VLINE, L'\u2502', '|', Role::Menu);
  }
  PutLine(box.row, box.col, WACS_ULCORNER, L'\u250C', '+', Role::Menu);
  PutLine(box.row, right, WACS_URCORNER, L'\u2510', '+', Role::Menu);
  PutLine(bottom, box.col, WACS_LLCORNER, L'\u2514', '+', Role::Menu);
  PutLine(bottom, right, WACS_LRCORNER, L'\u2518', '+', Role::Menu);
  for (int i = 0; i < menu.count; ++i) {
    int row = rows.row[i];
    if (menu.items[i].separator) {
      for (int col = box.col + 1; col < right; ++col) PutLine(row, col, WACS_HLINE, L'\u2500', '-', Role::Menu);
      continue;
    }
    bool highlighted = i == menu.highlighted;
    Role role = highlighted ? Role::Focus : menu.items[i].enabled ? Role::Menu : Role::Disabled;
    for (int col = box.col + 1; col < right; ++col) Put(row, col, L' ', role);
    int underline = -1;
    std::string label = MenuLabel(menu.items[i].text, box.cols - 4, &underline);
    PutText(row, box.col + 2, label, role, underline);
    if (highlighted) {
      CursorRow = row;
      CursorCol = box.col + 2;
    }
  }
}

// A frame the screen cuts shows it: a mark on each cut edge, in the middle
// of what shows of it (a dialog wider than a 60-column terminal, a frame
// moved partly off the screen).
void MarkCutEdges(const CellRect &cells) {
  CellRect shown = Intersect(cells, CellRect{0, 0, Rows, Cols});
  if (shown.empty()) return;
  // The middle of the visible part: a frame 40 wide at column -10 of 80 shows columns 0 to 29, so
  // a mark on its top or bottom goes to column 15.
  int middleRow = shown.row + shown.rows / 2, middleCol = shown.col + shown.cols / 2;
  if (cells.col < 0) PutLine(middleRow, 0, WACS_LARROW, L'\u25C0', '<', Role::TitleActive);
  if (cells.col + cells.cols > Cols) PutLine(middleRow, Cols - 1, WACS_RARROW, L'\u25B6', '>', Role::TitleActive);
  if (cells.row < 0) PutLine(0, middleCol, WACS_UARROW, L'\u25B2', '^', Role::TitleActive);
  if (cells.row + cells.rows > Rows) PutLine(Rows - 1, middleCol, WACS_DARROW, L'\u25BC', 'v', Role::TitleActive);
}

void DrawFrameWindow(HWND frame, bool active) {
  PmWindowView f;
  if (!PmQueryView(frame, &f) || !f.visible) return;
  CellRect cells = FrameCells(f, Rows, Cols);
  CellRect screen{0, 0, Rows, Cols};
  Clip = Intersect(screen, cells);
  Fill(cells, Role::Dialog);
  // Title bar: the system menu's symbol at the left, the title centred.
  Role title = active ? Role::TitleActive : Role::TitleInactive;
  for (int col = cells.col; col < cells.col + cells.cols; ++col) Put(cells.row, col, L' ', title);
  PutText(cells.row, cells.col, "[-]", title);
  std::string_view text = f.text;
  // Four cells are kept free on each side, the left ones for the symbol and a blank. In a frame 40
  // wide room is 32, and a title of 24 starts at offset 8; one longer than room loses its end.
  int room = cells.cols - 8;
  if (room > 0) {
    std::string_view shown = text.substr(0, static_cast<std::size_t>(room));
    PutText(cells.row, cells.col + 4 + (room - static_cast<int>(shown.size())) / 2, shown, title);
  }
  // The dialog border.
  int last = cells.row + cells.rows - 1, right = cells.col + cells.cols - 1;
  for (int row = cells.row + 1; row < last; ++row) {
    PutLine(row, cells.col, WACS_VLINE, L'\u2502', '|', Role::Border);
    PutLine(row, right, WACS_VLINE, L'\u2502', '|', Role::Border);
  }
  for (int col = cells.col + 1; col < right; ++col) PutLine(last, col, WACS_HLINE, L'\u2500', '-', Role::Border);
  PutLine(last, cells.col, WACS_LLCORNER, L'\u2514', '+', Role::Border);
  PutLine(last, right, WACS_LRCORNER, L'\u2518', '+', Role::Border);

  CellRect client = ClientCells(cells);
  CellRect clientOnScreen{cells.row + client.row, cells.col + client.col, client.rows, client.cols};
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
  for (int i = 0; i < count; ++i) {
    PmWindowView v;
    if (!PmQueryView(children[i], &v) || !v.visible) continue;
    CellRect rel = ControlCells(f, v);
    CellRect r{cells.row + rel.row, cells.col + rel.col, rel.rows, rel.cols};
    // Set afresh for each child, to the client area, so that no control can paint over the border
    // or the title bar.
    Clip = Intersect(screen, clientOnScreen);
    // A disabled frame shows its texts, push buttons and check boxes as disabled whatever their
    // own state.
    bool enabled = v.enabled && f.enabled;
    if (v.windowClass == WC_STATIC) {
      switch (v.style & 0xF) {
        case SS_TEXT:
          DrawStaticText(v, r, enabled);
          break;
        case SS_ICON:
          if (v.messageBoxIcon) DrawIcon(v, r);
          break;
        case SS_BITMAP:
          DrawPicture(v, cells, r);
          break;
        default:
          break;
      }
    } else if (v.windowClass == WC_ENTRYFIELD) {
      DrawEntryField(children[i], v, r, active);
    } else if (IsPushButton(v)) {
      v.enabled = enabled;
      DrawPushButton(v, r, active);
    } else if (IsCheckBox(v)) {
      v.enabled = enabled;
      DrawCheckBox(v, r, active);
    }
  }
  // Marks and menu may lie outside the client area, so the clip opens to the whole screen before
  // them.
  Clip = screen;
  MarkCutEdges(cells);
  PmMenuView menu;
  if (active && PmQueryOpenMenu(&menu) && menu.frame == frame) DrawMenu(menu, cells);
  if (active && PmQueryKeyboardMove() == frame) {
    // Where a move is going on, the cursor waits at the frame's corner.
    CursorRow = cells.row;
    CursorCol = cells.col + 1;
  }
}

}  // namespace

void Draw() {
  if (!Active || TerminalLost || !Dirty) return;
  // Cleared before the painting, so a change flagged while it runs is left for the next call.
  Dirty = false;
  CellRect screen{0, 0, Rows, Cols};
  Clip = screen;
  bkgdset(' ');
  erase();
  CursorRow = CursorCol = -1;
  HWND active = PmQueryActiveFrame();
  // Owners first, the frame the user works in on top.
  for (int i = 0; i < FrameCount; ++i)
    if (Frames[i] != active) DrawFrameWindow(Frames[i], false);
  CursorRow = CursorCol = -1;
  if (active) DrawFrameWindow(active, true);
  // Both are still -1 when nothing claimed the cursor; a control beyond the screen's edge can also
  // leave them out of range.
  if (CursorRow >= 0 && CursorRow < Rows && CursorCol >= 0 && CursorCol < Cols) {
    curs_set(1);
    move(CursorRow, CursorCol);
  } else {
    curs_set(0);
    // Some terminals cannot hide the cursor, so it is parked in the bottom left corner.
    move(Rows - 1, 0);
  }
  refresh();
}

}  // namespace tty
