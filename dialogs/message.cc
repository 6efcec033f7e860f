// Every question, warning and notice outside the dialogs goes through here.
#include <cstring>

#include "dialogs/dialogs.h"
#include "state/INSTALL.H"
#include "state/state.h"

namespace {

// The title alone decides the buttons and the icon; an unknown title gets a
// plain OK box. Only the option title asks (OK means yes).
ULONG StyleForTitle(ULONG titleId) {
  switch (titleId) {
    case IDS_TITLE_INFO: return MB_OK | MB_INFORMATION;
    case IDS_TITLE_OPTION: return MB_OKCANCEL | MB_QUERY;
    case IDS_TITLE_WARNING: return MB_OK | MB_WARNING;
    case IDS_TITLE_ERROR: return MB_OK | MB_ERROR;
    default: return MB_OK;
  }
}

}  // namespace

// A silent (command-line) run answers yes without loading or showing
// anything. A box that cannot be shown returns something other than
// MBID_CANCEL and so counts as OK too.
USHORT ShowMessage(ULONG textId, ULONG titleId, HWND owner) {
  if (SilentMode) return 1;
  ULONG style = StyleForTitle(titleId);
  WinLoadString(AnchorBlock, NULLHANDLE, textId, MESSAGE_LIMIT, TextBuffer);
  // Text 328 names the boot drive four times: "$:\CONFIG.SYS" ... each one
  // becomes "D:\CONFIG.SYS" on a system booted from D:.
  for (char *dollar = std::strchr(TextBuffer, '$'); dollar; dollar = std::strchr(TextBuffer, '$'))
    *dollar = BootDriveLetter;
  // Titles keep any '$' they have.
  WinLoadString(AnchorBlock, NULLHANDLE, titleId, MESSAGE_LIMIT, TitleBuffer);
  // The entry leads to the owner while the box is up; with no entry yet (a
  // silent run) this does nothing.
  PointTaskListEntry(owner);
  ULONG answer = WinMessageBox(HWND_DESKTOP, owner, TextBuffer, TitleBuffer, 0, style);
  return answer == MBID_CANCEL ? 0 : 1;
}
