// The progress dialog (403): up for as long as the unpack worker runs.
#include "dialogs/dialogs.h"
#include "os2/pm/pmext.h"
#include "state/INSTALL.H"
#include "state/state.h"

MRESULT ProgressDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      PointTaskListEntry(hwnd);
      CenterDialog(hwnd);
      PmExpectsPosts(hwnd);
      // The last act: from here on the worker may post.
      ProgressWindow.store(hwnd);
      return nullptr;

    case WM_UNPACK_PROGRESS:
      // RequestCancel never overwrites 1002, so the final notice always
      // finds it, however late a Cancel came.
      if (QueryUnpackDone()) {
        WinDismissDlg(hwnd, TRUE);
      } else {
        static char shown[PATH_BUFFER];
        QueryProgressPath(shown, sizeof shown);
        WinSetWindowText(WinWindowFromID(hwnd, IDC_STATUS), shown);
      }
      return nullptr;

    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == IDC_CANCEL || SHORT1FROMMP(mp1) == DID_CANCEL) {
        // The dialog stays: the worker's final notice closes it.
        RequestCancel();
        return nullptr;
      }
      break;

    case WM_CLOSE:
      // A close request from the task list is a Cancel. Closing the dialog
      // itself would let install completion run while files are being written.
      RequestCancel();
      return nullptr;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
