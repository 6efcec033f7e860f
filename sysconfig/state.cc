// The CONFIG.SYS names, the rewrite's outcome, and install completion's own
// nouns.
#include "sysconfig/sysconfig.h"

char ConfigSysPath[14] = "$:\\CONFIG.SYS";
char ConfigBakPath[14] = "$:\\CONFIG.BAK";
char ConfigTmpPath[14] = "$:\\CONFIG.TMP";
USHORT LibpathState;

char DesktopObjectId[OBJECT_ID_BUFFER];
char ObjectSetup[OBJECT_SETUP_BUFFER];
USHORT InstallFailed;
