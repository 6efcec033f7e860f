// What the kernel half of the layer offers beyond the Dos* calls of os2/os2.h:
// the hook through which DosBeep reaches a sound device.
#pragma once

#include "os2/os2.h"

// Set by the user-interface backend that can sound a tone (null by default:
// the beep is only traced). Called on the calling thread of DosBeep; DosBeep
// itself sleeps whatever part of the duration the hook did not take, so the
// hook may return at once.
extern void (*DosBeepSound)(ULONG hz, ULONG ms);

// Set by the user-interface backend that changed the terminal's modes (null
// by default). DosExit(EXIT_PROCESS) calls it before the process ends, so a
// run that ends anywhere leaves the terminal as it found it.
extern void (*DosExitHook)();
