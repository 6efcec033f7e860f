// The integrity record behind the archive's end byte: its layout, its
// checksum, the installer's check of it, and the digest the reader keeps of
// each entry as the worker writes it. Layout and rules in FORMAT.md, section 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/signature.h"
#include "os2/os2.h"

// ---------------------------------------------------------------------------
// Layout (all numbers least significant byte first)
// ---------------------------------------------------------------------------

// The record begins and ends with these four bytes.
constexpr unsigned char RECORD_MAGIC[4] = {'I', 'R', 'E', 'C'};
constexpr USHORT RECORD_VERSION = 1;
constexpr std::size_t RECORD_HEADER_SIZE = 48;
constexpr std::size_t RECORD_LINE_SIZE = 24;   // one entry: offset, expanded size, checksum
constexpr std::size_t RECORD_TRAILER_SIZE = 16;
// The ten bytes ahead of the marker when a record follows the archive (ten
// '-' when none does). The installer's marker scan never looks at them, so
// installers that know nothing of the record read such an archive as before.
constexpr std::size_t RECORD_LEAD_SIZE = 10;
constexpr char RECORD_LEAD[RECORD_LEAD_SIZE + 1] = "--RECORD--";
// Entries one record can hold: the installer keeps each one's line for the
// check as it writes. 1001 with data is the most it can count anyway.
constexpr std::size_t RECORD_ENTRY_MAX = 4096;

// Offsets inside the header.
constexpr std::size_t RECORD_AT_VERSION = 4;
constexpr std::size_t RECORD_AT_HEADER_SIZE = 6;
constexpr std::size_t RECORD_AT_COVERED = 8;
constexpr std::size_t RECORD_AT_STUB_LENGTH = 16;
constexpr std::size_t RECORD_AT_STUB_CHECKSUM = 24;
constexpr std::size_t RECORD_AT_ARCHIVE_CHECKSUM = 32;
constexpr std::size_t RECORD_AT_COUNT = 40;
constexpr std::size_t RECORD_AT_RESERVED = 44;

// One entry's line.
struct RecordLine {
  std::uint64_t offset;    // of its component byte, from the file's first byte
  std::uint64_t expanded;  // bytes its packed stream expands to; 0 for a deletion
  std::uint64_t checksum;  // of its header and packed bytes
};

constexpr std::size_t RecordLength(std::size_t entries) {
  return RECORD_HEADER_SIZE + RECORD_LINE_SIZE * entries + RECORD_TRAILER_SIZE;
}

inline std::uint64_t LoadLittle(const unsigned char *p, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}
inline void StoreLittle(unsigned char *p, std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// ---------------------------------------------------------------------------
// The checksum: XXH3, 64 bits, seed 0, built from its header alone
// ---------------------------------------------------------------------------

// A running checksum. The state is the hash's own, kept opaque here so that
// only record.cc includes the hash's header.
struct ChecksumState {
  alignas(64) unsigned char opaque[640];
};
void ChecksumStart(ChecksumState &state);
void ChecksumAdd(ChecksumState &state, const void *bytes, std::size_t count);
std::uint64_t ChecksumValue(const ChecksumState &state);
std::uint64_t Checksum(std::span<const unsigned char> bytes);

// ---------------------------------------------------------------------------
// The installer's check (worker thread)
// ---------------------------------------------------------------------------

// 1 when the archive carries a record and CheckArchiveRecord found it true;
// the worker then checks each entry against RecordLines as it writes.
extern UCHAR RecordPresent;
// How many bytes lie behind the record (or the signature block) that closes
// and holds: a transfer's padding, up to 4,096 bytes, passed over; 0 when
// the record closes the file, or there is none.
extern std::uint64_t RecordTrailing;
// Why CheckArchiveRecord refused an expected record (its length, a
// checksum, more entries than RECORD_ENTRY_MAX ...), for the line on
// standard error; null when it was not refused, or not for the record.
extern const char *RecordFault;
extern ULONG RecordCount;
// The longest entry name the check met: with a record, the worker needs no
// scan of the headers of its own to refuse a target too long for it.
extern std::size_t RecordLongestName;
extern RecordLine RecordLines[RECORD_ENTRY_MAX];
// What the install record takes from a record found true: its own checksum
// (which covers every other, so it names the build), and each entry's
// component byte, so that the selection's expanded size is known before the
// target directory is made.
extern std::uint64_t RecordWholeChecksum;
extern char RecordEntryComponents[RECORD_ENTRY_MAX];

// A signed installer (FORMAT.md, section 6): set by CheckArchiveRecord. A
// file whose lead is SIGNED_LEAD or that ends in SIGNATURE_MAGIC must carry
// a signature block that parses, a record in front of it that holds, and a
// signature of everything in front of the block that holds under the key
// the block names; otherwise the check stores 323 and SignatureFault says
// why (it stays null when the record alone failed in an unsigned file).
// Whether that key is trusted is the caller's decision.
extern UCHAR SignaturePresent;
extern SignatureBlock ArchiveSignature;
extern const char *SignatureFault;

// A way into the program file other than ArchiveStream's buffer, for the
// check's bulk reads: readAt fills count bytes from offset (false on an
// error or a short read) and leaves whatever the stream relies on as it was;
// size is the file's length.
struct RecordFile {
  bool (*readAt)(std::uint64_t offset, void *to, std::size_t count);
  std::uint64_t size;
};

// Run right behind FindArchive, on ArchiveStream (or on file, when given). An archive without a
// record (the lead is ten '-' or anything else but RECORD_LEAD, and the
// file does not end in the record's magic) leaves RecordPresent 0 and is
// read as before. One with a record must fit the file exactly and every
// checksum in it must hold, and each entry header must lie where the record
// says; otherwise 323 is stored and 0 returned. The stream is left where
// FindArchive left it, with the reader's buffer forgotten.
USHORT CheckArchiveRecord(const RecordFile *file = nullptr);

// What the decoder has written out of the current entry (FlushOutput counts
// it, written or discarded), and the most it may: the block that would pass
// the limit is not written and the entry is damaged (323). The worker sets
// both for each entry of an archive with a record; the limit is otherwise
// the largest value, no limit.
extern std::uint64_t EntryExpanded;
extern std::uint64_t EntryExpandedLimit;

// The walk's side (WalkEntries): the entry being walked is counted from 0,
// its line in RecordLines. With a record, each entry's digest starts at its
// header and its expansion may reach the size its line promises; behind its
// last packed byte the bytes read now must be the ones the record was checked
// against before the first write (the file may have changed since), and so
// must the expansion's length, else 323. The walk must end at the end byte
// behind the last entry the record lists. Without a record all of it does
// nothing.
void StartRecordWalk();
void NextRecordEntry();
// Once per entry; later calls for the same entry do nothing, so ExtractEntry
// can check before it closes its file and the walk after every entry.
void CheckEntryAgainstRecord();
void EndRecordWalk();

// 1 when ArchiveStream's file ends in the record's magic: a file in which
// FindArchive finds no archive is then a damaged one (323), not one without
// an archive (322).
USHORT RecordClosesFile();

// The digest of the bytes the reader delivers, one entry at a time: begun in
// front of an entry's header, taken behind its last packed byte. Costs
// nothing while EntryDigestOn is 0.
extern UCHAR EntryDigestOn;
void BeginEntryDigest();
std::uint64_t EndEntryDigest();
