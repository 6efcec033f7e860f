// The system menu as the keyboard and the mouse reach it, and the keyboard
// move that its Move starts. Both are the core's, so that every backend
// gets the same keys; a backend only draws the open pull-down
// (PmQueryOpenMenu) and reports clicks on it.
//
// The keys are PM's system accelerators, applied before the focused control
// sees the key, as the system's accelerator table is:
//   Alt+Space, Shift+Esc   the system menu
//   F10                    the action bar; a dialog has none, so the system menu
//   Alt+F4, Alt+F7         Close and Move, while the system menu holds them
//   Ctrl+Esc, Alt+Esc      the system's (window list, next window): never the
//                          dialog's Escape
// While the pull-down is open: Up and Down move the highlight (round the
// ends, over separators), Enter chooses, a mnemonic letter chooses its item,
// Escape or the key that opened the menu closes it. During a move the arrows
// move the frame, Enter keeps the place and Escape goes back.
#include <algorithm>
#include <cctype>

#include "os2/pm/core.h"

namespace {

// Menu item attribute: shown, but cannot be chosen.
constexpr USHORT MIA_DISABLED = 0x4000;

// The pull-down the user has open, at most one: the modal loop serves one
// frame at a time.
struct OpenMenu {
  HWND frame = 0;
  HWND pullDown = 0;
  int highlighted = -1;  // position in the pull-down
};
OpenMenu Menu;

// A keyboard move in progress: the frame and where it stood.
struct KeyboardMove {
  HWND frame = 0;
  LONG startX = 0, startY = 0;
};
KeyboardMove Moving;

HWND PullDownOf(HWND frame) {
  HWND menu = WinWindowFromID(frame, FID_SYSMENU);
  PmWindow *m = PmFindWindow(menu);
  if (!m) return 0;
  for (const PmMenuItem &it : m->items)
    if (it.item.id == SC_SYSMENU) return it.item.hwndSubMenu;
  return 0;
}

const std::vector<PmMenuItem> *ItemsOf(HWND pullDown) {
  PmWindow *p = PmFindWindow(pullDown);
  return p ? &p->items : nullptr;
}

bool IsSeparator(const PmMenuItem &it) { return (it.item.afStyle & MIS_SEPARATOR) || it.text.empty(); }

// The open menu stands while its frame is the one the user works in: a
// frame dismissed or covered by a modal child (a worker's notice can do
// either) takes its menu and its move with it. The queries only look; the
// key paths forget a stale state.
bool MenuStands() { return Menu.frame && Menu.frame == PmQueryActiveFrame() && ItemsOf(Menu.pullDown); }
bool MoveStands() { return Moving.frame && Moving.frame == PmQueryActiveFrame(); }

bool MenuIsOpen() {
  if (!Menu.frame) return false;
  if (!MenuStands()) {
    HWND frame = Menu.frame;
    Menu = OpenMenu{};
    if (PmIsLiveHandle(frame)) PmChanged(frame);
    return false;
  }
  return true;
}

bool MoveInProgress() {
  if (!Moving.frame) return false;
  if (!MoveStands()) {
    Moving = KeyboardMove{};
    return false;
  }
  return true;
}

void CloseMenu() {
  HWND frame = Menu.frame;
  Menu = OpenMenu{};
  if (PmIsLiveHandle(frame)) PmChanged(frame);
}

void OpenSystemMenu(HWND frame) {
  HWND pullDown = PullDownOf(frame);
  const std::vector<PmMenuItem> *items = ItemsOf(pullDown);
  if (!items || items->empty()) return;
  Menu = OpenMenu{frame, pullDown, -1};
  for (std::size_t i = 0; i < items->size(); ++i)
    if (!IsSeparator((*items)[i])) {
      Menu.highlighted = static_cast<int>(i);
      break;
    }
  PmChanged(frame);
}

// The chosen item's command goes to the frame as PM's menu sends it; the
// menu closes first, so that the command finds the frame as the user left it.
void Choose(int position, USHORT source) {
  const std::vector<PmMenuItem> *items = ItemsOf(Menu.pullDown);
  if (!items || position < 0 || position >= static_cast<int>(items->size())) return;
  const PmMenuItem &it = (*items)[position];
  if (IsSeparator(it) || (it.item.afAttribute & MIA_DISABLED)) return;
  HWND frame = Menu.frame;
  USHORT id = it.item.id;
  CloseMenu();
  PmPostOrSend(frame, WM_SYSCOMMAND, MPFROMSHORT(id), MPFROM2SHORT(source, FALSE));
}

void MoveHighlight(int step) {
  const std::vector<PmMenuItem> *items = ItemsOf(Menu.pullDown);
  int n = items ? static_cast<int>(items->size()) : 0;
  for (int k = 1; k <= n; ++k) {
    int i = ((Menu.highlighted + step * k) % n + n) % n;
    if (!IsSeparator((*items)[i])) {
      Menu.highlighted = i;
      PmChanged(Menu.frame);
      return;
    }
  }
}

bool OpensSystemMenu(USHORT flags, USHORT vk, USHORT ch) {
  bool shift = flags & KC_SHIFT, ctrl = flags & KC_CTRL, alt = flags & KC_ALT;
  bool virtualKey = flags & KC_VIRTUALKEY;
  bool space = (virtualKey && vk == VK_SPACE) || ((flags & KC_CHAR) && ch == ' ');
  if (space && alt && !ctrl) return true;
  if (virtualKey && vk == VK_ESC && shift && !ctrl && !alt) return true;
  return virtualKey && vk == VK_F10 && !shift && !ctrl && !alt;
}

void MenuKey(USHORT flags, USHORT vk, USHORT ch) {
  if (OpensSystemMenu(flags, vk, ch)) {
    CloseMenu();
    return;
  }
  if (flags & KC_VIRTUALKEY) {
    switch (vk) {
      case VK_UP:
        MoveHighlight(-1);
        return;
      case VK_DOWN:
        MoveHighlight(1);
        return;
      case VK_NEWLINE:
      case VK_ENTER:
        Choose(Menu.highlighted, CMDSRC_MENU);
        return;
      case VK_ESC:
        CloseMenu();
        return;
      default:
        break;
    }
  }
  // A letter chooses the item it marks with '~', with or without Alt.
  if ((flags & KC_CHAR) && ch < 0x80 && std::isalnum(ch)) {
    const std::vector<PmMenuItem> *items = ItemsOf(Menu.pullDown);
    for (std::size_t i = 0; items && i < items->size(); ++i) {
      const std::string &text = (*items)[i].text;
      std::size_t tilde = text.find('~');
      if (tilde == std::string::npos || tilde + 1 >= text.size()) continue;
      if (std::tolower(static_cast<unsigned char>(text[tilde + 1])) != std::tolower(ch)) continue;
      Choose(static_cast<int>(i), CMDSRC_MENU);
      return;
    }
  }
}

// How far one arrow press moves the frame: a character box across, half
// one up or down, as PM's keyboard tracking steps.
void MoveStep(LONG *dx, LONG *dy) {
  LONG width = 0, height = 0;
  PmActiveBackend()->CharBox(&width, &height);
  *dx = std::max<LONG>(1, width);
  *dy = std::max<LONG>(1, height / 2);
}

void MoveFrameTo(HWND frame, LONG x, LONG y) {
  PmWindow *f = PmFindWindow(frame);
  if (!f) return;
  // Some of the frame stays on the desktop, so that it can be reached again.
  LONG screenCx = 0, screenCy = 0, width = 0, height = 0;
  PmActiveBackend()->ScreenSize(&screenCx, &screenCy);
  PmActiveBackend()->CharBox(&width, &height);
  LONG keep = std::max<LONG>(4 * width, 8);
  x = std::clamp<LONG>(x, keep - f->cx, std::max<LONG>(keep - f->cx, screenCx - keep));
  y = std::clamp<LONG>(y, keep - f->cy, std::max<LONG>(keep - f->cy, screenCy - keep));
  WinSetWindowPos(frame, 0, x, y, 0, 0, SWP_MOVE);
}

void MoveKey(USHORT flags, USHORT vk) {
  PmWindow *f = PmFindWindow(Moving.frame);
  if (!f || !(flags & KC_VIRTUALKEY)) return;
  LONG dx = 0, dy = 0;
  MoveStep(&dx, &dy);
  switch (vk) {
    case VK_LEFT:
      MoveFrameTo(Moving.frame, f->x - dx, f->y);
      return;
    case VK_RIGHT:
      MoveFrameTo(Moving.frame, f->x + dx, f->y);
      return;
    case VK_UP:
      MoveFrameTo(Moving.frame, f->x, f->y + dy);
      return;
    case VK_DOWN:
      MoveFrameTo(Moving.frame, f->x, f->y - dy);
      return;
    case VK_NEWLINE:
    case VK_ENTER: {
      HWND frame = Moving.frame;
      Moving = KeyboardMove{};
      PmChanged(frame);
      return;
    }
    case VK_ESC: {
      KeyboardMove was = Moving;
      Moving = KeyboardMove{};
      WinSetWindowPos(was.frame, 0, was.startX, was.startY, 0, 0, SWP_MOVE);
      PmChanged(was.frame);
      return;
    }
    default:
      return;
  }
}

// A system accelerator for a system menu item works while the menu holds
// the item and it can be chosen.
bool SystemCommandAvailable(HWND frame, USHORT command) {
  const std::vector<PmMenuItem> *items = ItemsOf(PullDownOf(frame));
  if (!items) return false;
  for (const PmMenuItem &it : *items)
    if (it.item.id == command) return !(it.item.afAttribute & MIA_DISABLED);
  return false;
}

}  // namespace

bool PmSystemKey(HWND frame, USHORT flags, USHORT vk, USHORT ch) {
  if (flags & KC_KEYUP) return false;
  if (MenuIsOpen()) {
    MenuKey(flags, vk, ch);
    return true;
  }
  if (MoveInProgress()) {
    MoveKey(flags, vk);
    return true;
  }
  if (OpensSystemMenu(flags, vk, ch)) {
    OpenSystemMenu(frame);
    return true;
  }
  if (!(flags & KC_VIRTUALKEY)) return false;
  bool ctrl = flags & KC_CTRL, alt = flags & KC_ALT;
  if (vk == VK_ESC && (ctrl || alt)) return true;
  if (alt && !ctrl && (vk == VK_F4 || vk == VK_F7)) {
    USHORT command = vk == VK_F4 ? SC_CLOSE : SC_MOVE;
    if (SystemCommandAvailable(frame, command))
      PmPostOrSend(frame, WM_SYSCOMMAND, MPFROMSHORT(command), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
    return true;
  }
  return false;
}

void PmStartKeyboardMove(HWND frame) {
  PmWindow *f = PmFindWindow(frame);
  if (!f || frame != PmQueryActiveFrame()) return;
  if (Menu.frame) CloseMenu();
  Moving = KeyboardMove{frame, f->x, f->y};
  PmChanged(frame);
}

bool PmEndMenuModes() {
  bool ended = false;
  if (Menu.frame) {
    CloseMenu();
    ended = true;
  }
  if (Moving.frame) {
    HWND frame = Moving.frame;
    Moving = KeyboardMove{};
    if (PmIsLiveHandle(frame)) PmChanged(frame);
    ended = true;
  }
  return ended;
}

void PmToggleSystemMenu(HWND frame) {
  if (MenuIsOpen()) {
    CloseMenu();
    return;
  }
  if (MoveInProgress()) return;
  OpenSystemMenu(frame);
}

void PmChooseMenuItem(HWND frame, USHORT id) {
  if (!MenuIsOpen() || Menu.frame != frame) return;
  const std::vector<PmMenuItem> *items = ItemsOf(Menu.pullDown);
  for (std::size_t i = 0; items && i < items->size(); ++i)
    if ((*items)[i].item.id == id && !IsSeparator((*items)[i])) {
      Choose(static_cast<int>(i), CMDSRC_MENU);
      return;
    }
  CloseMenu();
}

bool PmQueryOpenMenu(PmMenuView *view) {
  *view = PmMenuView{};
  if (!MenuStands()) return false;
  const std::vector<PmMenuItem> *items = ItemsOf(Menu.pullDown);
  view->frame = Menu.frame;
  view->highlighted = Menu.highlighted;
  for (const PmMenuItem &it : *items) {
    if (view->count == PmMenuView::MaxItems) break;
    PmMenuView::Item &out = view->items[view->count++];
    out.id = it.item.id;
    out.text = it.text;
    out.separator = IsSeparator(it);
    out.enabled = !(it.item.afAttribute & MIA_DISABLED);
  }
  return true;
}

HWND PmQueryKeyboardMove() { return MoveStands() ? Moving.frame : 0; }
