// One trace line for each thing a user would see or hear (OS2_TRACE=FILE, "-"
// for standard error). Shared by every part of the layer; lines from the
// worker thread and the main thread never interleave.
#pragma once

#include <string>
#include <string_view>

// Opens the destination OS2_TRACE names, as the program's start-up does
// before anything is traced. False, with one line for standard error in
// *error (when given), when it names a folder or a file that cannot be
// appended to (a missing folder on the way, no permission, a FIFO that no
// process reads, a device that refuses writes).
bool TraceOpen(std::string *error);

// True when OS2_TRACE names a destination.
bool TraceEnabled();

// Writes one line (a newline is added) when tracing is on.
void TraceLine(std::string_view line);

// printf-style form of TraceLine.
void TraceFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Quotes a text for a trace line: "..." with \" \\ \n and \xNN for other
// control bytes, so a test can compare it whole.
std::string TraceQuote(std::string_view text);
