// An entry's bytes on their way into its file: the decoder's blocks gather
// in pieces of ENTRY_PIECE_BYTES, and each full piece is written (and added
// to the install record's hash, and its write-back begun each MiB) by the
// piece writer, a thread of its own, while the worker decodes the next one.
//
// The order of the calls stays the one of a single thread: while an entry
// is written only the piece writer makes the entry's writes, one piece after
// the other, and the worker waits for the last of them (EndEntryPieces)
// before it makes any other call for the entry or the next one (the file's
// stamp, its name, the install record's line). So OS2_FAULT=write:N meets
// the same write in every run, and a run's calls come in the same order.
//
// Ownership: the worker owns everything here between entries; while an
// entry is written, a queued piece and the stream belong to the writer until
// it hands the piece back. Where the thread cannot be started (its
// pthread_create fails) the worker writes each piece itself, and asks for
// the thread again at the next entry.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr std::size_t ENTRY_PIECE_BYTES = 256u << 10;
// Pieces in all: one filling, the others queued or being written.
constexpr std::size_t ENTRY_PIECES = 3;

// The entry's file, unbuffered: each piece goes out in one write.
void BeginEntryPieces(FILE *stream);
// The worker's sink for the entry (archive/context.h): false once a write
// of the entry has failed, with its errno in errno.
bool GatherEntryBlock(void *cookie, const unsigned char *data, std::size_t size);
// The entry's end: with keep, what the last piece holds is written too,
// else it is dropped; every queued piece is written either way (a piece
// full before a damage or a cancel is written as it was without the thread)
// and waited for. 0, or the errno of the entry's first failed write;
// *cancelled when a Cancel came while a piece before the last was written
// (the entry then ends as cancelled).
int EndEntryPieces(bool keep, bool *cancelled);
// Ends the thread, once the walk is over.
void EndPieceWriter();
