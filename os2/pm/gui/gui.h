// What the files of the FLTK backend share. Only os2/pm/gui/*.cc include it.
//
// The backend keeps no PM state of its own: it reads the core's windows
// through PmQueryView / PmQueryChildren each time it draws, and hands raw
// input back through the PmInput* calls. The little it does keep is visual:
// where the caret of an entry field stands, which button the mouse holds
// down, the decoded bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os2/dos/codepage.h"
#include "os2/os2.h"
#include "os2/pm/backend.h"
#include "os2/pm/kit.h"

// ---------------------------------------------------------------------------
// Metrics and colours (gui_backend.cc fills GuiLook at Open).
// ---------------------------------------------------------------------------

struct GuiLookData {
  int fontSize = 13;        // pels, FLTK's size
  LONG charWidth = 8;       // CharBox
  LONG charHeight = 18;
  int border = 3;           // FS_DLGBORDER, each side
  int titleBar = 18;        // height of PM's title bar inside the frame
  // No window manager runs on the display: the backend draws the frame's
  // border and title bar itself and moves the window when its title bar is
  // dragged. With one, the manager's decorations stand in for them.
  bool ownDecorations = false;
  int screenWidth = 1024;
  int screenHeight = 768;
  // The screen's resolution over the 96 dots per inch the sizes above are
  // made for (Xft.dpi, else the screen's physical size; never below 1): the
  // font, the character box, the title bar, the border, every line and gap,
  // the check boxes and the pictures grow by it, so a dialog keeps its
  // template's proportions at 120, 144 or 192 dpi alike.
  double scale = 1.0;
};
extern GuiLookData GuiLook;

// The frame draws PM's border and title bar itself: no window manager runs,
// or the one that runs left this window undecorated (twm does so with
// transient windows: the message boxes and the options dialog), so that
// every frame shows its title either way.
bool FrameDrawsDecorations(HWND frame);

// The one dialog font, selected into FLTK before any text is drawn or
// measured.
void SelectDialogFont();
LONG MeasureDialogText(std::string_view cp437);

// ---------------------------------------------------------------------------
// Drawing (draw.cc), all in the coordinates of the frame's FLTK window.
// ---------------------------------------------------------------------------

// Where a frame's pels land in its FLTK window: a control at frame position
// (x, y) with height cy is drawn at window x - offsetX, top
// windowHeight - (y - offsetY) - cy.
struct FrameGeometry {
  int offsetX, offsetY;
  int windowWidth, windowHeight;
  // The part of the window controls may paint (below the title bar).
  int clientX, clientY, clientW, clientH;
};
FrameGeometry ComputeFrameGeometry(const PmWindowView &frame);

struct WindowRect {
  int x, y, w, h;  // FLTK window coordinates, top left
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
WindowRect ControlRect(const FrameGeometry &g, LONG x, LONG y, LONG cx, LONG cy);
// An entry field with ES_MARGIN gets its border outside its own rectangle.
WindowRect EntryOuterRect(const WindowRect &r, ULONG style);

struct DrawState {
  bool frameActive;        // the frame is the one the user works in
  HWND pressedButton;      // the push button the mouse holds down, or 0
};

void DrawFrame(HWND frame, const PmWindowView &view, const FrameGeometry &g,
               const DrawState &state);

// The open system menu of a frame: its box in window coordinates, below the
// top left corner of the client area, and the row of each item.
struct MenuLayout {
  WindowRect box;
  WindowRect rows[PmMenuView::MaxItems];
};
MenuLayout LayOutMenu(const FrameGeometry &g, const PmMenuView &menu);

// Pictures at the screen's resolution (picture.cc). A picture of `pels`
// pels along one side shows ScaledPictureSize(pels, scale) pels.
int ScaledPictureSize(int pels, double scale);
// Resamples an RGBA picture (top row first) to toWidth x toHeight RGB bytes
// with a box filter: each new pel is the mean of the old pels it covers,
// weighted by how much of each it covers. Enlarged by a whole factor, every
// old pel becomes a square of its own colour; by 1.25 or 1.5 the edges
// between pels blend, and no colour is made that the picture lacks in
// between its neighbours.
void ResamplePicture(const std::uint32_t *rgba, int width, int height, int toWidth, int toHeight,
                     unsigned char *rgb);

// The decoded picture of an SS_BITMAP control: RGBA, top row first.
bool DecodeStaticBitmap(const PmWindowView &view, const std::uint32_t **rgba, int *width,
                        int *height);
