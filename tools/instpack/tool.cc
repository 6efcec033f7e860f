// instpack: the commands. Layout of what it writes: archive/FORMAT.md.
//
// Every command reads and writes in bounded pieces: the decoder works
// through its own 16 KiB buffers with the input read and the output written
// as it goes, and the only whole thing ever held is the one entry being
// packed, which the compressor needs entire.
#include "tools/instpack/tool.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <string_view>

#include "archive/archive.h"
#include "state/INSTALL.H"
#include "state/state.h"
#include "tools/instpack/compress.h"
#include "tools/instpack/files.h"
#include "tools/instpack/manifest.h"
#include "tools/instpack/progress.h"
#include "tools/instpack/record_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t END_BYTE = 0x00;
constexpr std::size_t READ_BLOCK = 1 << 16;
// The longest stream one decode takes: PackedRemaining is 32 bits, signed.
constexpr std::uint64_t STREAM_MAX = INT32_MAX;

constexpr std::string_view USAGE =
    "usage: instpack build --stub STUB --manifest FILE -o OUT\n"
    "       instpack list FILE\n"
    "       instpack verify FILE\n"
    "       instpack pack IN OUT\n"
    "       instpack unpack IN OUT\n"
    "       (--quiet anywhere: no progress display)\n"
    "\n"
    "build   writes OUT: the stub, the lead, the marker, one entry per manifest\n"
    "        line (packed as small as the stream allows), the end byte and the\n"
    "        integrity record.\n"
    "        A manifest line is COMPONENT PREREQUISITE NAME SOURCE: two digits,\n"
    "        the file name in the target directory, and the file to pack,\n"
    "        relative to the manifest's folder, or - for an entry that deletes\n"
    "        NAME. A NAME or SOURCE holding blanks is written in double quotes;\n"
    "        # starts a comment.\n"
    "list    prints each entry of an installer: component, prerequisite, name,\n"
    "        packed and expanded size.\n"
    "verify  walks the installer as the installer itself does and decodes every\n"
    "        entry in full.\n"
    "pack    packs one file into one stream; unpack expands one stream.\n"
    "\n"
    "A FILE, IN or OUT of - is standard input or output. An OUT that is a\n"
    "device or a FIFO is written in place; a link is followed; a file is\n"
    "replaced only when the new one is complete, keeping its mode.\n"
    "On a terminal build, pack, unpack and verify show their progress.\n"
    "\n"
    "exit codes: 0 done, 1 refused or failed, 2 wrong command line, 3 damaged\n"
    "installer or stream, or an entry the installer cannot write\n";

mode_t DefaultMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::span<const std::uint8_t> Marker() {
  return {reinterpret_cast<const std::uint8_t *>(ArchiveMarker), MARKER_SIZE};
}

// ---------------------------------------------------------------------------
// The marker, looked for in a stream of bytes
// ---------------------------------------------------------------------------

// Counts the marker's copies, overlapping ones included, in bytes handed
// over in pieces of any size.
class MarkerCount {
 public:
  void Feed(std::span<const std::uint8_t> bytes) {
    const auto marker = Marker();
    for (std::uint8_t byte : bytes) {
      // tail_ holds the last MARKER_SIZE - 1 bytes seen; a copy ends here
      // when they and this byte are the marker.
      if (byte == marker[MARKER_SIZE - 1] && kept_ == MARKER_SIZE - 1 &&
          std::memcmp(tail_, marker.data(), MARKER_SIZE - 1) == 0)
        ++count_;
      if (kept_ < MARKER_SIZE - 1) {
        tail_[kept_++] = byte;
      } else {
        std::memmove(tail_, tail_ + 1, MARKER_SIZE - 2);
        tail_[MARKER_SIZE - 2] = byte;
      }
    }
  }
  std::size_t Count() const { return count_; }

 private:
  std::uint8_t tail_[MARKER_SIZE - 1];
  std::size_t kept_ = 0;
  std::size_t count_ = 0;
};

// The installer's marker scan over bytes handed over one at a time: it
// counts the markers it sees and stops behind the second, and after a 'Z'
// that does not start one it passes over the nine bytes read with it
// ("ZZIPZIPZIP\0" hides the marker behind the first 'Z').
class MarkerScan {
 public:
  // True when the archive starts behind this byte.
  bool Push(std::uint8_t byte) {
    ++offset_;
    if (held_ == 0) {
      if (byte != Marker()[0]) return false;
      held_ = 1;
      return false;
    }
    window_[held_++] = byte;
    if (held_ < MARKER_SIZE) return false;
    held_ = 0;
    window_[0] = Marker()[0];
    return std::memcmp(window_, Marker().data(), MARKER_SIZE) == 0 && ++seen_ == 2;
  }
  // Bytes pushed so far.
  std::uint64_t Offset() const { return offset_; }

 private:
  std::uint8_t window_[MARKER_SIZE];
  std::size_t held_ = 0;
  unsigned seen_ = 0;
  std::uint64_t offset_ = 0;
};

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
// The installer's decoder and reader, driven over the tool's files
// ---------------------------------------------------------------------------

// Where the decoder's reads come from. A stream of known length is read as
// it stands. One of unknown length (a pipe) is read LOOKAHEAD bytes ahead of
// the reader, so that its end is seen before the decoder asks for the last
// piece: the decoder asks for min(PackedRemaining, 16384) bytes and takes a
// short read for damage, so PackedRemaining starts at STREAM_MAX and is cut
// to the bytes that are really left as soon as the end is seen. The reader
// holds at most one block of 16384 the decoder has not yet taken, so with
// LOOKAHEAD bytes beyond it every piece asked for before the end is known is
// there to be read.
class DecoderInput {
 public:
  static constexpr std::size_t LOOKAHEAD = 2 * ARCHIVE_BLOCK;

  DecoderInput(InputFile &file, bool trackEnd) : file_(file), trackEnd_(trackEnd) {}
  // Called before the decoding starts, so that a short stream is seen whole.
  bool Prime() { return !trackEnd_ || FillAhead(0); }
  std::ptrdiff_t Read(char *to, std::size_t size) {
    if (!trackEnd_) {
      const std::ptrdiff_t got = file_.Read(to, size, why_);
      if (got > 0 && progress_) progress_->SetDone(file_.Done());
      return got;
    }
    if (!FillAhead(size)) return -1;
    const std::size_t k = std::min(size, ahead_.size() - at_);
    std::memcpy(to, ahead_.data() + at_, k);
    at_ += k;
    delivered_ += k;
    if (progress_) progress_->SetDone(delivered_);
    return static_cast<std::ptrdiff_t>(k);
  }
  const std::string &Why() const { return why_; }
  void ShowOn(Progress *progress) { progress_ = progress; }

 private:
  bool FillAhead(std::size_t size) {
    const std::size_t want = size + LOOKAHEAD;
    if (at_ != 0 && ahead_.size() - at_ < want) {
      ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
    }
    while (!ended_ && ahead_.size() < want) {
      const std::size_t old = ahead_.size();
      ahead_.resize(want);
      const std::ptrdiff_t got = file_.Read(ahead_.data() + old, want - old, why_);
      if (got < 0) {
        ahead_.resize(old);
        return false;
      }
      ahead_.resize(old + static_cast<std::size_t>(got));
      if (old + static_cast<std::size_t>(got) < want) {
        ended_ = true;
        const std::uint64_t length = delivered_ + ahead_.size();
        if (length > STREAM_MAX) break;
        PackedRemaining -= static_cast<std::int32_t>(STREAM_MAX - length);
      }
      if (delivered_ + ahead_.size() > STREAM_MAX) {
        why_ = "longer than the " + std::to_string(STREAM_MAX) + " bytes one stream can hold";
        return false;
      }
    }
    return true;
  }

  InputFile &file_;
  const bool trackEnd_;
  Bytes ahead_;             // bytes read, from at_ on not yet delivered
  std::size_t at_ = 0;
  std::uint64_t delivered_ = 0;
  bool ended_ = false;
  std::string why_;
  Progress *progress_ = nullptr;
};

ssize_t DecoderInputRead(void *cookie, char *to, size_t size) {
  return static_cast<DecoderInput *>(cookie)->Read(to, size);
}

// Where the decoder's output goes: a file, or nowhere (counted only).
struct DecoderOutput {
  OutputFile *file = nullptr;
  Bytes *keep = nullptr;
  std::uint64_t count = 0;
  std::string why;
};

ssize_t DecoderOutputWrite(void *cookie, const char *data, size_t size) {
  auto *output = static_cast<DecoderOutput *>(cookie);
  if (output->file && !output->file->Write(data, size, output->why)) return -1;
  if (output->keep) output->keep->insert(output->keep->end(), data, data + size);
  output->count += size;
  return static_cast<ssize_t>(size);
}

// A stream over a cookie reads through a buffer of its own one buffer at a
// time; unbuffered it would ask for one byte a call. One block's buffer lets
// every read of the reader's be one call.
std::FILE *OpenReadCookie(void *cookie, cookie_read_function_t *read) {
  cookie_io_functions_t functions{};
  functions.read = read;
  std::FILE *file = fopencookie(cookie, "rb", functions);
  if (file) std::setvbuf(file, nullptr, _IOFBF, ARCHIVE_BLOCK);
  return file;
}

std::FILE *OpenDecoderInput(DecoderInput &input) { return OpenReadCookie(&input, DecoderInputRead); }

// Unbuffered: each of the decoder's blocks goes to the cookie in one call.
std::FILE *OpenDecoderOutput(DecoderOutput &output) {
  cookie_io_functions_t functions{};
  functions.write = DecoderOutputWrite;
  std::FILE *file = fopencookie(&output, "wb", functions);
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Expands the entry at the reader's position (PackedRemaining set) into
// output; the string id of the failure, 0 when none.
unsigned DecodeCurrentEntry(DecoderOutput &output) {
  OutputStream = OpenDecoderOutput(output);
  if (!OutputStream) return IDS_ERR_WRITE;
  EntrySelected = 1;
  DecodeEntry();
  FlushOutput();
  std::fclose(OutputStream);
  OutputStream = nullptr;
  return InstallError.load();
}

// Puts the installer's reader on a new stream.
void StartReader(std::FILE *stream) {
  ArchiveStream = stream;
  ResetArchiveReader();
  InstallError = 0;
  UnpackStatus = 0;
}

void EndReader() {
  if (ArchiveStream) std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  InstallError = 0;
}

std::string ErrorText(unsigned id) {
  switch (id) {
    case IDS_ERR_NO_HEADER: return "322 \"Install file header is missing.\"";
    case IDS_ERR_DAMAGED: return "323 \"Install file is damaged.\"";
    case IDS_ERR_CANCELED: return "324 \"Canceled - retry and let install complete.\"";
    case IDS_ERR_WRITE: return "326 \"Error writing output file.\"";
    default: return std::to_string(id);
  }
}

// The progress display's file: standard error on a terminal, unless the
// caller asked for none.
int ProgressFd(const InstpackOptions &options) {
  return options.progress && isatty(STDERR_FILENO) ? STDERR_FILENO : -1;
}

// ---------------------------------------------------------------------------
// build
// ---------------------------------------------------------------------------

struct BuildArguments {
  std::string stub, manifest, out;
};

// False with the usage error in err.
bool ParseBuildArguments(std::span<const std::string> args, BuildArguments &parsed, std::string &err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string *target = args[i] == "--stub" ? &parsed.stub
                          : args[i] == "--manifest" ? &parsed.manifest
                          : args[i] == "-o" ? &parsed.out
                          : nullptr;
    if (!target || i + 1 >= args.size() || !target->empty()) {
      err += "instpack build: unexpected argument '" + args[i] + "'\n";
      return false;
    }
    *target = args[++i];
  }
  if (parsed.stub.empty() || parsed.manifest.empty() || parsed.out.empty()) {
    err += "instpack build: --stub, --manifest and -o are all needed\n";
    return false;
  }
  return true;
}

// The most input bytes that can still pack into ENTRY_PACKED_MAX bytes: a
// token of 17 bytes costs 15 bits once 513 bytes are produced (fewer before),
// so a longer input needs more than that many bytes whatever it holds.
constexpr std::uint64_t ENTRY_INPUT_MAX = 1024 + (std::uint64_t{ENTRY_PACKED_MAX} + 1) * 8 * MATCH_MAX / 15;

// The stub, read once before anything is written: it must hold the marker
// exactly once, where the installer's scan finds it.
bool CheckStub(const std::string &path, mode_t &mode, std::uint64_t &size, std::string &err) {
  InputFile stub;
  std::string why;
  if (!stub.Open(path, why)) {
    err += "instpack: stub " + path + ": " + why + "\n";
    return false;
  }
  MarkerCount count;
  MarkerScan scan;
  std::uint64_t foundAt = 0;
  Bytes block(READ_BLOCK);
  std::ptrdiff_t got;
  while ((got = stub.Read(block.data(), block.size(), why)) > 0) {
    const std::span<const std::uint8_t> piece(block.data(), static_cast<std::size_t>(got));
    count.Feed(piece);
    for (std::uint8_t byte : piece)
      if (scan.Push(byte) && foundAt == 0) foundAt = scan.Offset();
  }
  if (got < 0) {
    err += "instpack: stub " + path + ": " + why + "\n";
    return false;
  }
  if (count.Count() != 1) {
    err += "instpack: stub " + path + ": holds the archive marker " + std::to_string(count.Count()) +
           " times; an installer image holds it exactly once\n";
    return false;
  }
  size = stub.Done();
  for (std::size_t i = 0; i < RECORD_LEAD_SIZE; ++i)
    if (scan.Push(static_cast<std::uint8_t>(RECORD_LEAD[i])) && foundAt == 0) foundAt = scan.Offset();
  for (std::uint8_t byte : Marker())
    if (scan.Push(byte) && foundAt == 0) foundAt = scan.Offset();
  if (foundAt != size + RECORD_LEAD_SIZE + MARKER_SIZE) {
    err += "instpack: stub " + path +
           ": the installer's marker scan passes over the stub's own marker (a 'Z' in the nine bytes ahead of it), so "
           "it would never find the archive\n";
    return false;
  }
  struct stat status;
  mode = stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : DefaultMode();
  return true;
}

// The manifest, read once before anything is written: every line, every
// source there and a plain file, the count of entries with data. The total
// of the sources is the progress display's.
bool CheckManifest(const std::string &path, std::uint64_t &total, std::string &err) {
  InputFile file;
  std::string why;
  if (!file.Open(path, why)) {
    err += "instpack: manifest " + path + ": " + why + "\n";
    return false;
  }
  ManifestReader reader(file);
  ManifestEntry entry;
  unsigned dataEntries = 0;
  std::size_t entries = 0;
  total = 0;
  for (;;) {
    const ManifestReader::Result result = reader.Next(entry, why);
    if (result == ManifestReader::END) return true;
    if (result == ManifestReader::FAULT) {
      err += "instpack: " + path + ":" + why + "\n";
      return false;
    }
    const std::string where = path + ":" + std::to_string(entry.line) + ": entry \"" + entry.name + "\": ";
    if (++entries > RECORD_ENTRY_MAX) {
      err += "instpack: " + where + "more than " + std::to_string(RECORD_ENTRY_MAX) +
             " entries, the most the installer checks against its integrity record\n";
      return false;
    }
    if (entry.Deletes()) continue;
    const std::string source = SourcePath(path, entry.source);
    struct stat status;
    if (stat(source.c_str(), &status) != 0) {
      err += "instpack: " + where + "source " + source + ": " + std::strerror(errno) + "\n";
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      err += "instpack: " + where + "source " + source + " is not a plain file\n";
      return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > ENTRY_INPUT_MAX) {
      err += "instpack: " + where + "source " + source + " is " + std::to_string(size) +
             " bytes; no more than " + std::to_string(ENTRY_INPUT_MAX) + " can pack into the 16,777,215 an entry can hold\n";
      return false;
    }
    total += size;
    // The installer counts written entries in the word that also holds its
    // "done" (1002) and "cancel" (1003) values.
    if (++dataEntries > ENTRY_DATA_MAX) {
      err += "instpack: " + where + "more than " + std::to_string(ENTRY_DATA_MAX) +
             " entries with data, the most one installer can count\n";
      return false;
    }
  }
}

void AppendEntryHeader(Bytes &out, const ManifestEntry &entry, std::uint32_t size) {
  out.push_back(static_cast<std::uint8_t>(entry.component));
  out.push_back(static_cast<std::uint8_t>(entry.prerequisite));
  out.push_back('.');
  out.insert(out.end(), entry.name.begin(), entry.name.end());
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(size));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size >> 16));
}

// One entry's header and packed stream, written into the installer and
// taken into the record as the compressor hands them over.
class EntryWriter final : public PackSink {
 public:
  EntryWriter(OutputFile &out, RecordWriter &record, const ManifestEntry &entry)
      : out_(out), record_(record), entry_(entry) {}
  bool Begin(std::uint64_t bytes) override {
    if (bytes > ENTRY_PACKED_MAX) {
      why_ = "packs into " + std::to_string(bytes) + " bytes, more than the 16,777,215 an entry can hold";
      return false;
    }
    // An empty file still needs a packed byte: size 0 would delete it. A
    // zero byte decodes to nothing (a literal cut off by the end).
    Bytes header;
    AppendEntryHeader(header, entry_, bytes == 0 ? 1 : static_cast<std::uint32_t>(bytes));
    record_.BeginEntry(header);
    if (bytes == 0) {
      const std::uint8_t zero = 0;
      record_.AddPacked({&zero, 1});
      header.push_back(zero);
    }
    packed_ = bytes == 0 ? 1 : bytes;
    return out_.Write(header, why_);
  }
  bool Write(std::span<const std::uint8_t> piece) override {
    record_.AddPacked(piece);
    return out_.Write(piece, why_);
  }
  const std::string &Why() const { return why_; }
  std::uint64_t Packed() const { return packed_; }

 private:
  OutputFile &out_;
  RecordWriter &record_;
  const ManifestEntry &entry_;
  std::string why_;
  std::uint64_t packed_ = 0;
};

// Fills the compressor's text from a file of known size.
bool ReadExactly(InputFile &file, std::span<std::uint8_t> to, std::string &why) {
  for (std::size_t done = 0; done < to.size();) {
    const std::ptrdiff_t got = file.Read(to.data() + done, std::min(to.size() - done, std::size_t{1} << 20), why);
    if (got < 0) return false;
    if (got == 0) {
      why = "became shorter while it was read";
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Packs the entries into out, one after the other; false with the message in err.
bool WriteEntries(const BuildArguments &args, OutputFile &out, RecordWriter &record, Progress &progress,
                  unsigned &entries, std::uint64_t &expanded, std::string &err) {
  InputFile manifest;
  std::string why;
  if (!manifest.Open(args.manifest, why)) {
    err += "instpack: manifest " + args.manifest + ": " + why + "\n";
    return false;
  }
  ManifestReader reader(manifest);
  ManifestEntry entry;
  std::uint64_t done = 0;
  for (;;) {
    const ManifestReader::Result result = reader.Next(entry, why);
    if (result == ManifestReader::END) return true;
    if (result == ManifestReader::FAULT) {
      err += "instpack: " + args.manifest + ":" + why + "\n";
      return false;
    }
    ++entries;
    const std::string where = args.manifest + ":" + std::to_string(entry.line) + ": entry \"" + entry.name + "\": ";
    if (entry.Deletes()) {
      Bytes header;
      AppendEntryHeader(header, entry, 0);
      record.AddEntry(header, {}, 0);
      if (!out.Write(header, why)) {
        err += "instpack: " + out.Name() + ": " + why + "\n";
        return false;
      }
      continue;
    }
    progress.SetEntry(entry.name);
    const std::string path = SourcePath(args.manifest, entry.source);
    InputFile source;
    if (!source.Open(path, why)) {
      err += "instpack: " + where + "source " + path + ": " + why + "\n";
      return false;
    }
    if (!source.Size()) {
      err += "instpack: " + where + "source " + path + " is not a plain file\n";
      return false;
    }
    const std::uint64_t size = *source.Size();
    if (size > ENTRY_INPUT_MAX) {
      err += "instpack: " + where + "source " + path + " is too large to pack\n";
      return false;
    }
    std::string readWhy;
    const auto fill = [&](std::span<std::uint8_t> to) { return ReadExactly(source, to, readWhy); };
    EntryWriter writer(out, record, entry);
    // The display follows the search, most of the packing's time.
    std::atomic<std::uint64_t> searched{0};
    std::uint64_t bits;
    {
      Progress::Following follow(progress, &searched, done);
      bits = PackInPieces(static_cast<std::size_t>(size), fill, writer, &searched);
    }
    if (bits == PACK_ABORTED || bits == ~std::uint64_t{0}) {
      if (!readWhy.empty())
        err += "instpack: " + where + "source " + path + ": " + readWhy + "\n";
      else if (!writer.Why().empty() && writer.Packed() == 0)
        err += "instpack: " + where + writer.Why() + "\n";
      else
        err += "instpack: " + out.Name() + ": " + (writer.Why().empty() ? "too large to pack" : writer.Why()) + "\n";
      return false;
    }
    record.EndEntry(size);
    done += size;
    expanded += size;
    progress.SetDone(done);
  }
}

int Build(std::span<const std::string> args, std::string &out, std::string &err, const InstpackOptions &options) {
  BuildArguments parsed;
  if (!ParseBuildArguments(args, parsed, err)) {
    err += USAGE;
    return INSTPACK_USAGE;
  }
  mode_t mode = 0;
  std::uint64_t stubSize = 0, total = 0;
  if (!CheckStub(parsed.stub, mode, stubSize, err)) return INSTPACK_FAILED;
  if (!CheckManifest(parsed.manifest, total, err)) return INSTPACK_FAILED;

  std::string why;
  OutputFile output;
  if (!output.Open(parsed.out, mode, OutputFile::Durability::BEFORE_REPLACE, why)) {
    err += "instpack: " + parsed.out + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  Progress progress(ProgressFd(options), "build");
  progress.SetTotal(total);

  // The stub as it was checked: the same number of bytes.
  InputFile stub;
  if (!stub.Open(parsed.stub, why)) {
    err += "instpack: stub " + parsed.stub + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  RecordWriter record;
  Bytes block(READ_BLOCK);
  std::ptrdiff_t got;
  while ((got = stub.Read(block.data(), block.size(), why)) > 0) {
    record.AddStub({block.data(), static_cast<std::size_t>(got)});
    if (!output.Write(block.data(), static_cast<std::size_t>(got), why)) break;
  }
  if (got != 0 || !why.empty()) {
    err += "instpack: " + (got < 0 ? "stub " + parsed.stub : parsed.out) + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  if (stub.Done() != stubSize) {
    err += "instpack: stub " + parsed.stub + ": changed while it was read\n";
    return INSTPACK_FAILED;
  }
  // The lead says that a record follows the end byte.
  Bytes lead(RECORD_LEAD_SIZE + MARKER_SIZE);
  std::memcpy(lead.data(), RECORD_LEAD, RECORD_LEAD_SIZE);
  std::memcpy(lead.data() + RECORD_LEAD_SIZE, Marker().data(), MARKER_SIZE);
  record.AddLead(lead);
  if (!output.Write(lead, why)) {
    err += "instpack: " + parsed.out + ": " + why + "\n";
    return INSTPACK_FAILED;
  }

  unsigned entries = 0;
  std::uint64_t expanded = 0;
  if (!WriteEntries(parsed, output, record, progress, entries, expanded, err)) return INSTPACK_FAILED;
  const std::uint8_t end = END_BYTE;
  const Bytes closing = record.Finish();
  if (!output.Write(&end, 1, why) || !output.Write(closing, why) || !output.Commit(why)) {
    err += "instpack: " + parsed.out + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  progress.Stop();
  // The installer itself may be going to standard output.
  std::string &summary = parsed.out == "-" ? err : out;
  summary += parsed.out + ": " + std::to_string(entries) + " entries, " + std::to_string(expanded) +
             " bytes packed into " + std::to_string(output.Written() - stubSize) + " behind the stub\n";
  return INSTPACK_OK;
}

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
    error = IDS_ERR_DAMAGED;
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
      if (reader.Take(size, 3) != 3) return fault("the file ends inside the size of entry " + name);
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
      std::snprintf(line, sizeof line, "%-4c %-4c %-24s %10u %10s\n", first, rest[0], name.c_str(), packed,
                    expanded.c_str());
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
    const RecordReport record = ExamineRecord(DescriptorBytes(seekable.Fd(), seekable.Size()), *archiveStart);
    out += RecordSummary(record) + "\n";
    for (const std::string &fault : record.faults) err += "instpack: " + path + ": " + fault + "\n";
    damaged |= !record.faults.empty();
  }
  return damaged || !whole ? INSTPACK_DAMAGED : INSTPACK_OK;
}

// ---------------------------------------------------------------------------
// verify
// ---------------------------------------------------------------------------

// Counts what the decoder writes, and shows how far the reader has come.
struct VerifyOutput {
  std::uint64_t count = 0;
  Progress *progress = nullptr;
};

ssize_t VerifyOutputWrite(void *cookie, const char *, size_t size) {
  auto *output = static_cast<VerifyOutput *>(cookie);
  output->count += size;
  if (output->progress && ArchiveStream) output->progress->SetDone(static_cast<std::uint64_t>(ftello(ArchiveStream)));
  return static_cast<ssize_t>(size);
}

// The installer's own walk: FindArchive and the record's check, then each
// header, its size bytes and a full decode, as the unpack worker does with
// every component selected; then the record line by line, naming each entry
// (or the stub) that does not match it, and every name the installer could
// not create behind the default target.
int Verify(const std::string &path, std::string &out, std::string &err, const InstpackOptions &options) {
  SeekableInput seekable;
  std::string why;
  if (!seekable.Open(path, why)) {
    err += "instpack: " + path + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  const DescriptorBytes file(seekable.Fd(), seekable.Size());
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
  StartReader(stream);
  unsigned entries = 0, deletions = 0;
  std::uint64_t expanded = 0;
  std::vector<std::uint64_t> expansions;
  std::string names;  // entries the installer could not create
  bool recordRefused = false, endByte = false;
  long long walkEnd = -1;
  std::uint64_t start = 0;
  if (FindArchive() == 0) {
    InstallError = IDS_ERR_NO_HEADER;
  } else {
    start = static_cast<std::uint64_t>(ArchiveTell());
    // The installer's check of the record; its verdict is reported below
    // with the record's faults, and the walk goes on so that those can be
    // named.
    recordRefused = CheckArchiveRecord() == 0;
    InstallError = 0;
    InstallPath[0] = '\0';
    EntryNamePos = InstallPath;
    while (ReadEntryHeader() != 0) {
      const std::string name(EntryNamePos);
      progress.SetEntry(name);
      std::uint8_t size[3];
      if (ArchiveRead(size, 3) != 0) {
        InstallError = IDS_ERR_DAMAGED;
        err += "instpack: " + path + ": entry \"" + name + "\": ";
        break;
      }
      if (std::string fault = EntryNameFault(name); !fault.empty())
        names += "instpack: " + path + ": entry \"" + name + "\": " + fault + "; the installer cannot create it\n";
      PackedRemaining = size[0] | (size[1] << 8) | (size[2] << 16);
      ++entries;
      if (PackedRemaining == 0) {
        ++deletions;
        expansions.push_back(0);
        continue;
      }
      VerifyOutput counted{0, progress.Shown() ? &progress : nullptr};
      cookie_io_functions_t functions{};
      functions.write = VerifyOutputWrite;
      OutputStream = fopencookie(&counted, "wb", functions);
      if (OutputStream) std::setvbuf(OutputStream, nullptr, _IONBF, 0);
      EntrySelected = 1;
      DecodeEntry();
      FlushOutput();
      if (OutputStream) std::fclose(OutputStream);
      OutputStream = nullptr;
      expanded += counted.count;
      expansions.push_back(counted.count);
      if (InstallError != 0) {
        err += "instpack: " + path + ": entry \"" + name + "\": ";
        break;
      }
    }
    if (InstallError == 0) {
      endByte = EntryComponent == '\0';
      walkEnd = ArchiveTell();
    }
  }
  const unsigned error = InstallError.load();
  EndReader();
  progress.Stop();
  if (error != 0) {
    if (err.empty() || err.back() == '\n') err += "instpack: " + path + ": ";
    err += "the installer would fail with " + ErrorText(error) + "\n";
  }
  if (error == IDS_ERR_NO_HEADER) return INSTPACK_DAMAGED;
  // Whatever else is wrong, the names the walk read that no install could
  // create are reported, each once.
  err += names;

  RecordReport record = ExamineRecord(file, start);
  if (record.found)
    for (std::size_t k = 0; k < expansions.size() && k < record.lines.size(); ++k)
      if (expansions[k] != record.lines[k].expanded && (error == 0 || k + 1 < expansions.size()))
        record.faults.push_back(EntryLabel(file, record.lines[k].offset) + ": expands to " +
                                std::to_string(expansions[k]) + " bytes, the record says " +
                                std::to_string(record.lines[k].expanded));
  if (record.found && error == 0 && record.faults.empty() && expansions.size() != record.lines.size())
    record.faults.push_back("the record lists " + std::to_string(record.lines.size()) + " entries, the archive holds " +
                            std::to_string(expansions.size()));
  if (recordRefused && record.faults.empty()) record.faults.push_back("the installer's check refuses the record");
  for (const std::string &fault : record.faults) err += "instpack: " + path + ": " + fault + "\n";
  if (record.expected) {
    if (error != 0 || !record.faults.empty()) {
      err += "instpack: " + path + ": the installer would refuse it with " + ErrorText(IDS_ERR_DAMAGED) +
             " before writing anything\n";
      return INSTPACK_DAMAGED;
    }
  } else {
    if (error != 0) return INSTPACK_DAMAGED;
    // The walk ends at the end byte or at an empty name; only the first is an
    // archive the tool would write, and nothing may follow it.
    if (!endByte) {
      err += "instpack: " + path + ": entry " + std::to_string(entries + 1) +
             " has an empty name: the installer stops there, before the end byte\n";
      return INSTPACK_DAMAGED;
    }
    if (walkEnd >= 0 && static_cast<std::uint64_t>(walkEnd) != file.Size()) {
      err += "instpack: " + path + ": " + std::to_string(file.Size() - static_cast<std::uint64_t>(walkEnd)) +
             " bytes follow the end byte\n";
      return INSTPACK_DAMAGED;
    }
  }
  if (!names.empty()) return INSTPACK_DAMAGED;
  out += path + ": " + std::to_string(entries) + " entries (" + std::to_string(deletions) + " deletions), " +
         std::to_string(expanded) + " bytes expanded, all decoded; " + RecordSummary(record) + "\n";
  return INSTPACK_OK;
}

// ---------------------------------------------------------------------------
// pack and unpack
// ---------------------------------------------------------------------------

class FileSink final : public PackSink {
 public:
  explicit FileSink(OutputFile &out) : out_(out) {}
  bool Begin(std::uint64_t) override { return true; }
  bool Write(std::span<const std::uint8_t> piece) override { return out_.Write(piece, why_); }
  const std::string &Why() const { return why_; }

 private:
  OutputFile &out_;
  std::string why_;
};

// An input of unknown size (a pipe), read whole in pieces of 1 MiB that the
// compressor's copy takes over one by one: the input is never held twice.
bool ReadPieces(InputFile &in, std::list<Bytes> &pieces, std::uint64_t &size, std::string &why) {
  size = 0;
  for (;;) {
    Bytes piece(1 << 20);
    const std::ptrdiff_t got = in.Read(piece.data(), piece.size(), why);
    if (got < 0) return false;
    piece.resize(static_cast<std::size_t>(got));
    size += piece.size();
    if (size > PACK_INPUT_MAX) {
      why = "longer than the " + std::to_string(PACK_INPUT_MAX) + " bytes one stream can be packed from";
      return false;
    }
    if (piece.empty()) return true;
    piece.shrink_to_fit();
    pieces.push_back(std::move(piece));
  }
}

int Pack(const std::string &in, const std::string &outPath, std::string &err, const InstpackOptions &options) {
  InputFile input;
  std::string why;
  if (!input.Open(in, why)) {
    err += "instpack: " + in + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  std::list<Bytes> pieces;
  std::uint64_t size = 0;
  if (input.Size()) {
    size = *input.Size();
    if (size > PACK_INPUT_MAX) {
      err += "instpack: " + input.Name() + ": too large to pack\n";
      return INSTPACK_FAILED;
    }
  } else if (!ReadPieces(input, pieces, size, why)) {
    err += "instpack: " + input.Name() + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  OutputFile output;
  if (!output.Open(outPath, DefaultMode(), OutputFile::Durability::NONE, why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  std::string readWhy;
  const auto fill = [&](std::span<std::uint8_t> to) {
    if (input.Size()) return ReadExactly(input, to, readWhy);
    std::size_t at = 0;
    for (; !pieces.empty(); pieces.pop_front()) {
      std::memcpy(to.data() + at, pieces.front().data(), pieces.front().size());
      at += pieces.front().size();
    }
    return true;
  };
  Progress progress(ProgressFd(options), "pack");
  progress.SetEntry(input.Name());
  progress.SetTotal(size);
  FileSink sink(output);
  std::atomic<std::uint64_t> searched{0};
  std::uint64_t bits;
  {
    Progress::Following follow(progress, &searched, 0);
    bits = PackInPieces(static_cast<std::size_t>(size), fill, sink, &searched);
  }
  progress.Stop();
  if (bits == PACK_ABORTED || bits == ~std::uint64_t{0}) {
    err += "instpack: " + (readWhy.empty() ? outPath + ": " + sink.Why() : input.Name() + ": " + readWhy) + "\n";
    return INSTPACK_FAILED;
  }
  if (!output.Commit(why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  return INSTPACK_OK;
}

int Unpack(const std::string &in, const std::string &outPath, std::string &err, const InstpackOptions &options) {
  InputFile input;
  std::string why;
  if (!input.Open(in, why)) {
    err += "instpack: " + in + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  if (input.Size() && *input.Size() > STREAM_MAX) {
    err += "instpack: " + input.Name() + ": too large for one stream\n";
    return INSTPACK_FAILED;
  }
  OutputFile output;
  if (!output.Open(outPath, DefaultMode(), OutputFile::Durability::NONE, why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  Progress progress(ProgressFd(options), "unpack");
  progress.SetEntry(input.Name());
  progress.SetTotal(input.Size());
  DecoderInput source(input, !input.Size());
  source.ShowOn(&progress);
  std::FILE *stream = OpenDecoderInput(source);
  if (!stream) {
    err += "instpack: " + input.Name() + ": " + std::strerror(errno) + "\n";
    return INSTPACK_FAILED;
  }
  StartReader(stream);
  PackedRemaining = static_cast<std::int32_t>(input.Size() ? *input.Size() : STREAM_MAX);
  unsigned error = 0;
  DecoderOutput sink;
  sink.file = &output;
  if (!source.Prime())
    error = IDS_ERR_DAMAGED;
  else
    error = DecodeCurrentEntry(sink);
  EndReader();
  progress.Stop();
  if (!source.Why().empty()) {
    err += "instpack: " + input.Name() + ": " + source.Why() + "\n";
    return INSTPACK_FAILED;
  }
  if (error == IDS_ERR_WRITE) {
    err += "instpack: " + outPath + ": " + (sink.why.empty() ? std::string("cannot be written") : sink.why) + "\n";
    return INSTPACK_FAILED;
  }
  if (error != 0) {
    err += "instpack: " + input.Name() + ": " + ErrorText(error) + "\n";
    return error == IDS_ERR_DAMAGED ? INSTPACK_DAMAGED : INSTPACK_FAILED;
  }
  if (!output.Commit(why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  return INSTPACK_OK;
}

}  // namespace

std::vector<std::uint8_t> DecodeWithInstaller(std::span<const std::uint8_t> packed, unsigned &error) {
  Bytes expanded;
  error = 0;
  if (packed.empty()) return expanded;
  // fmemopen reads the bytes in place; the reader never writes to them.
  std::FILE *stream = fmemopen(const_cast<std::uint8_t *>(packed.data()), packed.size(), "rb");
  if (!stream) {
    error = IDS_ERR_DAMAGED;
    return expanded;
  }
  StartReader(stream);
  PackedRemaining = static_cast<std::int32_t>(packed.size());
  DecoderOutput output;
  output.keep = &expanded;
  error = DecodeCurrentEntry(output);
  EndReader();
  return expanded;
}

int RunInstpack(std::span<const std::string> given, std::string &out, std::string &err,
                const InstpackOptions &options) {
  InstpackOptions chosen = options;
  std::vector<std::string> args;
  for (const std::string &arg : given) {
    if (arg == "--quiet" || arg == "-q")
      chosen.progress = false;
    else
      args.push_back(arg);
  }
  if (args.empty()) {
    err += USAGE;
    return INSTPACK_USAGE;
  }
  const std::string &command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out += USAGE;
    return INSTPACK_OK;
  }
  const auto rest = std::span<const std::string>(args).subspan(1);
  if (command == "build") return Build(rest, out, err, chosen);
  if (command == "list" && rest.size() == 1) return List(rest[0], out, err);
  if (command == "verify" && rest.size() == 1) return Verify(rest[0], out, err, chosen);
  if (command == "pack" && rest.size() == 2) return Pack(rest[0], rest[1], err, chosen);
  if (command == "unpack" && rest.size() == 2) return Unpack(rest[0], rest[1], err, chosen);
  err += "instpack: unknown command or wrong arguments: " + command + "\n";
  err += USAGE;
  return INSTPACK_USAGE;
}
