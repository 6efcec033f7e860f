// Calls of this layer that OS/2 itself does not have. Each is harmless where
// nobody automates the program.
#pragma once

#include "os2/os2.h"

// The dialog is driven by messages another thread posts to it (the progress
// dialog). When an unattended run's script has run out, the layer leaves such
// a dialog to run to its end instead of sending it a close request.
void PmExpectsPosts(HWND dialog);

// TRUE when the backend WinInitialize chose draws on a display (gui), FALSE
// for the no-display backend or before WinInitialize. Start-up asks it to
// tell a run that has nobody to ask from one that can show its dialogs.
BOOL PmHasDisplay();

// What the program does when the display it runs on is lost (a terminal hung
// up or closed). The handler runs on the main thread, from inside the modal
// loop's wait; once it returns, the layer answers every dialog and box as an
// unattended run does. Without a handler (the default) the layer writes the
// reason on standard error and ends the process with exit code 2.
void PmSetDisplayLostHandler(void (*handler)(const char *reason));
