// Any bytes as the tail of a program file: the installer's own entry walk
// (WalkEntries, with the reader and the decoder under it) must do what a
// plain reference walker over the whole file says, step by step: announce
// each selected entry, delete each entry without data whether selected or
// not, write each selected entry's expansion, count and announce it again,
// and end with the same error. It must keep the name buffer inside its 200
// bytes, and write no more than the reference expands.
//
// The integrity record's check runs first, as in the worker. A file with no
// sign of a record must pass it untouched; a file sealed with a record by the
// harness (computed from the reference's own reading of it) must pass it and
// be walked as without; a sealed file with one bit flipped must be refused
// (323, nothing walked); any other file with a sign of a record may be
// refused, and when it passes it is walked as the reference says.
//
// Input: byte 0 sets the directory's length (so names meet the end of
// the name buffer); bit 0 of byte 1 puts the lead and a marker in front of the
// rest, and bits 1-5 deselect components 1-5 as the options dialog would;
// bit 6 seals an archive that reads cleanly to its end byte with a record in
// place of whatever follows it, and bit 7 then flips the bit of the archive
// or record that the last two bytes name. The rest follows a small program
// image that holds the marker.
#include <cstring>
#include <vector>

#include "archive/record.h"
#include "archive/signature.h"
#include "fuzz/fuzz_common.h"

namespace {

const std::string &Marker() {
  static const std::string m(ArchiveMarker, MARKER_SIZE);
  return m;
}

// One step of the walk, as the walk's actions see it: 'a' announce, 'd'
// delete, 'w' write (with the entry's packed size and what was written).
struct Step {
  char kind;
  char component;
  std::string name;
  std::int32_t size = 0;
  std::string written = {};
  bool operator==(const Step &) const = default;
};

struct Walk {
  bool found = false;
  bool refused = false;  // the record's check stored 323
  std::vector<Step> steps;
  USHORT error = 0;
  USHORT count = 0;  // ArchiveStatus at the end: the entries counted
};

bool PlainName(const std::string &name) {
  return name.find_first_of("\\/:") == std::string::npos && name != "." && name != "..";
}

std::string Little(std::uint64_t value, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xFF));
  return out;
}

std::uint64_t Sum(const std::string &f, std::size_t from, std::size_t count) {
  return Checksum({reinterpret_cast<const unsigned char *>(f.data()) + from, count});
}

// The record FORMAT.md lays out, for the archive that starts at `start`
// behind the lead and marker, when it reads cleanly to its end byte: the file
// cut behind the end byte and the record appended. False (the file as it
// was) when it does not.
bool Seal(std::string &f, std::size_t start) {
  std::string lines;
  std::size_t pos = start, entries = 0;
  for (;;) {
    if (pos >= f.size()) return false;
    if (f[pos] == '\0') break;
    const std::size_t at = pos;
    if (f.size() - pos < 3 || f[pos + 2] != '.') return false;
    const std::size_t zero = f.find('\0', pos + 3);
    if (zero == std::string::npos || zero == pos + 3 || zero - (pos + 3) >= NAME_BUFFER) return false;
    if (!PlainName(f.substr(pos + 3, zero - (pos + 3)))) return false;
    pos = zero + 1;
    if (f.size() - pos < 3) return false;
    const std::size_t size = static_cast<std::uint8_t>(f[pos]) | static_cast<std::uint8_t>(f[pos + 1]) << 8 |
                             static_cast<std::uint8_t>(f[pos + 2]) << 16;
    pos += 3;
    if (f.size() - pos < size) return false;
    const auto o = archive_testing::OracleDecode({reinterpret_cast<const std::uint8_t *>(f.data()) + pos, size});
    if (o.error != 0) return false;
    pos += size;
    lines += Little(at, 8) + Little(o.output.size(), 8) + Little(Sum(f, at, pos - at), 8);
    ++entries;
  }
  f.resize(pos + 1);
  const std::size_t stub = start - 20;
  std::string record = "IREC" + Little(1, 2) + Little(48, 2) + Little(f.size(), 8) + Little(stub, 8) +
                       Little(Sum(f, 0, stub), 8) + Little(Sum(f, stub, f.size() - stub), 8) + Little(entries, 4) +
                       Little(0, 4) + lines;
  record += Little(Checksum({reinterpret_cast<const unsigned char *>(record.data()), record.size()}), 8) +
            Little(record.size() + 16, 4) + "IREC";
  f += record;
  return true;
}

// Where the installer's scan puts the archive's first entry, or npos.
std::size_t ArchiveStartOf(const std::string &f) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != 'Z') {
      ++i;
      continue;
    }
    if (i + MARKER_SIZE > f.size()) break;
    if (f.compare(i, MARKER_SIZE, Marker()) == 0 && ++seen == 2) return i + MARKER_SIZE;
    i += MARKER_SIZE;
  }
  return std::string::npos;
}

// The reference: the format read straight off the whole file, and the
// worker's steps as they follow from it.
Walk WalkReference(const std::string &f, std::size_t nameRoom, const char *selection) {
  Walk w;
  const std::size_t n = f.size();
  std::size_t pos = 0, seen = 0;
  for (std::size_t i = 0; i < n;) {
    if (f[i] != 'Z') {
      ++i;
      continue;
    }
    if (i + MARKER_SIZE > n) break;
    if (f.compare(i, MARKER_SIZE, Marker()) == 0 && ++seen == 2) {
      pos = i + MARKER_SIZE;
      w.found = true;
      break;
    }
    i += MARKER_SIZE;  // the scan never backs up
  }
  if (!w.found) return w;
  for (;;) {
    auto damaged = [&] { w.error = ARCHIVE_ERR_DAMAGED; };
    if (pos >= n) return damaged(), w;
    const char component = f[pos++];
    if (component == '\0') return w;
    if (pos >= n) return damaged(), w;
    ++pos;  // prerequisite
    if (pos >= n || f[pos] != '.') return damaged(), w;
    ++pos;
    std::string name;
    for (;;) {
      if (pos >= n) return damaged(), w;
      const char b = f[pos++];
      if (b == '\0') break;
      if (name.size() == nameRoom) return damaged(), w;
      name.push_back(b);
    }
    if (name.empty()) return w;
    if (!PlainName(name)) return damaged(), w;
    // A '-' stands in the slot of every deselected component and so selects
    // an entry whose component is '-'.
    const bool selected = std::strchr(selection, component) != nullptr;
    if (selected) w.steps.push_back({'a', component, name});
    // A size field cut short: nothing of the entry is deleted or written.
    if (pos + 3 > n) return damaged(), w;
    const std::int32_t size = static_cast<std::uint8_t>(f[pos]) | static_cast<std::uint8_t>(f[pos + 1]) << 8 |
                              static_cast<std::uint8_t>(f[pos + 2]) << 16;
    pos += 3;
    if (size == 0) {
      w.steps.push_back({'d', component, name});
      continue;
    }
    const std::size_t avail = std::min<std::size_t>(size, n - pos);
    const auto *packed = reinterpret_cast<const std::uint8_t *>(f.data() + pos);
    archive_testing::OracleResult o;
    if (avail < static_cast<std::size_t>(size)) {
      // The first piece the file cannot fill fails; what the full pieces
      // before it expanded to went out in whole blocks only.
      const std::size_t full = avail / ARCHIVE_BLOCK * ARCHIVE_BLOCK;
      o = archive_testing::OracleDecode({packed, full});
      o.error = ARCHIVE_ERR_DAMAGED;
    } else {
      o = archive_testing::OracleDecode({packed, avail});
    }
    if (selected) {
      w.steps.push_back({'w', component, name, size, fuzz::ExpectedWrite(o)});
      // Counted and announced again whether or not the entry failed.
      if (w.count < ARCHIVE_COUNT_HELD) ++w.count;
      w.steps.push_back({'a', component, name});
    }
    if (o.error != 0) {
      w.error = o.error;
      return w;
    }
    pos += size;
  }
}

// The installer's walk, with actions that record each step instead of
// posting, deleting and writing files.
Walk *Recording;

void CheckNames() {
  if (std::memchr(ArchiveNames, '\0', NAME_BUFFER) == nullptr) fuzz::Fail("the name buffer is unterminated");
}

void RecordAnnounce() {
  CheckNames();
  Recording->steps.push_back({'a', EntryComponent, EntryNamePos});
}

void RecordDelete() {
  CheckNames();
  Recording->steps.push_back({'d', EntryComponent, EntryNamePos});
}

void RecordWrite() {
  CheckNames();
  Step step{'w', EntryComponent, EntryNamePos, PackedRemaining};
  Archive.cookie = &step.written;
  DecodeEntry();
  FlushOutput();
  Archive.cookie = nullptr;
  Recording->steps.push_back(step);
}

constexpr EntryActions RECORDING_ACTIONS = {RecordAnnounce, RecordDelete, RecordWrite};

Walk WalkInstaller(std::string &file, const std::string &directory, const char *selection) {
  Walk w;
  FILE *in = fmemopen(file.data(), file.size(), "rb");
  if (in == nullptr) fuzz::Fail("stream");
  std::string unused;
  fuzz::BindOutput(unused, selection);
  ArchiveStream = in;
  ResetArchiveReader();
  ArchiveError = 0;
  ArchiveStatus = 0;
  std::memcpy(ArchiveNames, directory.c_str(), directory.size() + 1);
  EntryNamePos = ArchiveNames + directory.size();
  w.found = FindArchive() != 0;
  // As the worker: a file that closes with a record but shows no archive
  // lost its marker to damage.
  if (w.found) {
    w.refused = CheckArchiveRecord() == 0;
  } else if (RecordClosesFile()) {
    ArchiveFail(ARCHIVE_ERR_DAMAGED);
    w.refused = true;
  }
  Recording = &w;
  if (w.found && !w.refused) WalkEntries(RECORDING_ACTIONS);
  Recording = nullptr;
  CheckNames();
  w.error = ArchiveError;
  w.count = ArchiveStatus;
  std::fclose(in);
  ArchiveStream = nullptr;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::string directory = "C:\\" + std::string(data[0] % 196, 'D') + "\\";  // at most 199 characters
  char selection[11] = "0123456789";
  for (int component = 1; component <= 5; ++component)
    if (data[1] & (1 << component)) selection[component] = '-';
  std::string file = std::string("MZ\x90\x01 image ") + Marker() + std::string("\x00 code", 6);
  const bool seal = (data[1] & 0x41) == 0x41, flip = seal && (data[1] & 0x80) && size >= 4;
  if (data[1] & 1) file += (seal ? std::string(RECORD_LEAD) : std::string(10, '-')) + Marker();
  file.append(reinterpret_cast<const char *>(data + 2), size - 2);
  const std::size_t start = ArchiveStartOf(file);
  const bool sealed = seal && start != std::string::npos && Seal(file, start);
  if (sealed && flip) {
    const std::size_t lead = start - 20;
    const std::size_t bit = (data[size - 1] | data[size - 2] << 8) % ((file.size() - lead) * 8);
    file[lead + bit / 8] = static_cast<char>(file[lead + bit / 8] ^ (1u << (bit % 8)));
  }
  // A record is meant to be there when the lead says so (a record's or a
  // signed installer's) or when the file closes with a record's or a
  // signature's magic.
  const bool signed_ =
      (start != std::string::npos &&
       (file.compare(start - 20, 10, RECORD_LEAD) == 0 || file.compare(start - 20, 10, SIGNED_LEAD) == 0)) ||
      (file.size() >= 4 && (file.compare(file.size() - 4, 4, "IREC") == 0 || file.compare(file.size() - 4, 4, "ISIG") == 0));

  const Walk want = WalkReference(file, NAME_BUFFER - 1 - directory.size(), selection);
  const Walk got = WalkInstaller(file, directory, selection);
  if (got.found != want.found) fuzz::Fail("archive found differs");
  if (sealed && flip) {
    if (!got.refused || got.error != ARCHIVE_ERR_DAMAGED || !got.steps.empty()) fuzz::Fail("a flipped bit passed");
    return 0;
  }
  if (got.refused) {
    if (sealed) fuzz::Fail("a true record refused");
    if (!signed_) fuzz::Fail("a file without a record refused");
    if (got.error != ARCHIVE_ERR_DAMAGED || !got.steps.empty()) fuzz::Fail("a refused record walked");
    return 0;
  }
  if (got.found && RecordPresent != (signed_ ? 1 : 0)) fuzz::Fail("record presence differs");
  if (got.error != want.error) fuzz::Fail("error differs");
  if (got.count != want.count) fuzz::Fail("count differs");
  if (got.steps.size() != want.steps.size()) fuzz::Fail("step count differs");
  for (std::size_t i = 0; i < got.steps.size(); ++i) {
    const Step &g = got.steps[i], &r = want.steps[i];
    if (g.kind != r.kind) fuzz::Fail("step differs");
    if (g.component != r.component || g.name != r.name) fuzz::Fail("header differs");
    if (g.size != r.size) fuzz::Fail("size differs");
    if (g.written != r.written) fuzz::Fail("output differs");
  }
  return 0;
}
