// CompleteInstall: the install itself once the target and the selection are
// settled: unpacking behind the progress dialog, then either the error dialog
// or the CONFIG.SYS update, the desktop object, the beeps and the last word.
#include <cstdio>
#include <cstring>

#include "dialogs/dialogs.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

namespace {

// A notice of the CONFIG.SYS step. A silent run shows none of them, so the
// one that would have been shown goes to standard error as one line: the
// script that ran the install learns what became of CONFIG.SYS. 328 also
// marks the run, whatever its mode, for exit code 4.
void ReportConfigStep(ULONG textId, ULONG titleId, HWND owner) {
  if (textId == IDS_CONFIG_DAMAGED) ConfigSysDamaged = 1;
  if (SilentMode) {
    char text[MESSAGE_LIMIT];
    WinLoadString(AnchorBlock, NULLHANDLE, textId, sizeof text, text);
    for (char *dollar = std::strchr(text, '$'); dollar; dollar = std::strchr(dollar, '$'))
      *dollar = BootDriveLetter;
    std::fprintf(stderr, "INSTALL: %s\n", text);
    std::fflush(stderr);
  }
  ShowMessage(textId, titleId, owner);
}

// Offers the LIBPATH change and carries it out with CONFIG.BAK as the
// backup. Every way out leaves CONFIG.SYS either untouched or replaced by a
// complete CONFIG.TMP (DosCopy replaces its target whole or not at all); the
// one exception, a failed copy after the delete, is what message 328 warns of.
void UpdateConfigSys(HWND owner) {
  if (RewriteLibpath() == 0) {
    // already ".;": nothing to ask
  } else if (LibpathState != LIBPATH_REWRITTEN) {
    ReportConfigStep(IDS_CONFIG_NO_TEMP, IDS_TITLE_WARNING, owner);
  } else if (ShowMessage(IDS_ASK_CONFIG, IDS_TITLE_OPTION, owner)) {
    if (DosCopy(ConfigSysPath, ConfigBakPath, DCPY_EXISTING) != NO_ERROR) {
      DosDelete(ConfigBakPath);
      ReportConfigStep(IDS_CONFIG_NO_BACKUP, IDS_TITLE_WARNING, owner);
    } else if (DosDelete(ConfigSysPath) != NO_ERROR) {
      ReportConfigStep(IDS_CONFIG_READONLY, IDS_TITLE_WARNING, owner);
    } else if (DosCopy(ConfigTmpPath, ConfigSysPath, DCPY_EXISTING) != NO_ERROR) {
      ReportConfigStep(IDS_CONFIG_DAMAGED, IDS_TITLE_ERROR, owner);
    } else {
      ReportConfigStep(IDS_CONFIG_UPDATED, IDS_TITLE_INFO, owner);
    }
  }
  DosDelete(ConfigTmpPath);
}

// Creates the program object unless one with this directory's id exists.
// Returns 0 when the user declined it, else 1 (also when creation failed:
// the object was asked for, and the last message says so).
USHORT CreateDesktopObject(HWND owner) {
  std::snprintf(DesktopObjectId, sizeof DesktopObjectId, "<TVL2-%s>", InstallPath);
  if (WinQueryObject(DesktopObjectId) != NULLHANDLE) return 1;
  if (!ShowMessage(IDS_ASK_ICON, IDS_TITLE_OPTION, owner)) return 0;
  // InstallPath ends in '\' here (C:\TVL2\), so plain concatenation names the
  // program and its icon: EXENAME=C:\TVL2\TVL.EXE;STARTUPDIR=C:\TVL2\;...
  std::snprintf(ObjectSetup, sizeof ObjectSetup,
                "EXENAME=%s%s.EXE;STARTUPDIR=%s;CCVIEW=NO;ICON=%s%s.ICO;OBJECTID=<TVL2-%s>",
                InstallPath, ProductShortName, InstallPath, InstallPath, ProductShortName,
                InstallPath);
  WinCreateObject("WPProgram", ProductName, ObjectSetup, "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
  return 1;
}

}  // namespace

void CompleteInstall(HWND owner) {
  UnpackStatus = 0;
  SetWaitPointer(1);
  // Returns only after the worker's final notice, so InstallError and
  // InstallPath are final from here on.
  WinDlgBox(HWND_DESKTOP, owner, ProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);

  if (InstallError != 0) {
    SetWaitPointer(1);
    SilentMode = 0;
    InstallFailed = 1;
    WinDlgBox(HWND_DESKTOP, owner, ErrorDlgProc, NULLHANDLE, IDD_ERROR, nullptr);
    return;
  }

  // A system started from A: or B: has no CONFIG.SYS of its own to change.
  if (BootDrive > 2) UpdateConfigSys(owner);

  USHORT objectWanted = CreateDesktopObject(owner);

  SilentMode = 0;
  DosBeep(2640, 55);
  DosBeep(1760, 55);
  DosBeep(2640, 55);
  ShowMessage(objectWanted ? IDS_DONE_ICON : IDS_DONE_NO_ICON, IDS_TITLE_INFO, owner);
}
