// Start-up (being built).
#include "os2/crt/crt.h"

int Os2Main(int, char **) { return 0; }
