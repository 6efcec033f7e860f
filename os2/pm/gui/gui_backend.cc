// The FLTK backend (under construction).
#include "os2/pm/backend.h"
