// The code page's conversions are the kernel layer's: os2/dos/codepage.h.
// This name stays so that code written against it still builds; include
// the one in os2/dos.
#pragma once

#include "os2/dos/codepage.h"
