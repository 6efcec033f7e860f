// The dialogs' own nouns: the program's task-list entry.
#include "dialogs/dialogs.h"

SWCNTRL SwitchControl;
HSWITCH SwitchHandle;
