// Pels to character cells. Nothing here touches the terminal, so the tests
// lay every template out without one.
#include <algorithm>

#include "os2/pm/tty/tty.h"

namespace {

bool IsOneLine(const PmWindowView &c) {
  if (c.windowClass == WC_BUTTON || c.windowClass == WC_ENTRYFIELD) return true;
  if (c.windowClass != WC_STATIC) return false;
  ULONG kind = c.style & 0xF;
  return kind == SS_TEXT && !(c.style & DT_WORDBREAK);
}

}  // namespace

CellRect Intersect(const CellRect &a, const CellRect &b) {
  int top = std::max(a.row, b.row), left = std::max(a.col, b.col);
  int bottom = std::min(a.row + a.rows, b.row + b.rows), right = std::min(a.col + a.cols, b.col + b.cols);
  return CellRect{top, left, std::max(0, bottom - top), std::max(0, right - left)};
}

CellRect FrameCells(const PmWindowView &frame, int screenRows, int screenCols) {
  LONG screenCy = static_cast<LONG>(screenRows) * TTY_CELL_HEIGHT;
  // The size by the frame's own size, not by where its edges fall, so that
  // a frame has the same cells (and its controls the same rows) wherever it
  // stands.
  int left = DesktopColumn(frame.x, screenCols);
  int cols = PelsToColumns(frame.cx);
  int top = FloorDivide(screenCy - (frame.y + frame.cy) + TTY_CELL_HEIGHT / 2, TTY_CELL_HEIGHT);
  int rows = FloorDivide(frame.cy + TTY_CELL_HEIGHT / 2, TTY_CELL_HEIGHT);
  // A title row, one row inside and the bottom border at the least.
  return CellRect{top, left, std::max(rows, 3), std::max(cols, 4)};
}

CellRect ClientCells(const CellRect &frame) {
  return CellRect{1, 1, std::max(frame.rows - 2, 0), std::max(frame.cols - 2, 0)};
}

CellRect ControlCells(const PmWindowView &frame, const PmWindowView &c) {
  int left = PelsToColumns(c.x);
  int right = PelsToColumns(c.x + c.cx);
  LONG fromTop = frame.cy - (c.y + c.cy);
  CellRect r{0, left, 1, std::max(right - left, 1)};
  if (IsOneLine(c)) {
    r.row = FloorDivide(fromTop + c.cy / 2, TTY_CELL_HEIGHT);
  } else {
    r.row = FloorDivide(fromTop + TTY_CELL_HEIGHT / 2, TTY_CELL_HEIGHT);
    int bottom = FloorDivide(fromTop + c.cy + TTY_CELL_HEIGHT / 2, TTY_CELL_HEIGHT);
    r.rows = std::max(bottom - r.row, 1);
  }
  return r;
}

CellRect PictureCells(const CellRect &frame, const CellRect &control, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  CellRect client = ClientCells(frame);
  // The corner the picture grows from: the control's lower left cell.
  int bottom = std::min(control.row + control.rows, client.row + client.rows);
  int left = std::max(control.col, client.col);
  int roomRows = bottom - client.row;
  int roomCols = client.col + client.cols - left;
  if (roomRows < MinPictureRows || roomCols <= 0) return {};
  // Half blocks make a cell two pels high and one wide: square pels in a
  // cell twice as tall as it is wide.
  int rows = roomRows, cols = static_cast<int>(static_cast<long>(width) * 2 * rows / height);
  if (cols > roomCols) {
    cols = roomCols;
    rows = static_cast<int>(static_cast<long>(height) * cols / (2L * width));
  }
  if (rows < MinPictureRows || cols <= 0) return {};
  return CellRect{bottom - rows, left, rows, cols};
}
