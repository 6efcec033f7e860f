// Archive extraction: the reader of the archive appended to the program
// file, its decoder, and the unpack worker. The byte layout is in FORMAT.md.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/state.h"

constexpr std::size_t WINDOW_SIZE = 1024;     // the decoder's ring

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
extern FILE *ArchiveStream;            // the program file, "rb"
extern char EntryComponent;            // component digit of the current entry
extern char *EntryNamePos;             // where names go in InstallPath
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
// Forgets what ArchiveBuffer holds, for a stream other than the one read so
// far. The worker reads one stream once and never needs it; tests and the
// fuzz targets open one stream per case.
void ResetArchiveReader();

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------
extern FILE *OutputStream;             // the entry's output file, "wb"
extern UCHAR EntrySelected;            // 1: FlushOutput writes; 0: discards

void DecodeEntry();
void SkipEntry();
void FlushOutput();

// ---------------------------------------------------------------------------
// Unpack worker
// ---------------------------------------------------------------------------
void UnpackThread(ULONG);
void ExtractEntry();
