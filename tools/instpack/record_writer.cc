// The integrity record as instpack writes it and reads it back. Layout in
// archive/FORMAT.md, section 5.
#include "tools/instpack/record_writer.h"

#include "os2/dos/codepage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The distance from the stub's end to the first entry: the lead, then the ten bytes of the marker.
constexpr std::size_t LEAD_AND_MARKER = RECORD_LEAD_SIZE + 10;

std::uint64_t Load(std::span<const std::uint8_t> bytes, std::uint64_t at, unsigned size) {
  return LoadLittle(bytes.data() + at, size);
}

}  // namespace

// The entry's checksum is not started here, since BeginEntry starts it afresh for each entry.
RecordWriter::RecordWriter() {
  ChecksumStart(stub_);
  ChecksumStart(archive_);
}

// Calls follow the file's order: the stub, in one or more pieces, the lead with the marker, the
// entries, then Finish. offset_ is a running sum of what was passed in, so a piece out of order
// would give the lines wrong offsets.
void RecordWriter::AddStub(std::span<const std::uint8_t> bytes) {
  ChecksumAdd(stub_, bytes.data(), bytes.size());
  stubLength_ += bytes.size();
  offset_ += bytes.size();
}

// The lead and marker belong to the archive's checksum, not to the stub's.
void RecordWriter::AddLead(std::span<const std::uint8_t> leadAndMarker) {
  ChecksumAdd(archive_, leadAndMarker.data(), leadAndMarker.size());
  offset_ += leadAndMarker.size();
}

void RecordWriter::AddEntry(std::span<const std::uint8_t> header, std::span<const std::uint8_t> packed,
                            std::uint64_t expanded) {
  BeginEntry(header);
  AddPacked(packed);
  EndEntry(expanded);
}

void RecordWriter::BeginEntry(std::span<const std::uint8_t> header) {
  // Taken before the header is counted, so that the line points at the header's first byte.
  entryOffset_ = offset_;
  ChecksumStart(entry_);
  AddPacked(header);
}

// Each piece goes into two checksums, the entry's and the archive's. The pieces can be cut
// anywhere, as long as they come in order.
void RecordWriter::AddPacked(std::span<const std::uint8_t> piece) {
  ChecksumAdd(entry_, piece.data(), piece.size());
  ChecksumAdd(archive_, piece.data(), piece.size());
  offset_ += piece.size();
}

void RecordWriter::EndEntry(std::uint64_t expanded) {
  lines_.push_back({entryOffset_, expanded, ChecksumValue(entry_)});
}

// Call it once: it adds the end byte to the archive's checksum. That byte is not part of the
// returned record, so the file needs it in front of these bytes.
std::vector<std::uint8_t> RecordWriter::Finish() {
  const std::uint8_t end = 0x00;
  ChecksumAdd(archive_, &end, 1);
  // Also the offset at which the record starts. With a stub of 1000 bytes, 20 of lead and marker
  // and one entry of 500, the entry's line says 1020 and the record covers 1521 bytes, the end
  // byte being the last.
  const std::uint64_t covered = offset_ + 1;
  std::vector<std::uint8_t> record(RecordLength(lines_.size()));
  std::uint8_t *p = record.data();
  std::memcpy(p, RECORD_MAGIC, 4);
  StoreLittle(p + RECORD_AT_VERSION, RECORD_VERSION, 2);
  StoreLittle(p + RECORD_AT_HEADER_SIZE, RECORD_HEADER_SIZE, 2);
  StoreLittle(p + RECORD_AT_COVERED, covered, 8);
  StoreLittle(p + RECORD_AT_STUB_LENGTH, stubLength_, 8);
  StoreLittle(p + RECORD_AT_STUB_CHECKSUM, ChecksumValue(stub_), 8);
  StoreLittle(p + RECORD_AT_ARCHIVE_CHECKSUM, ChecksumValue(archive_), 8);
  StoreLittle(p + RECORD_AT_COUNT, lines_.size(), 4);
  StoreLittle(p + RECORD_AT_RESERVED, 0, 4);
  p += RECORD_HEADER_SIZE;
  for (const RecordLine &line : lines_) {
    StoreLittle(p, line.offset, 8);
    StoreLittle(p + 8, line.expanded, 8);
    StoreLittle(p + 16, line.checksum, 8);
    p += RECORD_LINE_SIZE;
  }
  // The trailer is 16 bytes: the checksum of what precedes it, the record's length and the magic
  // again. Length and magic come last so that a reader can find the record from the file's end.
  StoreLittle(p, Checksum({record.data(), static_cast<std::size_t>(p - record.data())}), 8);
  StoreLittle(p + 8, record.size(), 4);
  std::memcpy(p + 12, RECORD_MAGIC, 4);
  return record;
}

// True only when the whole count was read; the file's end counts as a failure, and the buffer may
// then be partly filled. pread leaves the descriptor's own position alone.
bool DescriptorBytes::Read(std::uint64_t at, void *to, std::size_t count) const {
  auto *into = static_cast<std::uint8_t *>(to);
  while (count > 0) {
    const ssize_t got = pread(fd_, into, count, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    at += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string EntryLabel(const FileBytes &file, std::uint64_t offset) {
  std::string name;
  char piece[200];
  const std::uint64_t from = offset + 3;
  const std::size_t count = from < file.Size() ? static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, file.Size() - from)) : 0;
  if (count > 0 && file.Read(from, piece, count))
    for (std::size_t i = 0; i < count && piece[i] != 0; ++i) name.push_back(piece[i]);
  return "entry \"" + Cp437ToTerminalText(name) + "\" at offset " + std::to_string(offset);
}

namespace {

// What the steps of ExamineRecord share: the file, where its archive starts,
// and the report they fill in.
struct Examination {
  const FileBytes &file;
  std::uint64_t start;
  std::uint64_t size;
  RecordReport &report;

  void Fault(std::string text) { report.faults.push_back(std::move(text)); }
  // Ends the examination: what could not be read cannot be judged.
  bool Unreadable(std::uint64_t at) {
    Fault("the file cannot be read at offset " + std::to_string(at));
    return false;
  }
};

// Finds the record from the file's end: its closing magic, its length field
// and the magic where that length puts its start. Sets report.expected,
// found and at. False when nothing more can be examined (no record was to
// be expected, or where it stands cannot be trusted).
bool LocateRecord(Examination &x, const char *expectedLead, std::uint64_t *length) {
  RecordReport &report = x.report;
  const std::uint64_t start = x.start, size = x.size;
  std::uint8_t lead[RECORD_LEAD_SIZE], magic[4];
  if (!x.file.Read(start - LEAD_AND_MARKER, lead, sizeof lead)) return x.Unreadable(start - LEAD_AND_MARKER);
  const bool leadSays = std::memcmp(lead, expectedLead, RECORD_LEAD_SIZE) == 0;
  const bool closing = size >= 4 && x.file.Read(size - 4, magic, 4) && std::memcmp(magic, RECORD_MAGIC, 4) == 0;
  report.expected = leadSays || closing;
  if (!report.expected) return false;
  if (!leadSays) x.Fault("the ten bytes ahead of the marker are not \"" + std::string(expectedLead) + "\"");
  if (!closing) {
    x.Fault("the file does not end in the record's closing magic (cut, or bytes appended behind the record)");
    return false;
  }

  if (size - start < RECORD_TRAILER_SIZE) {
    x.Fault("the file ends in the record's magic but leaves no room for a record behind the marker");
    return false;
  }
  std::uint8_t lengthField[4];
  if (!x.file.Read(size - 8, lengthField, 4)) return x.Unreadable(size - 8);
  *length = LoadLittle(lengthField, 4);
  if (*length < RecordLength(0) || (*length - RecordLength(0)) % RECORD_LINE_SIZE != 0 || *length > size - start - 1) {
    x.Fault("the record's length field (" + std::to_string(*length) + ") does not fit the file");
    return false;
  }
  const std::uint64_t at = size - *length;
  const std::uint64_t count = (*length - RecordLength(0)) / RECORD_LINE_SIZE;
  if (!x.file.Read(at, magic, 4)) return x.Unreadable(at);
  if (std::memcmp(magic, RECORD_MAGIC, 4) != 0) {
    x.Fault("no record magic at offset " + std::to_string(at) + ", where the record's length puts its start");
    return false;
  }
  report.found = true;
  report.at = at;
  if (count > RECORD_ENTRY_MAX) {
    // Not read: no installer takes it, and it could be as long as the file.
    x.Fault("the record lists more than " + std::to_string(RECORD_ENTRY_MAX) + " entries");
    return false;
  }
  return true;
}

// Reads the record whole into `record` and its lines into report.lines, and
// checks its own checksum and the header's fields that do not depend on
// the bytes it covers.
bool ReadRecord(Examination &x, std::uint64_t length, std::vector<std::uint8_t> *record) {
  const std::uint64_t at = x.report.at;
  const std::uint64_t count = (length - RecordLength(0)) / RECORD_LINE_SIZE;
  record->resize(length);
  if (!x.file.Read(at, record->data(), record->size())) return x.Unreadable(at);
  const std::span<const std::uint8_t> bytes(*record);
  const auto header = bytes.first(RECORD_HEADER_SIZE);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t p = RECORD_HEADER_SIZE + k * RECORD_LINE_SIZE;
    x.report.lines.push_back({Load(bytes, p, 8), Load(bytes, p + 8, 8), Load(bytes, p + 16, 8)});
  }
  if (Checksum(bytes.first(length - 16)) != Load(bytes, length - 16, 8))
    x.Fault("the record itself: its checksum does not match its bytes");
  if (Load(header, RECORD_AT_VERSION, 2) != RECORD_VERSION)
    x.Fault("the record's version is " + std::to_string(Load(header, RECORD_AT_VERSION, 2)) + ", not 1");
  if (Load(header, RECORD_AT_HEADER_SIZE, 2) != RECORD_HEADER_SIZE || Load(header, RECORD_AT_RESERVED, 4) != 0)
    x.Fault("the record's header size or reserved field is wrong");
  if (Load(header, RECORD_AT_COUNT, 4) != count) x.Fault("the record's entry count does not match its length");
  if (Load(header, RECORD_AT_COVERED, 8) != at)
    x.Fault("the record covers " + std::to_string(Load(header, RECORD_AT_COVERED, 8)) + " bytes but starts at offset " +
            std::to_string(at));
  return true;
}

// Where line k's entry ends: at the next line's offset, the last one at the
// end byte in front of the record.
std::uint64_t EntryEnd(const RecordReport &report, std::size_t k) {
  return k + 1 < report.lines.size() ? report.lines[k + 1].offset : report.at - 1;
}

// The number of lines whose offsets follow one another from the archive's
// start; the first line that does not is described in `offsetFault`.
std::size_t CountFollowingLines(const Examination &x, std::string *offsetFault) {
  const RecordReport &report = x.report;
  std::size_t valid = 0;
  for (std::size_t k = 0; k < report.lines.size(); ++k) {
    const RecordLine &line = report.lines[k];
    const std::uint64_t next = EntryEnd(report, k);
    if ((k == 0 && line.offset != x.start) || next <= line.offset || next > report.at - 1) {
      *offsetFault = "line " + std::to_string(k + 1) + " of the record: its offset " + std::to_string(line.offset) +
                     " does not follow the entries before it";
      break;
    }
    ++valid;
  }
  return valid;
}

// The checksums of what the record covers, as the file holds it.
struct CoveredSums {
  ChecksumState stub, archive;
  std::vector<std::uint64_t> entries;  // of the first `valid` lines' entries
};

// One pass over what the record covers, in pieces, each piece going to the
// checksums of the stub, of the archive and of the entry it belongs to.
// Without `stubFits` only the entries are read.
bool SumCovered(Examination &x, bool stubFits, std::uint64_t stubLength, std::size_t valid, CoveredSums *sums) {
  const RecordReport &report = x.report;
  const std::uint64_t at = report.at;
  ChecksumState entry;
  ChecksumStart(sums->stub);
  ChecksumStart(sums->archive);
  ChecksumStart(entry);
  const std::uint64_t from = stubFits ? 0 : x.start;
  const std::uint64_t to = stubFits ? at : (valid > 0 ? at - 1 : x.start);
  std::vector<std::uint8_t> piece(1 << 16);
  std::size_t k = 0;
  for (std::uint64_t pos = from; pos < to;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - pos));
    if (!x.file.Read(pos, piece.data(), n)) return x.Unreadable(pos);
    const std::uint64_t end = pos + n;
    if (stubFits) {
      if (pos < stubLength)
        ChecksumAdd(sums->stub, piece.data(), static_cast<std::size_t>(std::min(end, stubLength) - pos));
      if (end > stubLength) {
        const std::uint64_t a = std::max(pos, stubLength);
        ChecksumAdd(sums->archive, piece.data() + (a - pos), static_cast<std::size_t>(end - a));
      }
    }
    while (k < valid) {
      const std::uint64_t begin = report.lines[k].offset;
      const std::uint64_t next = EntryEnd(report, k);
      const std::uint64_t a = std::max(pos, begin), b = std::min(end, next);
      if (a < b) ChecksumAdd(entry, piece.data() + (a - pos), static_cast<std::size_t>(b - a));
      if (end < next) break;
      sums->entries.push_back(ChecksumValue(entry));
      ChecksumStart(entry);
      ++k;
    }
    pos = end;
  }
  return true;
}

}  // namespace

// The record is read whole (at most RecordLength(RECORD_ENTRY_MAX) bytes,
// about 96 KiB); the bytes it covers are read once, in pieces, each piece
// going to the checksums of the stub, of the archive and of the entry it
// belongs to.
RecordReport ExamineRecord(const FileBytes &file, std::uint64_t start, const char *expectedLead) {
  RecordReport report;
  const std::uint64_t size = file.Size();
  if (start < LEAD_AND_MARKER || start > size) return report;
  Examination x{file, start, size, report};
  std::uint64_t length = 0;
  std::vector<std::uint8_t> record;
  if (!LocateRecord(x, expectedLead, &length) || !ReadRecord(x, length, &record)) return report;
  const std::uint64_t at = report.at;
  const std::size_t count = report.lines.size();
  const auto header = std::span<const std::uint8_t>(record).first(RECORD_HEADER_SIZE);

  std::string offsetFault;
  const std::size_t valid = CountFollowingLines(x, &offsetFault);
  const std::uint64_t stubLength = Load(header, RECORD_AT_STUB_LENGTH, 8);
  const bool stubFits = stubLength + LEAD_AND_MARKER == start;
  CoveredSums sums;
  if (!SumCovered(x, stubFits, stubLength, valid, &sums)) return report;

  if (!stubFits) {
    x.Fault("the record's stub length (" + std::to_string(stubLength) +
            ") does not put the marker where the scan finds it");
  } else {
    if (ChecksumValue(sums.stub) != Load(header, RECORD_AT_STUB_CHECKSUM, 8))
      x.Fault("the stub: its checksum does not match the record");
    if (ChecksumValue(sums.archive) != Load(header, RECORD_AT_ARCHIVE_CHECKSUM, 8))
      x.Fault("the archive: its checksum does not match the record");
  }
  std::uint8_t endByte = 0xFF;
  if (!file.Read(at - 1, &endByte, 1)) {
    x.Unreadable(at - 1);
    return report;
  }
  if (endByte != 0x00) x.Fault("the byte in front of the record is not the end byte");
  for (std::size_t line = 0; line < valid && line < sums.entries.size(); ++line)
    if (sums.entries[line] != report.lines[line].checksum)
      x.Fault(EntryLabel(file, report.lines[line].offset) + ": its checksum does not match the record");
  if (!offsetFault.empty()) x.Fault(offsetFault);
  if (count == 0 && start != at - 1) x.Fault("the record lists no entry, but the archive holds some");
  return report;
}
