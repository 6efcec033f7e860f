// The integrity record as instpack writes it and reads it back. Layout in
// archive/FORMAT.md, section 5; the installer's own check is
// archive/record.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/record.h"

// Builds the record while the installer is written, in file order, holding
// only the entries' lines: the stub's bytes (in as many pieces as the writer
// likes), the lead and marker, each entry, then Finish.
class RecordWriter {
 public:
  RecordWriter();
  void AddStub(std::span<const std::uint8_t> bytes);
  // The twenty bytes behind the stub: RECORD_LEAD and the marker.
  void AddLead(std::span<const std::uint8_t> leadAndMarker);
  // One entry: its header (component to size bytes), its packed bytes, and
  // what they expand to (0 for a deletion).
  void AddEntry(std::span<const std::uint8_t> header, std::span<const std::uint8_t> packed, std::uint64_t expanded);
  // The same in pieces, for a writer that never holds an entry whole: the
  // header, the packed bytes in as many pieces as come, then the expansion.
  void BeginEntry(std::span<const std::uint8_t> header);
  void AddPacked(std::span<const std::uint8_t> piece);
  void EndEntry(std::uint64_t expanded);
  // The bytes to write behind the end byte (0x00), which the archive's
  // checksum takes in here.
  std::vector<std::uint8_t> Finish();
  std::size_t Entries() const { return lines_.size(); }

 private:
  ChecksumState stub_, archive_;
  ChecksumState entry_;           // of the entry begun last
  std::uint64_t entryOffset_ = 0;
  std::uint64_t stubLength_ = 0;
  std::uint64_t offset_ = 0;  // of the next byte behind what was added
  std::vector<RecordLine> lines_;
};

// What instpack finds of a record in a whole installer file.
struct RecordReport {
  bool expected = false;  // the lead or the file's last four bytes say one is there
  bool found = false;     // a record could be read (it may still be damaged)
  std::uint64_t at = 0;   // where it starts
  std::vector<RecordLine> lines;
  // Each thing that does not hold, in words: "the stub", an entry by name
  // and offset, the record itself.
  std::vector<std::string> faults;
};

// start: the offset behind the second marker, where the installer's scan
// ends. Every line of a record that can be read is checked against the bytes
// it covers; an entry is named by the name its header holds.
RecordReport ExamineRecord(std::span<const std::uint8_t> file, std::size_t start);

// "entry \"NAME\" at offset N" for the entry whose component byte is at
// offset, reading the name as the header holds it.
std::string EntryLabel(std::span<const std::uint8_t> file, std::uint64_t offset);
