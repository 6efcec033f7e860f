// New files that appear under their name only when whole, and the proof
// that lets a later run remove what a killed one left: the layer deletes no
// file that it cannot show it made (KERNEL.md, "New files and their
// temporaries").
//
// A new file is made without a name in the folder of the name it is to take
// (O_TMPFILE), written, synced, and only then linked in: straight under its
// name when the name is free, else under a temporary name that is renamed
// over the name at once. Where the folder's file system refuses unnamed
// files, the file is written under its temporary name from the start.
//
// Every temporary name is announced before it is made, by the run's intent
// record for that folder: a file in $OS2_PREFIX/temporaries, synced before
// the run's first temporary there, naming the folder and the run's tag, and
// locked (flock) by its run for as long as the run lives. A temporary is
// ".NAME.TAG-N": NAME the name it stands in for, TAG the eight hex digits of
// its run, N a hex serial. The cleanup removes, under the folder's lock,
// only regular files so named whose record names this folder and is locked
// by nobody: a file that merely looks like a temporary has no record, and a
// live run's record is locked whatever PID namespace the run is in.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// What a temporary name adds to the name it stands for: the leading '.',
// the '.' in front of the tag, the tag's eight digits, '-' and at most eight
// digits of serial.
constexpr std::size_t OS2_TEMPORARY_EXTRA = 19;

struct Os2NewFile {
  int fd = -1;
  std::string target;     // host path of the name the file is to take
  std::string temporary;  // host path of its temporary name; empty while it has none
  bool unnamed = false;   // made by O_TMPFILE: no name until it is linked in
};

// Makes a new file, open for writing, for the host name `target` (whose
// folder exists), with permission bits `mode` (less the umask). 0, or the
// errno with nothing left behind.
int Os2CreateNewFile(const std::string &target, mode_t mode, Os2NewFile *file);

// Syncs the file, gives it its name (the old file under that name is
// replaced in one step; a symbolic link there is replaced, never followed),
// syncs the folder when syncFolder, and closes it. 0, or the errno: then the
// name holds what it held before and no temporary is left.
int Os2NameNewFile(Os2NewFile *file, bool syncFolder);

// Syncs count finished files together: the write-back of every one begun
// first, then each synced in turn, so that one journal commit serves them
// all where the file system allows. 0, or the errno of the first that
// failed, whose index goes to *failed: that file and the later ones are not
// known to be durable (the earlier ones are). Nothing is named or closed.
int Os2SyncNewFiles(Os2NewFile *const *files, std::size_t count, std::size_t *failed);

// Os2NameNewFile for a file that Os2SyncNewFiles synced: named, the folder
// synced when syncFolder, closed. 0, or the errno with nothing of the file
// left (the name holds what it held before).
int Os2LinkNewFile(Os2NewFile *file, bool syncFolder);

// Closes the file and removes its temporary, if it has one: nothing of it
// stays.
void Os2DropNewFile(Os2NewFile *file);

// Ends the run's intent records that no temporary of the run needs any
// longer (at the process's end, or when a step that made new files is
// over): their files are removed and their descriptors closed; a later
// temporary in the folder is announced by a new record.
void Os2EndIntentRecords();
