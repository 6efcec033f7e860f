// Living with or without a window manager: finding out whether one runs,
// giving the X focus when none does, knowing which window has it, and where
// a frame's X window goes on the screen.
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
// no window manager the server leaves the focus where it was, and a manager
// that left a window undecorated gives it no focus of its own either.
void FocusWindowIfUnmanaged(HWND frame) {
  if (!FrameDrawsDecorations(frame)) return;
  Window xid = XidOf(frame);
  if (!xid) return;
  XWindowAttributes a;
  if (XGetWindowAttributes(fl_display, xid, &a) && a.map_state == IsViewable) {
    XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
  }
}

void ActivateOnPress() {
  if (!GuiLook.ownDecorations) return;
  HWND active = PmQueryActiveFrame();
  Window xid = XidOf(active);
  if (!xid) return;
  XRaiseWindow(fl_display, xid);
  XWindowAttributes a;
  if (XGetWindowAttributes(fl_display, xid, &a) && a.map_state == IsViewable) {
    XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
  }
}

namespace {

// The frame one of whose windows is `w`, or 0.
HWND FrameOfXid(Window w) {
  if (w == None) return 0;
  for (GuiFrameSlot &s : GuiFrames) {
    if (s.window && s.window->shown() && fl_xid(s.window) == w) return s.hwnd;
  }
  return 0;
}

// Where the keyboard goes: the focus window, or with the focus on
// PointerRoot the window under the pointer, searched down from the root
// (through a manager's frame, if one reparented it).
HWND KeyboardFrame() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(fl_display, &focus, &revert);
  if (focus != PointerRoot) return FrameOfXid(focus);
  Window at = DefaultRootWindow(fl_display);
  for (int depth = 0; depth < 4; ++depth) {
    Window root, child = None;
    int rx, ry, x, y;
    unsigned mask;
    if (!XQueryPointer(fl_display, at, &root, &child, &rx, &ry, &x, &y, &mask) || child == None) return 0;
    if (HWND frame = FrameOfXid(child)) return frame;
    at = child;
  }
  return 0;
}

}  // namespace

bool FrameDrawsDecorations(HWND frame) {
  if (GuiLook.ownDecorations) return true;
  GuiFrameSlot *slot = FindFrameSlot(frame);
  return slot && slot->undecorated;
}

// A manager that decorates a window puts its title bar above it: the
// window stands lower in the manager's frame (the root's child that holds
// it) than that frame's top. twm leaves transient windows (boxes owned by a
// dialog, the options dialog) without one by default, reparented or not.
// Known once the window is first viewable, when the manager has framed it.
void NoteUndecoratedFrames() {
  if (GuiLook.ownDecorations) return;
  for (GuiFrameSlot &s : GuiFrames) {
    if (!s.window || s.decorationKnown || !s.window->shown()) continue;
    Window xid = fl_xid(s.window);
    XWindowAttributes a;
    if (!XGetWindowAttributes(fl_display, xid, &a) || a.map_state != IsViewable) continue;
    // Up to the root's child: the manager's outermost frame, or the window.
    Window top = xid;
    for (int depth = 0; depth < 8; ++depth) {
      Window root = None, parent = None, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(fl_display, top, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent == root || parent == None) break;
      top = parent;
    }
    int windowX = 0, windowY = 0, frameX = 0, frameY = 0;
    Window child;
    Window root = DefaultRootWindow(fl_display);
    XTranslateCoordinates(fl_display, xid, root, 0, 0, &windowX, &windowY, &child);
    XTranslateCoordinates(fl_display, top, root, 0, 0, &frameX, &frameY, &child);
    s.decorationKnown = true;
    // A border of a few pels is no title bar.
    if (windowY - frameY >= GuiLook.titleBar / 2) continue;
    s.undecorated = true;
    GuiWindowChanged(s.hwnd);  // the window takes in PM's border and title bar
    if (s.hwnd == PmQueryActiveFrame()) FocusWindowIfUnmanaged(s.hwnd);
  }
}

void NoteKeyboardFrame() {
  HWND now = KeyboardFrame();
  if (now == GuiKeyboardFrame) return;
  if (GuiFrameSlot *old = FindFrameSlot(GuiKeyboardFrame)) old->window->redraw();
  GuiKeyboardFrame = now;
  if (GuiFrameSlot *slot = FindFrameSlot(now)) slot->window->redraw();
}

// Where the FLTK window of a frame stands on the screen (top left).
void WindowPlacement(const PmWindowView &v, const FrameGeometry &g, int *x, int *y) {
  int top = GuiLook.screenHeight - (v.y + v.cy);
  if (FrameDrawsDecorations(v.hwnd)) {
    *x = v.x;
    *y = top;
  } else {
    *x = v.x + GuiLook.border;
    *y = top + GuiLook.border + GuiLook.titleBar;
  }
  (void)g;
}
