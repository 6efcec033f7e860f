// Living with or without a window manager: finding out whether one runs,
// giving the X focus when none does, and where a frame's X window goes on
// the screen.
#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>


#include "os2/pm/gui/fltk.h"

namespace {

bool RedirectRefused = false;
int NoteRedirectRefused(Display *, XErrorEvent *e) {
  if (e->error_code == BadAccess) RedirectRefused = true;
  return 0;
}

}  // namespace

// A window manager is the one client that holds SubstructureRedirect on the
// root window; asking for it on a connection of our own (closed at once, so
// nothing of ours keeps it) fails exactly when one runs. Managers that
// announce themselves the EWMH way are believed without asking.
bool HasWindowManager(Display *display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                    &type, &format, &count, &after, &data) == Success &&
                 type == XA_WINDOW && count == 1 && data;
    if (data) XFree(data);
    if (found) return true;
  }
  Display *probe = XOpenDisplay(DisplayString(display));
  if (!probe) return false;
  RedirectRefused = false;
  XErrorHandler previous = XSetErrorHandler(NoteRedirectRefused);
  XSelectInput(probe, DefaultRootWindow(probe), SubstructureRedirectMask);
  XSync(probe, False);
  XSetErrorHandler(previous);
  XCloseDisplay(probe);
  return RedirectRefused;
}

// Gives the X input focus to a frame's window when nobody else will: with
// no window manager the server leaves the focus where it was.
void FocusWindowIfUnmanaged(HWND frame) {
  if (!GuiLook.ownDecorations) return;
  Window xid = XidOf(frame);
  if (!xid) return;
  XWindowAttributes a;
  if (XGetWindowAttributes(fl_display, xid, &a) && a.map_state == IsViewable) {
    XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
  }
}

// Where the FLTK window of a frame stands on the screen (top left).
void WindowPlacement(const PmWindowView &v, const FrameGeometry &g, int *x, int *y) {
  int top = GuiLook.screenHeight - (v.y + v.cy);
  if (GuiLook.ownDecorations) {
    *x = v.x;
    *y = top;
  } else {
    *x = v.x + GuiLook.border;
    *y = top + GuiLook.border + GuiLook.titleBar;
  }
  (void)g;
}
