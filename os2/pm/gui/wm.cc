// Living with or without a window manager: finding out whether one runs,
// giving the X focus when none does, the system menu of the title bar the
// backend draws itself, and where a frame's X window goes on the screen.
#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <string>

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

// The system menu of a frame as the core keeps it, shown as a pop-up when
// the button at the left of the title bar is pressed (no window manager).
void PopUpSystemMenu(HWND frame, int x, int y) {
  HWND menu = WinWindowFromID(frame, FID_SYSMENU);
  if (!menu) return;
  MENUITEM item{};
  if (!WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&item)) ||
      !item.hwndSubMenu) {
    return;
  }
  HWND pullDown = item.hwndSubMenu;
  int count = SHORT1FROMMR(WinSendMsg(pullDown, MM_QUERYITEMCOUNT, nullptr, nullptr));
  count = std::min(count, GuiMaxMenuItems);
  static std::string labels[GuiMaxMenuItems];
  Fl_Menu_Item items[GuiMaxMenuItems + 1];
  std::memset(items, 0, sizeof items);
  USHORT ids[GuiMaxMenuItems];
  int used = 0;
  for (int i = 0; i < count; ++i) {
    USHORT id = SHORT1FROMMR(WinSendMsg(pullDown, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr));
    char text[64] = "";
    WinSendMsg(pullDown, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
    if (text[0] == 0) {
      if (used > 0) items[used - 1].flags |= FL_MENU_DIVIDER;
      continue;
    }
    // PM marks the mnemonic with '~' and the accelerator after a tab.
    std::string label = StripMnemonic(text).plain;
    std::size_t tab = label.find('\t');
    if (tab != std::string::npos) label.resize(tab);
    labels[used] = Cp437ToUtf8(label);
    items[used].text = labels[used].c_str();
    ids[used] = id;
    ++used;
  }
  if (used == 0) return;
  const Fl_Menu_Item *chosen = items[0].popup(x, y);
  if (!chosen) return;
  USHORT id = ids[chosen - items];
  if (id == SC_CLOSE) QueueInput(GuiInput{InputKind::Close, frame, 0, 0, 0, {}, 0, 0});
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
