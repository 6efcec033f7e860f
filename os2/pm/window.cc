// The window tree: handles, the standard control classes (static, entry
// field, button, menu), texts, positions, focus, and what a backend may read.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "os2/pm/core.h"
#include "os2/trace.h"

namespace {

// Menu item attribute: shown, but cannot be chosen.
constexpr USHORT MIA_DISABLED = 0x4000;

PmWindow Windows[MAX_WINDOWS];
HWND NextHandle = FIRST_HANDLE;

std::size_t SlotOf(HWND hwnd) { return (hwnd - FIRST_HANDLE) % MAX_WINDOWS; }

MRESULT ForwardToOwner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w || !w->owner) return MRFROMLONG(FALSE);
  return WinSendMsg(w->owner, msg, mp1, mp2);
}

bool IsDialogItem(const PmWindow &w) { return !w.frameControl; }

// A frame whose control texts the trace reports: a dialog on the screen.
bool TracesTexts(HWND control) {
  PmWindow *w = PmFindWindow(control);
  if (!w || w->parent == HWND_DESKTOP || w->frameControl) return false;
  PmWindow *frame = PmFindWindow(w->parent);
  return frame && frame->kind == FrameKind::Dialog && (frame->style & WS_VISIBLE);
}

// EM_QUERYSEL's answer: first and last selected character, both at the
// caret, which is always at the end of the text.
MRESULT SelectionAtCaret(std::size_t caret) {
  USHORT c = static_cast<USHORT>(std::min<std::size_t>(caret, 0xFFFF));
  return MPFROM2SHORT(c, c);
}

// Entry field: the caret stays at the end of the text, so typing appends and
// Backspace takes the last character; the limit counts characters.
MRESULT EntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return 0;
  switch (msg) {
    case EM_SETTEXTLIMIT:
      w->textLimit = static_cast<SHORT>(SHORT1FROMMP(mp1));
      if (w->textLimit < 0) w->textLimit = 0;
      if (static_cast<LONG>(w->text.size()) > w->textLimit) PmSetText(hwnd, w->text);
      return MRFROMLONG(TRUE);
    case EM_QUERYCHANGED: {
      bool was = w->changed;
      w->changed = false;
      return MRFROMLONG(was);
    }
    case EM_QUERYSEL:
      return SelectionAtCaret(w->text.size());
    case EM_SETSEL:
      return MRFROMLONG(TRUE);
    case WM_CHAR: {
      USHORT flags = SHORT1FROMMP(mp1);
      USHORT ch = SHORT1FROMMP(mp2);
      USHORT vk = SHORT2FROMMP(mp2);
      if (flags & KC_KEYUP) return MRFROMLONG(FALSE);
      if (flags & KC_VIRTUALKEY) {
        switch (vk) {
          case VK_BACKSPACE:
            if (!w->text.empty()) {
              std::string shorter = w->text.substr(0, w->text.size() - 1);
              PmTypeText(hwnd, shorter);
            }
            return MRFROMLONG(TRUE);
          case VK_LEFT:
          case VK_RIGHT:
          case VK_HOME:
          case VK_END:
          case VK_DELETE:
            return MRFROMLONG(TRUE);
          default:
            break;
        }
      }
      if ((flags & KC_CHAR) && !(flags & (KC_ALT | KC_CTRL)) && ch >= 0x20 && ch != 0x7F &&
          ch <= 0xFF) {
        if (static_cast<LONG>(w->text.size()) < w->textLimit)
          PmTypeText(hwnd, w->text + static_cast<char>(ch));
        return MRFROMLONG(TRUE);
      }
      return ForwardToOwner(hwnd, msg, mp1, mp2);
    }
    default:
      return 0;
  }
}

MRESULT ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return 0;
  switch (msg) {
    case BM_CLICK:
      PmClickControl(hwnd);
      return 0;
    case BM_QUERYCHECK:
      return MRFROMLONG(w->checkState);
    case BM_SETCHECK: {
      ULONG was = w->checkState;
      w->checkState = SHORT1FROMMP(mp1);
      PmChanged(hwnd);
      return MRFROMLONG(was);
    }
    case BM_QUERYHILITE:
      return MRFROMLONG(w->hilite);
    case BM_SETHILITE: {
      ULONG was = w->hilite;
      w->hilite = SHORT1FROMMP(mp1) ? 1 : 0;
      return MRFROMLONG(was);
    }
    case BM_SETDEFAULT:
      if (SHORT1FROMMP(mp1))
        w->style |= BS_DEFAULT;
      else
        w->style &= ~BS_DEFAULT;
      PmChanged(hwnd);
      return MRFROMLONG(TRUE);
    case WM_CHAR: {
      USHORT flags = SHORT1FROMMP(mp1);
      USHORT ch = SHORT1FROMMP(mp2);
      USHORT vk = SHORT2FROMMP(mp2);
      if (flags & KC_KEYUP) return MRFROMLONG(FALSE);
      bool space = ((flags & KC_VIRTUALKEY) && vk == VK_SPACE) || ((flags & KC_CHAR) && ch == ' ');
      if (space && !(flags & (KC_ALT | KC_CTRL))) {
        PmClickControl(hwnd);
        return MRFROMLONG(TRUE);
      }
      return ForwardToOwner(hwnd, msg, mp1, mp2);
    }
    default:
      return 0;
  }
}

MRESULT StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR) return ForwardToOwner(hwnd, msg, mp1, mp2);
  return 0;
}

// Finds the item with `id` in a menu, and in its submenus when asked.
// Returns the menu that holds it and the position there.
bool FindMenuItem(HWND menu, USHORT id, bool submenus, HWND *holder, std::size_t *position) {
  PmWindow *w = PmFindWindow(menu);
  if (!w) return false;
  for (std::size_t i = 0; i < w->items.size(); ++i) {
    if (w->items[i].item.id == id) {
      *holder = menu;
      *position = i;
      return true;
    }
  }
  if (submenus)
    for (const PmMenuItem &it : w->items)
      if (it.item.hwndSubMenu && FindMenuItem(it.item.hwndSubMenu, id, true, holder, position))
        return true;
  return false;
}

void RenumberMenu(PmWindow *w) {
  for (std::size_t i = 0; i < w->items.size(); ++i) w->items[i].item.iPosition = static_cast<SHORT>(i);
}

MRESULT MenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return 0;
  switch (msg) {
    case MM_QUERYITEMCOUNT:
      return MRFROMLONG(static_cast<ULONG>(w->items.size()));
    case MM_ITEMIDFROMPOSITION: {
      SHORT pos = static_cast<SHORT>(SHORT1FROMMP(mp1));
      if (pos < 0 || static_cast<std::size_t>(pos) >= w->items.size())
        return MRFROMSHORT(static_cast<USHORT>(MIT_ERROR));
      return MRFROMSHORT(w->items[pos].item.id);
    }
    case MM_ITEMPOSITIONFROMID: {
      HWND holder;
      std::size_t pos;
      if (!FindMenuItem(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos) || holder != hwnd)
        return MRFROMSHORT(static_cast<USHORT>(MIT_NONE));
      return MRFROMSHORT(static_cast<USHORT>(pos));
    }
    case MM_QUERYITEM: {
      HWND holder;
      std::size_t pos;
      auto *out = static_cast<MENUITEM *>(PVOIDFROMMP(mp2));
      if (!FindMenuItem(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos))
        return MRFROMLONG(FALSE);
      if (out) *out = PmFindWindow(holder)->items[pos].item;
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMTEXT: {
      HWND holder;
      std::size_t pos;
      LONG max = static_cast<SHORT>(SHORT2FROMMP(mp1));
      char *out = static_cast<char *>(PVOIDFROMMP(mp2));
      if (!FindMenuItem(hwnd, SHORT1FROMMP(mp1), false, &holder, &pos) || !out || max <= 0)
        return MRFROMLONG(0);
      const std::string &text = w->items[pos].text;
      std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(max - 1));
      std::memcpy(out, text.data(), n);
      out[n] = '\0';
      return MRFROMLONG(static_cast<ULONG>(n));
    }
    case MM_DELETEITEM:
    case MM_REMOVEITEM: {
      HWND holder;
      std::size_t pos;
      if (!FindMenuItem(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), &holder, &pos))
        return MRFROMLONG(static_cast<ULONG>(w->items.size()));
      PmWindow *h = PmFindWindow(holder);
      HWND sub = h->items[pos].item.hwndSubMenu;
      h->items.erase(h->items.begin() + static_cast<std::ptrdiff_t>(pos));
      RenumberMenu(h);
      if (msg == MM_DELETEITEM && sub) WinDestroyWindow(sub);
      PmChanged(holder);
      return MRFROMLONG(static_cast<ULONG>(h->items.size()));
    }
    case MM_INSERTITEM: {
      auto *in = static_cast<const MENUITEM *>(PVOIDFROMMP(mp1));
      if (!in) return MRFROMSHORT(static_cast<USHORT>(MIT_ERROR));
      PmMenuItem it{*in, mp2 ? static_cast<const char *>(PVOIDFROMMP(mp2)) : ""};
      std::size_t pos = (in->iPosition < 0 || static_cast<std::size_t>(in->iPosition) > w->items.size())
                            ? w->items.size()
                            : static_cast<std::size_t>(in->iPosition);
      w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(pos), it);
      RenumberMenu(w);
      PmChanged(hwnd);
      return MRFROMSHORT(static_cast<USHORT>(pos));
    }
    default:
      return 0;
  }
}

PFNWP ClassProcedure(ULONG windowClass) {
  switch (windowClass) {
    case WC_ENTRYFIELD: return EntryFieldProc;
    case WC_BUTTON: return ButtonProc;
    case WC_MENU: return MenuProc;
    case WC_STATIC: return StaticProc;
    default: return nullptr;
  }
}

// 0 when the window table is full.
HWND AddMenu(HWND parent, ULONG id) {
  HWND menu = PmCreateWindow(parent, parent, WC_MENU, id, WS_VISIBLE, 0, 0, 0, 0, "");
  if (PmWindow *w = PmFindWindow(menu)) w->frameControl = true;
  return menu;
}

void AddMenuItem(HWND menu, USHORT id, USHORT style, USHORT attribute, const char *text) {
  PmWindow *w = PmFindWindow(menu);
  if (!w) return;
  MENUITEM item{static_cast<SHORT>(w->items.size()), style, attribute, id, 0, 0};
  w->items.push_back(PmMenuItem{item, text});
}

}  // namespace

PmWindow *PmFindWindow(HWND hwnd) {
  if (hwnd < FIRST_HANDLE) return nullptr;
  PmWindow &w = Windows[SlotOf(hwnd)];
  return w.handle.load(std::memory_order_acquire) == hwnd ? &w : nullptr;
}

bool PmIsLiveHandle(HWND hwnd) { return PmFindWindow(hwnd) != nullptr; }

HWND PmCreateWindow(HWND parent, HWND owner, ULONG windowClass, ULONG id, ULONG style, LONG x,
                    LONG y, LONG cx, LONG cy, std::string_view text) {
  for (std::size_t tries = 0; tries < MAX_WINDOWS; ++tries) {
    HWND hwnd = NextHandle++;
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
    w.changed = false;
    w.checkState = 0;
    w.hilite = 0;
    w.frameControl = false;
    w.children.clear();
    w.procedure = ClassProcedure(windowClass);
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
    w.handle.store(hwnd, std::memory_order_release);
    if (PmWindow *p = PmFindWindow(parent)) p->children.push_back(hwnd);
    return hwnd;
  }
  return 0;
}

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
  return !w.frameControl && (w.windowClass == WC_ENTRYFIELD || w.windowClass == WC_BUTTON) &&
         (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED);
}

void PmChanged(HWND hwnd) {
  if (PmIsLiveHandle(hwnd) && PmActiveBackend()->WindowChanged) PmActiveBackend()->WindowChanged(hwnd);
}

void PmSetFocus(HWND control) {
  HWND frame = PmFrameOf(control);
  PmWindow *f = PmFindWindow(frame);
  if (!f || frame == control) return;
  HWND old = f->focus;
  if (old == control) return;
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
    if (c && IsDialogItem(*c) && c->text != c->templateText)
      TraceFormat("text %u %s", c->id, TraceQuote(c->text).c_str());
  }
}

LONG PmUnitsToPelsX(LONG units) {
  LONG width = 0, height = 0;
  PmActiveBackend()->CharBox(&width, &height);
  return units * width / 4;
}

LONG PmUnitsToPelsY(LONG units) {
  LONG width = 0, height = 0;
  PmActiveBackend()->CharBox(&width, &height);
  return units * height / 8;
}

// The bar and its pull-down take two windows of the table. When either
// cannot be had, the frame gets no system menu at all rather than a bar
// without its pull-down.
bool PmCreateSystemMenu(HWND frame, bool messageBox) {
  HWND menu = AddMenu(frame, FID_SYSMENU);
  if (!menu) return false;
  HWND pullDown = AddMenu(menu, 0);
  if (!pullDown) {
    WinDestroyWindow(menu);
    return false;
  }
  AddMenuItem(menu, SC_SYSMENU, MIS_SUBMENU | MIS_SYSCOMMAND, 0, "");
  PmFindWindow(menu)->items[0].item.hwndSubMenu = pullDown;
  constexpr USHORT cmd = MIS_TEXT | MIS_SYSCOMMAND;
  if (messageBox) {
    AddMenuItem(pullDown, SC_MOVE, cmd, 0, "~Move\tAlt+F7");
    AddMenuItem(pullDown, SC_CLOSE, cmd, 0, "~Close\tAlt+F4");
    return true;
  }
  // A frame with a dialog border cannot be sized, minimized or maximized,
  // so those items are there but disabled, as the system shows them.
  AddMenuItem(pullDown, SC_RESTORE, cmd, MIA_DISABLED, "~Restore\tAlt+F5");
  AddMenuItem(pullDown, SC_MOVE, cmd, 0, "~Move\tAlt+F7");
  AddMenuItem(pullDown, SC_SIZE, cmd, MIA_DISABLED, "~Size\tAlt+F8");
  AddMenuItem(pullDown, SC_MINIMIZE, cmd, MIA_DISABLED, "Mi~nimize\tAlt+F9");
  AddMenuItem(pullDown, SC_MAXIMIZE, cmd, MIA_DISABLED, "Ma~ximize\tAlt+F10");
  AddMenuItem(pullDown, 0, MIS_SEPARATOR, 0, "");
  AddMenuItem(pullDown, SC_CLOSE, cmd, 0, "~Close\tAlt+F4");
  AddMenuItem(pullDown, 0, MIS_SEPARATOR, 0, "");
  AddMenuItem(pullDown, SC_TASKMANAGER, cmd, 0, "Window ~list\tCtrl+Esc");
  return true;
}

bool PmSystemMenuHas(HWND frame, USHORT command) {
  HWND menu = WinWindowFromID(frame, FID_SYSMENU);
  HWND holder;
  std::size_t pos;
  return menu && FindMenuItem(menu, command, true, &holder, &pos);
}

void PmClickControl(HWND control) {
  PmWindow *w = PmFindWindow(control);
  if (!w || w->windowClass != WC_BUTTON) return;
  HWND owner = w->owner;
  USHORT id = static_cast<USHORT>(w->id);
  if (PmIsPushButton(*w)) {
    PmPostOrSend(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    return;
  }
  if ((w->style & BS_PRIMARYSTYLES) == BS_AUTOCHECKBOX) {
    w->checkState = w->checkState ? 0 : 1;
    PmChanged(control);
  }
  WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, BN_CLICKED), MPFROMHWND(control));
}

HWND PmDefaultButton(HWND frame) {
  PmWindow *f = PmFindWindow(frame);
  if (!f) return 0;
  PmWindow *focus = PmFindWindow(f->focus);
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
    if (tilde == std::string::npos || tilde + 1 >= c->text.size()) continue;
    if (std::tolower(static_cast<unsigned char>(c->text[tilde + 1])) != want) continue;
    if (c->windowClass == WC_BUTTON) {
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
  if (!w || !w->procedure) return 0;
  PFNWP procedure = w->procedure;
  return procedure(hwnd, msg, mp1, mp2);
}

// WinWindowFromID -> the first child of hwndParent with that id
HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  PmWindow *p = PmFindWindow(hwndParent);
  if (!p) return 0;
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
  pchBuffer[0] = '\0';
  if (!w) return 0;
  std::size_t n = std::min<std::size_t>(w->text.size(), static_cast<std::size_t>(cchBufferMax - 1));
  std::memcpy(pchBuffer, w->text.data(), n);
  pchBuffer[n] = '\0';
  return static_cast<LONG>(n);
}

// WinShowWindow -> WS_VISIBLE of the window; a dialog's showing is traced
BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w) return FALSE;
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
    if (PmActiveBackend()->FrameDestroyed) PmActiveBackend()->FrameDestroyed(hwnd);
  }
  WinSendMsg(hwnd, WM_DESTROY, 0, 0);
  w = PmFindWindow(hwnd);
  if (!w) return TRUE;  // the procedure destroyed it itself
  std::vector<HWND> children = w->children;
  for (HWND child : children) WinDestroyWindow(child);
  w = PmFindWindow(hwnd);
  if (!w) return TRUE;
  if (PmWindow *p = PmFindWindow(w->parent)) {
    auto &siblings = p->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    if (p->focus == hwnd) p->focus = 0;
  }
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
  if (fl & (SWP_MOVE | SWP_SIZE)) PmChanged(hwnd);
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
  view->enabled = !(w->style & WS_DISABLED) && w->disabledBy == 0;
  view->checkState = w->checkState;
  view->textLimit = w->textLimit;
  view->messageBoxIcon = w->messageBoxIcon;
  if (w->bitmap) {
    view->bitmap = w->bitmap->data;
    view->bitmapSize = w->bitmap->size;
  }
  if (w->parent != HWND_DESKTOP) {
    PmWindow *f = PmFindWindow(PmFrameOf(hwnd));
    view->focused = f && f->focus == hwnd;
    if (PmIsPushButton(*w) && f) {
      PmWindow *focus = PmFindWindow(f->focus);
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
    if (n >= max) break;
    PmWindow *c = PmFindWindow(child);
    if (c && !c->frameControl) children[n++] = child;
  }
  return n;
}

void PmDestroyAllWindows() {
  for (PmWindow &w : Windows) {
    HWND hwnd = w.handle.load(std::memory_order_relaxed);
    if (hwnd && w.parent == HWND_DESKTOP) WinDestroyWindow(hwnd);
  }
}
