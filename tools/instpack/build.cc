// instpack build: the stub and the manifest checked before anything is
// written, then the installer written as it is packed, entry by entry.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "archive/trustslot.h"
#include "os2/dos/codepage.h"
#include "tools/instpack/commands.h"
#include "tools/instpack/compress.h"
#include "tools/instpack/manifest.h"
#include "tools/instpack/record_writer.h"
#include "tools/instpack/signing.h"

namespace instpack {
namespace {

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

struct BuildArguments {
  std::string stub, manifest, out;
  std::string sign, product, version;  // --sign: the secret key; the comment's product and version
  std::vector<std::string> trust;      // --trust, once for each public key to build into the stub
};

// False with the usage error in err.
bool ParseBuildArguments(std::span<const std::string> args, BuildArguments &parsed, std::string &err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--trust" && i + 1 < args.size()) {
      parsed.trust.push_back(args[++i]);
      continue;
    }
    std::string *target = args[i] == "--stub" ? &parsed.stub
                          : args[i] == "--manifest" ? &parsed.manifest
                          : args[i] == "-o" ? &parsed.out
                          : args[i] == "--sign" ? &parsed.sign
                          : args[i] == "--product" ? &parsed.product
                          : args[i] == "--version" ? &parsed.version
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
  if (!parsed.sign.empty() && (parsed.product.empty() || parsed.version.empty())) {
    err += "instpack build: --sign needs --product and --version: they go into the signature's trusted comment\n";
    return false;
  }
  if (parsed.sign.empty() && !parsed.trust.empty()) {
    err += "instpack build: --trust needs --sign: an installer that trusts keys refuses itself unsigned\n";
    return false;
  }
  if (parsed.trust.size() > TRUSTED_KEY_MAX) {
    err += "instpack build: more than " + std::to_string(TRUSTED_KEY_MAX) + " keys to --trust\n";
    return false;
  }
  if (parsed.sign.empty() && !(parsed.product.empty() && parsed.version.empty())) {
    err += "instpack build: --product and --version go with --sign\n";
    return false;
  }
  for (const std::string *word : {&parsed.product, &parsed.version})
    if (!word->empty())
      if (const char *fault = CommentWordFault(*word)) {
        err += "instpack build: the " + std::string(word == &parsed.product ? "product" : "version") + " \"" + *word +
               "\" " + fault + "\n";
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
    const std::string where = path + ":" + std::to_string(entry.line) + ": entry \"" + Cp437ToTerminalText(entry.name) + "\": ";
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

// The output must be none of the inputs: the installer would be renamed
// over the stub, the manifest or a source it was built from (through a link
// or "-" as well), and that file would be lost.
bool CheckOutputIsNoInput(const BuildArguments &args, std::string &err) {
  std::vector<std::string> inputs = {args.stub, args.manifest};
  std::vector<std::string> labels = {"the stub", "the manifest"};
  if (!args.sign.empty()) {
    inputs.push_back(args.sign);
    labels.push_back("the secret key");
  }
  InputFile file;
  std::string why;
  if (file.Open(args.manifest, why)) {
    ManifestReader reader(file);
    ManifestEntry entry;
    while (reader.Next(entry, why) == ManifestReader::ENTRY) {
      if (entry.Deletes()) continue;
      inputs.push_back(SourcePath(args.manifest, entry.source));
      labels.push_back(args.manifest + ":" + std::to_string(entry.line) + ": the source of entry \"" + Cp437ToTerminalText(entry.name) +
                       "\"");
    }
  }
  const std::string same = OutputOverwritesInput(args.out, inputs);
  if (same.empty()) return true;
  const std::size_t k = static_cast<std::size_t>(std::find(inputs.begin(), inputs.end(), same) - inputs.begin());
  err += "instpack: -o " + args.out + " is " + labels[k] + " (" + same +
         "), one of the installer's inputs; nothing was written\n";
  return false;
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
    const std::string where = args.manifest + ":" + std::to_string(entry.line) + ": entry \"" + Cp437ToTerminalText(entry.name) + "\": ";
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
    progress.SetEntry(Cp437ToTerminalText(entry.name));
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

}  // namespace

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
  if (!CheckOutputIsNoInput(parsed, err)) return INSTPACK_FAILED;
  SecretKey key;
  const bool signing = !parsed.sign.empty();
  if (signing && !LoadSecretKey(parsed.sign, key, err)) return INSTPACK_FAILED;
  // The keys to build into the stub's slot, which must be there once, and
  // among them the signer's.
  std::vector<PublicKey> trusted;
  std::uint64_t slotAt = 0;
  Bytes slot;
  if (!parsed.trust.empty()) {
    for (const std::string &path : parsed.trust) {
      PublicKey pub;
      if (!LoadPublicKey(path, pub, err)) return INSTPACK_FAILED;
      trusted.push_back(pub);
    }
    const PublicKey signer = PublicOf(key);
    bool signerTrusted = false;
    for (const PublicKey &pub : trusted)
      signerTrusted |= std::memcmp(&pub, &signer, sizeof pub) == 0;
    if (!signerTrusted) {
      err += "instpack: the signing key " + KeyIdString(signer.id) +
             " is not among the keys to --trust: the installer would refuse itself\n";
      return INSTPACK_FAILED;
    }
    SeekableInput stubFile;
    std::string why;
    if (!stubFile.Open(parsed.stub, why)) {
      err += "instpack: stub " + parsed.stub + ": " + why + "\n";
      return INSTPACK_FAILED;
    }
    const std::size_t slots = FindTrustSlots(DescriptorBytes(stubFile.Fd(), stubFile.Size()), stubSize, slotAt);
    if (slots != 1) {
      err += "instpack: stub " + parsed.stub + ": " +
             (slots == 0 ? std::string("has no place for built-in keys (a stub built before them?)")
                         : "holds the built-in keys' magic " + std::to_string(slots) + " times") +
             "\n";
      return INSTPACK_FAILED;
    }
    slot = TrustSlotBytes(trusted);
  }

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
  // A signed installer's signature covers every byte in front of it.
  DigestState digest;
  if (signing) {
    DigestStart(digest);
    output.DigestInto(&digest);
  }
  Bytes block(READ_BLOCK);
  std::ptrdiff_t got;
  for (std::uint64_t at = 0; (got = stub.Read(block.data(), block.size(), why)) > 0; at += static_cast<std::uint64_t>(got)) {
    // The built-in keys go into the stub's slot as it is copied.
    for (std::size_t i = 0; i < slot.size(); ++i)
      if (slotAt + i >= at && slotAt + i < at + static_cast<std::uint64_t>(got)) block[slotAt + i - at] = slot[i];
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
  // The lead says that a record follows the end byte (and a signature the
  // record).
  Bytes lead(RECORD_LEAD_SIZE + MARKER_SIZE);
  std::memcpy(lead.data(), signing ? SIGNED_LEAD : RECORD_LEAD, RECORD_LEAD_SIZE);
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
  bool written = output.Write(&end, 1, why) && output.Write(closing, why);
  std::string comment;
  if (written && signing) {
    output.DigestInto(nullptr);
    unsigned char value[DIGEST_SIZE];
    DigestValue(digest, value);
    comment = InstallerComment(parsed.product, parsed.version, key.id);
    written = output.Write(SignatureBlockBytes(key, value, comment), why);
  }
  if (!written || !output.Commit(why)) {
    err += "instpack: " + parsed.out + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  progress.Stop();
  // The installer itself may be going to standard output.
  std::string &summary = parsed.out == "-" ? err : out;
  summary += parsed.out + ": " + std::to_string(entries) + " entries, " + std::to_string(expanded) +
             " bytes packed into " + std::to_string(output.Written() - stubSize) + " behind the stub\n";
  if (signing) summary += parsed.out + ": signed by " + KeyIdString(key.id) + ", \"" + comment + "\"\n";
  for (const PublicKey &pub : trusted) summary += parsed.out + ": trusts " + KeyIdString(pub.id) + "\n";
  return INSTPACK_OK;
}

}  // namespace instpack
