// The integrity record: its checksum and the installer's check of it before
// anything is written. Layout and rules in FORMAT.md, section 5.
#include "archive/record.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "archive/archive.h"
#include "archive/signature.h"

// The hash is compiled into this file from its header alone, so the
// installer gains no library to load.
#define XXH_INLINE_ALL
#include <xxhash.h>

static_assert(sizeof(XXH3_state_t) <= sizeof(ChecksumState::opaque), "ChecksumState holds an XXH3 state");
static_assert(alignof(XXH3_state_t) <= alignof(ChecksumState), "ChecksumState is aligned for an XXH3 state");

namespace {

XXH3_state_t *Hash(ChecksumState &state) { return reinterpret_cast<XXH3_state_t *>(state.opaque); }
const XXH3_state_t *Hash(const ChecksumState &state) { return reinterpret_cast<const XXH3_state_t *>(state.opaque); }

}  // namespace

void ChecksumStart(ChecksumState &state) {
  XXH3_INITSTATE(Hash(state));
  XXH3_64bits_reset(Hash(state));
}

#if defined(__x86_64__)
void ChecksumAddAvx2(void *state, const void *bytes, std::size_t count);  // record_avx2.cc
#endif

// The bulk of every checksum goes through here: the whole file in the check,
// every packed byte again as it is installed. The header alone builds the
// x86-64 baseline (SSE2); where the processor has AVX2 the same hash built
// for it runs instead.
void ChecksumAdd(ChecksumState &state, const void *bytes, std::size_t count) {
  if (count == 0) return;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    ChecksumAddAvx2(Hash(state), bytes, count);
    return;
  }
#endif
  XXH3_64bits_update(Hash(state), bytes, count);
}

std::uint64_t ChecksumValue(const ChecksumState &state) { return XXH3_64bits_digest(Hash(state)); }

std::uint64_t Checksum(std::span<const unsigned char> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// ---------------------------------------------------------------------------
// The check
// ---------------------------------------------------------------------------

UCHAR RecordPresent;
std::uint64_t RecordTrailing;
const char *RecordFault;
ULONG RecordCount;
std::size_t RecordLongestName;
std::uint64_t EntryExpanded;
std::uint64_t RecordWholeChecksum;
char RecordEntryComponents[RECORD_ENTRY_MAX];
std::uint64_t EntryExpandedLimit = ~std::uint64_t{0};
RecordLine RecordLines[RECORD_ENTRY_MAX];
UCHAR SignaturePresent;
SignatureBlock ArchiveSignature;
const char *SignatureFault;

namespace {

// The check reads in pieces of this size, into this buffer: a few system
// calls for each MB of payload when the caller reads the descriptor itself.
constexpr std::size_t CHECK_PIECE = 262144;
alignas(64) unsigned char CheckBuffer[CHECK_PIECE];
ChecksumState CheckState;

constexpr std::size_t LEAD_AND_MARKER = RECORD_LEAD_SIZE + MARKER_SIZE;
// The longest header that can be an entry's: the separator, a name that
// fills the name buffer, its zero and the size bytes.
constexpr std::size_t HEADER_MAX = 3 + NAME_BUFFER + 3;

// The caller's way into the file, or null: through ArchiveStream.
const RecordFile *CheckFile;
// For a signed installer, the digest of every byte in front of its
// signature block, taken in file order as the check reads them; else null.
DigestState SignedDigest;
DigestState *CheckDigest;
// The signature block's text, read whole before the record is checked.
char SignatureText[SIGNATURE_TEXT_MAX];

// The last bytes of the file, where the record's end is looked for behind
// a transfer's padding (CheckArchiveRecord). Worker thread only.
constexpr std::size_t TRAILING_MAX = 4096;
unsigned char TrailingWindow[TRAILING_MAX + 4];

bool ReadAt(std::uint64_t offset, void *to, std::size_t count) {
  if (CheckFile != nullptr) return CheckFile->readAt(offset, to, count);
  if (fseeko(ArchiveStream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(to, 1, count, ArchiveStream) == count;
}

// The checksum of the file's bytes [from, to), read in pieces into
// CheckBuffer; the first piece is still there afterwards when it was the
// only one, and is handed to firstPiece (when given) before anything else.
template <typename Look>
bool ChecksumRange(std::uint64_t from, std::uint64_t to, std::uint64_t &value, Look firstPiece) {
  ChecksumStart(CheckState);
  for (std::uint64_t at = from; at < to;) {
    const std::size_t piece = to - at < CHECK_PIECE ? static_cast<std::size_t>(to - at) : CHECK_PIECE;
    if (!ReadAt(at, CheckBuffer, piece)) return false;
    if (at == from && !firstPiece(piece)) return false;
    ChecksumAdd(CheckState, CheckBuffer, piece);
    if (CheckDigest != nullptr) DigestAdd(*CheckDigest, CheckBuffer, piece);
    at += piece;
  }
  value = ChecksumValue(CheckState);
  return true;
}

bool IsPlainName(const char *name) {
  if (std::strpbrk(name, "\\/:") != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The entry header at the front of head (available bytes of the length from
// the entry's component byte to the next entry's) as the reader will find
// it: the header and its packed bytes must fill exactly that length.
bool HeaderFits(const unsigned char *head, std::size_t available, std::uint64_t length, const RecordLine &line) {
  std::size_t seen = length < HEADER_MAX ? static_cast<std::size_t>(length) : HEADER_MAX;
  if (seen > available) seen = available;
  if (seen < 3 || head[0] == 0x00 || head[2] != '.') return false;
  const void *zero = std::memchr(head + 3, 0, seen - 3);
  if (zero == nullptr) return false;
  const std::size_t nameLength = static_cast<const unsigned char *>(zero) - (head + 3);
  const std::size_t header = 3 + nameLength + 1 + 3;
  if (nameLength == 0 || nameLength >= NAME_BUFFER || header > seen) return false;
  char name[NAME_BUFFER];
  std::memcpy(name, head + 3, nameLength + 1);
  if (!IsPlainName(name)) return false;
  if (EntryNameScanned != nullptr) EntryNameScanned(name);
  if (nameLength > RecordLongestName) RecordLongestName = nameLength;
  const std::uint64_t packed = LoadLittle(head + header - 3, 3);
  if (header + packed != length) return false;
  // A deletion expands to nothing; an entry with data is checked by its
  // expansion as it is written.
  return packed != 0 || line.expanded == 0;
}

// Why the record was refused (CheckExpectedRecord), for the line on
// standard error; RecordFaultText holds a reason that names a number.
char RecordFaultText[96];

bool Refuse(const char *why) {
  RecordFault = why;
  return false;
}

// The whole check, once the record is known to be expected; false at the
// first thing that does not fit.
// fileSize: where the record must end (a signed installer's signature
// block follows it); lead: the lead the archive must have.
bool CheckExpectedRecord(std::uint64_t start, std::uint64_t fileSize, const unsigned char *trailer, const char *lead) {
  if (std::memcmp(trailer + 12, RECORD_MAGIC, 4) != 0)
    return Refuse("the file does not end in the record's closing magic (cut, or damaged)");
  const std::uint64_t length = LoadLittle(trailer + 8, 4);
  // The record follows the end byte, which follows the marker at start.
  if (length < RecordLength(0) || (length - RecordLength(0)) % RECORD_LINE_SIZE != 0 || fileSize <= start ||
      length > fileSize - start - 1)
    return Refuse("the record's length does not fit the file");
  const std::uint64_t count = (length - RecordLength(0)) / RECORD_LINE_SIZE;
  if (count > RECORD_ENTRY_MAX) {
    std::snprintf(RecordFaultText, sizeof RecordFaultText,
                  "the record lists %llu entries, more than the %zu an installer takes",
                  static_cast<unsigned long long>(count), RECORD_ENTRY_MAX);
    return Refuse(RecordFaultText);
  }
  const std::uint64_t recordAt = fileSize - length;

  unsigned char header[RECORD_HEADER_SIZE];
  if (!ReadAt(recordAt, header, sizeof header)) return Refuse("the program file cannot be read");
  if (std::memcmp(header, RECORD_MAGIC, 4) != 0 || LoadLittle(header + RECORD_AT_VERSION, 2) != RECORD_VERSION ||
      LoadLittle(header + RECORD_AT_HEADER_SIZE, 2) != RECORD_HEADER_SIZE ||
      LoadLittle(header + RECORD_AT_COVERED, 8) != recordAt ||
      LoadLittle(header + RECORD_AT_STUB_LENGTH, 8) + LEAD_AND_MARKER != start ||
      LoadLittle(header + RECORD_AT_COUNT, 4) != count || LoadLittle(header + RECORD_AT_RESERVED, 4) != 0)
    return Refuse("the record's header does not fit the file (its magic, version, lengths or count)");

  // The record's own checksum, and its lines into RecordLines.
  std::uint64_t value;
  const std::uint64_t linesAt = recordAt + RECORD_HEADER_SIZE;
  ChecksumStart(CheckState);
  ChecksumAdd(CheckState, header, sizeof header);
  constexpr std::size_t LINES_PER_PIECE = CHECK_PIECE / RECORD_LINE_SIZE;
  for (std::uint64_t k = 0; k < count;) {
    const std::size_t lines = count - k < LINES_PER_PIECE ? static_cast<std::size_t>(count - k) : LINES_PER_PIECE;
    if (!ReadAt(linesAt + k * RECORD_LINE_SIZE, CheckBuffer, lines * RECORD_LINE_SIZE))
      return Refuse("the program file cannot be read");
    ChecksumAdd(CheckState, CheckBuffer, lines * RECORD_LINE_SIZE);
    for (std::size_t i = 0; i < lines; ++i, ++k) {
      const unsigned char *p = CheckBuffer + i * RECORD_LINE_SIZE;
      RecordLines[k] = {LoadLittle(p, 8), LoadLittle(p + 8, 8), LoadLittle(p + 16, 8)};
    }
  }
  if (ChecksumValue(CheckState) != LoadLittle(trailer, 8)) return Refuse("the record's own checksum does not match");
  RecordWholeChecksum = LoadLittle(trailer, 8);
  RecordCount = static_cast<ULONG>(count);

  // The stub, the lead, then each entry where the record puts it, and the
  // end byte right in front of the record.
  const std::uint64_t stubLength = start - LEAD_AND_MARKER;
  const auto nothing = [](std::size_t) { return true; };
  if (!ChecksumRange(0, stubLength, value, nothing)) return Refuse("the program file cannot be read");
  if (value != LoadLittle(header + RECORD_AT_STUB_CHECKSUM, 8))
    return Refuse("the program's own bytes (the stub) do not match their checksum");
  unsigned char leadAndMarker[LEAD_AND_MARKER];
  if (!ReadAt(stubLength, leadAndMarker, sizeof leadAndMarker) || std::memcmp(leadAndMarker, lead, RECORD_LEAD_SIZE) != 0)
    return Refuse("the ten bytes in front of the marker are not the record's lead");
  if (CheckDigest != nullptr) DigestAdd(*CheckDigest, leadAndMarker, sizeof leadAndMarker);
  const std::uint64_t endAt = recordAt - 1;
  for (std::uint64_t k = 0; k < count; ++k) {
    const RecordLine &line = RecordLines[k];
    const std::uint64_t next = k + 1 < count ? RecordLines[k + 1].offset : endAt;
    // The lines' offsets rise from the first entry's, so the entries lie
    // back to back from the marker to the end byte.
    if ((k == 0 && line.offset != start) || next <= line.offset || next > endAt) {
      std::snprintf(RecordFaultText, sizeof RecordFaultText, "entry %llu is not where the record puts it",
                    static_cast<unsigned long long>(k + 1));
      return Refuse(RecordFaultText);
    }
    const auto header = [&](std::size_t piece) {
      RecordEntryComponents[k] = static_cast<char>(CheckBuffer[0]);
      return HeaderFits(CheckBuffer, piece, next - line.offset, line);
    };
    if (!ChecksumRange(line.offset, next, value, header) || value != line.checksum) {
      std::snprintf(RecordFaultText, sizeof RecordFaultText,
                    "entry %llu does not match the record (its header or its checksum)",
                    static_cast<unsigned long long>(k + 1));
      return Refuse(RecordFaultText);
    }
  }
  if (count == 0 && start != endAt) return Refuse("the record lists no entries, the archive holds some");
  unsigned char end;
  if (!ReadAt(endAt, &end, 1) || end != 0x00) return Refuse("there is no end byte in front of the record");
  if (CheckDigest == nullptr) return true;
  // The end byte and the record itself close what the signature covers.
  DigestAdd(*CheckDigest, &end, 1);
  for (std::uint64_t at = recordAt; at < fileSize;) {
    const std::size_t piece = fileSize - at < CHECK_PIECE ? static_cast<std::size_t>(fileSize - at) : CHECK_PIECE;
    if (!ReadAt(at, CheckBuffer, piece)) return false;
    DigestAdd(*CheckDigest, CheckBuffer, piece);
    at += piece;
  }
  return true;
}

// The signature block at the end of a file of size fileSize whose archive
// starts at start: its text read and parsed into ArchiveSignature, and where
// it begins (the end of what it signs) in signedEnd. False, with the reason
// in SignatureFault, when it does not fit.
bool ReadSignatureBlock(std::uint64_t start, std::uint64_t fileSize, std::uint64_t &signedEnd) {
  unsigned char trailer[SIGNATURE_TRAILER_SIZE];
  SignatureFault = "the file does not end in a signature block (cut, or bytes appended behind it)";
  if (fileSize < start + SIGNATURE_TRAILER_SIZE || !ReadAt(fileSize - sizeof trailer, trailer, sizeof trailer) ||
      std::memcmp(trailer + 4, SIGNATURE_MAGIC, 4) != 0)
    return false;
  const std::uint64_t length = LoadLittle(trailer, 4);
  SignatureFault = "the signature block's length does not fit the file";
  if (length > SIGNATURE_TEXT_MAX || length > fileSize - start - SIGNATURE_TRAILER_SIZE) return false;
  signedEnd = fileSize - SIGNATURE_TRAILER_SIZE - length;
  SignatureFault = "the signature block cannot be read";
  if (!ReadAt(signedEnd, SignatureText, static_cast<std::size_t>(length))) return false;
  SignatureFault = ParseSignatureBlock({SignatureText, static_cast<std::size_t>(length)}, ArchiveSignature);
  return SignatureFault == nullptr;
}

}  // namespace

namespace {

ULONG EntryIndex;
bool EntryChecked;

void BeginRecordEntry() {
  EntryExpanded = 0;
  EntryChecked = false;
  if (!RecordPresent) return;
  BeginEntryDigest();
  EntryExpandedLimit = EntryIndex < RecordCount ? RecordLines[EntryIndex].expanded : 0;
}

}  // namespace

void StartRecordWalk() {
  EntryIndex = 0;
  EntryDigestOn = RecordPresent;
  BeginRecordEntry();
}

void NextRecordEntry() {
  ++EntryIndex;
  BeginRecordEntry();
}

void CheckEntryAgainstRecord() {
  if (!RecordPresent || EntryChecked || Archive.error->load() != 0) return;
  EntryChecked = true;
  const std::uint64_t digest = EndEntryDigest();
  if (EntryIndex >= RecordCount || digest != RecordLines[EntryIndex].checksum ||
      EntryExpanded != RecordLines[EntryIndex].expanded)
    ArchiveFail(ARCHIVE_ERR_DAMAGED);
}

void EndRecordWalk() {
  // An empty name ends the walk as the end byte does, but leaves the
  // component byte in EntryComponent; the end byte leaves 0x00.
  if (RecordPresent && Archive.error->load() == 0 && (EntryIndex != RecordCount || EntryComponent != '\0'))
    ArchiveFail(ARCHIVE_ERR_DAMAGED);
  EntryDigestOn = 0;
  EntryExpandedLimit = ~std::uint64_t{0};
}

USHORT RecordClosesFile() {
  unsigned char magic[4];
  if (ArchiveStream == nullptr || fseeko(ArchiveStream, -4, SEEK_END) != 0) return 0;
  const bool closes = std::fread(magic, 1, 4, ArchiveStream) == 4 &&
                      (std::memcmp(magic, RECORD_MAGIC, 4) == 0 || std::memcmp(magic, SIGNATURE_MAGIC, 4) == 0);
  ResetArchiveReader();
  return closes ? 1 : 0;
}

USHORT CheckArchiveRecord(const RecordFile *file) {
  RecordPresent = 0;
  RecordTrailing = 0;
  RecordFault = nullptr;
  RecordCount = 0;
  RecordLongestName = 0;
  SignaturePresent = 0;
  SignatureFault = nullptr;
  if (*Archive.error != 0 || ArchiveStream == nullptr) return 0;
  const long start = ArchiveTell();
  if (start < static_cast<long>(LEAD_AND_MARKER)) return 1;
  CheckFile = file;

  // Either sign says a record is meant to be there: the lead in front of the
  // marker, or the record's magic closing the file. A single damaged byte
  // never takes both away, and a cut file keeps the lead. A signed
  // installer has a lead of its own and ends in the signature's magic; its
  // record ends where the signature block begins.
  char lead[RECORD_LEAD_SIZE];
  const bool leadRead = ReadAt(static_cast<std::uint64_t>(start) - LEAD_AND_MARKER, lead, sizeof lead);
  bool expected = leadRead && std::memcmp(lead, RECORD_LEAD, RECORD_LEAD_SIZE) == 0;
  bool signedFile = leadRead && std::memcmp(lead, SIGNED_LEAD, RECORD_LEAD_SIZE) == 0;
  std::uint64_t fileSize = 0;
  bool sized = false;
  if (file != nullptr) {
    sized = true;
    fileSize = file->size;
  } else if (fseeko(ArchiveStream, 0, SEEK_END) == 0) {
    const off_t size = ftello(ArchiveStream);
    sized = size >= 0;
    fileSize = sized ? static_cast<std::uint64_t>(size) : 0;
  }
  unsigned char closing[4];
  if (sized && fileSize >= sizeof closing && ReadAt(fileSize - sizeof closing, closing, sizeof closing)) {
    if (std::memcmp(closing, RECORD_MAGIC, 4) == 0) expected = true;
    if (std::memcmp(closing, SIGNATURE_MAGIC, 4) == 0) signedFile = true;
  }
  expected = expected || signedFile;

  // The record (and a signature block) closing the file at `end`.
  const auto closesAt = [&](std::uint64_t end) {
    bool fits = true;
    std::uint64_t recordEnd = end;
    unsigned char trailer[RECORD_TRAILER_SIZE];
    if (signedFile) {
      fits = ReadSignatureBlock(static_cast<std::uint64_t>(start), end, recordEnd);
      DigestStart(SignedDigest);
      CheckDigest = &SignedDigest;
    }
    if (fits && expected) {
      fits = recordEnd >= static_cast<std::uint64_t>(start) + RECORD_TRAILER_SIZE &&
             ReadAt(recordEnd - RECORD_TRAILER_SIZE, trailer, sizeof trailer) &&
             CheckExpectedRecord(static_cast<std::uint64_t>(start), recordEnd, trailer,
                                 signedFile ? SIGNED_LEAD : RECORD_LEAD);
      if (!fits && signedFile) SignatureFault = "the integrity record in front of the signature does not hold";
    }
    if (fits && signedFile) {
      unsigned char digest[DIGEST_SIZE];
      DigestValue(SignedDigest, digest);
      const SignatureResult result = CheckSignature(ArchiveSignature.signature, digest, ArchiveSignature.signer);
      if (result != SignatureResult::GOOD) {
        fits = false;
        SignatureFault = SignatureResultText(result);
      }
    }
    CheckDigest = nullptr;
    return fits;
  };
  bool fits = closesAt(fileSize);
  // Bytes behind the record (or the signature block) are no part of the
  // archive and change nothing that is installed: a transfer's padding (an
  // XMODEM-style transfer fills the last 128-byte block with 0x1A), bytes a
  // mirror appended. Up to TRAILING_MAX of them are passed over: the last
  // place in that window where the record closes and holds is the record's
  // end, and the record itself is checked exactly as ever. Without any,
  // the fault found at the file's end stands.
  if (!fits && expected && sized && fileSize > static_cast<std::uint64_t>(start) + sizeof closing) {
    const char *fault = SignatureFault, *recordFault = RecordFault;
    const std::uint64_t room = fileSize - static_cast<std::uint64_t>(start);
    const std::size_t window = static_cast<std::size_t>(room < sizeof TrailingWindow ? room : sizeof TrailingWindow);
    const unsigned char *magic = signedFile ? SIGNATURE_MAGIC : RECORD_MAGIC;
    if (ReadAt(fileSize - window, TrailingWindow, window)) {
      for (std::size_t back = 1; !fits && back + sizeof closing <= window; ++back) {
        if (std::memcmp(TrailingWindow + window - back - sizeof closing, magic, sizeof closing) != 0) continue;
        if (closesAt(fileSize - back)) {
          fits = true;
          RecordTrailing = back;
        }
      }
    }
    if (!fits) {
      SignatureFault = fault;
      RecordFault = recordFault;
    } else {
      RecordFault = nullptr;
    }
  }

  CheckFile = nullptr;
  const bool back = ArchiveSeek(start);
  if (!fits || !back) {
    RecordCount = 0;
    *Archive.error = ARCHIVE_ERR_DAMAGED;
    return 0;
  }
  RecordPresent = expected ? 1 : 0;
  SignaturePresent = signedFile ? 1 : 0;
  if (!expected) RecordCount = 0;
  return 1;
}
