// The CONFIG.SYS names and the rewrite's outcome.
#include "sysconfig/sysconfig.h"

char ConfigSysPath[14] = "$:\\CONFIG.SYS";
char ConfigBakPath[14] = "$:\\CONFIG.BAK";
char ConfigTmpPath[14] = "$:\\CONFIG.TMP";
USHORT LibpathState;
