// The archive library: the reader of the archive appended to the program
// file, its decoder and the entry walk, which need nothing of the window
// layer. The unpack worker that installs with them is unpack/unpack.h. The
// byte layout is in FORMAT.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/context.h"
#include "os2/os2.h"

constexpr std::size_t WINDOW_SIZE = 1024;     // the decoder's ring

// The nouns below belong to whoever walks the archive, on one thread at a
// time: the unpack worker in the installer (from the moment it starts to its
// final notice), the archive tool's one thread, a fuzz target's. What the
// library takes from that caller (the sink, the error and status words, the
// selection, the name buffer) is its context, context.h.

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
extern FILE *ArchiveStream;            // the program file, "rb"
extern char EntryComponent;            // component digit of the current entry
extern char *EntryNamePos;             // where names go in Archive.names
extern std::int32_t PackedRemaining;   // packed bytes of the entry not yet taken

// The ten bytes that open the archive behind the program image: "ZIPZIPZIP"
// and a 0x00. The image holds exactly one copy, the one this names (defined
// in marker.cc only), so the copy in the appended block is the second.
constexpr std::size_t MARKER_SIZE = 10;
extern const char (&ArchiveMarker)[MARKER_SIZE];

// Delivers up to count bytes (destination may be null: consumed, discarded);
// returns how many were not delivered.
USHORT ArchiveRead(void *destination, USHORT count);
// Positions the stream behind the second marker; 1 found, 0 not.
USHORT FindArchive();
// Reads the next entry header; the name's length, or 0 at the end.
UCHAR ReadEntryHeader();
// The stream offset of the next byte the reader delivers (-1 when the stream
// cannot tell), and a move of the reader to such an offset (false when the
// seek fails; the reader's buffer is forgotten either way).
long ArchiveTell();
bool ArchiveSeek(long offset);
// From the reader's position (an entry header), the length of the longest
// entry name up to the end byte, an empty name, or the first header that is
// cut or malformed, passing over the packed data without decoding it (the
// sizes are in the headers). Stores no error and leaves the reader wherever
// the scan stopped.
std::size_t LongestEntryName();
// What that scan found of each component ('0' + c): the sum of its entries'
// packed sizes and the largest one. The space check's measure of an archive
// without an integrity record.
extern std::uint64_t ScannedPacked[10];
extern std::uint64_t ScannedLargest[10];

// Called with each entry's name (NUL-terminated, code page 437) by the scans
// that read every header before anything is written: the record's check and
// LongestEntryName. Null (the default): nobody asks. The unpack worker uses
// it to refuse, before the directory is made, a name it could not create.
extern void (*EntryNameScanned)(const char *name);
// Forgets what ArchiveBuffer holds, for a stream other than the one read so
// far. The worker reads one stream once and never needs it; tests and the
// fuzz targets open one stream per case.
void ResetArchiveReader();

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------
extern UCHAR EntrySelected;            // 1: FlushOutput writes to the sink; 0: discards

void DecodeEntry();
void SkipEntry();
void FlushOutput();

// ---------------------------------------------------------------------------
// Entry walk
// ---------------------------------------------------------------------------

// What the walk does with each entry. Each step runs with the entry's name in
// Archive.names at EntryNamePos and EntrySelected set (from
// Archive.components); announce may be null.
struct EntryActions {
  // A selected entry: once as its header has been read, and once more after
  // an entry with data has been counted in the status word.
  void (*announce)();
  // An entry without data (size 0), selected or not.
  void (*remove)();
  // A selected entry with data: PackedRemaining is its packed size, the
  // reader stands at its first packed byte, and the step must take them all
  // (DecodeEntry and FlushOutput, as ExtractEntry does). An unselected entry
  // with data is decoded by the walk itself (SkipEntry).
  void (*extract)();
};

// From the reader's position (behind the marker, EntryNamePos set) to the
// end byte, an empty name or the first failure.
void WalkEntries(const EntryActions &actions);
