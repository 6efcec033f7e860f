// What every dialog does as it is initialised, and the program's one
// task-list entry.
#include <cstring>

#include "dialogs/dialogs.h"
#include "state/state.h"

// Centres the dialog on the desktop, cuts its system menu down to Move and
// brings the arrow pointer back. A dialog larger than the desktop gets a
// negative position: 1100 pels wide on a 1024-pel desktop is x = -38.
void CenterDialog(HWND dialog) {
  SWP desktop{};
  SWP frame{};
  WinQueryWindowPos(HWND_DESKTOP, &desktop);
  WinQueryWindowPos(dialog, &frame);
  // Signed division: (1024 - 1101) / 2 is -38, rounded toward zero.
  LONG x = (desktop.cx - frame.cx) / 2;
  LONG y = (desktop.cy - frame.cy) / 2;
  WinSetWindowPos(dialog, NULLHANDLE, x, y, 0, 0, SWP_MOVE);

  // The system menu is a bar with one item, SC_SYSMENU, whose pull-down
  // holds Restore, Move, Size, ..., a separator and Close. Everything but
  // Move goes; the position advances only past a kept item, since each
  // deletion moves the next item into the position just asked for.
  HWND systemMenu = WinWindowFromID(dialog, FID_SYSMENU);
  MENUITEM item{};
  WinSendMsg(systemMenu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&item));
  HWND pullDown = item.hwndSubMenu;
  SHORT count = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(pullDown, MM_QUERYITEMCOUNT, nullptr, nullptr)));
  SHORT position = 0;
  while (count > position) {
    USHORT id = SHORT1FROMMR(
        WinSendMsg(pullDown, MM_ITEMIDFROMPOSITION, MPFROMSHORT(static_cast<USHORT>(position)), nullptr));
    if (id == SC_MOVE) {
      ++position;
    } else {
      // Counted down whether or not the deletion worked, so a menu that
      // refuses cannot keep this loop going.
      WinSendMsg(pullDown, MM_DELETEITEM, MPFROM2SHORT(id, TRUE), nullptr);
      --count;
    }
  }

  SetWaitPointer(0);
}

// The entry keeps its title and flags for the whole run; only the window it
// leads to changes. The title is cut at 60 bytes and zero-filled behind.
void CreateTaskListEntry(HWND mainDialog) {
  SwitchControl.hwnd = mainDialog;
  SwitchControl.uchVisibility = SWL_VISIBLE;
  SwitchControl.fbJump = SWL_JUMPABLE;
  std::size_t length = strnlen(InstallTitle, MAXNAMEL);
  std::memcpy(SwitchControl.szSwtitle, InstallTitle, length);
  std::memset(SwitchControl.szSwtitle + length, 0, MAXNAMEL - length);
  SwitchHandle = WinAddSwitchEntry(&SwitchControl);
}

// Fails harmlessly while SwitchHandle is 0 (a silent run has no entry).
void PointTaskListEntry(HWND window) {
  SwitchControl.hwnd = window;
  WinChangeSwitchEntry(SwitchHandle, &SwitchControl);
}
