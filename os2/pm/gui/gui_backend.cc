// The FLTK backend: one X11 window for each of the core's frames (dialogs
// and message boxes), painted from the core's window tree, with the
// keyboard and the mouse handed back to the core as PM input.
//
// FLTK only paints and collects events here. Every key goes to the core as
// a WM_CHAR would, so Tab, Enter, Escape and the arrows mean what the dialog
// manager makes of them; FLTK's own navigation never sees a key. The jobs
// live in files of their own (see fltk.h); this one connects to the display,
// chooses the dialog font and its metrics, and is the PmBackend table.
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "os2/crt/dynlib.h"
#include "os2/dos/dos.h"
#include "os2/pm/backend.h"
#include "os2/pm/gui/a11y.h"
#include "os2/pm/gui/fltk.h"

namespace {

// The dialog font: "Helv"-like, sized by the display as PM sized its system
// font for VGA and for the larger XGA screens, so that the pictures of the
// main dialog fit under its title bar.
constexpr const char *DialogFontName = " Nimbus Sans";
constexpr Fl_Font DialogFont = FL_FREE_FONT;
constexpr int SmallScreenFontSize = 13;  // up to 800 pels wide
constexpr int LargeScreenFontSize = 17;
constexpr int Leading = 4;               // CharBox height over the font's
constexpr double BaseDpi = 96.0;         // what the sizes above are made for

// The screen's resolution as X reports it: the Xft.dpi resource that
// desktops set for every toolkit, else the screen's size in millimetres.
// The physical size is a measurement (Xvfb says 100 dpi, monitors are a few
// percent off), so it counts in quarter steps; Xft.dpi is the user's word
// and counts as given. A screen below 96 dpi keeps the 96-dpi sizes, which
// the pictures are drawn for.
double ResolutionScale(Display *display) {
  double dpi = 0;
  if (const char *resources = XResourceManagerString(display)) {
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    char *type = nullptr;
    XrmValue value{};
    if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
      char *end = nullptr;
      double given = std::strtod(value.addr, &end);
      if (end != value.addr && given > 0 && given < 10000) dpi = given;
    }
    if (db) XrmDestroyDatabase(db);
  }
  if (dpi > 0) return std::max(1.0, dpi / BaseDpi);
  int screen = DefaultScreen(display);
  int millimetres = DisplayWidthMM(display, screen);
  if (millimetres <= 0) return 1.0;
  double physical = DisplayWidth(display, screen) * 25.4 / millimetres;
  return std::max(1.0, std::round(physical / BaseDpi * 4) / 4);
}

// A font's average character width as PM reads it from the font's metrics,
// the base of the horizontal dialog unit: the mean of the lowercase letters
// and the space, each weighted by how often it occurs in English text (per
// mille), as font files have long recorded their average width. Capitals
// are left out: the mean of A-Z and a-z is a quarter wider and made every
// dialog that much wider than its template (the main dialog's picture,
// which fills the frame's right part under PM, stood in 60 pels of grey).
// In whole pels, rounded up, so that no text has less room than the
// template gave it. Measured at the 96-dpi size; Nimbus Sans: 6 at 13 px,
// 8 at 17 px.
double AverageCharWidth() {
  struct Weighted {
    char letter;
    int weight;
  };
  constexpr Weighted Letters[] = {
      {'a', 64}, {'b', 14}, {'c', 27}, {'d', 35}, {'e', 100}, {'f', 20}, {'g', 14}, {'h', 42}, {'i', 63},
      {'j', 3},  {'k', 6},  {'l', 35}, {'m', 20}, {'n', 56},  {'o', 56}, {'p', 17}, {'q', 4},  {'r', 49},
      {'s', 56}, {'t', 71}, {'u', 31}, {'v', 10}, {'w', 18},  {'x', 3},  {'y', 18}, {'z', 2},  {' ', 166},
  };
  double sum = 0;
  int weights = 0;
  for (const Weighted &w : Letters) {
    sum += fl_width(&w.letter, 1) * w.weight;
    weights += w.weight;
  }
  return std::max(1.0, std::ceil(sum / weights - 1e-6));
}

// The X server went away (killed, the connection cut): the display is lost
// for good, as a terminal that hangs up. Xlib ends the process as soon as
// this handler returns, so it never returns: the layer's one stop path takes
// over (its stop thread ends the run as a Cancel would) and this thread waits
// there for the end, also when a program's display-lost handler returned.
int LostDisplay(Display *) {
  PmDisplayLost("the X display was lost");
  Os2StopRun("the X display was lost");
}

// A protocol error answers one request that did nothing: mostly one about
// a window that went away in between (another client's, met by the pointer
// walk, or a frame of ours already destroyed). Xlib's own handler would end
// the process with exit code 1 in the middle of an install; FLTK puts in its
// own only when it opens the display itself, which it does not here.
int IgnoreProtocolError(Display *, XErrorEvent *) { return 0; }

bool GuiOpen(std::string *error) {
  // The X libraries are opened only when there is a display to show a window
  // on: a server without them (or without $DISPLAY) runs the other backends.
  const char *name = std::getenv("DISPLAY");
  if (!name || !*name) {
    *error = "cannot open the X display \"\"";
    return false;
  }
  std::string why;
  if (!LoadDynamicLibraries(WindowLibraries, &why)) {
    *error = "the X libraries cannot be loaded: " + why;
    return false;
  }
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    *error = std::string("cannot open the X display \"") + name + "\"";
    return false;
  }
  fl_open_display(display);
  XSetIOErrorHandler(LostDisplay);  // after FLTK's, which would end the run with exit code 1
  XSetErrorHandler(IgnoreProtocolError);
  // Fl::awake() reaches the loop only once the lock exists; the main thread
  // holds it from here on and FLTK drops it while it waits.
  Fl::lock();
  GuiLook.screenWidth = DisplayWidth(display, DefaultScreen(display));
  GuiLook.screenHeight = DisplayHeight(display, DefaultScreen(display));
  GuiLook.ownDecorations = !HasWindowManager(display);
  Fl::set_font(DialogFont, DialogFontName);
  // The box is measured at the 96-dpi size and scaled as a whole, so that
  // its width and height keep their ratio at every resolution (a font's
  // measures do not grow exactly with its size).
  const double scale = ResolutionScale(display);
  GuiLook.scale = scale;
  const int baseSize = GuiLook.screenWidth > 800 ? LargeScreenFontSize : SmallScreenFontSize;
  GuiLook.fontSize = baseSize;
  SelectDialogFont();
  const int baseHeight = fl_height();
  GuiLook.charWidth = std::max<LONG>(1, std::lround(AverageCharWidth() * scale));
  GuiLook.charHeight = std::lround((baseHeight + Leading) * scale);
  // PM's title bar is a little taller than its font; its last row is the
  // line above the client area.
  GuiLook.titleBar = static_cast<int>(std::lround((baseHeight + 3) * scale));
  GuiLook.border = static_cast<int>(std::lround(3 * scale));
  GuiLook.fontSize = static_cast<int>(std::lround(baseSize * scale));
  // Screen readers: only where the desktop's accessibility bus answers;
  // without it (or its libraries) the window works as before.
  A11yStart(display);
  return true;
}

void GuiScreenSize(LONG *cx, LONG *cy) {
  *cx = GuiLook.screenWidth;
  *cy = GuiLook.screenHeight;
}

void GuiCharBox(LONG *averageWidth, LONG *height) {
  *averageWidth = GuiLook.charWidth;
  *height = GuiLook.charHeight;
}

LONG GuiTextWidth(std::string_view text) {
  SelectDialogFont();
  return MeasureDialogText(text);
}

const PmBackend GuiBackend = {
    "gui",          GuiOpen,          GuiScreenSize, GuiCharBox,    GuiTextWidth,
    GuiFrameCreated, GuiFrameDestroyed, GuiWindowChanged, GuiWait, GuiWake,
    GuiSetPointer,  GuiBeep,        nullptr,
};

}  // namespace

void SelectDialogFont() { fl_font(DialogFont, GuiLook.fontSize); }

LONG MeasureDialogText(std::string_view cp437) {
  if (cp437.empty()) return 0;
  std::string utf8 = Cp437ToUtf8(cp437);
  return static_cast<LONG>(std::lround(fl_width(utf8.c_str(), static_cast<int>(utf8.size()))));
}

const PmBackend *PmGuiBackendEntry() { return &GuiBackend; }
