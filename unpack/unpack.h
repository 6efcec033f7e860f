// The unpack worker: the installer's thread that finds the archive in the
// program file, checks it and writes the selected entries into the target
// directory with the archive library (archive/archive.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "state/instrecord.h"
#include "state/state.h"

// ---------------------------------------------------------------------------
// Unpack worker
// ---------------------------------------------------------------------------
void UnpackThread(ULONG);
// Binds the archive library's context (archive/context.h) to the
// installer's nouns: InstallError, UnpackStatus, SelectedComponents, names
// in InstallPath, and the worker's sink. OpenProgramArchive does it first;
// the worker's thread, or the dry run's, from there on.
void BindArchiveToInstaller();
// The entry's output file, "wb", while ExtractEntry writes it.
extern FILE *OutputStream;
// The worker's sink (cookie: the FILE to write to): each block goes to the
// file in one fwrite, and to the install record's hash while WrittenHashOn
// is 1.
bool WriteEntryBlock(void *cookie, const unsigned char *data, std::size_t size);
// The install record's hash of what the worker writes of a selected entry,
// and its count: taken while WrittenHashOn is 1 (the worker sets it around
// each entry it writes). While an entry's pieces are queued the piece
// writer adds them (pieces.h); the worker reads them only once the last is
// written.
extern FileHashState WrittenHash;
extern UCHAR WrittenHashOn;
extern std::uint64_t WrittenBytes;
// The worker's first step, also the dry run's: opens ExePath, finds the
// archive and checks its record (321, 322, 323 into InstallError), and
// returns the longest entry name (0 after a failure).
std::size_t OpenProgramArchive();
void ExtractEntry();
// How far the worker came, for the line of a stop: nothing written yet, the
// directory step taken, inside an entry (its file or deletion), behind one,
// or every entry written.
enum class UnpackReach { NOTHING, DIRECTORY, IN_ENTRY, AFTER_ENTRY, ALL_WRITTEN };
// The reach, and in name the path of the entry it is at or came last (empty
// before the first). Any thread. wait false is a stop cut short's look, taken
// right before the process ends: it waits only a moment for the name's lock
// (the worker may be wedged; the name is then left out), and from it on the
// worker gives no file its name, so that what the look said stays true. While
// finished files wait unnamed in the batch, the reach is IN_ENTRY at the
// first of them: a run ended now leaves them without their names.
UnpackReach QueryUnpackReach(char *name, std::size_t size, bool wait);
// The integrity record's check (record.h) on the program file ArchiveStream
// holds behind its marker, reading its descriptor directly where it has one;
// UnpackThread runs it right behind FindArchive.
USHORT CheckProgramFile();
// Ends the worker's lock on the target directory, taken in its directory step
// so that two runs into one directory go one after the other. Called by
// install completion on the main thread once the run has nothing more to do
// there; nothing when no lock is held.
void ReleaseTargetDirectory();
// The install record's worker side (runrecord.cc). BeginRunRecord runs once
// the target directory is made and locked, with InstallPath holding the
// directory alone: it reads the earlier record of the target, says what it
// found, and begins this run's record. BeforeEntryWrite runs as ExtractEntry
// begins (the name still as it was) and starts the hash of what is written;
// EntryWrittenLine gives the line of the file just written (empty without a
// record), which AfterEntryNamed adds once the file has its name (files are
// named in batches, so that may be some entries later); NoteDeletion after
// a deletion entry's delete. Each adds its line to the record as it goes.
// The space check (space.cc), before the target directory is made: false,
// with one line on standard error saying what is needed and what is free,
// when the target's file system (or the boot drive's, for the CONFIG.SYS
// step) has too little for this user. SpaceCheckOff (OS2_NO_SPACE_CHECK=1,
// set by start-up) skips it.
bool CheckTargetSpace();
extern UCHAR SpaceCheckOff;
void BeginRunRecord();
void BeforeEntryWrite();
std::string EntryWrittenLine();
// Whether the entry's name held a file (not a folder) as BeforeEntryWrite
// looked.
bool EntryNameHeldAFile();
void AfterEntryNamed(const std::string &line);
void NoteDeletion(bool existed);
// True once BeginRunRecord began a record (worker until C; then the main
// thread, which adds the run's later lines and finishes it).
// Atomic: a stop's handler reads it on the stop thread at any moment.
extern std::atomic<bool> RunRecordBegun;
extern std::string RunRecordTarget;

// For a stop of the run (a signal, a lost display): cancels the worker and
// returns once it writes nothing more, at once when it has not begun or has
// finished, else when its file under way is removed (a Cancel at the next
// token). Any thread but the worker's.
void StopUnpack();
