// The integrity record as instpack writes it and reads it back. Layout in
// archive/FORMAT.md, section 5.
#include "tools/instpack/record_writer.h"

#include <cstring>

namespace {

constexpr std::size_t LEAD_AND_MARKER = RECORD_LEAD_SIZE + 10;

std::uint64_t Load(std::span<const std::uint8_t> bytes, std::uint64_t at, unsigned size) {
  return LoadLittle(bytes.data() + at, size);
}

}  // namespace

RecordWriter::RecordWriter() {
  ChecksumStart(stub_);
  ChecksumStart(archive_);
}

void RecordWriter::AddStub(std::span<const std::uint8_t> bytes) {
  ChecksumAdd(stub_, bytes.data(), bytes.size());
  stubLength_ += bytes.size();
  offset_ += bytes.size();
}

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
  entryOffset_ = offset_;
  ChecksumStart(entry_);
  AddPacked(header);
}

void RecordWriter::AddPacked(std::span<const std::uint8_t> piece) {
  ChecksumAdd(entry_, piece.data(), piece.size());
  ChecksumAdd(archive_, piece.data(), piece.size());
  offset_ += piece.size();
}

void RecordWriter::EndEntry(std::uint64_t expanded) {
  lines_.push_back({entryOffset_, expanded, ChecksumValue(entry_)});
}

std::vector<std::uint8_t> RecordWriter::Finish() {
  const std::uint8_t end = 0x00;
  ChecksumAdd(archive_, &end, 1);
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
  StoreLittle(p, Checksum({record.data(), static_cast<std::size_t>(p - record.data())}), 8);
  StoreLittle(p + 8, record.size(), 4);
  std::memcpy(p + 12, RECORD_MAGIC, 4);
  return record;
}

std::string EntryLabel(std::span<const std::uint8_t> file, std::uint64_t offset) {
  std::string name;
  for (std::uint64_t at = offset + 3; at < file.size() && file[at] != 0 && name.size() < 200; ++at)
    name.push_back(static_cast<char>(file[at]));
  return "entry \"" + name + "\" at offset " + std::to_string(offset);
}

RecordReport ExamineRecord(std::span<const std::uint8_t> file, std::size_t start) {
  RecordReport report;
  const std::uint64_t size = file.size();
  if (start < LEAD_AND_MARKER || start > size) return report;
  const bool lead = std::memcmp(file.data() + start - LEAD_AND_MARKER, RECORD_LEAD, RECORD_LEAD_SIZE) == 0;
  const bool closing = size >= 4 && std::memcmp(file.data() + size - 4, RECORD_MAGIC, 4) == 0;
  report.expected = lead || closing;
  if (!report.expected) return report;
  auto fault = [&](std::string text) { report.faults.push_back(std::move(text)); };
  if (!lead) fault("the ten bytes ahead of the marker are not \"" + std::string(RECORD_LEAD) + "\"");
  if (!closing) {
    fault("the file does not end in the record's closing magic (cut, or bytes appended behind the record)");
    return report;
  }

  if (size - start < RECORD_TRAILER_SIZE) {
    fault("the file ends in the record's magic but leaves no room for a record behind the marker");
    return report;
  }
  const std::uint64_t length = Load(file, size - 8, 4);
  if (length < RecordLength(0) || (length - RecordLength(0)) % RECORD_LINE_SIZE != 0 || length > size - start - 1) {
    fault("the record's length field (" + std::to_string(length) + ") does not fit the file");
    return report;
  }
  const std::uint64_t at = size - length;
  const std::uint64_t count = (length - RecordLength(0)) / RECORD_LINE_SIZE;
  if (std::memcmp(file.data() + at, RECORD_MAGIC, 4) != 0) {
    fault("no record magic at offset " + std::to_string(at) + ", where the record's length puts its start");
    return report;
  }
  report.found = true;
  report.at = at;
  const auto header = file.subspan(at, RECORD_HEADER_SIZE);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t p = at + RECORD_HEADER_SIZE + k * RECORD_LINE_SIZE;
    report.lines.push_back({Load(file, p, 8), Load(file, p + 8, 8), Load(file, p + 16, 8)});
  }
  if (Checksum(file.subspan(at, length - 16)) != Load(file, size - 16, 8))
    fault("the record itself: its checksum does not match its bytes");
  if (Load(header, RECORD_AT_VERSION, 2) != RECORD_VERSION)
    fault("the record's version is " + std::to_string(Load(header, RECORD_AT_VERSION, 2)) + ", not 1");
  if (Load(header, RECORD_AT_HEADER_SIZE, 2) != RECORD_HEADER_SIZE || Load(header, RECORD_AT_RESERVED, 4) != 0)
    fault("the record's header size or reserved field is wrong");
  if (Load(header, RECORD_AT_COUNT, 4) != count)
    fault("the record's entry count does not match its length");
  if (count > RECORD_ENTRY_MAX) fault("the record lists more than " + std::to_string(RECORD_ENTRY_MAX) + " entries");
  if (Load(header, RECORD_AT_COVERED, 8) != at)
    fault("the record covers " + std::to_string(Load(header, RECORD_AT_COVERED, 8)) + " bytes but starts at offset " +
          std::to_string(at));
  const std::uint64_t stubLength = Load(header, RECORD_AT_STUB_LENGTH, 8);
  if (stubLength + LEAD_AND_MARKER != start) {
    fault("the record's stub length (" + std::to_string(stubLength) + ") does not put the marker where the scan finds it");
  } else {
    if (Checksum(file.first(stubLength)) != Load(header, RECORD_AT_STUB_CHECKSUM, 8))
      fault("the stub: its checksum does not match the record");
    if (Checksum(file.subspan(stubLength, at - stubLength)) != Load(header, RECORD_AT_ARCHIVE_CHECKSUM, 8))
      fault("the archive: its checksum does not match the record");
  }
  if (file[at - 1] != 0x00) fault("the byte in front of the record is not the end byte");
  for (std::uint64_t k = 0; k < count; ++k) {
    const RecordLine &line = report.lines[k];
    const std::uint64_t next = k + 1 < count ? report.lines[k + 1].offset : at - 1;
    if ((k == 0 && line.offset != start) || next <= line.offset || next > at - 1) {
      fault("line " + std::to_string(k + 1) + " of the record: its offset " + std::to_string(line.offset) +
            " does not follow the entries before it");
      break;
    }
    if (Checksum(file.subspan(line.offset, next - line.offset)) != line.checksum)
      fault(EntryLabel(file, line.offset) + ": its checksum does not match the record");
  }
  if (count == 0 && start != at - 1) fault("the record lists no entry, but the archive holds some");
  return report;
}
