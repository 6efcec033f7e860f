// Dialogs from templates, the modal loop, and the dialog manager's keys.
#include <cctype>
#include <cstdlib>
#include <string>

#include "os2/pm/core.h"
#include "os2/trace.h"

namespace {

// Modal loops in progress, innermost last: main dialog, options dialog, a
// message box over it is three.
constexpr std::size_t MAX_MODAL_DEPTH = 16;

struct ModalLoop {
  HWND frame;
  bool done;
  ULONG result;
};

ModalLoop ModalStack[MAX_MODAL_DEPTH];
std::size_t ModalDepth;

// How many posted messages one turn of the loop dispatches before it looks
// at input and the script again, so a worker that keeps posting cannot
// starve either.
constexpr int POSTS_PER_TURN = 16;

ModalLoop *FindLoop(HWND frame) {
  for (std::size_t i = ModalDepth; i > 0; --i)
    if (ModalStack[i - 1].frame == frame) return &ModalStack[i - 1];
  return nullptr;
}

// Dialog items in template order, without the frame controls.
std::vector<HWND> DialogItems(HWND frame) {
  std::vector<HWND> items;
  if (PmWindow *f = PmFindWindow(frame))
    for (HWND child : f->children)
      if (PmWindow *c = PmFindWindow(child); c && !c->frameControl) items.push_back(child);
  return items;
}

int IndexOf(const std::vector<HWND> &items, HWND hwnd) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == hwnd) return static_cast<int>(i);
  return -1;
}

HWND FirstTabStop(HWND frame) {
  for (HWND item : DialogItems(frame)) {
    PmWindow *w = PmFindWindow(item);
    if (w && PmIsFocusable(*w) && (w->style & WS_TABSTOP)) return item;
  }
  return 0;
}

// Tab and Back-Tab: the next WS_TABSTOP control in template order, round
// the end of the list.
void MoveTab(HWND frame, int step) {
  std::vector<HWND> items = DialogItems(frame);
  int n = static_cast<int>(items.size());
  if (n == 0) return;
  int at = IndexOf(items, PmFindWindow(frame)->focus);
  if (at < 0) at = step > 0 ? n - 1 : 0;
  for (int k = 1; k <= n; ++k) {
    int i = ((at + step * k) % n + n) % n;
    PmWindow *w = PmFindWindow(items[i]);
    if (w && PmIsFocusable(*w) && (w->style & WS_TABSTOP)) {
      PmSetFocus(items[i]);
      return;
    }
  }
}

// Arrows: the next control of the focused control's group, round the group.
// A group runs from a WS_GROUP control up to the next one.
void MoveInGroup(HWND frame, int step) {
  std::vector<HWND> items = DialogItems(frame);
  int at = IndexOf(items, PmFindWindow(frame)->focus);
  if (at < 0) return;
  int first = at;
  while (first > 0 && !(PmFindWindow(items[first])->style & WS_GROUP)) --first;
  int end = at + 1;
  while (end < static_cast<int>(items.size()) && !(PmFindWindow(items[end])->style & WS_GROUP)) ++end;
  int n = end - first;
  for (int k = 1; k < n; ++k) {
    int i = first + (((at - first) + step * k) % n + n) % n;
    PmWindow *w = PmFindWindow(items[i]);
    if (w && PmIsFocusable(*w)) {
      PmSetFocus(items[i]);
      return;
    }
  }
}

MRESULT DialogKey(HWND frame, USHORT flags, USHORT character, USHORT virtualKey) {
  if (flags & KC_KEYUP) return MRFROMLONG(FALSE);
  if (flags & KC_VIRTUALKEY) {
    switch (virtualKey) {
      case VK_TAB:
        MoveTab(frame, (flags & KC_SHIFT) ? -1 : 1);
        return MRFROMLONG(TRUE);
      case VK_BACKTAB:
        MoveTab(frame, -1);
        return MRFROMLONG(TRUE);
      case VK_UP:
      case VK_LEFT:
        MoveInGroup(frame, -1);
        return MRFROMLONG(TRUE);
      case VK_DOWN:
      case VK_RIGHT:
        MoveInGroup(frame, 1);
        return MRFROMLONG(TRUE);
      case VK_NEWLINE:
      case VK_ENTER:
        if (HWND button = PmDefaultButton(frame)) PmClickControl(button);
        return MRFROMLONG(TRUE);
      case VK_ESC:
        // Shift+Esc, Ctrl+Esc and Alt+Esc are the system's keys, not Cancel.
        if (flags & (KC_SHIFT | KC_CTRL | KC_ALT)) break;
        PmPostOrSend(frame, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        return MRFROMLONG(TRUE);
      default:
        break;
    }
  }
  // A letter presses the button it marks: with Alt anywhere, alone where
  // the focus is not in an entry field (which takes the letter as text).
  if ((flags & KC_CHAR) && character < 0x80 && std::isalnum(character)) {
    PmWindow *f = PmFindWindow(frame);
    PmWindow *focus = f ? PmFindWindow(f->focus) : nullptr;
    bool inEntryField = focus && focus->windowClass == WC_ENTRYFIELD;
    if ((flags & KC_ALT) || !inEntryField)
      if (PmPressMnemonic(frame, static_cast<char>(character))) return MRFROMLONG(TRUE);
  }
  return MRFROMLONG(FALSE);
}

}  // namespace

HWND PmTopModalFrame() {
  for (std::size_t i = ModalDepth; i > 0; --i) {
    const ModalLoop &loop = ModalStack[i - 1];
    if (loop.done) continue;
    PmWindow *w = PmFindWindow(loop.frame);
    if (!w) continue;
    return (w->style & WS_VISIBLE) ? loop.frame : 0;
  }
  return 0;
}

HWND PmQueryActiveFrame() { return PmTopModalFrame(); }

void PmShowFrame(HWND frame, bool show) {
  PmWindow *w = PmFindWindow(frame);
  if (!w) return;
  bool visible = (w->style & WS_VISIBLE) != 0;
  if (visible == show) return;
  if (show)
    w->style |= WS_VISIBLE;
  else
    w->style &= ~WS_VISIBLE;
  PmChanged(frame);
  if (w->kind != FrameKind::Dialog) return;
  if (show) {
    TraceFormat("dialog %u show", w->dialogId);
    PmTraceShownTexts(frame);
  } else if (!w->dismissed) {
    TraceFormat("dialog %u hide", w->dialogId);
  }
}

ULONG PmRunModal(HWND frame) {
  if (ModalDepth >= MAX_MODAL_DEPTH || !PmIsLiveHandle(frame)) return DID_ERROR;
  ModalStack[ModalDepth++] = ModalLoop{frame, false, DID_ERROR};
  // The owner takes no input while its modal child runs.
  HWND owner = PmFrameOf(PmFindWindow(frame)->owner);
  if (PmWindow *o = PmFindWindow(owner)) {
    ++o->disabledBy;
    PmChanged(owner);
  }
  auto finished = [frame] {
    ModalLoop *loop = FindLoop(frame);
    return !loop || loop->done || !PmIsLiveHandle(frame);
  };
  while (!finished()) {
    bool busy = PmRunInput();
    for (int i = 0; i < POSTS_PER_TURN && !finished() && PmDispatchPosted(); ++i) busy = true;
    if (finished()) break;
    int wait = PmRunScript();
    if (finished()) break;
    if (busy || wait == 0 || !PmQueueEmpty() || PmInputPending()) continue;
    PmActiveBackend()->Wait(wait);
  }
  ULONG result = DID_ERROR;
  // Loops end innermost first, except when an outer frame is destroyed from
  // an inner loop; that loop's entry then stays until its own call returns.
  for (std::size_t i = ModalDepth; i > 0; --i) {
    if (ModalStack[i - 1].frame != frame) continue;
    result = ModalStack[i - 1].result;
    for (std::size_t j = i; j < ModalDepth; ++j) ModalStack[j - 1] = ModalStack[j];
    --ModalDepth;
    break;
  }
  if (PmWindow *o = PmFindWindow(owner)) {
    if (o->disabledBy) --o->disabledBy;
    PmChanged(owner);
  }
  PmLeaveModalLoop();
  return result;
}

// WinLoadDlg -> a frame and its controls from the template (dialog units to
// pels by the backend's font), WM_INITDLG, the focus on the first tab stop
// unless the procedure answered TRUE, shown when the template says visible.
// Null when the template is not in the program's resources.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  (void)hwndParent;
  if (hmod != NULLHANDLE) return NULLHANDLE;
  const DlgTemplate *t = PmFindDialog(idDlg);
  if (!t) return NULLHANDLE;
  HWND frame = PmCreateWindow(HWND_DESKTOP, hwndOwner, WC_FRAME, t->id, t->style & ~WS_VISIBLE,
                              PmUnitsToPelsX(t->x), PmUnitsToPelsY(t->y), PmUnitsToPelsX(t->cx),
                              PmUnitsToPelsY(t->cy), t->title ? t->title : "");
  PmWindow *f = PmFindWindow(frame);
  if (!f) return NULLHANDLE;
  f->kind = FrameKind::Dialog;
  f->dialogId = t->id;
  f->procedure = pfnDlgProc ? pfnDlgProc : WinDefDlgProc;
  if (t->frameFlags & FCF_SYSMENU) PmCreateSystemMenu(frame, false);
  for (std::size_t i = 0; i < t->itemCount; ++i) {
    const DlgItemTemplate &item = t->items[i];
    HWND control = PmCreateWindow(frame, frame, item.windowClass, item.id, item.style,
                                  PmUnitsToPelsX(item.x), PmUnitsToPelsY(item.y),
                                  PmUnitsToPelsX(item.cx), PmUnitsToPelsY(item.cy),
                                  item.text ? item.text : "");
    PmWindow *c = PmFindWindow(control);
    if (!c) continue;
    // "#201" in a bitmap static names bitmap resource 201.
    if (item.windowClass == WC_STATIC && (item.style & 0xF) == SS_BITMAP && item.text && item.text[0] == '#' &&
        PmResources) {
      ULONG id = static_cast<ULONG>(std::strtoul(item.text + 1, nullptr, 10));
      for (std::size_t b = 0; b < PmResources->bitmapCount; ++b)
        if (PmResources->bitmaps[b].id == id) c->bitmap = &PmResources->bitmaps[b];
    }
  }
  if (PmActiveBackend()->FrameCreated) PmActiveBackend()->FrameCreated(frame);
  HWND first = FirstTabStop(frame);
  MRESULT focusSet = WinSendMsg(frame, WM_INITDLG, MPFROMHWND(first), pCreateParams);
  if (!PmIsLiveHandle(frame)) return NULLHANDLE;
  if (!LONGFROMMR(focusSet) && first && PmIsLiveHandle(first)) PmSetFocus(first);
  if ((t->style & WS_VISIBLE) && !PmFindWindow(frame)->dismissed) PmShowFrame(frame, true);
  return frame;
}

// WinProcessDlg -> shows the dialog and runs the modal loop until
// WinDismissDlg (its result) or WinDestroyWindow (DID_ERROR); a dialog
// dismissed before the loop returns at once
ULONG WinProcessDlg(HWND hwndDlg) {
  PmWindow *w = PmFindWindow(hwndDlg);
  if (!w) return DID_ERROR;
  // Dismissed already (in WM_INITDLG, say): the dialog never shows.
  if (w->dismissed) {
    w->dismissed = false;
    return w->dismissResult;
  }
  PmShowFrame(hwndDlg, true);
  ULONG result = PmRunModal(hwndDlg);
  if (PmWindow *after = PmFindWindow(hwndDlg)) after->dismissed = false;
  return result;
}

// WinDismissDlg -> hides the dialog and ends its modal loop with usResult;
// the window stays until it is destroyed
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  HWND frame = PmFrameOf(hwndDlg);
  PmWindow *w = PmFindWindow(frame);
  if (!w) return FALSE;
  if (w->kind == FrameKind::Dialog) TraceFormat("dialog %u dismiss %u", w->dialogId, usResult);
  w->dismissed = true;
  w->dismissResult = usResult;
  PmShowFrame(frame, false);
  if (ModalLoop *loop = FindLoop(frame)) {
    loop->done = true;
    loop->result = usResult;
  }
  return TRUE;
}

// WinDlgBox -> WinLoadDlg, WinProcessDlg, WinDestroyWindow; DID_ERROR when
// the template cannot be loaded
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  HWND dialog = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (!dialog) return DID_ERROR;
  ULONG result = WinProcessDlg(dialog);
  if (PmIsLiveHandle(dialog)) WinDestroyWindow(dialog);
  return result;
}

// WinDefDlgProc -> the dialog manager: keys (Tab, Back-Tab, arrows in a
// group, Enter, Escape, mnemonics), WM_COMMAND dismisses with the command,
// WM_CLOSE posts WM_COMMAND DID_CANCEL, the system menu's Close posts WM_CLOSE,
// its Move moves the frame with the arrow keys
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      return MRFROMLONG(FALSE);
    case WM_CHAR:
      return DialogKey(hwndDlg, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    case WM_COMMAND:
      WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return 0;
    case WM_CLOSE:
      PmPostOrSend(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return 0;
    case WM_SYSCOMMAND:
      if (SHORT1FROMMP(mp1) == SC_CLOSE) PmPostOrSend(hwndDlg, WM_CLOSE, 0, 0);
      if (SHORT1FROMMP(mp1) == SC_MOVE) PmStartKeyboardMove(PmFrameOf(hwndDlg));
      return 0;
    default:
      return 0;
  }
}
