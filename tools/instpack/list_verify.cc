// instpack list and verify: the entries read by the tool itself, and the
// installer's own walk; each then checks the integrity record and reports
// what does not match it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <optional>

#include "os2/dos/codepage.h"
#include "tools/instpack/commands.h"
#include "tools/instpack/manifest.h"
#include "tools/instpack/record_writer.h"
#include "tools/instpack/signing.h"

namespace instpack {
namespace {

// ---------------------------------------------------------------------------
// Reading in blocks
// ---------------------------------------------------------------------------

class BlockReader {
 public:
  explicit BlockReader(InputFile &file) : file_(file) {}
  // The next byte, or -1 at the end or on a read error (Failed()).
  int Byte() {
    if (at_ == have_ && !Fill()) return -1;
    ++offset_;
    return block_[at_++];
  }
  // Up to size bytes (to may be null: passed over); fewer only at the end.
  std::size_t Take(void *to, std::size_t size) {
    auto *at = static_cast<std::uint8_t *>(to);
    std::size_t got = 0;
    while (got < size) {
      if (at_ == have_ && !Fill()) break;
      const std::size_t k = std::min(size - got, have_ - at_);
      if (at) std::memcpy(at + got, block_.get() + at_, k);
      at_ += k;
      got += k;
    }
    offset_ += got;
    return got;
  }
  std::uint64_t Offset() const { return offset_; }
  bool Failed() const { return !why_.empty(); }
  const std::string &Why() const { return why_; }

 private:
  bool Fill() {
    if (!why_.empty()) return false;
    const std::ptrdiff_t got = file_.Read(block_.get(), READ_BLOCK, why_);
    if (got <= 0) return false;
    have_ = static_cast<std::size_t>(got);
    at_ = 0;
    return true;
  }

  InputFile &file_;
  std::unique_ptr<std::uint8_t[]> block_{new std::uint8_t[READ_BLOCK]};
  std::size_t have_ = 0, at_ = 0;
  std::uint64_t offset_ = 0;
  std::string why_;
};

// ---------------------------------------------------------------------------
// list
// ---------------------------------------------------------------------------

// The packed bytes of one entry, read from the list's own block reader.
struct EntryInput {
  BlockReader &reader;
  std::uint64_t left;
};

ssize_t EntryInputRead(void *cookie, char *to, size_t size) {
  auto *input = static_cast<EntryInput *>(cookie);
  const std::size_t got = input->reader.Take(to, std::min<std::uint64_t>(size, input->left));
  input->left -= got;
  return static_cast<ssize_t>(got);
}

// The expanded size of the entry's packed bytes, by the installer's decoder;
// error: the failure's string id.
std::uint64_t ExpandedSize(BlockReader &reader, std::uint32_t packed, unsigned &error) {
  EntryInput input{reader, packed};
  std::FILE *stream = OpenReadCookie(&input, EntryInputRead);
  if (!stream) {
    error = ARCHIVE_ERR_DAMAGED;
    return 0;
  }
  StartReader(stream);
  PackedRemaining = static_cast<std::int32_t>(packed);
  DecoderOutput output;
  error = DecodeCurrentEntry(output);
  EndReader();
  // What the decoder left of the entry (after a failure) is passed over.
  reader.Take(nullptr, input.left);
  return output.count;
}

// One line on the record for list and verify.
std::string RecordSummary(const RecordReport &record) {
  if (!record.expected) return "record: none (the installer installs it unchecked)";
  if (!record.found || !record.faults.empty()) return "record: damaged (the installer refuses it with 323)";
  return "record: " + std::to_string(record.lines.size()) + " entries at offset " + std::to_string(record.at) +
         ", every checksum holds";
}

// What an installer holds of a signature, checked under the key its block
// names (and, when one is given, under that key too).
struct SignatureCheckResult {
  SignatureReport report;
  SignatureResult result = SignatureResult::BAD_SIGNATURE;  // under the key the block names
  bool checked = false;                                     // report.found and the bytes could be read
};

SignatureCheckResult CheckFileSignature(const FileBytes &file, std::uint64_t start) {
  SignatureCheckResult check;
  check.report = ExamineSignature(file, start);
  unsigned char digest[DIGEST_SIZE];
  if (check.report.found && DigestOf(file, check.report.at, digest)) {
    check.checked = true;
    check.result = CheckSignature(check.report.block.signature, digest, check.report.block.signer);
  }
  return check;
}

// How many bytes lie behind the record (or the signature block) that
// closes and holds, as the installer passes over them (a transfer's
// padding): the last end within 4,096 bytes of the file's end where the
// record's magic, or the signature's, closes what is in front and every
// check of it holds. 0 when the file's own end is that end, or none is.
std::uint64_t TrailingBehindRecord(const FileBytes &file, std::uint64_t start) {
  constexpr std::uint64_t TRAILING_MAX = 4096;
  const auto holds = [&](std::uint64_t end) {
    const PrefixBytes part(file, end);
    const SignatureCheckResult signature = CheckFileSignature(part, start);
    if (signature.report.expected && (!signature.checked || signature.result != SignatureResult::GOOD)) return false;
    const PrefixBytes unsignedPart(part, signature.report.found ? signature.report.at : end);
    const RecordReport record =
        ExamineRecord(unsignedPart, start, signature.report.expected ? SIGNED_LEAD : RECORD_LEAD);
    return record.expected && record.faults.empty();
  };
  const std::uint64_t size = file.Size();
  if (size < start + 4 || holds(size)) return 0;
  for (std::uint64_t back = 1; back <= TRAILING_MAX && back + 4 <= size - start; ++back) {
    unsigned char magic[4];
    if (!file.Read(size - back - 4, magic, 4)) return 0;
    if ((std::memcmp(magic, RECORD_MAGIC, 4) == 0 || std::memcmp(magic, SIGNATURE_MAGIC, 4) == 0) &&
        holds(size - back))
      return back;
  }
  return 0;
}

std::string SignatureSummary(const SignatureCheckResult &check) {
  if (!check.report.expected) return "signature: none";
  if (!check.report.found) return "signature: damaged (" + check.report.fault + ")";
  const Signature &signature = check.report.block.signature;
  return "signature: by " + KeyIdString(signature.id) + ", \"" + std::string(signature.comment) + "\", " +
         (check.checked ? SignatureResultText(check.result) : "cannot be read");
}

// FILE.minisig checked against key: a line on out or err, and the exit code
// it stands for.
int VerifyDetached(const std::string &path, const std::string &sigPath, const PublicKey &key, std::string &out,
                   std::string &err) {
  SeekableInput input, sigInput;
  std::string why;
  if (!sigInput.Open(sigPath, why) || !input.Open(path, why)) {
    err += "instpack: " + path + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  const DescriptorBytes sigFile(sigInput.Fd(), sigInput.Size());
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(sigFile.Size(), 1 << 16)), '\0');
  Signature signature;
  if (!sigFile.Read(0, text.data(), text.size())) {
    err += "instpack: " + sigPath + ": cannot be read\n";
    return INSTPACK_FAILED;
  }
  if (const char *fault = ParseSignature(text, signature)) {
    err += "instpack: " + sigPath + ": " + fault + "\n";
    return INSTPACK_DAMAGED;
  }
  const DescriptorBytes file(input.Fd(), input.Size());
  unsigned char digest[DIGEST_SIZE];
  if (!DigestOf(file, file.Size(), digest)) {
    err += "instpack: " + path + ": cannot be read\n";
    return INSTPACK_FAILED;
  }
  const SignatureResult result = CheckSignature(signature, digest, key);
  const std::string line = sigPath + ": by " + KeyIdString(signature.id) + ", \"" + signature.comment + "\": ";
  if (result == SignatureResult::GOOD) {
    out += line + "the signature holds, by the key given\n";
    return INSTPACK_OK;
  }
  if (result == SignatureResult::OTHER_KEY) {
    err += "instpack: " + line + "not by the key given (" + KeyIdString(key.id) + ")\n";
    return INSTPACK_FAILED;
  }
  err += "instpack: " + line + SignatureResultText(result) + "\n";
  return INSTPACK_DAMAGED;
}

}  // namespace

// The entries, read by the tool itself rather than by the installer's walk,
// so that an entry the installer would refuse is still shown; then the
// record.
int List(const std::string &path, std::string &out, std::string &err) {
  SeekableInput seekable;
  InputFile file;
  std::string why;
  if (!seekable.Open(path, why) || !file.OpenDescriptor(seekable.Descriptor(), seekable.Name(), why)) {
    err += "instpack: " + path + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  BlockReader reader(file);
  char line[512];
  std::snprintf(line, sizeof line, "%-4s %-4s %-24s %10s %10s\n", "comp", "pre", "name", "packed", "expanded");
  out += line;
  bool damaged = false;
  std::uint64_t packedTotal = 0, expandedTotal = 0, entries = 0;
  std::optional<std::uint64_t> archiveStart;
  const auto fault = [&](const std::string &text) {
    why = text;
    return false;
  };
  // The entries behind the marker, listed as they are read; false with the
  // reason where the walk cannot go on.
  const auto walk = [&]() -> bool {
    MarkerScan scan;
    for (;;) {
      const int byte = reader.Byte();
      if (byte < 0) return fault("no archive: the marker scan does not find a second marker");
      if (scan.Push(static_cast<std::uint8_t>(byte))) break;
    }
    archiveStart = reader.Offset();
    for (;;) {
      const std::uint64_t start = reader.Offset();
      const int first = reader.Byte();
      if (first < 0) return fault("the file ends where an entry or the end byte should start");
      if (first == END_BYTE) return true;
      std::uint8_t rest[2];
      if (reader.Take(rest, 2) != 2) return fault("the file ends inside an entry header");
      if (rest[1] != '.')
        return fault("entry at offset " + std::to_string(start) + ": separator is not '.'");
      std::string name;
      int c;
      while ((c = reader.Byte()) > 0) name.push_back(static_cast<char>(c));
      if (c < 0) return fault("the file ends inside the name of the entry at offset " + std::to_string(start));
      if (name.empty())
        return fault("entry at offset " + std::to_string(start) + " has an empty name: the installer stops there");
      std::uint8_t size[3];
      const std::string shown = Cp437ToTerminalText(name);
      if (reader.Take(size, 3) != 3) return fault("the file ends inside the size of entry " + shown);
      const std::uint32_t packed = size[0] | (size[1] << 8) | (size[2] << 16);
      std::string expanded = "delete";
      if (packed != 0) {
        unsigned error = 0;
        const std::uint64_t bytes = ExpandedSize(reader, packed, error);
        expanded = error ? "damaged" : std::to_string(bytes);
        damaged |= error != 0;
        expandedTotal += bytes;
      }
      packedTotal += packed;
      ++entries;
      // The name as the installer creates it on the host (code page 437 as
      // UTF-8, control bytes as \xNN), padded to 24 characters.
      const std::string component = Cp437ToTerminalText(std::string(1, static_cast<char>(first)));
      const std::string prerequisite = Cp437ToTerminalText(std::string(1, static_cast<char>(rest[0])));
      out += component + std::string(component.size() < 5 ? 5 - component.size() : 1, ' ') + prerequisite +
             std::string(prerequisite.size() < 5 ? 5 - prerequisite.size() : 1, ' ') + shown;
      std::size_t characters = 0;
      for (char c : shown) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (characters < 24) out.append(24 - characters, ' ');
      std::snprintf(line, sizeof line, " %10u %10s\n", packed, expanded.c_str());
      out += line;
    }
  };
  const bool whole = walk();
  if (reader.Failed()) why = reader.Why();
  std::snprintf(line, sizeof line, "%llu entries, %llu bytes packed, %llu expanded\n",
                static_cast<unsigned long long>(entries), static_cast<unsigned long long>(packedTotal),
                static_cast<unsigned long long>(expandedTotal));
  out += line;
  if (!whole) err += "instpack: " + path + ": " + why + "\n";
  if (reader.Failed()) return INSTPACK_FAILED;
  if (archiveStart) {
    const DescriptorBytes file(seekable.Fd(), seekable.Size());
    // Bytes behind the record are no part of the archive (a warning).
    const std::uint64_t trailing = TrailingBehindRecord(file, *archiveStart);
    if (trailing != 0)
      err += "instpack: " + path + ": warning: " + std::to_string(trailing) +
             " bytes behind the record (a transfer's padding?) are no part of the archive; the installer passes "
             "over them\n";
    const PrefixBytes bytes(file, file.Size() - trailing);
    const SignatureCheckResult signature = CheckFileSignature(bytes, *archiveStart);
    const PrefixBytes unsignedPart(bytes, signature.report.found ? signature.report.at : bytes.Size());
    const RecordReport record =
        ExamineRecord(unsignedPart, *archiveStart, signature.report.expected ? SIGNED_LEAD : RECORD_LEAD);
    out += RecordSummary(record) + "\n";
    out += SignatureSummary(signature) + (signature.report.found ? " (verify --key checks the key)" : "") + "\n";
    std::uint64_t slotAt = 0;
    const std::uint64_t stubEnd = *archiveStart - RECORD_LEAD_SIZE - MARKER_SIZE;
    if (FindTrustSlots(bytes, stubEnd, slotAt) == 1) {
      const std::vector<PublicKey> builtIn = ReadTrustSlot(bytes, slotAt);
      std::string ids;
      for (const PublicKey &pub : builtIn) ids += (ids.empty() ? "" : ", ") + KeyIdString(pub.id);
      out += "built-in trusted keys: " + (ids.empty() ? std::string("none") : ids) + "\n";
    }
    for (const std::string &fault : record.faults) err += "instpack: " + path + ": " + fault + "\n";
    damaged |= !record.faults.empty();
    if (signature.report.expected && (!signature.checked || signature.result != SignatureResult::GOOD)) {
      err += "instpack: " + path + ": " + SignatureSummary(signature) + "\n";
      damaged = true;
    }
  }
  return damaged || !whole ? INSTPACK_DAMAGED : INSTPACK_OK;
}

// ---------------------------------------------------------------------------
// verify
// ---------------------------------------------------------------------------

namespace {

// Counts what the decoder writes, and shows how far the reader has come.
struct VerifyOutput {
  std::uint64_t count = 0;
  Progress *progress = nullptr;
};

bool VerifyOutputWrite(void *cookie, const unsigned char *, std::size_t size) {
  auto *output = static_cast<VerifyOutput *>(cookie);
  output->count += size;
  if (output->progress && ArchiveStream) output->progress->SetDone(static_cast<std::uint64_t>(ftello(ArchiveStream)));
  return true;
}

// What the installer's walk over the archive found.
struct VerifyWalk {
  unsigned entries = 0, deletions = 0;
  std::uint64_t expanded = 0;
  std::vector<std::uint64_t> expansions;  // each entry's, in archive order; 0 for a deletion
  std::string names;                      // entries the installer could not create
  bool recordRefused = false, endByte = false;
  std::uint64_t trailing = 0;  // bytes behind the record that the installer passes over
  long long walkEnd = -1;
  std::uint64_t start = 0;  // of the archive, behind the marker
  unsigned error = 0;       // the string id the installer would fail with
};

// The faults of an entry's name that an install would meet: a name the
// installer cannot create, or one that, case ignored, replaces another.
void NoteNameFaults(const std::string &path, const std::string &name, const std::string &shown,
                    std::map<std::string, std::string> &foldedNames, std::string &names) {
  if (std::string fault = EntryNameFault(name); !fault.empty())
    names += "instpack: " + path + ": entry \"" + shown + "\": " + fault + "; the installer cannot create it\n";
  std::string folded = name;
  for (char &c : folded) c = static_cast<char>(Cp437Upper(static_cast<unsigned char>(c)));
  if (const auto [seen, fresh] = foldedNames.emplace(folded, name); !fresh)
    names += "instpack: " + path + ": entry \"" + shown + "\": the same name as \"" +
             Cp437ToTerminalText(seen->second) + "\" when case is ignored: the second replaces the first at install\n";
}

// The current entry decoded as the unpack worker decodes a selected one,
// its output counted rather than written; returns the bytes it expands to.
std::uint64_t DecodeCounted(Progress &progress) {
  VerifyOutput counted{0, progress.Shown() ? &progress : nullptr};
  Archive.write = VerifyOutputWrite;
  Archive.cookie = &counted;
  EntrySelected = 1;
  DecodeEntry();
  FlushOutput();
  Archive.write = nullptr;
  Archive.cookie = nullptr;
  return counted.count;
}

// The installer's own walk over `stream`: FindArchive and the record's
// check, then each header, its size bytes and a full decode. Where an entry
// fails, err is left ending in that entry's name, for the reason to follow.
VerifyWalk WalkAsInstaller(std::FILE *stream, const std::string &path, Progress &progress, std::string &err) {
  VerifyWalk walk;
  StartReader(stream);
  std::map<std::string, std::string> foldedNames;  // each name read, by its case-folded form
  if (FindArchive() == 0) {
    *Archive.error = ARCHIVE_ERR_NO_HEADER;
  } else {
    walk.start = static_cast<std::uint64_t>(ArchiveTell());
    // The installer's check of the record; its verdict is reported below
    // with the record's faults, and the walk goes on so that those can be
    // named.
    walk.recordRefused = CheckArchiveRecord() == 0;
    walk.trailing = walk.recordRefused ? 0 : RecordTrailing;
    *Archive.error = 0;
    Archive.names[0] = '\0';
    EntryNamePos = Archive.names;
    while (ReadEntryHeader() != 0) {
      const std::string name(EntryNamePos);
      const std::string shown = Cp437ToTerminalText(name);
      progress.SetEntry(shown);
      std::uint8_t size[3];
      if (ArchiveRead(size, 3) != 0) {
        *Archive.error = ARCHIVE_ERR_DAMAGED;
        err += "instpack: " + path + ": entry \"" + shown + "\": ";
        break;
      }
      NoteNameFaults(path, name, shown, foldedNames, walk.names);
      PackedRemaining = size[0] | (size[1] << 8) | (size[2] << 16);
      ++walk.entries;
      if (PackedRemaining == 0) {
        ++walk.deletions;
        walk.expansions.push_back(0);
        continue;
      }
      const std::uint64_t count = DecodeCounted(progress);
      walk.expanded += count;
      walk.expansions.push_back(count);
      if (*Archive.error != 0) {
        err += "instpack: " + path + ": entry \"" + shown + "\": ";
        break;
      }
    }
    if (*Archive.error == 0) {
      walk.endByte = EntryComponent == '\0';
      walk.walkEnd = ArchiveTell();
    }
  }
  walk.error = Archive.error->load();
  EndReader();
  return walk;
}

// The record (and the signature) examined, with what the walk found held
// to it: each entry's expanded size, and their number.
RecordReport CheckRecordAgainstWalk(const PrefixBytes &archive, const FileBytes &file, const VerifyWalk &walk,
                                    const SignatureCheckResult &signature) {
  const PrefixBytes unsignedPart(archive, signature.report.found ? signature.report.at : archive.Size());
  RecordReport record = ExamineRecord(unsignedPart, walk.start, signature.report.expected ? SIGNED_LEAD : RECORD_LEAD);
  if (signature.report.expected && (!signature.checked || signature.result != SignatureResult::GOOD))
    record.faults.push_back(SignatureSummary(signature));
  const std::vector<std::uint64_t> &expansions = walk.expansions;
  if (record.found)
    for (std::size_t k = 0; k < expansions.size() && k < record.lines.size(); ++k)
      if (expansions[k] != record.lines[k].expanded && (walk.error == 0 || k + 1 < expansions.size()))
        record.faults.push_back(EntryLabel(file, record.lines[k].offset) + ": expands to " +
                                std::to_string(expansions[k]) + " bytes, the record says " +
                                std::to_string(record.lines[k].expanded));
  if (record.found && walk.error == 0 && record.faults.empty() && expansions.size() != record.lines.size())
    record.faults.push_back("the record lists " + std::to_string(record.lines.size()) + " entries, the archive holds " +
                            std::to_string(expansions.size()));
  if (walk.recordRefused && record.faults.empty()) record.faults.push_back("the installer's check refuses the record");
  return record;
}

// The archive's own verdict from the walk and the record: INSTPACK_OK when
// it installs as it stands, else INSTPACK_DAMAGED with the reasons on err.
int ArchiveVerdict(const std::string &path, const FileBytes &file, const VerifyWalk &walk, const RecordReport &record,
                   std::string &err) {
  for (const std::string &fault : record.faults) err += "instpack: " + path + ": " + fault + "\n";
  if (record.expected) {
    if (walk.error != 0 || !record.faults.empty()) {
      err += "instpack: " + path + ": the installer would refuse it with " + ErrorText(ARCHIVE_ERR_DAMAGED) +
             " before writing anything\n";
      return INSTPACK_DAMAGED;
    }
  } else {
    if (walk.error != 0) return INSTPACK_DAMAGED;
    // The walk ends at the end byte or at an empty name; only the first is an
    // archive the tool would write, and nothing may follow it.
    if (!walk.endByte) {
      err += "instpack: " + path + ": entry " + std::to_string(walk.entries + 1) +
             " has an empty name: the installer stops there, before the end byte\n";
      return INSTPACK_DAMAGED;
    }
    // Bytes behind the end byte are never read by the installer: a warning.
    if (walk.walkEnd >= 0 && static_cast<std::uint64_t>(walk.walkEnd) != file.Size())
      err += "instpack: " + path +
             ": warning: " + std::to_string(file.Size() - static_cast<std::uint64_t>(walk.walkEnd)) +
             " bytes follow the end byte; the installer never reads them\n";
  }
  return walk.names.empty() ? INSTPACK_OK : INSTPACK_DAMAGED;
}

// With a key given, the installer's signature must be by it (a detached
// one, when there is one, too).
int GivenKeyVerdict(const std::string &path, const FileBytes &file, const SignatureCheckResult &signature,
                    const PublicKey &givenKey, int detached, std::string &out, std::string &err) {
  int verdict = detached > 0 ? detached : INSTPACK_OK;
  if (!signature.report.found) {
    err += "instpack: " + path + ": not signed, so not by the key given (" + KeyIdString(givenKey.id) + ")\n";
    return detached == INSTPACK_DAMAGED ? INSTPACK_DAMAGED : INSTPACK_FAILED;
  }
  unsigned char digest[DIGEST_SIZE];
  const SignatureResult byGiven = DigestOf(file, signature.report.at, digest)
                                      ? CheckSignature(signature.report.block.signature, digest, givenKey)
                                      : SignatureResult::BAD_SIGNATURE;
  if (byGiven == SignatureResult::GOOD) {
    out += path + ": signed by " + KeyIdString(givenKey.id) + ", the key given\n";
    return verdict;
  }
  err += "instpack: " + path + ": signed by " + KeyIdString(signature.report.block.signature.id) +
         ", not by the key given (" + KeyIdString(givenKey.id) + ")\n";
  return verdict == INSTPACK_DAMAGED ? INSTPACK_DAMAGED : INSTPACK_FAILED;
}

}  // namespace

// The installer's own walk: FindArchive and the record's check, then each
// header, its size bytes and a full decode, as the unpack worker does with
// every component selected; then the record line by line, naming each entry
// (or the stub) that does not match it, and every name the installer could
// not create behind the default target.
int Verify(const std::string &path, const std::string &keyPath, std::string &out, std::string &err,
           const InstpackOptions &options) {
  PublicKey givenKey{};
  int detached = -1;  // the detached signature's verdict, when there is one
  if (!keyPath.empty()) {
    if (!LoadPublicKey(keyPath, givenKey, err)) return INSTPACK_FAILED;
    const std::string sigPath = path + ".minisig";
    struct stat status;
    if (path != "-" && stat(sigPath.c_str(), &status) == 0)
      detached = VerifyDetached(path, sigPath, givenKey, out, err);
  }
  SeekableInput seekable;
  std::string why;
  if (!seekable.Open(path, why)) {
    err += "instpack: " + path + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  const DescriptorBytes file(seekable.Fd(), seekable.Size());
  // Any file may have a detached signature; only an installer is walked.
  if (detached >= 0 && ArchiveStartOf(file) == 0) return detached;
  const int fd = seekable.Descriptor();
  std::FILE *stream = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (stream) std::setvbuf(stream, nullptr, _IOFBF, ARCHIVE_BLOCK);
  if (!stream) {
    err += "instpack: " + path + ": " + std::strerror(errno) + "\n";
    if (fd >= 0) close(fd);
    return INSTPACK_FAILED;
  }
  Progress progress(ProgressFd(options), "verify");
  progress.SetTotal(file.Size());
  const VerifyWalk walk = WalkAsInstaller(stream, path, progress, err);
  progress.Stop();
  if (walk.error != 0) {
    if (err.empty() || err.back() == '\n') err += "instpack: " + path + ": ";
    err += "the installer would fail with " + ErrorText(walk.error) + "\n";
  }
  if (walk.error == ARCHIVE_ERR_NO_HEADER) return INSTPACK_DAMAGED;
  // Whatever else is wrong, the names the walk read that no install could
  // create are reported, each once.
  err += walk.names;

  // Bytes behind the record are no part of the archive: what is examined
  // ends where the installer found the record's end.
  const PrefixBytes archive(file, file.Size() - walk.trailing);
  if (walk.trailing != 0)
    err += "instpack: " + path + ": warning: " + std::to_string(walk.trailing) +
           " bytes behind the record (a transfer's padding?) are no part of the archive; the installer passes "
           "over them\n";
  const SignatureCheckResult signature = CheckFileSignature(archive, walk.start);
  const RecordReport record = CheckRecordAgainstWalk(archive, file, walk, signature);
  if (const int verdict = ArchiveVerdict(path, file, walk, record, err); verdict != INSTPACK_OK) return verdict;
  out += path + ": " + std::to_string(walk.entries) + " entries (" + std::to_string(walk.deletions) + " deletions), " +
         std::to_string(walk.expanded) + " bytes expanded, all decoded; " + RecordSummary(record) + "; " +
         SignatureSummary(signature) + "\n";
  if (keyPath.empty()) return INSTPACK_OK;
  return GivenKeyVerdict(path, file, signature, givenKey, detached, out, err);
}

}  // namespace instpack
