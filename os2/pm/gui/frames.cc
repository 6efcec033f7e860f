// The X11 window of each frame: created, moved, retitled, shown and
// destroyed as the core's frame is, painted from the core's window tree,
// and the source of the raw input queued for the core.
#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <string>

#include "os2/pm/gui/a11y.h"
#include "os2/pm/gui/fltk.h"

FrameWindow::FrameWindow(HWND frame, int x, int y, int w, int h)
    : Fl_Double_Window(x, y, w, h), frame_(frame) {
  end();
  callback(CloseRequested, this);
}

void FrameWindow::draw() {
  PmWindowView v;
  if (!PmQueryView(frame_, &v)) return;
  FrameGeometry g = ComputeFrameGeometry(v);
  // Drawn active only while it is the frame the user works in and its
  // window has the keyboard: with two programs on one display only one of
  // them shows an active title bar, the one typing goes to.
  bool active = PmQueryActiveFrame() == frame_;
  DrawState state{active && GuiKeyboardFrame == frame_, GuiPressedInside ? GuiPressedButton : 0};
  DrawFrame(frame_, v, g, state);
  if (wantsFocus_ && active) {
    wantsFocus_ = false;
    FocusWindowIfUnmanaged(frame_);
  }
}

int FrameWindow::handle(int event) {
  switch (event) {
    case FL_FOCUS:
    case FL_UNFOCUS:
    case FL_KEYUP:
    case FL_ENTER:
    case FL_LEAVE:
    case FL_MOVE:
      return 1;
    case FL_KEYBOARD:
    case FL_SHORTCUT:
      QueueInput(GuiInput{InputKind::Key, frame_, 0, Fl::event_key(), Fl::event_state(),
                          std::string(Fl::event_text(), Fl::event_length()), 0, 0});
      return 1;
    case FL_PASTE:
      QueueInput(GuiInput{InputKind::Paste, frame_, 0, 0, 0,
                          std::string(Fl::event_text(), Fl::event_length()), 0, 0});
      return 1;
    case FL_PUSH:
      return push();
    case FL_DRAG:
      return drag();
    case FL_RELEASE:
      return release();
    default:
      return Fl_Double_Window::handle(event);
  }
}

void FrameWindow::CloseRequested(Fl_Widget *, void *data) {
  // FLTK calls back for the manager's close button and, unasked, for an
  // unused Escape; only the first is the system menu's Close.
  if (Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD) return;
  auto *self = static_cast<FrameWindow *>(data);
  QueueInput(GuiInput{InputKind::Close, self->frame_, 0, 0, 0, {}, 0, 0});
}

Window XidOf(HWND frame) {
  GuiFrameSlot *slot = FindFrameSlot(frame);
  return slot && slot->window && slot->window->shown() ? fl_xid(slot->window) : 0;
}

namespace {

void ShowFrameWindow(GuiFrameSlot *slot, const PmWindowView &v) {
  FrameWindow *w = slot->window;
  if (v.visible && !w->shown()) {
    w->askFocus();
    w->show();
    ApplyPointer(w);
    // A dialog stays above its owner; managers also keep it off the task
    // bar and centre nothing of their own on it.
    GuiFrameSlot *owner = FindFrameSlot(FrameOfWindow(v.owner));
    if (owner && owner->window && owner->window->shown()) {
      XSetTransientForHint(fl_display, fl_xid(w), fl_xid(owner->window));
    }
  } else if (v.visible && !w->visible()) {
    w->show();
  } else if (!v.visible && w->shown()) {
    w->hide();
  }
}

void UpdateFrameWindow(GuiFrameSlot *slot) {
  PmWindowView v;
  if (!PmQueryView(slot->hwnd, &v)) return;
  FrameGeometry g = ComputeFrameGeometry(v);
  int x = 0, y = 0;
  WindowPlacement(v, g, &x, &y);
  FrameWindow *w = slot->window;
  if (w->x() != x || w->y() != y || w->w() != g.windowWidth || w->h() != g.windowHeight) {
    w->resize(x, y, g.windowWidth, g.windowHeight);
  }
  std::string title = Cp437ToUtf8(v.text);
  if (!w->label() || title != w->label()) w->copy_label(title.c_str());
  ShowFrameWindow(slot, v);
  if (w->shown()) ApplyPointer(w);
  w->redraw();
}

}  // namespace

// After each turn: the frame the user works in may have changed (a modal
// child came or went); its title and focus emphasis change with it.
void NoteActiveFrame() {
  HWND active = PmQueryActiveFrame();
  if (active == GuiLastActive) return;
  if (GuiFrameSlot *old = FindFrameSlot(GuiLastActive)) old->window->redraw();
  GuiLastActive = active;
  if (GuiFrameSlot *now = FindFrameSlot(active)) {
    now->window->redraw();
    now->window->askFocus();
    FocusWindowIfUnmanaged(active);
  }
}

void GuiFrameCreated(HWND frame) {
  PmWindowView v;
  if (!PmQueryView(frame, &v) || FindFrameSlot(frame)) return;
  GuiFrameSlot *slot = nullptr;
  for (GuiFrameSlot &s : GuiFrames) {
    if (s.hwnd == 0) {
      slot = &s;
      break;
    }
  }
  if (!slot) return;  // more frames than PM programs ever show at once
  FrameGeometry g = ComputeFrameGeometry(v);
  int x = 0, y = 0;
  WindowPlacement(v, g, &x, &y);
  slot->hwnd = frame;
  slot->window = new FrameWindow(frame, x, y, g.windowWidth, g.windowHeight);
  slot->window->copy_label(Cp437ToUtf8(v.text).c_str());
  slot->window->xclass("INSTALL");
  ShowFrameWindow(slot, v);
  A11yFrameCreated(frame);
}

void GuiFrameDestroyed(HWND frame) {
  GuiFrameSlot *slot = FindFrameSlot(frame);
  if (!slot) return;
  A11yFrameDestroyed(frame);
  slot->window->hide();
  // Deleted once FLTK is out of every callback that may still name it.
  Fl::delete_widget(slot->window);
  *slot = GuiFrameSlot{};
  PmForgetEntryCarets(frame);
  if (GuiLastActive == frame) GuiLastActive = 0;
  if (GuiKeyboardFrame == frame) GuiKeyboardFrame = 0;
  if (FrameOfWindow(GuiPressedButton) == 0) GuiPressedButton = 0;
}

void GuiWindowChanged(HWND hwnd) {
  A11yWindowChanged(hwnd);
  if (GuiFrameSlot *slot = FindFrameSlot(hwnd)) {
    UpdateFrameWindow(slot);
    return;
  }
  HWND frame = FrameOfWindow(hwnd);
  if (GuiFrameSlot *slot = FindFrameSlot(frame)) slot->window->redraw();
}
