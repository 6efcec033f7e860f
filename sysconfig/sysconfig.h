// System integration: the CONFIG.SYS LIBPATH rewrite. Built on the state
// layer and os2/ only; install completion (shell/complete.cc) asks the user
// and replaces CONFIG.SYS.
#pragma once

#include <string>

#include "os2/os2.h"
#include "state/state.h"

// Copies CONFIG.SYS to CONFIG.TMP with ".;" in front of the LIBPATH list;
// LibpathState tells how far it got. 0 when the line already starts with
// ".;" (LIBPATH_PRESENT), else 1.
USHORT RewriteLibpath();

// The LIBPATH line as the last RewriteLibpath found it and as it wrote it,
// without the line end: what the install record keeps of the change. Empty
// until a rewrite reached LIBPATH_REWRITTEN. Main thread.
const std::string &LibpathLineBefore();
const std::string &LibpathLineAfter();
