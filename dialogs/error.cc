// The error dialog (404): the path and the text of the latched failure.
#include "dialogs/dialogs.h"
#include "state/INSTALL.H"
#include "state/state.h"

// Fills both texts once, at WM_INITDLG, so InstallPath and InstallError must be final before the
// dialog opens; OK dismisses it, other commands take the default handling.
MRESULT ErrorDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      PointTaskListEntry(hwnd);
      CenterDialog(hwnd);
      WinSetWindowText(WinWindowFromID(hwnd, IDC_STATUS), InstallPath);
      // The error code is itself the string's id: after a cancel, 324 loads string 324.
      WinLoadString(AnchorBlock, NULLHANDLE, InstallError.load(), MESSAGE_LIMIT, TextBuffer);
      WinSetWindowText(WinWindowFromID(hwnd, IDC_MESSAGE), TextBuffer);
      return nullptr;

    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == IDC_OK || SHORT1FROMMP(mp1) == DID_OK) {
        WinDismissDlg(hwnd, TRUE);
        return nullptr;
      }
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
