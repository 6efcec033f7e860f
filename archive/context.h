// What the archive library takes from whoever drives it, in one place: the
// sink its decoder writes to, the error word it stores its failures in, the
// status word that counts entries and carries a cancel request, the
// selection and the buffer names are read into. The library stands on os2/
// alone; the caller binds these before it reads an archive (the installer's
// worker to the installer's own nouns, instpack and the fuzz targets to
// theirs, or to the library's defaults below). One context at a time, used
// on the thread that walks the archive. The stream in is the reader's own
// ArchiveStream (archive.h), which the caller opens and sets; which entry is
// written or discarded is EntrySelected, which the walk sets from
// Archive.components (a caller that decodes one entry sets it itself).
#pragma once

#include <atomic>
#include <cstddef>

#include "os2/os2.h"

// The size of every archive read and output write, and of the decoder's
// two buffers.
constexpr std::size_t ARCHIVE_BLOCK = 16384;
// The buffer entry names are read into, with the terminating zero: the
// directory in front of a name and the name together fit in it.
constexpr std::size_t NAME_BUFFER = 200;

// The failures the library stores, by the message numbers the installer
// shows for them.
constexpr USHORT ARCHIVE_ERR_NO_HEADER = 322;  // no archive behind the program image
constexpr USHORT ARCHIVE_ERR_DAMAGED = 323;    // cut, malformed, or not what its record says
constexpr USHORT ARCHIVE_ERR_CANCELED = 324;   // the status word held a cancel request
constexpr USHORT ARCHIVE_ERR_WRITE = 326;      // the sink refused a block

// The status word: 0 up to ARCHIVE_COUNT_HELD, the count of entries written
// (held there), and ARCHIVE_CANCEL, a request from another thread that the
// decoder tests at each refill and the walk after each entry.
constexpr USHORT ARCHIVE_COUNT_HELD = 1001;
constexpr USHORT ARCHIVE_CANCEL = 1003;

// The sink: each block FlushOutput writes of a selected entry, in order;
// false is a failed write (ARCHIVE_ERR_WRITE). An unselected entry's bytes
// never reach it.
using ArchiveWrite = bool (*)(void *cookie, const unsigned char *data, std::size_t size);

struct ArchiveContext {
  ArchiveWrite write;  // null: a selected entry's first block fails with 326
  void *cookie;
  // The selected components' digits; the walk selects an entry whose
  // component digit is in it.
  const char *components;
  // The first failure's number, 0 while none.
  std::atomic<USHORT> *error;
  std::atomic<USHORT> *status;
  // NAME_BUFFER bytes; EntryNamePos must point into it.
  char *names;
};
extern ArchiveContext Archive;

// The context the library starts with, and that ResetArchiveContext puts
// back: no sink, nothing selected, and the library's own words and name
// buffer below.
extern std::atomic<USHORT> ArchiveError;
extern std::atomic<USHORT> ArchiveStatus;
extern char ArchiveNames[NAME_BUFFER];
void ResetArchiveContext();

// Latches a failure in the bound error word: the first one stays.
void ArchiveFail(USHORT id);
// The count after an entry, from the value `tested` found in the status
// word when it was tested for a cancel: one compare-and-swap from tested to
// tested + 1, held at ARCHIVE_COUNT_HELD. 0 when the word no longer holds
// `tested`, which only a cancel request can have changed; it stays.
USHORT CountEntryIn(std::atomic<USHORT> &status, USHORT tested);

// The decoder's two buffers: packed bytes of the entry, and expanded bytes
// not yet written (whose last 1024 are the ring). Between entries nothing
// of them is kept, and whoever drives the library may use them for its own
// work while it decodes nothing (the installer's CONFIG.SYS step does).
// OutputBuffer is the back of OutputArea, aligned to the ring's size (the
// decoder finds a ring position from an address); in front of it the
// decoder keeps the ring as it stood when the block began, so that a source
// behind the block's start lies just behind it in memory.
extern char InputBuffer[ARCHIVE_BLOCK];
struct alignas(1024) OutputAreaLayout {
  char ringFront[1024];
  char buffer[ARCHIVE_BLOCK];
};
extern OutputAreaLayout OutputArea;
extern char (&OutputBuffer)[ARCHIVE_BLOCK];
