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

// What instpack finds of a record in an installer file.
struct RecordReport {
  bool expected = false;  // the lead or the file's last four bytes say one is there
  bool found = false;     // a record could be read (it may still be damaged)
  std::uint64_t at = 0;   // where it starts
  std::vector<RecordLine> lines;
  // Each thing that does not hold, in words: "the stub", an entry by name
  // and offset, the record itself.
  std::vector<std::string> faults;
};

// The bytes of an installer file as ExamineRecord reads them: a few pieces
// where it likes, and the covered bytes once from the front.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual std::uint64_t Size() const = 0;
  // count bytes from at; false when they cannot be read (or lie past the end).
  virtual bool Read(std::uint64_t at, void *to, std::size_t count) const = 0;
};

// A file read through its descriptor (pread: the descriptor's own position
// is left alone).
class DescriptorBytes final : public FileBytes {
 public:
  DescriptorBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t at, void *to, std::size_t count) const override;

 private:
  int fd_;
  std::uint64_t size_;
};

// start: the offset behind the second marker, where the installer's scan
// ends. Every line of a record that can be read is checked against the bytes
// it covers; an entry is named by the name its header holds. The file is
// read in pieces: the record whole, the bytes it covers once, 64 KiB at a
// time.
// lead: the lead the archive must have (a signed installer's record is
// examined on the bytes in front of its signature block, with SIGNED_LEAD).
RecordReport ExamineRecord(const FileBytes &file, std::uint64_t start, const char *lead = RECORD_LEAD);

// "entry \"NAME\" at offset N" for the entry whose component byte is at
// offset, reading the name as the header holds it.
std::string EntryLabel(const FileBytes &file, std::uint64_t offset);
