// The FLTK backend: one X11 window for each of the core's frames (dialogs
// and message boxes), painted from the core's window tree, with the
// keyboard and the mouse handed back to the core as PM input.
//
// FLTK only paints and collects events here. Every key goes to the core as
// a WM_CHAR would, so Tab, Enter, Escape and the arrows mean what the dialog
// manager makes of them; FLTK's own navigation never sees a key. Events are
// queued while FLTK dispatches them and given to the core one per Wait(),
// outside any FLTK callback: the core may run a nested modal loop (a message
// box from a button) or destroy the window the event came from, and each
// edit of an entry field must see the text the previous one left.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/pm/backend.h"
#include "os2/pm/bitmap.h"
#include "os2/pm/gui/gui.h"

GuiLookData GuiLook;

namespace {

constexpr int MaxFrames = 16;
constexpr int MaxEntryFields = 16;
constexpr int MaxChildren = 64;
constexpr int MaxInputs = 128;
constexpr int MaxBitmaps = 8;
constexpr int MaxMenuItems = 16;

// The dialog font: "Helv"-like, sized by the display as PM sized its system
// font for VGA and for the larger XGA screens, so that the pictures of the
// main dialog fit under its title bar.
constexpr const char *DialogFontName = " Nimbus Sans";
constexpr Fl_Font DialogFont = FL_FREE_FONT;
constexpr int SmallScreenFontSize = 13;  // up to 800 pels wide
constexpr int LargeScreenFontSize = 17;
constexpr int Leading = 4;               // CharBox height over the font's

class FrameWindow;

// A frame of the core and the window that shows it.
struct GuiFrameSlot {
  HWND hwnd = 0;
  FrameWindow *window = nullptr;
};
GuiFrameSlot GuiFrames[MaxFrames];

// The caret of each entry field that has been drawn.
struct GuiCaretSlot {
  HWND hwnd = 0;
  HWND frame = 0;
  EntryCaret caret;
};
GuiCaretSlot GuiCarets[MaxEntryFields];

// Decoded SS_BITMAP pictures, by the address of the bitmap file bytes.
struct GuiBitmapSlot {
  const unsigned char *data = nullptr;
  int width = 0, height = 0;
  std::uint32_t *rgba = nullptr;
};
GuiBitmapSlot GuiBitmaps[MaxBitmaps];

// Raw input waiting for the core, in the order it came.
enum class InputKind { Key, Paste, Click, EntryCaretSet, Close, Move };
struct GuiInput {
  InputKind kind;
  HWND frame;
  HWND control;
  int key;        // FLTK key code
  int state;      // FLTK shift state
  std::string text;
  LONG x, y;
};
GuiInput GuiInputs[MaxInputs];
int GuiInputHead = 0;
int GuiInputCount = 0;

HWND GuiPressedButton = 0;   // a push button or check box the mouse holds down
bool GuiPressedInside = false;
HWND GuiSelectingEntry = 0;  // an entry field the mouse drags a selection in
HWND GuiFocusedEntry = 0;    // the entry field that had the focus last time
HWND GuiClickedEntry = 0;    // an entry field clicked whose focus may still be on its way
HWND GuiLastActive = 0;
LONG GuiPointer = SPTR_ARROW;
std::atomic<bool> GuiWakePending{false};

GuiFrameSlot *FindFrameSlot(HWND frame) {
  for (GuiFrameSlot &s : GuiFrames) {
    if (s.hwnd == frame && frame != 0) return &s;
  }
  return nullptr;
}

// The frame a control belongs to: the first ancestor with a window here.
HWND FrameOfWindow(HWND hwnd) {
  for (int depth = 0; hwnd != 0 && depth < 8; ++depth) {
    if (FindFrameSlot(hwnd)) return hwnd;
    PmWindowView v;
    if (!PmQueryView(hwnd, &v)) return 0;
    hwnd = v.parent;
  }
  return 0;
}

void QueueInput(GuiInput input) {
  // A full queue drops the newest event, as a full PM input queue would.
  if (GuiInputCount == MaxInputs) return;
  GuiInputs[(GuiInputHead + GuiInputCount) % MaxInputs] = std::move(input);
  ++GuiInputCount;
}

bool IsPushButton(const PmWindowView &v) {
  return v.windowClass == WC_BUTTON && (v.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}
bool IsCheckBox(const PmWindowView &v) {
  ULONG primary = v.style & BS_PRIMARYSTYLES;
  return v.windowClass == WC_BUTTON && (primary == BS_CHECKBOX || primary == BS_AUTOCHECKBOX);
}

// The focused control of a frame, or 0.
HWND FocusedControl(HWND frame, PmWindowView *view) {
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
  for (int i = 0; i < count; ++i) {
    if (PmQueryView(children[i], view) && view->focused) return children[i];
  }
  return 0;
}

// The control of a frame under a window point, topmost first.
HWND ControlAt(HWND frame, const FrameGeometry &g, int x, int y, PmWindowView *view) {
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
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

GuiCaretSlot *CaretSlot(HWND entryField, bool create) {
  for (GuiCaretSlot &s : GuiCarets) {
    if (s.hwnd == entryField && entryField != 0) return &s;
  }
  if (!create) return nullptr;
  for (GuiCaretSlot &s : GuiCarets) {
    if (s.hwnd == 0) {
      s = GuiCaretSlot{};
      s.hwnd = entryField;
      s.frame = FrameOfWindow(entryField);
      return &s;
    }
  }
  return nullptr;
}

Window XidOf(HWND frame);
void ApplyPointer(FrameWindow *w);

bool RedirectRefused = false;
int NoteRedirectRefused(Display *, XErrorEvent *e) {
  if (e->error_code == BadAccess) RedirectRefused = true;
  return 0;
}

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
  count = std::min(count, MaxMenuItems);
  static std::string labels[MaxMenuItems];
  Fl_Menu_Item items[MaxMenuItems + 1];
  std::memset(items, 0, sizeof items);
  USHORT ids[MaxMenuItems];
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

class FrameWindow : public Fl_Double_Window {
 public:
  FrameWindow(HWND frame, int x, int y, int w, int h)
      : Fl_Double_Window(x, y, w, h), frame_(frame) {
    end();
    callback(CloseRequested, this);
  }

  HWND frame() const { return frame_; }

  void draw() override {
    PmWindowView v;
    if (!PmQueryView(frame_, &v)) return;
    FrameGeometry g = ComputeFrameGeometry(v);
    DrawState state{PmQueryActiveFrame() == frame_, GuiPressedInside ? GuiPressedButton : 0};
    DrawFrame(frame_, v, g, state);
    if (wantsFocus_ && state.frameActive) {
      wantsFocus_ = false;
      FocusWindowIfUnmanaged(frame_);
    }
  }

  void askFocus() { wantsFocus_ = true; }

  int handle(int event) override {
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

 private:
  static void CloseRequested(Fl_Widget *, void *data) {
    // FLTK calls back for the manager's close button and, unasked, for an
    // unused Escape; only the first is the system menu's Close.
    if (Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD) return;
    auto *self = static_cast<FrameWindow *>(data);
    QueueInput(GuiInput{InputKind::Close, self->frame_, 0, 0, 0, {}, 0, 0});
  }

  int push() {
    if (PmQueryActiveFrame() != frame_) return 1;  // owner of a modal child
    PmWindowView fv;
    if (!PmQueryView(frame_, &fv)) return 1;
    FrameGeometry g = ComputeFrameGeometry(fv);
    int ex = Fl::event_x(), ey = Fl::event_y();
    if (GuiLook.ownDecorations && ey < GuiLook.border + GuiLook.titleBar && ey >= GuiLook.border) {
      if (ex < GuiLook.border + GuiLook.titleBar) {
        PopUpSystemMenu(frame_, Fl::event_x(), Fl::event_y());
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
      GuiCaretSlot *slot = CaretSlot(control, true);
      if (slot) {
        WindowRect r = ControlRect(g, v.x, v.y, v.cx, v.cy);
        int index = EntryIndexAt(v.text, ex - r.x + slot->caret.scroll);
        if (Fl::event_state(FL_SHIFT) && v.focused) {
          slot->caret.cursor = index;
        } else {
          slot->caret.cursor = slot->caret.anchor = index;
        }
      }
      GuiClickedEntry = control;
      GuiSelectingEntry = control;
      QueueInput(GuiInput{InputKind::Click, frame_, control, 0, 0, {}, 0, 0});
      redraw();
    }
    return 1;
  }

  int drag() {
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
      GuiCaretSlot *slot = CaretSlot(GuiSelectingEntry, false);
      if (slot) {
        WindowRect r = ControlRect(g, v.x, v.y, v.cx, v.cy);
        slot->caret.cursor = EntryIndexAt(v.text, Fl::event_x() - r.x + slot->caret.scroll);
        redraw();
      }
    }
    return 1;
  }

  int release() {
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

  HWND frame_;
  bool wantsFocus_ = true;
  bool dragging_ = false;
  int dragX_ = 0, dragY_ = 0;
};

Window XidOf(HWND frame) {
  GuiFrameSlot *slot = FindFrameSlot(frame);
  return slot && slot->window && slot->window->shown() ? fl_xid(slot->window) : 0;
}

void ApplyPointer(FrameWindow *w) {
  w->cursor(GuiPointer == SPTR_WAIT ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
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
  w->redraw();
}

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

// The caret of an entry field that just got the focus: a click leaves it
// where the click put it; Tab selects the whole text, as PM's does. The
// click reaches the core only after this Wait(), so the mark of a clicked
// field stays until the focus has come to it (or was there already).
void NoteFocusedEntry(HWND frame) {
  PmWindowView v;
  HWND focused = FocusedControl(frame, &v);
  if (!focused || v.windowClass != WC_ENTRYFIELD) {
    if (focused) GuiFocusedEntry = 0;
    return;
  }
  if (focused == GuiFocusedEntry) {
    if (GuiClickedEntry == focused) GuiClickedEntry = 0;
    return;
  }
  GuiFocusedEntry = focused;
  GuiCaretSlot *slot = CaretSlot(focused, true);
  if (slot && GuiClickedEntry != focused) {
    std::string text(v.text);
    EditEntry(&text, v.textLimit, &slot->caret, EntryOp::SelectAll);
  }
  GuiClickedEntry = 0;
}

// Keys an entry field edits itself. false for keys the dialog manager
// takes (Tab, Enter, Escape, Up, Down, Alt+letter ...).
bool EditFocusedEntry(HWND field, const PmWindowView &v, const GuiInput &in) {
  if (in.state & (FL_ALT | FL_META)) return false;
  GuiCaretSlot *slot = CaretSlot(field, true);
  if (!slot) return false;
  bool shift = in.state & FL_SHIFT;
  bool ctrl = in.state & FL_CTRL;
  std::string text(v.text);
  EntryCaret &c = slot->caret;
  bool changed = false;
  auto selection = [&]() {
    int from = std::min(c.cursor, c.anchor), to = std::max(c.cursor, c.anchor);
    return Cp437ToUtf8(std::string_view(text).substr(from, to - from));
  };
  FrameWindow *window = nullptr;
  if (GuiFrameSlot *s = FindFrameSlot(slot->frame)) window = s->window;
  switch (in.key) {
    case FL_BackSpace:
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Backspace);
      break;
    case FL_Delete:
      if (shift) {  // Shift+Delete cuts
        std::string cut = selection();
        if (!cut.empty()) Fl::copy(cut.c_str(), static_cast<int>(cut.size()), 1);
      }
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
      break;
    case FL_Left:
      EditEntry(&text, v.textLimit, &c, EntryOp::Left, {}, shift);
      break;
    case FL_Right:
      EditEntry(&text, v.textLimit, &c, EntryOp::Right, {}, shift);
      break;
    case FL_Home:
      EditEntry(&text, v.textLimit, &c, EntryOp::Home, {}, shift);
      break;
    case FL_End:
      EditEntry(&text, v.textLimit, &c, EntryOp::End, {}, shift);
      break;
    case FL_Insert:
      if (shift && window) Fl::paste(*window, 1);
      else if (ctrl) {
        std::string copy = selection();
        if (!copy.empty()) Fl::copy(copy.c_str(), static_cast<int>(copy.size()), 1);
      }
      break;
    default:
      if (ctrl) {
        std::string part = selection();
        switch (in.key) {
          case 'a':
            EditEntry(&text, v.textLimit, &c, EntryOp::SelectAll);
            break;
          case 'c':
            if (!part.empty()) Fl::copy(part.c_str(), static_cast<int>(part.size()), 1);
            break;
          case 'x':
            if (!part.empty()) Fl::copy(part.c_str(), static_cast<int>(part.size()), 1);
            changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
            break;
          case 'v':
            if (window) Fl::paste(*window, 1);
            break;
          default:
            return false;
        }
        break;
      }
      if (in.text.empty() || static_cast<unsigned char>(in.text[0]) < 0x20 || in.text[0] == 0x7F) {
        return false;
      }
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, Utf8ToCp437(in.text));
      break;
  }
  if (changed) PmInputText(field, text);
  if (window) window->redraw();
  return true;
}

// A key as PM's keyboard reports it: a virtual key, or a character, with
// the shift states that matter to the dialog manager.
void SendKeyToCore(const GuiInput &in) {
  USHORT shift = (in.state & FL_SHIFT) ? KC_SHIFT : 0;
  USHORT ctrl = (in.state & FL_CTRL) ? KC_CTRL : 0;
  USHORT alt = (in.state & FL_ALT) ? KC_ALT : 0;
  USHORT vk = 0;
  switch (in.key) {
    case FL_Tab:
    case 0xFE20:  // ISO_Left_Tab, what Shift+Tab gives on most keyboards
      vk = (shift || in.key == 0xFE20) ? VK_BACKTAB : VK_TAB;
      break;
    case FL_Enter:
      vk = VK_NEWLINE;
      break;
    case FL_KP_Enter:
      vk = VK_ENTER;
      break;
    case FL_Escape:
      vk = VK_ESC;
      break;
    case FL_Up:
      vk = VK_UP;
      break;
    case FL_Down:
      vk = VK_DOWN;
      break;
    case FL_Left:
      vk = VK_LEFT;
      break;
    case FL_Right:
      vk = VK_RIGHT;
      break;
    case FL_Home:
      vk = VK_HOME;
      break;
    case FL_End:
      vk = VK_END;
      break;
    case FL_BackSpace:
      vk = VK_BACKSPACE;
      break;
    case FL_Delete:
      vk = VK_DELETE;
      break;
    case ' ':
      PmInputKey(KC_VIRTUALKEY | KC_CHAR | shift | ctrl | alt, VK_SPACE, ' ');
      return;
    default:
      break;
  }
  if (vk) {
    PmInputKey(KC_VIRTUALKEY | shift | ctrl | alt, vk, 0);
    return;
  }
  // A character: Alt+letter is a mnemonic; a plain letter also presses a
  // button whose mnemonic it is while the focus is not in an entry field.
  std::string cp = Utf8ToCp437(in.text);
  unsigned char ch = 0;
  if (!cp.empty()) {
    ch = static_cast<unsigned char>(cp[0]);
  } else if (in.key > 0x20 && in.key < 0x7F) {
    ch = static_cast<unsigned char>(in.key);  // Alt+letter may carry no text
  }
  if (ch < 0x20 || ch == 0x7F) return;  // modifiers alone, function keys
  PmInputKey(KC_CHAR | shift | ctrl | alt, 0, ch);
}

void DeliverInput(const GuiInput &in) {
  HWND active = PmQueryActiveFrame();
  switch (in.kind) {
    case InputKind::Key: {
      if (!active) return;
      PmWindowView v;
      HWND focused = FocusedControl(active, &v);
      if (focused && v.windowClass == WC_ENTRYFIELD && EditFocusedEntry(focused, v, in)) return;
      SendKeyToCore(in);
      return;
    }
    case InputKind::Paste: {
      if (!active) return;
      PmWindowView v;
      HWND focused = FocusedControl(active, &v);
      if (!focused || v.windowClass != WC_ENTRYFIELD) return;
      GuiCaretSlot *slot = CaretSlot(focused, true);
      if (!slot) return;
      // One line only: a pasted line end ends the paste.
      std::string text(v.text);
      std::string typed = Utf8ToCp437(in.text);
      typed.resize(std::min(typed.find_first_of("\r\n"), typed.size()));
      if (EditEntry(&text, v.textLimit, &slot->caret, EntryOp::Insert, typed)) {
        PmInputText(focused, text);
      }
      return;
    }
    case InputKind::Click:
      if (in.frame != active) {
        if (GuiClickedEntry == in.control) GuiClickedEntry = 0;
        return;
      }
      PmInputClick(in.control);
      return;
    case InputKind::Close:
      if (in.frame != active) return;
      PmInputSystemClose(in.frame);
      return;
    case InputKind::Move:
      WinSetWindowPos(in.frame, 0, in.x, in.y, 0, 0, SWP_MOVE);
      return;
    case InputKind::EntryCaretSet:
      return;
  }
}

// Backend calls --------------------------------------------------------------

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
}

void GuiFrameDestroyed(HWND frame) {
  GuiFrameSlot *slot = FindFrameSlot(frame);
  if (!slot) return;
  slot->window->hide();
  // Deleted once FLTK is out of every callback that may still name it.
  Fl::delete_widget(slot->window);
  *slot = GuiFrameSlot{};
  for (GuiCaretSlot &c : GuiCarets) {
    if (c.frame == frame) c = GuiCaretSlot{};
  }
  if (GuiLastActive == frame) GuiLastActive = 0;
  if (FrameOfWindow(GuiPressedButton) == 0) GuiPressedButton = 0;
  GuiFocusedEntry = 0;
}

void GuiWindowChanged(HWND hwnd) {
  if (GuiFrameSlot *slot = FindFrameSlot(hwnd)) {
    UpdateFrameWindow(slot);
    return;
  }
  HWND frame = FrameOfWindow(hwnd);
  if (GuiFrameSlot *slot = FindFrameSlot(frame)) slot->window->redraw();
}

void GuiWait(int timeoutMs) {
  if (GuiInputCount == 0) {
    if (timeoutMs < 0) {
      Fl::wait(1e20);
    } else {
      Fl::wait(timeoutMs / 1000.0);
    }
  }
  if (GuiInputCount > 0) {
    GuiInput in = std::move(GuiInputs[GuiInputHead]);
    GuiInputHead = (GuiInputHead + 1) % MaxInputs;
    --GuiInputCount;
    DeliverInput(in);
  }
  NoteActiveFrame();
  if (HWND active = PmQueryActiveFrame()) NoteFocusedEntry(active);
}

void AwakeHandler(void *) { GuiWakePending.store(false); }

void GuiWake() {
  // One wake-up at a time in FLTK's pipe: the handler that clears the flag
  // runs in the woken Wait(), before the core looks at its queue again, so
  // a message posted while the flag was set is seen by that look.
  if (!GuiWakePending.exchange(true)) Fl::awake(AwakeHandler, nullptr);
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

const PmBackend GuiBackend = {
    "gui",          GuiOpen,          GuiScreenSize, GuiCharBox,    GuiTextWidth,
    GuiFrameCreated, GuiFrameDestroyed, GuiWindowChanged, GuiWait, GuiWake,
    GuiSetPointer,  GuiBeep,
};

}  // namespace

void SelectDialogFont() { fl_font(DialogFont, GuiLook.fontSize); }

LONG MeasureDialogText(std::string_view cp437) {
  if (cp437.empty()) return 0;
  std::string utf8 = Cp437ToUtf8(cp437);
  return static_cast<LONG>(std::lround(fl_width(utf8.c_str(), static_cast<int>(utf8.size()))));
}

EntryCaret *FindEntryCaret(HWND entryField) {
  GuiCaretSlot *slot = CaretSlot(entryField, true);
  return slot ? &slot->caret : nullptr;
}

bool DecodeStaticBitmap(const PmWindowView &view, const std::uint32_t **rgba, int *width,
                        int *height) {
  if (!view.bitmap || view.bitmapSize == 0) return false;
  for (GuiBitmapSlot &s : GuiBitmaps) {
    if (s.data == view.bitmap) {
      *rgba = s.rgba;
      *width = s.width;
      *height = s.height;
      return s.rgba != nullptr;
    }
  }
  for (GuiBitmapSlot &s : GuiBitmaps) {
    if (s.data != nullptr) continue;
    s.data = view.bitmap;
    RgbaPicture picture;
    if (ReadOs2Bitmap(std::span<const std::uint8_t>(view.bitmap, view.bitmapSize), &picture)) {
      s.width = picture.width;
      s.height = picture.height;
      s.rgba = new std::uint32_t[picture.pels.size()];
      std::copy(picture.pels.begin(), picture.pels.end(), s.rgba);
    }
    *rgba = s.rgba;
    *width = s.width;
    *height = s.height;
    return s.rgba != nullptr;
  }
  return false;
}

const PmBackend *PmGuiBackendEntry() { return &GuiBackend; }
