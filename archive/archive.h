// Archive extraction: the reader of the archive appended to the program
// file, its decoder, and the unpack worker. The byte layout is in FORMAT.md.
#pragma once

#include <atomic>
#include <cstdio>

#include "os2/os2.h"

constexpr std::size_t ARCHIVE_BLOCK = 16384;  // archive reads and output writes
constexpr std::size_t WINDOW_SIZE = 1024;     // the decoder's ring

// ---------------------------------------------------------------------------
// Shared words between the unpack worker and the main thread
// ---------------------------------------------------------------------------

// UnpackStatus values besides the count 1..1001.
constexpr USHORT UNPACK_NOT_BEGUN = 1001;
constexpr USHORT UNPACK_DONE = 1002;
constexpr USHORT UNPACK_CANCEL = 1003;

// WM_UNPACK_PROGRESS: posted (never sent) to ProgressWindow, both parameters
// 0; the dialog reads UnpackStatus and the path when it handles it.
constexpr ULONG WM_UNPACK_PROGRESS = WM_USER + 1;

// The string id of the first failure (321-327), 0 while none. Written on the
// worker's thread only; read by the main thread after the final notice.
extern std::atomic<USHORT> InstallError;
// 1001 before the install, 0 at its start, then the count of written entries,
// 1002 at the end; 1003 is a cancel request from the progress dialog.
extern std::atomic<USHORT> UnpackStatus;
// The progress dialog's handle, published as the last act of its
// initialisation; the worker waits for it.
extern std::atomic<HWND> ProgressWindow;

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

// The decoder's two 16384-byte buffers. The CONFIG.SYS rewrite borrows them
// as its line buffers once unpacking has ended.
extern char InputBuffer[ARCHIVE_BLOCK];
extern char OutputBuffer[ARCHIVE_BLOCK];

void DecodeEntry();
void SkipEntry();
void FlushOutput();

// ---------------------------------------------------------------------------
// Unpack worker
// ---------------------------------------------------------------------------
void UnpackThread(ULONG);
void ExtractEntry();

// The worker's count after an entry, from the value `tested` it found when it
// tested UnpackStatus for 1003: one compare-and-swap from tested to tested + 1,
// held at 1001. 0 when UnpackStatus no longer holds `tested`, which only a
// cancel request can have changed; the request then stays in place.
USHORT CountEntry(USHORT tested);

// The progress dialog's side of the hand-over.
//
// RequestCancel stores 1003 unless the worker has already stored 1002, so a
// late Cancel can never keep the dialog from recognising the final notice.
void RequestCancel();
// 1 once the worker has stored 1002: the notice being handled closes the
// dialog, whether it is the final one or an earlier one handled late. The
// worker then stops retrying a final notice that a full queue held back.
USHORT QueryUnpackDone();
// The path the worker announced last, copied whole under a lock: the worker
// may be rewriting InstallPath for the next entry while the dialog reads.
void QueryProgressPath(char *buffer, std::size_t size);
