// Test support for the installer's own code: the PM session start-up opens
// for it (the words AnchorBlock and MessageQueue, the no-display backend),
// and the shared words of the CONFIG.SYS step put back as a new program
// holds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os2/os2.h"
#include "os2/pm/session_testing.h"
#include "state/state.h"

namespace installer_testing {

// The layer under the no-display backend, answered by these script actions
// (none: no script), as start-up leaves it for the dialogs.
inline void StartSession(const std::vector<std::string> &script = {}) {
  setenv("OS2_UI", "none", 1);
  session_testing::UseScript(script);
  session_testing::OpenQueue(AnchorBlock, MessageQueue);
}

// Ends what StartSession began; nothing when no session is open.
inline void EndSession() {
  session_testing::CloseQueue(AnchorBlock, MessageQueue);
  unsetenv("OS2_UI_SCRIPT");
}

// The names of the CONFIG.SYS step before their '$' is replaced, and
// LibpathState LIBPATH_NOT_OPENED, as at program start.
inline void ResetConfigNames() {
  std::strcpy(ConfigSysPath, "$:\\CONFIG.SYS");
  std::strcpy(ConfigBakPath, "$:\\CONFIG.BAK");
  std::strcpy(ConfigTmpPath, "$:\\CONFIG.TMP");
  LibpathState = LIBPATH_NOT_OPENED;
}

// Boot drive `letter` (BootDrive 1 for A:) for a fresh CONFIG.SYS step.
inline void UseBootDrive(char letter) {
  BootDriveLetter = letter;
  BootDrive = static_cast<ULONG>(letter - 64);
  ResetConfigNames();
}

}  // namespace installer_testing
