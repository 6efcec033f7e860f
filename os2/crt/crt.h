// The C run-time part of the layer: OS/2 file names for the standard streams,
// OS/2 text mode, and the start-up that hands the program its own OS/2 path.
#pragma once

#include <cstdio>
#include <string>

// fopen on an OS/2 name (X:\DIR\NAME, resolved through the drive map).
// "rb" / "wb" (and "ab", "r+b" ...) pass bytes untouched. "r" / "w" are OS/2
// text mode: CR LF reads as LF and a final Ctrl-Z ends the file; LF writes as
// CR LF. Returns null with errno set when the name does not resolve (ENOENT,
// ENODEV for a letter that is no drive) or the open fails (EACCES for a
// read-only file in a writing mode, EISDIR for a folder). Every byte goes
// through the layer's system-call table (os2/dos/syscalls.h); after a failed
// write the stream stays failed and fclose returns EOF.
FILE *Os2Fopen(const char *os2name, const char *mode);

// The descriptor under a binary stream of Os2Fopen, -1 for any other stream
// (a text stream, fmemopen, a stream of the C library's own). For bulk reads
// that the C library would otherwise take in pieces of its small buffer:
// whoever reads the descriptor directly, through the system-call table, puts
// its offset back before the stream is used again, so that the stream's own
// idea of its position stays true.
int Os2StreamDescriptor(FILE *stream);

// A "wb" stream on a new file for os2name, which appears under that name
// only when whole: the caller writes it, then Os2CommitReplacement syncs it,
// gives it the name (the old file there is replaced in one step, a link
// there is replaced, never followed) and closes it; Os2AbandonReplacement
// closes it and nothing of it stays. The file has no name meanwhile where
// the folder's file system allows, else a temporary one announced by the
// run's intent record (os2/dos/newfile.h). Before anything is made,
// os2name is checked with Os2CheckReplaceable: null with errno EACCES (a
// folder, a FIFO or device, a read-only file), ETXTBSY (a program being
// run) or the drive map's error, and nothing created, when it cannot take a
// new file. Os2StreamDescriptor gives its descriptor (to stamp it).
FILE *Os2FopenReplacement(const char *os2name);
// 0, or EOF with errno: the name then holds what it held before.
int Os2CommitReplacement(FILE *stream);
void Os2AbandonReplacement(FILE *stream);
// Closes the stream and hands over its new file, still open and without its
// name (os2/dos/newfile.h): the caller syncs it (Os2SyncNewFiles, with
// others), names it (Os2LinkNewFile) or drops it (Os2DropNewFile), and
// deletes it. Null with errno when a write of the stream failed; nothing of
// the file is left then.
struct Os2NewFile;
Os2NewFile *Os2DetachReplacement(FILE *stream);

// One line on standard error that refuses or ends the run, prefixed with
// the program's name as every such line of the program is ("INSTALL: OS2_FAULT:
// ..."), so that a log shows whose it is; flushed at once. A text that has
// the prefix already is written as it is.
void Os2ErrorLine(const std::string &text);

// The first character of argument 1 that code page 437 lacks (a "?" stands
// for it in argv[1]), as shown to a person ("€ (U+20AC)", "the byte \xFC");
// "" when every character has its form. Set by the run-time's start-up.
const char *Os2FirstArgumentLost();
// Argument 1 as it was given, for a terminal (control bytes as \xNN), when
// it holds such a character; else "".
const char *Os2FirstArgumentAsGiven();
void Os2SetFirstArgumentLost(const std::string &shown, const std::string &given);

// The installer's entry point. The run-time's own main() prepares argv with
// argv[0] replaced by the OS/2 path of the running program file and calls it.
int Os2Main(int argc, char **argv);
