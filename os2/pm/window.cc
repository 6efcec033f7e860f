// The window tree: handles, parents, owners and children, texts, positions,
// focus, and what a backend may read. The control classes' procedures are in
// controls.cc (static, entry field, button) and menu.cc (menus and the
// system menu).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "os2/pm/core.h"
#include "os2/trace.h"

namespace {

// Keeps every window in a fixed table whose slots are found from the handle, and ties windows into
// a tree through parent handles and child lists. Changes to text, style, position and focus are
// stored in the slot and reported through PmChanged; the backend reads the result back with
// PmQueryView and PmQueryChildren. Messages are direct calls, so a window's procedure may change
// or destroy windows before WinSendMsg returns. Code that sends a message therefore looks the
// window up again by handle before using it.
PmWindow Windows[MAX_WINDOWS];
HWND NextHandle = FIRST_HANDLE;

// Handles MAX_WINDOWS apart share a slot: FIRST_HANDLE + 3 and FIRST_HANDLE + MAX_WINDOWS + 3 both
// give 3. Only the handle stored in the slot tells which of them is meant. The argument must not
// be below FIRST_HANDLE, which PmFindWindow checks first.
std::size_t SlotOf(HWND hwnd) { return (hwnd - FIRST_HANDLE) % MAX_WINDOWS; }

bool IsDialogItem(const PmWindow &w) { return !w.frameControl; }

// A frame whose control texts the trace reports: a dialog on the screen.
bool TracesTexts(HWND control) {
  PmWindow *w = PmFindWindow(control);
  if (!w || w->parent == HWND_DESKTOP || w->frameControl) return false;
  PmWindow *frame = PmFindWindow(w->parent);
  return frame && frame->kind == FrameKind::Dialog && (frame->style & WS_VISIBLE);
}

}  // namespace

PmWindow *PmFindWindow(HWND hwnd) {
  if (hwnd < FIRST_HANDLE) return nullptr;
  PmWindow &w = Windows[SlotOf(hwnd)];
  // The acquire pairs with the release in PmCreateWindow: whoever sees the handle also sees the
  // fields filled in before it. A destroyed window's handle no longer matches, even when its slot
  // has been taken by a newer window.
  return w.handle.load(std::memory_order_acquire) == hwnd ? &w : nullptr;
}

bool PmIsLiveHandle(HWND hwnd) { return PmFindWindow(hwnd) != nullptr; }

HWND PmCreateWindow(HWND parent, HWND owner, ULONG windowClass, ULONG id, ULONG style, LONG x,
                    LONG y, LONG cx, LONG cy, std::string_view text) {
  // Consecutive handles lead to consecutive slots, so the loop passes over occupied ones until it
  // finds a free one. Once it has made MAX_WINDOWS tries without success the result is 0, which is
  // no window.
  for (std::size_t tries = 0; tries < MAX_WINDOWS; ++tries) {
    HWND hwnd = NextHandle++;
    // After the largest handle the count overflows to small values, which PmFindWindow rejects;
    // numbering starts again at FIRST_HANDLE.
    if (NextHandle < FIRST_HANDLE) NextHandle = FIRST_HANDLE;
    PmWindow &w = Windows[SlotOf(hwnd)];
    if (w.handle.load(std::memory_order_relaxed) != 0) continue;
    w.parent = parent;
    w.owner = owner;
    w.windowClass = windowClass;
    w.id = id;
    w.style = style;
    w.x = x;
    w.y = y;
    w.cx = cx;
    w.cy = cy;
    w.text.assign(text);
    w.templateText.assign(text);
    w.textLimit = DEFAULT_TEXT_LIMIT;
    // The slot may have served another window, so state that the caller does not pass is reset
    // here too; otherwise a new window could inherit an old check mark, focus or dismissal.
    w.changed = false;
    w.checkState = 0;
    w.hilite = 0;
    w.frameControl = false;
    w.children.clear();
    w.procedure = PmClassProcedure(windowClass);
    w.kind = FrameKind::None;
    w.dialogId = 0;
    w.focus = 0;
    w.disabledBy = 0;
    w.expectsPosts = false;
    w.dismissed = false;
    w.dismissResult = 0;
    w.messageBoxIcon = 0;
    w.items.clear();
    w.bitmap = nullptr;
    if (windowClass == WC_ENTRYFIELD && static_cast<LONG>(w.text.size()) > w.textLimit)
      w.text.resize(static_cast<std::size_t>(w.textLimit));
    // Stored last, since this makes the window findable; the parent learns of the child only
    // afterwards.
    w.handle.store(hwnd, std::memory_order_release);
    if (PmWindow *p = PmFindWindow(parent)) p->children.push_back(hwnd);
    return hwnd;
  }
  return 0;
}

// Climbs the parents until one stands on the desktop. A top-level window is its own frame; a dead
// handle anywhere on the way gives 0.
HWND PmFrameOf(HWND hwnd) {
  PmWindow *w = PmFindWindow(hwnd);
  while (w && w->parent != HWND_DESKTOP) {
    hwnd = w->parent;
    w = PmFindWindow(hwnd);
  }
  return w ? hwnd : 0;
}

bool PmIsPushButton(const PmWindow &w) {
  return w.windowClass == WC_BUTTON && (w.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}

bool PmIsCheckBox(const PmWindow &w) {
  ULONG s = w.style & BS_PRIMARYSTYLES;
  return w.windowClass == WC_BUTTON && (s == BS_CHECKBOX || s == BS_AUTOCHECKBOX);
}

bool PmIsFocusable(const PmWindow &w) {
  // Looks at the control's own style bits only, not at whether its frame is visible or enabled.
  return !w.frameControl && (w.windowClass == WC_ENTRYFIELD || w.windowClass == WC_BUTTON) &&
         (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED);
}

void PmChanged(HWND hwnd) {
  if (PmIsLiveHandle(hwnd) && PmActiveBackend()->WindowChanged) PmActiveBackend()->WindowChanged(hwnd);
}

void PmSetFocus(HWND control) {
  HWND frame = PmFrameOf(control);
  PmWindow *f = PmFindWindow(frame);
  // A frame cannot be given the focus within itself, and a dead control has no frame; both end
  // here without a message.
  if (!f || frame == control) return;
  HWND old = f->focus;
  if (old == control) return;
  // Stored before the messages go out, so a procedure that asks already sees the new focus, and a
  // nested call for the same control returns at once.
  f->focus = control;
  if (PmIsLiveHandle(old)) WinSendMsg(old, WM_SETFOCUS, MPFROMHWND(control), MPFROMLONG(FALSE));
  WinSendMsg(control, WM_SETFOCUS, MPFROMHWND(old), MPFROMLONG(TRUE));
  // The default emphasis follows a focused push button, so every button of
  // the frame may look different now.
  if (PmWindow *g = PmFindWindow(frame))
    for (HWND child : g->children) PmChanged(child);
}

void PmSetText(HWND hwnd, std::string_view text) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return;
  // The cut comes before the comparison, so a text that differs only beyond the limit counts as
  // unchanged and causes neither a redraw nor a trace line.
  if (w->windowClass == WC_ENTRYFIELD && static_cast<LONG>(text.size()) > w->textLimit)
    text = text.substr(0, static_cast<std::size_t>(w->textLimit));
  if (w->text == text) return;
  w->text.assign(text);
  PmChanged(hwnd);
  if (TracesTexts(hwnd)) TraceFormat("text %u %s", w->id, TraceQuote(w->text).c_str());
}

void PmTraceShownTexts(HWND frame) {
  PmWindow *f = PmFindWindow(frame);
  if (!f) return;
  for (HWND child : f->children) {
    PmWindow *c = PmFindWindow(child);
    // Texts set while the dialog was hidden were not traced by PmSetText. Comparing with the
    // template's text finds those that differ from what the dialog was created with.
    if (c && IsDialogItem(*c) && c->text != c->templateText)
      TraceFormat("text %u %s", c->id, TraceQuote(c->text).c_str());
  }
}

LONG PmUnitsToPelsX(LONG units) {
  LONG width = 0, height = 0;
  PmActiveBackend()->CharBox(&width, &height);
  // Multiplies before dividing so that the fraction is lost only once: with a character 8 pels
  // wide, 10 units are 10 * 8 / 4 = 20 pels.
  return units * width / 4;
}

LONG PmUnitsToPelsY(LONG units) {
  LONG width = 0, height = 0;
  PmActiveBackend()->CharBox(&width, &height);
  return units * height / 8;
}

HWND PmDefaultButton(HWND frame) {
  PmWindow *f = PmFindWindow(frame);
  if (!f) return 0;
  PmWindow *focus = PmFindWindow(f->focus);
  // A focused push button takes over as the default. Otherwise the first usable button with
  // BS_DEFAULT is taken; a hidden or disabled one is passed over, and with none left the result is
  // 0.
  if (focus && PmIsPushButton(*focus) && PmIsFocusable(*focus)) return f->focus;
  for (HWND child : f->children) {
    PmWindow *c = PmFindWindow(child);
    if (c && PmIsPushButton(*c) && (c->style & BS_DEFAULT) && PmIsFocusable(*c)) return child;
  }
  return 0;
}

bool PmPressMnemonic(HWND frame, char letter) {
  PmWindow *f = PmFindWindow(frame);
  if (!f) return false;
  int want = std::tolower(static_cast<unsigned char>(letter));
  std::vector<HWND> items = f->children;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PmWindow *c = PmFindWindow(items[i]);
    if (!c || c->frameControl) continue;
    std::size_t tilde = c->text.find('~');
    // Only the first tilde counts, and one at the very end marks no letter. "~Install" answers to
    // both i and I.
    if (tilde == std::string::npos || tilde + 1 >= c->text.size()) continue;
    if (std::tolower(static_cast<unsigned char>(c->text[tilde + 1])) != want) continue;
    if (c->windowClass == WC_BUTTON) {
      // A button that cannot be used does not swallow the letter; a later item with the same
      // mnemonic may still take it.
      if (!PmIsFocusable(*c)) continue;
      HWND button = items[i];
      PmSetFocus(button);
      PmClickControl(button);
      return true;
    }
    if (c->windowClass == WC_STATIC && (c->style & DT_MNEMONIC)) {
      // A label's mnemonic leads to the control after it.
      for (std::size_t j = i + 1; j < items.size(); ++j) {
        PmWindow *n = PmFindWindow(items[j]);
        if (n && PmIsFocusable(*n)) {
          PmSetFocus(items[j]);
          return true;
        }
      }
    }
  }
  return false;
}

// Calls ------------------------------------------------------------------------

// WinSendMsg -> a direct call of the window's procedure on this thread
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PmWindow *w = PmFindWindow(hwnd);
  // A dead handle and a window without a procedure both answer 0, which a caller cannot tell from
  // a procedure's own 0.
  if (!w || !w->procedure) return 0;
  PFNWP procedure = w->procedure;
  return procedure(hwnd, msg, mp1, mp2);
}

// WinWindowFromID -> the first child of hwndParent with that id
HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  PmWindow *p = PmFindWindow(hwndParent);
  if (!p) return 0;
  // Searches direct children in creation order, frame controls included, so with duplicate ids the
  // oldest child wins.
  for (HWND child : p->children) {
    PmWindow *c = PmFindWindow(child);
    if (c && c->id == id) return child;
  }
  return 0;
}

// WinSetWindowText -> the window's text; an entry field keeps at most its limit
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  if (!PmIsLiveHandle(hwnd)) return FALSE;
  PmSetText(hwnd, pszText ? pszText : "");
  return TRUE;
}

// WinQueryWindowText -> copies at most cchBufferMax - 1 characters and a zero
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  // Emptied before the window is checked, so the caller has a terminated string even for a dead
  // handle.
  pchBuffer[0] = '\0';
  if (!w) return 0;
  // One place is kept for the zero: a buffer of 5 gets "Inst" from "Install", and the result is 4.
  std::size_t n = std::min<std::size_t>(w->text.size(), static_cast<std::size_t>(cchBufferMax - 1));
  std::memcpy(pchBuffer, w->text.data(), n);
  pchBuffer[n] = '\0';
  return static_cast<LONG>(n);
}

// WinShowWindow -> WS_VISIBLE of the window; a dialog's showing is traced
BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return FALSE;
  // Frames are shown and hidden by PmShowFrame; the style bit is switched here only for windows
  // inside one.
  if (w->parent == HWND_DESKTOP) {
    PmShowFrame(hwnd, fShow != FALSE);
    return TRUE;
  }
  ULONG style = fShow ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
  if (style != w->style) {
    w->style = style;
    PmChanged(hwnd);
  }
  return TRUE;
}

// WinDestroyWindow -> WM_DESTROY, then the children, then the handle is gone.
// Destroying a dialog ends the modal loop that runs it.
BOOL WinDestroyWindow(HWND hwnd) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return FALSE;
  bool topLevel = w->parent == HWND_DESKTOP;
  if (topLevel) {
    if (w->kind == FrameKind::Dialog) TraceFormat("dialog %u destroy", w->dialogId);
    // The backend hears of it while the handle is still live, before WM_DESTROY and before the
    // children go.
    if (PmActiveBackend()->FrameDestroyed) PmActiveBackend()->FrameDestroyed(hwnd);
  }
  WinSendMsg(hwnd, WM_DESTROY, 0, 0);
  w = PmFindWindow(hwnd);
  if (!w) return TRUE;  // the procedure destroyed it itself
  // A copy, because each child removes itself from the parent's list as it is destroyed.
  std::vector<HWND> children = w->children;
  for (HWND child : children) WinDestroyWindow(child);
  w = PmFindWindow(hwnd);
  if (!w) return TRUE;
  if (PmWindow *p = PmFindWindow(w->parent)) {
    auto &siblings = p->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    // The frame is left without a focus; no other control is chosen in its place.
    if (p->focus == hwnd) p->focus = 0;
  }
  // From here on lookups fail and the slot can be given out again. The parent field is not
  // cleared, and the report below still reads it.
  w->handle.store(0, std::memory_order_release);
  w->children.clear();
  w->items.clear();
  w->text.clear();
  w->templateText.clear();
  if (!topLevel) PmChanged(w->parent);
  return TRUE;
}

// WinSetActiveWindow -> a control given gets the focus in its frame
BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd) {
  (void)hwndDesktop;
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return FALSE;
  // A frame, or a control that cannot take the focus, changes nothing and still counts as success.
  if (w->parent != HWND_DESKTOP && PmIsFocusable(*w)) PmSetFocus(hwnd);
  return TRUE;
}

// WinQueryWindowPos -> the window's rectangle in pels; HWND_DESKTOP is the screen
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  if (!pswp) return FALSE;
  *pswp = SWP{};
  pswp->hwnd = hwnd;
  if (hwnd == HWND_DESKTOP) {
    LONG cx = 0, cy = 0;
    PmActiveBackend()->ScreenSize(&cx, &cy);
    pswp->cx = cx;
    pswp->cy = cy;
    pswp->fl = SWP_SHOW;
    return TRUE;
  }
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return FALSE;
  pswp->x = w->x;
  pswp->y = w->y;
  pswp->cx = w->cx;
  pswp->cy = w->cy;
  pswp->fl = (w->style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE;
  return TRUE;
}

// WinSetWindowPos -> SWP_MOVE / SWP_SIZE / SWP_SHOW / SWP_HIDE / SWP_ACTIVATE;
// positions are kept as given, negative ones too (a frame larger than the
// screen stands partly off it); the z-order is not modelled
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  (void)hwndInsertBehind;
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return FALSE;
  if (fl & SWP_MOVE) {
    w->x = x;
    w->y = y;
  }
  if (fl & SWP_SIZE) {
    w->cx = cx;
    w->cy = cy;
  }
  // One report covers a move and a resize made in the same call.
  if (fl & (SWP_MOVE | SWP_SIZE)) PmChanged(hwnd);
  // Showing comes after placing, so the window appears where it belongs, and before activating,
  // since a hidden control is not focusable. With both SWP_SHOW and SWP_HIDE the window ends up
  // hidden.
  if (fl & SWP_SHOW) WinShowWindow(hwnd, TRUE);
  if (fl & SWP_HIDE) WinShowWindow(hwnd, FALSE);
  if (fl & SWP_ACTIVATE) WinSetActiveWindow(HWND_DESKTOP, hwnd);
  return TRUE;
}

// Backend services ---------------------------------------------------------------

bool PmQueryView(HWND hwnd, PmWindowView *view) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w || !view) return false;
  *view = PmWindowView{};
  view->hwnd = hwnd;
  view->parent = w->parent;
  view->owner = w->owner;
  view->windowClass = w->windowClass;
  view->id = w->id;
  view->style = w->style;
  view->x = w->x;
  view->y = w->y;
  view->cx = w->cx;
  view->cy = w->cy;
  view->text = w->text;
  view->visible = (w->style & WS_VISIBLE) != 0;
  // The style bit and disabledBy disable a window independently; both must be clear.
  view->enabled = !(w->style & WS_DISABLED) && w->disabledBy == 0;
  view->checkState = w->checkState;
  view->textLimit = w->textLimit;
  view->messageBoxIcon = w->messageBoxIcon;
  view->messageBox = w->kind == FrameKind::MessageBox;
  view->worksOn = w->expectsPosts;
  if (w->bitmap) {
    view->bitmap = w->bitmap->data;
    view->bitmapSize = w->bitmap->size;
  }
  if (w->parent != HWND_DESKTOP) {
    PmWindow *f = PmFindWindow(PmFrameOf(hwnd));
    // The focus is kept per frame, so a control can read as focused in more than one frame at a
    // time.
    view->focused = f && f->focus == hwnd;
    if (PmIsPushButton(*w) && f) {
      PmWindow *focus = PmFindWindow(f->focus);
      // With the focus on a push button, that button alone shows as the default, even if another
      // has BS_DEFAULT. Once the focus moves to an entry field, the emphasis returns to the button
      // with the style.
      view->isDefault = (focus && PmIsPushButton(*focus)) ? f->focus == hwnd : (w->style & BS_DEFAULT) != 0;
    }
  }
  return true;
}

int PmQueryChildren(HWND parent, HWND *children, int max) {
  PmWindow *p = PmFindWindow(parent);
  if (!p || !children) return 0;
  int n = 0;
  for (HWND child : p->children) {
    // Children beyond max are dropped without notice, so the caller's array must be large enough
    // for the whole dialog.
    if (n >= max) break;
    PmWindow *c = PmFindWindow(child);
    if (c && !c->frameControl) children[n++] = child;
  }
  return n;
}

void PmDestroyAllWindows() {
  for (PmWindow &w : Windows) {
    HWND hwnd = w.handle.load(std::memory_order_relaxed);
    // Only top-level windows are destroyed from here; each takes its children along, which empties
    // their slots before the loop reaches them or after it has passed them.
    if (hwnd && w.parent == HWND_DESKTOP) WinDestroyWindow(hwnd);
  }
}
