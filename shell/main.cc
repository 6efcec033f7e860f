// The main dialog (401, or 402 on a desktop wider than 800 pels): the
// target directory, the options, Install.
#include "dialogs/dialogs.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/state.h"

namespace {

// The entry field takes 198 characters; reading it back with a limit of 199
// bytes (the terminating zero included) always fits InstallPath.
constexpr USHORT TARGET_TEXT_LIMIT = 198;
constexpr LONG TARGET_READ_LIMIT = 199;

void InitMainDialog(HWND dialog) {
  CenterDialog(dialog);
  HWND target = WinWindowFromID(dialog, IDC_TARGET);
  WinSendMsg(target, EM_SETTEXTLIMIT, MPFROMSHORT(TARGET_TEXT_LIMIT), nullptr);
  WinSetWindowText(target, InstallPath);
  CreateTaskListEntry(dialog);
}

// After a warning the person corrects what they typed: the focus goes to
// the entry field with its whole text selected, so that typing replaces it
// and a letter is never taken for a button's mnemonic (the "C" of a
// retyped C:\TVL2 would otherwise press Cancel on the Install button).
void FocusTarget(HWND dialog) {
  HWND target = WinWindowFromID(dialog, IDC_TARGET);
  WinSetActiveWindow(HWND_DESKTOP, target);
  WinSendMsg(target, EM_SETSEL, MPFROM2SHORT(0, TARGET_TEXT_LIMIT), nullptr);
}

// Install: a rejected target is explained and left as typed; one too short
// becomes the default "$:\TVL2", shown with its '$' (the next Install turns
// it into the boot drive). A valid one is installed, and whatever the
// outcome, the dialog is never shown again.
void InstallFromDialog(HWND dialog) {
  HWND target = WinWindowFromID(dialog, IDC_TARGET);
  WinQueryWindowText(target, TARGET_READ_LIMIT, InstallPath);
  switch (ValidateInstallPath()) {
    case PATH_REJECTED:
      ShowMessage(IDS_BAD_PATH, IDS_TITLE_WARNING, dialog);
      FocusTarget(dialog);
      break;
    case PATH_TOO_SHORT:
      WinLoadString(AnchorBlock, NULLHANDLE, IDS_DEFAULT_PATH, TARGET_READ_LIMIT, InstallPath);
      WinSetWindowText(target, InstallPath);
      break;
    default:
      // Hidden, not destroyed: it owns the progress and error dialogs and
      // every box of install completion.
      WinShowWindow(dialog, FALSE);
      CompleteInstall(dialog);
      WinDestroyWindow(dialog);
      break;
  }
}

// Options: shown again, after warning 309, for as long as OK had to
// re-select a prerequisite; an OK on a consistent selection, Cancel or
// Escape ends the loop.
void RunOptions(HWND dialog) {
  for (;;) {
    PrereqsAdded = 0;
    // The options dialog's CenterDialog brings the arrow back.
    SetWaitPointer(1);
    WinDlgBox(HWND_DESKTOP, dialog, OptionsDlgProc, NULLHANDLE, IDD_OPTIONS, nullptr);
    WinSetActiveWindow(HWND_DESKTOP, WinWindowFromID(dialog, IDC_INSTALL));
    // Back-Tab from Install: the focus goes one tab stop back, as for
    // Shift+Tab. First parameter: KC_VIRTUALKEY, repeat 0, scan code 0;
    // second: character 0, virtual key VK_BACKTAB.
    WinSendMsg(dialog, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_BACKTAB));
    PointTaskListEntry(dialog);
    if (!PrereqsAdded) return;
    ShowMessage(IDS_PREREQS_ADDED, IDS_TITLE_WARNING, dialog);
  }
}

}  // namespace

// Destroying the dialog ends start-up's WinDlgBox, and with it the program.
MRESULT MainDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case WM_INITDLG:
      InitMainDialog(dialog);
      return nullptr;  // the dialog manager chooses the focus
    case WM_CLOSE:
      WinDestroyWindow(dialog);
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDC_HELP:
          ShowMessage(IDS_HELP_MAIN, IDS_TITLE_INFO, dialog);
          return nullptr;
        case IDC_CANCEL:
        case DID_CANCEL:
          WinDestroyWindow(dialog);
          return nullptr;
        case IDC_INSTALL:
          InstallFromDialog(dialog);
          return nullptr;
        case IDC_OPTIONS:
          RunOptions(dialog);
          return nullptr;
      }
      break;
  }
  return WinDefDlgProc(dialog, message, mp1, mp2);
}
