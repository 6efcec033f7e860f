// instpack pack and unpack: one packed stream, no header, from and to files
// or pipes.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>

#include "tools/instpack/commands.h"
#include "tools/instpack/compress.h"

namespace instpack {
namespace {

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

std::FILE *OpenDecoderInput(DecoderInput &input) { return OpenReadCookie(&input, DecoderInputRead); }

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
    if (piece.empty()) return true;
    piece.shrink_to_fit();
    pieces.push_back(std::move(piece));
  }
}

// The stream's output must not be its input: the result would be renamed
// over the bytes it came from.
bool OutputIsNoInput(const std::string &in, const std::string &outPath, std::string &err) {
  const std::string input[] = {in};
  if (OutputOverwritesInput(outPath, input).empty()) return true;
  err += "instpack: " + outPath + " is the input " + in + " as well; nothing was written\n";
  return false;
}

}  // namespace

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
  } else if (!ReadPieces(input, pieces, size, why)) {
    err += "instpack: " + input.Name() + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  if (!OutputIsNoInput(in, outPath, err)) return INSTPACK_FAILED;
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
  if (bits == PACK_NO_MEMORY) {
    err += "instpack: " + input.Name() + ": packing " + std::to_string(size) + " bytes needs " +
           std::to_string(PackWorkspaceBytes(static_cast<std::size_t>(size)) / 1000000 + 1) +
           " MB of memory (4 bytes a byte), more than this machine gives; nothing was written\n";
    return INSTPACK_FAILED;
  }
  if (bits == PACK_ABORTED) {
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
  if (!OutputIsNoInput(in, outPath, err)) return INSTPACK_FAILED;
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
    error = ARCHIVE_ERR_DAMAGED;
  else
    error = DecodeCurrentEntry(sink);
  EndReader();
  progress.Stop();
  if (!source.Why().empty()) {
    err += "instpack: " + input.Name() + ": " + source.Why() + "\n";
    return INSTPACK_FAILED;
  }
  if (error == ARCHIVE_ERR_WRITE) {
    err += "instpack: " + outPath + ": " + (sink.why.empty() ? std::string("cannot be written") : sink.why) + "\n";
    return INSTPACK_FAILED;
  }
  if (error != 0) {
    err += "instpack: " + input.Name() + ": " + ErrorText(error) + "\n";
    return error == ARCHIVE_ERR_DAMAGED ? INSTPACK_DAMAGED : INSTPACK_FAILED;
  }
  if (!output.Commit(why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  return INSTPACK_OK;
}

}  // namespace instpack
