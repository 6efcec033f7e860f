// The run's flow: start-up, the main dialog and install completion, the only
// code that calls across the installer's folders (the archive worker, the
// dialogs, the CONFIG.SYS rewrite, the desktop object).
#pragma once

#include "os2/os2.h"
#include "state/state.h"

// The main dialog (401 or 402): the target, Options, Install.
MRESULT MainDlgProc(HWND, ULONG, MPARAM, MPARAM);

// The install once the target and the selection are settled: the progress
// dialog, then the error dialog or the CONFIG.SYS step, the desktop object
// and the last message. owner is the hidden main dialog, or NULLHANDLE in a
// silent run.
void CompleteInstall(HWND owner);

// One beep, WinTerminate, exit code 1.
[[noreturn]] void FatalExit();
