// The window manager's close button, as twm or any manager sends it:
// WM_DELETE_WINDOW in a WM_PROTOCOLS client message to the client window.
// For the tests that drive real windows (tests/gui, tests/app).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <string>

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

// Whether a window manager holds the root's substructure redirect: once it
// does, it has started and every new top-level window goes to it.
inline bool WindowManagerRunning(Display *d) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, DefaultRootWindow(d), &a) && (a.all_event_masks & SubstructureRedirectMask);
}

// Waits (up to about ten seconds) until a window manager has started on d.
inline bool WaitForWindowManager(Display *d) {
  for (int i = 0; i < 1000; ++i) {
    if (WindowManagerRunning(d)) return true;
    struct timespec pause {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Waits (up to about ten seconds) until window w's contents stand still:
// two grabs 100 ms apart alike, so that a picture of it shows it painted.
inline bool WaitForPaintedWindow(Display *d, Window w) {
  auto grab = [d, w](std::string *pels) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width <= 0 || a.height <= 0) return false;
    XImage *image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                              ZPixmap);
    if (!image) return false;
    pels->assign(image->data, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height));
    XDestroyImage(image);
    return true;
  };
  std::string last, now;
  for (int i = 0; i < 100; ++i) {
    struct timespec pause {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (!grab(&now)) {
      last.clear();
      continue;
    }
    if (!last.empty() && now == last) return true;
    last.swap(now);
  }
  return false;
}
