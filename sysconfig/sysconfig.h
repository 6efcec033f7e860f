// System integration: the CONFIG.SYS LIBPATH rewrite and install completion.
#pragma once

#include "os2/os2.h"

// "$:\CONFIG.SYS" and friends; RewriteLibpath writes the boot drive's letter
// over the '$'.
extern char ConfigSysPath[14];
extern char ConfigBakPath[14];
extern char ConfigTmpPath[14];
// 0 CONFIG.SYS not opened, 1 CONFIG.TMP not created, 2 copying / no LIBPATH
// line, 3 already ".;", 4 rewritten, 5 a write failed.
extern USHORT LibpathState;

USHORT RewriteLibpath();
void CompleteInstall(HWND owner);
