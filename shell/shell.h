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

// The run's stop handler (Os2SetStopHandler): for a signal or a lost display,
// the install ends as a Cancel would, at the next safe point. The worker is
// cancelled and waited for (its file under way is removed), the main
// thread's file step under way ends whole and no later one begins, this
// run's CONFIG.TMP is removed, one line goes to standard error. Returns the
// exit code, 2. Runs on the layer's stop thread.
ULONG StopInstall(const char *why);

// One beep, WinTerminate, exit code 1.
[[noreturn]] void FatalExit();
