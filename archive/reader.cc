// The archive reader: buffered reads from the program file, the search for
// the appended archive, and the entry headers. Layout in FORMAT.md.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/archive.h"
#include "archive/record.h"

namespace {

// The last block read from ArchiveStream, and what of it is still to come.
// Every read of the stream goes through here, so the file is read in blocks
// of ARCHIVE_BLOCK bytes whatever the callers ask for.
char ArchiveBuffer[ARCHIVE_BLOCK];
USHORT ArchiveAvailable;  // bytes of ArchiveBuffer not yet delivered
USHORT ArchiveNext;       // index of the next byte to deliver

// The entry digest: ArchiveBuffer[DigestFrom, ArchiveNext) has been delivered
// but not yet added to it. Bytes are added in runs, when a refill is about to
// replace them and when the digest is taken, never one at a time.
ChecksumState EntryDigest;
USHORT DigestFrom;

void AddDeliveredBytes() {
  if (EntryDigestOn && ArchiveNext > DigestFrom) ChecksumAdd(EntryDigest, ArchiveBuffer + DigestFrom, ArchiveNext - DigestFrom);
  DigestFrom = ArchiveNext;
}

UCHAR RecordDamage() {
  *Archive.error = ARCHIVE_ERR_DAMAGED;
  return 0;
}

// One byte, as ArchiveRead(to, 1) delivers it; the marker scan and the
// headers are read this way, so the common case stays out of the call.
inline bool ReadArchiveByte(char *to) {
  if (ArchiveAvailable != 0) {
    *to = ArchiveBuffer[ArchiveNext++];
    --ArchiveAvailable;
    return true;
  }
  return ArchiveRead(to, 1) == 0;
}

// Passes over the stream up to and including its next 'Z', a block at a
// time (memchr), as reading it byte by byte would; false at its end.
bool SkipPastNextZ() {
  for (;;) {
    if (ArchiveAvailable != 0) {
      const char *from = ArchiveBuffer + ArchiveNext;
      const auto *z = static_cast<const char *>(std::memchr(from, 'Z', ArchiveAvailable));
      const auto passed = static_cast<USHORT>(z != nullptr ? z - from + 1 : ArchiveAvailable);
      ArchiveNext += passed;
      ArchiveAvailable -= passed;
      if (z != nullptr) return true;
    }
    char byte;
    if (!ReadArchiveByte(&byte)) return false;  // the refill
    if (byte == 'Z') return true;
  }
}

// A name becomes the last component of a path in the target directory, so
// it must be one plain component: no separator, no drive, not "." or "..".
// Otherwise the archive could write outside the directory ("..\CONFIG.SYS").
bool IsPlainName(const char *name) {
  if (std::strpbrk(name, "\\/:") != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

// Short reads are final: a zero-byte fread means end of file or a read
// error, and the two are not told apart. Bytes delivered before stay
// delivered.
USHORT ArchiveRead(void *destination, USHORT count) {
  char *to = static_cast<char *>(destination);
  for (;;) {
    const USHORT k = std::min(count, ArchiveAvailable);
    if (k != 0) {
      if (to != nullptr) {
        std::memcpy(to, ArchiveBuffer + ArchiveNext, k);
        to += k;
      }
      ArchiveNext += k;
      ArchiveAvailable -= k;
      count -= k;
    }
    if (count == 0) return 0;
    AddDeliveredBytes();
    const std::size_t got = std::fread(ArchiveBuffer, 1, ARCHIVE_BLOCK, ArchiveStream);
    ArchiveAvailable = static_cast<USHORT>(got);
    if (got == 0) return count;
    ArchiveNext = 0;
    DigestFrom = 0;
  }
}

void ResetArchiveReader() {
  ArchiveAvailable = 0;
  ArchiveNext = 0;
  DigestFrom = 0;
}

UCHAR EntryDigestOn;

void BeginEntryDigest() {
  DigestFrom = ArchiveNext;
  ChecksumStart(EntryDigest);
}

std::uint64_t EndEntryDigest() {
  AddDeliveredBytes();
  return ChecksumValue(EntryDigest);
}

// The first occurrence of the marker is the program image's own copy; the
// archive starts behind the second. The scan never backs up: after a 'Z' the
// nine bytes read with it are compared and then passed over, so in
// "ZZIPZIPZIP\0" the marker behind the first 'Z' is missed and the scan goes
// on at the 0x00. The block's ten '-' bytes exist so that no byte of the
// image can be such a 'Z'.
USHORT FindArchive() {
  if (*Archive.error != 0) return 0;
  // The marker is compared through a pointer the optimiser knows nothing
  // about, so that it is never rebuilt as a constant of its own in the image.
  const char *marker = ArchiveMarker;
  asm("" : "+r"(marker));

  char b[MARKER_SIZE] = {'Z'};
  USHORT seen = 0;
  for (;;) {
    if (!SkipPastNextZ()) return 0;
    if (ArchiveRead(&b[1], MARKER_SIZE - 1) != 0) return 0;
    if (std::memcmp(b, marker, MARKER_SIZE) == 0 && ++seen == 2) return 1;
  }
}

// The name is stored where the worker wants it, at EntryNamePos behind the
// directory and its backslash. It may take what is left of Archive.names but
// its last byte, which only ever receives the terminating zero; a name that
// needs more is a damaged archive, found before anything is written.
UCHAR ReadEntryHeader() {
  if (*Archive.error != 0) return 0;
  char *const name = EntryNamePos;
  const auto at = reinterpret_cast<std::uintptr_t>(name);
  const auto base = reinterpret_cast<std::uintptr_t>(Archive.names);
  if (at < base || at >= base + NAME_BUFFER) return RecordDamage();
  char *const last = Archive.names + NAME_BUFFER - 1;
  *name = '\0';

  char byte;
  if (!ReadArchiveByte(&EntryComponent)) return RecordDamage();
  if (EntryComponent == '\0') return 0;  // the end byte
  if (!ReadArchiveByte(&byte)) return RecordDamage();  // prerequisite, unused
  if (!ReadArchiveByte(&byte) || byte != '.') return RecordDamage();

  char *next = name;
  for (;;) {
    if (!ReadArchiveByte(&byte)) {
      *next = '\0';
      return RecordDamage();
    }
    if (byte == '\0') break;
    if (next == last) {
      *name = '\0';
      return RecordDamage();
    }
    *next++ = byte;
  }
  *next = '\0';

  // An empty name ends the walk as the end byte does: no entry, no error.
  if (next == name) return 0;
  if (!IsPlainName(name)) return RecordDamage();
  return static_cast<UCHAR>(next - name);
}

long ArchiveTell() {
  const long at = std::ftell(ArchiveStream);
  return at < 0 ? -1 : at - static_cast<long>(ArchiveAvailable);
}

bool ArchiveSeek(long offset) {
  ResetArchiveReader();
  return offset >= 0 && std::fseek(ArchiveStream, offset, SEEK_SET) == 0;
}

// Packed data is passed over by a seek, not read: the scan costs the headers'
// bytes and one seek an entry, whatever the archive's size. A seek past the
// end succeeds; the next header read then finds nothing and the scan ends.
std::uint64_t ScannedPacked[10];
std::uint64_t ScannedLargest[10];

std::size_t LongestEntryName() {
  std::size_t longest = 0;
  for (int c = 0; c < 10; ++c) ScannedPacked[c] = ScannedLargest[c] = 0;
  for (;;) {
    char byte;
    if (!ReadArchiveByte(&byte) || byte == '\0') break;      // component, or the end byte
    const int component = byte >= '0' && byte <= '9' ? byte - '0' : -1;
    if (!ReadArchiveByte(&byte)) break;                      // prerequisite
    if (!ReadArchiveByte(&byte) || byte != '.') break;
    std::size_t length = 0;
    bool ended = false;
    char name[NAME_BUFFER];
    while (ReadArchiveByte(&byte)) {
      if (byte == '\0') {
        ended = true;
        break;
      }
      if (length < sizeof name - 1) name[length] = byte;
      ++length;
    }
    // A cut name, or an empty one (the walk ends there), ends the scan too.
    if (!ended || length == 0) break;
    name[length < sizeof name - 1 ? length : sizeof name - 1] = '\0';
    if (EntryNameScanned != nullptr && length < sizeof name) EntryNameScanned(name);
    longest = std::max(longest, length);
    unsigned char size[3];
    if (ArchiveRead(size, 3) != 0) break;
    const long packed = size[0] | (size[1] << 8) | (size[2] << 16);
    if (component >= 0) {
      ScannedPacked[component] += static_cast<std::uint64_t>(packed);
      if (static_cast<std::uint64_t>(packed) > ScannedLargest[component]) ScannedLargest[component] = packed;
    }
    if (packed <= static_cast<long>(ArchiveAvailable)) {
      ArchiveRead(nullptr, static_cast<USHORT>(packed));
    } else {
      const long at = ArchiveTell();
      if (at < 0 || !ArchiveSeek(at + packed)) break;
    }
  }
  return longest;
}
