// What the files of the terminal backend share that needs no curses: cells,
// the layout, the colour roles (terminal.h holds the rest). Only
// os2/pm/tty/*.cc include it.
//
// The average character the core's dialog units are made from is 8 x 16 of
// the core's pels, so a dialog x unit is 2 pels and a y unit 2 pels (an
// eighth of a cell), as for the no-display backend, and the desktop is the
// terminal's columns x 8 pels by its rows x 16 (80x24: 640 x 384, the small
// main dialog 401). A window's cell is 8.2 pels wide (TTY_CELL_WIDTH_TENTHS),
// counted from the screen's middle: at a quarter cell per x unit, as PM has
// it, the progress and error dialogs (328 units) would be 82 columns, which
// an 80-column terminal cannot show whole; at 4.1 units a cell every
// template and box fits 80x24, frame included, a dialog the core centres
// stays centred, and texts measured in cells (TextWidth) still fit the
// controls the core sizes from them. The core lays every window out in
// pels; this backend only rounds them to cells. Like the gui backend it
// keeps no PM state: it reads the core's windows each time it draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os2/pm/backend.h"
#include "os2/pm/kit.h"

constexpr LONG TTY_CHAR_WIDTH = 8;          // CharBox: a dialog x unit is a quarter of it
constexpr LONG TTY_CELL_WIDTH_TENTHS = 82;  // a cell's width in tenths of a pel
// A width in pels as cells, to the nearest cell.
inline int FloorDivide(LONG a, LONG b) { return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b)); }
inline int PelsToColumns(LONG pels) { return FloorDivide(pels * 10 + TTY_CELL_WIDTH_TENTHS / 2, TTY_CELL_WIDTH_TENTHS); }
// The column of a desktop x on a screen screenCols wide: the screen's
// middle (screenCols x 4 pels) is its middle column, and cells of 8.2 pels
// go out from there either way.
inline int DesktopColumn(LONG x, int screenCols) {
  LONG middle = static_cast<LONG>(screenCols) * TTY_CHAR_WIDTH / 2;
  return FloorDivide((x - middle) * 10 + static_cast<LONG>(screenCols) * TTY_CELL_WIDTH_TENTHS / 2 +
                         TTY_CELL_WIDTH_TENTHS / 2,
                     TTY_CELL_WIDTH_TENTHS);
}
// The pels a text takes: its cells, rounded up, so that a control the core
// sizes to it holds it whole in cells.
inline LONG TextPels(std::size_t cells) {
  return static_cast<LONG>((cells * TTY_CELL_WIDTH_TENTHS + 9) / 10);
}
constexpr LONG TTY_CELL_HEIGHT = 16;

// A block of cells: top row, left column, size.
struct CellRect {
  int row = 0, col = 0, rows = 0, cols = 0;
  bool contains(int r, int c) const { return r >= row && r < row + rows && c >= col && c < col + cols; }
  bool empty() const { return rows <= 0 || cols <= 0; }
};
CellRect Intersect(const CellRect &a, const CellRect &b);

// Where a frame stands on a screen screenRows x screenCols cells: the whole
// window, its title row and border included. Edges are rounded to the
// nearest cell.
CellRect FrameCells(const PmWindowView &frame, int screenRows, int screenCols);
// Inside a frame (relative to its top left cell): the title bar is its top
// row, the border its outer columns and its bottom row.
CellRect ClientCells(const CellRect &frame);
// Where a control stands, relative to its frame's top left cell. A
// control of one line (a button, a check box, an entry field, a static text
// without DT_WORDBREAK) takes the row its vertical middle falls in, so that
// controls PM stacks closer than a cell (check boxes 12 units apart) still
// get a row each; a word-wrapped text takes as many rows as it is tall.
CellRect ControlCells(const PmWindowView &frame, const PmWindowView &control);
// The cells a picture of width x height pels fills when drawn with half
// blocks (two pels a cell, one a column) from the lower left corner of its
// control, scaled down to fit the client area above and right of that
// corner; empty when less than MinPictureRows rows would show.
constexpr int MinPictureRows = 6;
CellRect PictureCells(const CellRect &frame, const CellRect &control, int width, int height);

// ---------------------------------------------------------------------------
// Colours (colours.cc): the roles the drawing uses.
// ---------------------------------------------------------------------------
enum class Role {
  Desktop,
  Dialog,
  Disabled,
  Border,
  TitleActive,
  TitleInactive,
  Button,
  ButtonDefault,
  Focus,          // the focused control's label, a selected menu item
  Entry,
  EntrySelected,
  IconInformation,
  IconWarning,
  IconError,
  IconQuery,
  Menu,
  Count
};

// ---------------------------------------------------------------------------
// Key sequences (sequences.cc): what a terminal sends after ESC for a key,
// in the forms of xterm, rxvt, screen / tmux and the Linux console,
// whatever TERM says.
// ---------------------------------------------------------------------------
enum class KeySequence {
  Key,         // a whole sequence of a key: *key is it
  Incomplete,  // a sequence so far: more bytes are needed
  Unknown,     // a sequence of no key (or no sequence): dropped whole
};
// Longer than this without its end is no key: dropped.
constexpr std::size_t MaxKeySequence = 32;
// bytes starts with ESC and holds the bytes read so far.
KeySequence DecodeKeySequence(std::string_view bytes, PmKey *key);

// ---------------------------------------------------------------------------
// The palette (palette.cc): each role's colours in what the terminal has,
// with a contrast of at least MinContrast between text and background.
// ---------------------------------------------------------------------------
struct Rgb {
  int r, g, b;
};
// The basic eight or sixteen colours, the xterm 256, or 24-bit colour, in
// which a colour is 0xRRGGBB.
enum class Palette { Basic8, Basic16, Indexed256, Direct };
constexpr double MinContrast = 4.5;
double RelativeLuminance(const Rgb &c);
double ContrastRatio(const Rgb &a, const Rgb &b);
// How a terminal shows colour (text in bold when boldText): the basic
// palettes differ from terminal to terminal, so there are two of them
// (which 0, xterm; 1, the Linux console); the others have one.
int ShownColourCount(Palette p);
Rgb ShownColour(Palette p, int colour, bool boldText, int which);
// The lowest contrast of a pair over every way the palette is shown.
double ShownContrast(Palette p, int fg, int bg, bool bold);
struct ColourPair {
  int fg, bg;  // colours of the palette; -1 when there is none
};
// The pair nearest to the wanted colours whose contrast is at least
// MinContrast however the palette is shown.
ColourPair ChooseColourPair(Palette p, const Rgb &fg, const Rgb &bg, bool bold);
// PM's scheme for each role that has colours of its own (the desktop keeps
// the terminal's).
struct RoleColour {
  Role role;
  Rgb text, background;
  bool bold;
};
extern const RoleColour RoleColours[];
extern const std::size_t RoleColourCount;
// Whether the role's text is bold in the palette: never for dark text in
// the basic palettes, where bold turns it bright.
bool BoldInPalette(Palette p, const RoleColour &role);
// The text colour wanted in the palette: where bold is not used for a role
// that marks itself by it (the default push button), navy says the same.
Rgb TextInPalette(Palette p, const RoleColour &role);
