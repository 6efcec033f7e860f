// System integration: the CONFIG.SYS LIBPATH rewrite and install completion.
#pragma once

#include "os2/os2.h"
#include "state/state.h"

// "$:\CONFIG.SYS" and friends; RewriteLibpath writes the boot drive's letter
// over the '$'.
extern char ConfigSysPath[14];
extern char ConfigBakPath[14];
extern char ConfigTmpPath[14];
// 0 CONFIG.SYS not opened, 1 CONFIG.TMP not created, 2 copying / no LIBPATH
// line, 3 already ".;", 4 rewritten, 5 a write failed (or CONFIG.SYS could
// not be read to its end or holds a NUL byte, or CONFIG.TMP was not closed
// whole). At 4, CONFIG.TMP is always a complete copy.
extern USHORT LibpathState;

// The desktop object's id, "<TVL2-" InstallPath ">", and its setup string
// "EXENAME=...;OBJECTID=<TVL2-...>". Sized for the longest InstallPath and
// ProductShortName, so neither is ever cut.
constexpr std::size_t OBJECT_ID_BUFFER = sizeof "<TVL2->" + PATH_BUFFER - 1;
constexpr std::size_t OBJECT_SETUP_BUFFER =
    sizeof "EXENAME=.EXE;STARTUPDIR=;CCVIEW=NO;ICON=.ICO;OBJECTID=<TVL2->" +
    4 * (PATH_BUFFER - 1) + 2 * (sizeof ProductShortName - 1);
extern char DesktopObjectId[OBJECT_ID_BUFFER];
extern char ObjectSetup[OBJECT_SETUP_BUFFER];

// 1 once install completion has shown the error dialog (the unpack failed or
// was cancelled); start-up then ends the process with exit code 2.
extern USHORT InstallFailed;

USHORT RewriteLibpath();
void CompleteInstall(HWND owner);
