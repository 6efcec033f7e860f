// Menus: the menu class's procedure (MM_* messages over the items and their
// submenus) and the system menu every frame of the program carries.
#include <algorithm>
#include <cstring>

#include "os2/pm/core.h"

namespace {

// Menu item attribute: shown, but cannot be chosen.
constexpr USHORT MIA_DISABLED = 0x4000;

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

}  // namespace

// The menu class: items with ids, texts and submenus, as MM_* asks.
MRESULT PmMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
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

namespace {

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
