// The mouse on a frame: push buttons and check boxes act on a release inside
// them, a press in an entry field places the caret and a drag selects, the
// own title bar (no window manager) drags the window or opens the system
// menu. What reaches the core is queued as a click or a move.
#include <FL/Fl.H>

#include <algorithm>
#include <cstdlib>

#include "os2/pm/gui/fltk.h"

bool IsPushButton(const PmWindowView &v) {
  return v.windowClass == WC_BUTTON && (v.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}
bool IsCheckBox(const PmWindowView &v) {
  ULONG primary = v.style & BS_PRIMARYSTYLES;
  return v.windowClass == WC_BUTTON && (primary == BS_CHECKBOX || primary == BS_AUTOCHECKBOX);
}

namespace {

// The control of a frame under a window point, topmost first.
HWND ControlAt(HWND frame, const FrameGeometry &g, int x, int y, PmWindowView *view) {
  HWND children[GuiMaxChildren];
  int count = std::min(PmQueryChildren(frame, children, GuiMaxChildren), GuiMaxChildren);
  for (int i = count - 1; i >= 0; --i) {
    if (!PmQueryView(children[i], view) || !view->visible) continue;
    if (view->windowClass != WC_BUTTON && view->windowClass != WC_ENTRYFIELD) continue;
    WindowRect r = ControlRect(g, view->x, view->y, view->cx, view->cy);
    if (view->windowClass == WC_ENTRYFIELD) r = EntryOuterRect(r, view->style);
    if (r.contains(x, y)) return children[i];
  }
  return 0;
}

// The character boundary of an entry field's text nearest to a pel offset.
int EntryIndexAt(std::string_view text, int offset) {
  SelectDialogFont();
  int best = 0;
  int bestDistance = std::abs(offset);
  for (std::size_t i = 1; i <= text.size(); ++i) {
    int d = std::abs(static_cast<int>(MeasureDialogText(text.substr(0, i))) - offset);
    if (d < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

int FrameWindow::push() {
  ActivateOnPress();
  if (PmQueryActiveFrame() != frame_) return 1;  // owner of a modal child
  PmWindowView fv;
  if (!PmQueryView(frame_, &fv)) return 1;
  FrameGeometry g = ComputeFrameGeometry(fv);
  int ex = Fl::event_x(), ey = Fl::event_y();
  bool inTitleBar = FrameDrawsDecorations(frame_) && ey < GuiLook.border + GuiLook.titleBar && ey >= GuiLook.border;
  bool onMenuButton = inTitleBar && ex < GuiLook.border + GuiLook.titleBar;
  // The open system menu takes the click: an item chooses it, anywhere else
  // closes the menu (its button too, which would open it).
  PmMenuView menu;
  if (PmQueryOpenMenu(&menu) && menu.frame == frame_) {
    MenuLayout layout = LayOutMenu(g, menu);
    USHORT chosen = 0;
    for (int i = 0; i < menu.count; ++i)
      if (layout.rows[i].contains(ex, ey)) chosen = menu.items[i].id;
    if (onMenuButton) {
      QueueInput(GuiInput{InputKind::SystemMenu, frame_, 0, 0, 0, {}, 0, 0});
    } else {
      QueueInput(GuiInput{InputKind::MenuChoose, frame_, 0, chosen, 0, {}, 0, 0});
    }
    return 1;
  }
  if (inTitleBar) {
    if (onMenuButton) {
      QueueInput(GuiInput{InputKind::SystemMenu, frame_, 0, 0, 0, {}, 0, 0});
      return 1;
    }
    dragging_ = true;
    dragX_ = Fl::event_x_root() - x();
    dragY_ = Fl::event_y_root() - y();
    return 1;
  }
  PmWindowView v;
  HWND control = ControlAt(frame_, g, ex, ey, &v);
  if (!control || !v.enabled) return 1;
  if (IsPushButton(v) || IsCheckBox(v)) {
    GuiPressedButton = control;
    GuiPressedInside = true;
    redraw();
  } else if (v.windowClass == WC_ENTRYFIELD) {
    if (EntryCaret *caret = PmEntryCaret(control)) {
      WindowRect r = ControlRect(g, v.x, v.y, v.cx, v.cy);
      int index = EntryIndexAt(v.text, ex - r.x + caret->scroll);
      if (Fl::event_state(FL_SHIFT) && v.focused) {
        caret->cursor = index;
      } else {
        caret->cursor = caret->anchor = index;
      }
    }
    PmNoteEntryClicked(control);
    GuiSelectingEntry = control;
    QueueInput(GuiInput{InputKind::Click, frame_, control, 0, 0, {}, 0, 0});
    redraw();
  }
  return 1;
}

int FrameWindow::drag() {
  if (dragging_) {
    position(Fl::event_x_root() - dragX_, Fl::event_y_root() - dragY_);
    return 1;
  }
  PmWindowView fv;
  if (!PmQueryView(frame_, &fv)) return 1;
  FrameGeometry g = ComputeFrameGeometry(fv);
  PmWindowView v;
  if (GuiPressedButton && PmQueryView(GuiPressedButton, &v)) {
    bool inside = ControlRect(g, v.x, v.y, v.cx, v.cy).contains(Fl::event_x(), Fl::event_y());
    if (inside != GuiPressedInside) {
      GuiPressedInside = inside;
      redraw();
    }
  } else if (GuiSelectingEntry && PmQueryView(GuiSelectingEntry, &v)) {
    if (EntryCaret *caret = PmFindEntryCaret(GuiSelectingEntry)) {
      WindowRect r = ControlRect(g, v.x, v.y, v.cx, v.cy);
      caret->cursor = EntryIndexAt(v.text, Fl::event_x() - r.x + caret->scroll);
      redraw();
    }
  }
  return 1;
}

int FrameWindow::release() {
  if (dragging_) {
    dragging_ = false;
    // Back to PM's coordinates: the frame's lower left on the desktop.
    LONG fx = x(), fy = GuiLook.screenHeight - (y() + h());
    QueueInput(GuiInput{InputKind::Move, frame_, 0, 0, 0, {}, fx, fy});
    return 1;
  }
  if (GuiPressedButton) {
    HWND control = GuiPressedButton;
    bool inside = GuiPressedInside;
    GuiPressedButton = 0;
    GuiPressedInside = false;
    redraw();
    if (inside) QueueInput(GuiInput{InputKind::Click, frame_, control, 0, 0, {}, 0, 0});
  }
  GuiSelectingEntry = 0;
  return 1;
}
