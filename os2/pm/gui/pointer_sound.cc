// The mouse pointer's shape over every frame, and the bell.
#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>

#include "os2/pm/gui/fltk.h"

// A frame the arrow keys move shows the move pointer, as PM's tracking does.
void ApplyPointer(FrameWindow *w) {
  if (PmQueryKeyboardMove() == w->frame()) {
    w->cursor(FL_CURSOR_MOVE);
  } else {
    w->cursor(GuiPointer == SPTR_WAIT ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
  }
}

void GuiSetPointer(LONG systemPointer) {
  GuiPointer = systemPointer;
  for (GuiFrameSlot &s : GuiFrames) {
    if (s.window && s.window->shown()) ApplyPointer(s.window);
  }
  Fl::flush();
}

void GuiBeep(ULONG hz, ULONG ms) {
  // The bell's pitch and length are the server's to honour; Xvfb and many
  // desktops keep silent, which is all the caller can ask of them.
  XKeyboardState saved;
  XGetKeyboardControl(fl_display, &saved);
  XKeyboardControl control;
  control.bell_pitch = static_cast<int>(std::min<ULONG>(hz, 20000));
  control.bell_duration = static_cast<int>(std::min<ULONG>(ms, 10000));
  XChangeKeyboardControl(fl_display, KBBellPitch | KBBellDuration, &control);
  XBell(fl_display, 0);
  control.bell_pitch = static_cast<int>(saved.bell_pitch);
  control.bell_duration = static_cast<int>(saved.bell_duration);
  XChangeKeyboardControl(fl_display, KBBellPitch | KBBellDuration, &control);
  XFlush(fl_display);
}

