// The mouse pointer during start-up and between dialogs, and the way out of
// a start-up that cannot go on.
#include "state/state.h"

namespace {

// The system's own pointers, fetched on first use. They are not copies, so
// nothing is ever freed.
bool PointersUnfetched = true;
HPOINTER WaitPointer;
HPOINTER ArrowPointer;

}  // namespace

void SetWaitPointer(USHORT wait) {
  if (PointersUnfetched) {
    PointersUnfetched = false;
    WaitPointer = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
    ArrowPointer = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  }
  WinSetPointer(HWND_DESKTOP, wait ? WaitPointer : ArrowPointer);
}

// No box is shown: the beep is all the user gets. The queue is left to the
// process's end; AnchorBlock is null when WinInitialize itself failed.
void FatalExit() {
  DosBeep(1800, 55);
  WinTerminate(AnchorBlock);
  DosExit(EXIT_PROCESS, 1);
}
