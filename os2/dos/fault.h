// Forced failures for end-to-end tests of the built program.
//
// OS2_FAIL holds a comma-separated list of call names, for example
// OS2_FAIL=DosCreateThread,WinInitialize. A listed call fails as the system
// would fail it, without doing anything, every time it is called. Names are
// compared whole and case-sensitively; blanks around a name are ignored. A
// name that is no call the layer can fail is a setting that cannot be used.
#pragma once

#include <string>

// Reads OS2_FAIL and makes its list the one in force. The run-time start-up
// calls it once, before the program's main; a test calls it again after it
// changed the variable. False, with nothing in force and a line for standard
// error in *error (when given), when an item names no call that can fail.
bool Os2LoadForcedFailures(std::string *error);

// True when the list in force names callName. Safe from any thread. In a
// process whose start-up did not load the list, the first call loads it.
bool Os2ForcedFailure(const char *callName);
