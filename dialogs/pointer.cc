// The mouse pointer during start-up and between dialogs.
#include "dialogs/dialogs.h"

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
