// The options dialog (405): five check boxes for components 1-5 and the
// prerequisites they pull in.
#include "dialogs/dialogs.h"
#include "state/INSTALL.H"
#include "state/state.h"

namespace {

constexpr int FIRST_OPTIONAL = 1;
constexpr int LAST_OPTIONAL = 5;

void InitOptionsDialog(HWND dialog) {
  PointTaskListEntry(dialog);
  CenterDialog(dialog);
  for (int i = FIRST_OPTIONAL; i <= LAST_OPTIONAL; ++i) {
    if (SelectedComponents[i] != '-')
      WinSendMsg(WinWindowFromID(dialog, IDC_COMPONENT1 - 1 + i), BM_SETCHECK, MPFROMSHORT(1), nullptr);
  }
  LoadComponentPrereqs();
}

// The boxes as they are when OK is pressed, with every prerequisite brought in.
void ReadSelection(HWND dialog) {
  for (int i = FIRST_OPTIONAL; i <= LAST_OPTIONAL; ++i) {
    bool checked = SHORT1FROMMR(WinSendMsg(WinWindowFromID(dialog, IDC_COMPONENT1 - 1 + i), BM_QUERYCHECK,
                                           nullptr, nullptr)) != 0;
    SelectedComponents[i] = checked ? static_cast<char>('0' + i) : '-';
  }
  if (AddPrerequisites(nullptr)) PrereqsAdded = 1;
}

}  // namespace

void LoadComponentPrereqs() {
  for (int i = FIRST_OPTIONAL; i <= LAST_OPTIONAL; ++i) {
    // String 700 + i is one digit. Loaded (limit 2: the digit and its zero)
    // into a buffer of its own, its zero never lands on position i + 1, so
    // ComponentPrereqs stays a ten-character text.
    char prerequisite[2] = {};
    WinLoadString(AnchorBlock, NULLHANDLE, IDS_PREREQ_BASE + i, 2, prerequisite);
    ComponentPrereqs[i] = prerequisite[0];
  }
}

// Every selected component brings in the one it needs, in passes until a
// pass adds nothing, so a chain of any length is closed. With 2 and 3
// needing 1: "0-23456789" becomes "0123456789" (1 added); "0---456789" stays
// as it is, since deselecting a component never deselects anything else.
USHORT AddPrerequisites(char *added) {
  USHORT count = 0;
  bool changed;
  do {
    changed = false;
    for (int i = FIRST_OPTIONAL; i <= LAST_OPTIONAL; ++i) {
      if (SelectedComponents[i] == '-') continue;
      char needed = ComponentPrereqs[i];
      // A prerequisite is one digit; anything else (a string that did not
      // load) needs nothing rather than indexing outside the text.
      if (needed < '0' || needed > '9') continue;
      int p = needed - '0';
      if (SelectedComponents[p] == '-') {
        SelectedComponents[p] = needed;
        changed = true;
        if (added) added[count] = needed;
        ++count;
      }
    }
  } while (changed);
  if (added) added[count] = '\0';
  return count;
}

// OK and Cancel both end the dialog with TRUE; only OK writes the
// selection. Nobody reads the result.
MRESULT OptionsDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case WM_INITDLG:
      InitOptionsDialog(dialog);
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDC_OK:
        case DID_OK:
          ReadSelection(dialog);
          WinDismissDlg(dialog, TRUE);
          return nullptr;
        case IDC_CANCEL:
        case DID_CANCEL:
          WinDismissDlg(dialog, TRUE);
          return nullptr;
        case IDC_HELP:
          ShowMessage(IDS_HELP_OPTIONS, IDS_TITLE_INFO, dialog);
          return nullptr;
      }
      break;
  }
  return WinDefDlgProc(dialog, message, mp1, mp2);
}
