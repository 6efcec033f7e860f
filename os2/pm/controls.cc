// The standard controls' window procedures: static text, entry field and
// button, and the class table that gives each new window its procedure.
// Menus are in menu.cc; the window tree they all live in is window.cc.
#include <algorithm>
#include <string>

#include "os2/pm/core.h"
#include "os2/pm/kit.h"

namespace {

// A key a control does not take goes to its owner, the dialog, whose
// procedure tabs, presses the default button and so on.
MRESULT ForwardToOwner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PmWindow *w = PmFindWindow(hwnd);
  if (!w || !w->owner) return MRFROMLONG(FALSE);
  return WinSendMsg(w->owner, msg, mp1, mp2);
}

// EM_QUERYSEL's answer: the first selected character and the one after
// the last, from the caret a backend keeps (kit.h); a field no backend has
// drawn or edited has its caret after the text.
MRESULT SelectionAtCaret(HWND hwnd, std::size_t length) {
  USHORT end = static_cast<USHORT>(std::min<std::size_t>(length, 0xFFFF));
  EntryCaret *caret = PmFindEntryCaret(hwnd);
  if (!caret) return MPFROM2SHORT(end, end);
  USHORT from = static_cast<USHORT>(std::clamp<int>(std::min(caret->cursor, caret->anchor), 0, end));
  USHORT to = static_cast<USHORT>(std::clamp<int>(std::max(caret->cursor, caret->anchor), 0, end));
  return MPFROM2SHORT(from, to);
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
      return SelectionAtCaret(hwnd, w->text.size());
    case EM_SETSEL: {
      // First parameter: the first character to select and the one after
      // the last, each cut to the text; the caret goes to the end of it.
      EntryCaret *caret = PmEntryCaret(hwnd);
      if (!caret) return MRFROMLONG(FALSE);
      int length = static_cast<int>(w->text.size());
      caret->anchor = std::clamp<int>(SHORT1FROMMP(mp1), 0, length);
      caret->cursor = std::clamp<int>(SHORT2FROMMP(mp1), 0, length);
      PmChanged(hwnd);
      return MRFROMLONG(TRUE);
    }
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

}  // namespace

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

PFNWP PmClassProcedure(ULONG windowClass) {
  switch (windowClass) {
    case WC_ENTRYFIELD: return EntryFieldProc;
    case WC_BUTTON: return ButtonProc;
    case WC_MENU: return PmMenuProc;
    case WC_STATIC: return StaticProc;
    default: return nullptr;
  }
}
