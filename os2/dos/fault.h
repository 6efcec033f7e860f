// Forced failures for end-to-end tests of the built program.
//
// OS2_FAIL holds a comma-separated list of call names, for example
// OS2_FAIL=DosCreateThread,WinInitialize. A listed call fails as the system
// would fail it, without doing anything, every time it is called. Names are
// compared whole and case-sensitively; blanks around a name are ignored.
#pragma once

// True when OS2_FAIL lists callName. Reads the environment on every call, so a
// test may change it between calls; costs a getenv and a short scan.
bool Os2ForcedFailure(const char *callName);
