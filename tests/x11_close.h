// The window manager's close button, as twm or any manager sends it:
// WM_DELETE_WINDOW in a WM_PROTOCOLS client message to the client window.
// For the tests that drive real windows (tests/gui, tests/app).
#pragma once

#include <X11/Xlib.h>

inline void SendCloseRequest(Display *d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}
