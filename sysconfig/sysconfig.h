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

// 1 when the first LIBPATH statement of the boot drive's CONFIG.SYS begins
// its list with ".;", by the rule the rewrite uses to find it; 0 otherwise
// (no such line, no CONFIG.SYS).
USHORT LibpathBeginsWithDot();

// The uninstall's take-back: CONFIG.SYS copied to CONFIG.TMP with the first
// LIBPATH statement's leading ".;" removed. A line still exactly `after` (as
// the install left it) becomes `before` again; any other line that begins
// its list with ".;" loses those two characters and nothing else. NOTHING
// when the line does not begin with ".;" (CONFIG.TMP then holds a plain
// copy); FAILED when CONFIG.SYS cannot be read or CONFIG.TMP written whole.
enum TakeBack { TAKEBACK_NOTHING, TAKEBACK_REWRITTEN, TAKEBACK_FAILED };
TakeBack TakeBackLibpath(const std::string &before, const std::string &after);

// What RewriteLibpath would do, found by reading CONFIG.SYS alone (nothing is
// written): the first LIBPATH line before and after into ResultLibpathBefore
// and ResultLibpathAfter (state/result.h), and the state the rewrite would end
// in: LIBPATH_NOT_OPENED (no CONFIG.SYS to read), LIBPATH_COPYING (no LIBPATH
// line), LIBPATH_PRESENT, LIBPATH_REWRITTEN, LIBPATH_WRITE_FAILED (a NUL byte
// or a read error). Uses the decoder's buffers, as the rewrite does.
USHORT PlanLibpath();
