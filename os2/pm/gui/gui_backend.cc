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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "os2/pm/backend.h"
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

bool GuiOpen(std::string *error) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    const char *name = std::getenv("DISPLAY");
    *error = std::string("cannot open the X display \"") + (name ? name : "") + "\"";
    return false;
  }
  fl_open_display(display);
  // Fl::awake() reaches the loop only once the lock exists; the main thread
  // holds it from here on and FLTK drops it while it waits.
  Fl::lock();
  GuiLook.screenWidth = DisplayWidth(display, DefaultScreen(display));
  GuiLook.screenHeight = DisplayHeight(display, DefaultScreen(display));
  GuiLook.ownDecorations = !HasWindowManager(display);
  Fl::set_font(DialogFont, DialogFontName);
  GuiLook.fontSize = GuiLook.screenWidth > 800 ? LargeScreenFontSize : SmallScreenFontSize;
  SelectDialogFont();
  constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  double average = fl_width(Alphabet.data(), static_cast<int>(Alphabet.size())) / Alphabet.size();
  GuiLook.charWidth = std::max<LONG>(1, std::lround(average));
  GuiLook.charHeight = fl_height() + Leading;
  // PM's title bar is a little taller than its font.
  GuiLook.titleBar = fl_height() + 3;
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
