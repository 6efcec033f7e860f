// The layer's answer to "is there a screen to show dialogs on".
#include <cstring>

#include "os2/pm/core.h"
#include "os2/pm/pmext.h"

// PmHasDisplay -> the backend WinInitialize chose: FALSE for "none" (also
// the one in place before WinInitialize), TRUE for one that draws.
BOOL PmHasDisplay() { return std::strcmp(PmActiveBackend()->name, "none") != 0 ? TRUE : FALSE; }
