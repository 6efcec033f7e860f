// The selection and the task-list entry, shared by the dialogs.
#include "dialogs/dialogs.h"

char SelectedComponents[11] = "0123456789";
char ComponentPrereqs[11] = "0000000000";
USHORT PrereqsAdded;
SWCNTRL SwitchControl;
HSWITCH SwitchHandle;
