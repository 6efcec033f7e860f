// System integration: the CONFIG.SYS LIBPATH rewrite. Built on the state
// layer and os2/ only; install completion (shell/complete.cc) asks the user
// and replaces CONFIG.SYS.
#pragma once

#include "os2/os2.h"
#include "state/state.h"

// Copies CONFIG.SYS to CONFIG.TMP with ".;" in front of the LIBPATH list;
// LibpathState tells how far it got. 0 when the line already starts with
// ".;" (LIBPATH_PRESENT), else 1.
USHORT RewriteLibpath();
