// The C run-time part of the layer: OS/2 file names for the standard streams,
// OS/2 text mode, and the start-up that hands the program its own OS/2 path.
#pragma once

#include <cstdio>

// fopen on an OS/2 name (X:\DIR\NAME, resolved through the drive map).
// "rb" / "wb" (and "ab", "r+b" ...) pass bytes untouched. "r" / "w" are OS/2
// text mode: CR LF reads as LF and a final Ctrl-Z ends the file; LF writes as
// CR LF. Returns null with errno set when the name does not resolve or the
// open fails.
FILE *Os2Fopen(const char *os2name, const char *mode);

// The installer's entry point. The run-time's own main() prepares argv with
// argv[0] replaced by the OS/2 path of the running program file and calls it.
int Os2Main(int argc, char **argv);
