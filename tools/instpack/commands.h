// instpack's commands and what they share: the installer's reader and
// decoder driven over the tool's files, the marker scan, the usage text.
// Internal to the tool; tool.h is its interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <climits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "tools/instpack/files.h"
#include "tools/instpack/progress.h"
#include "tools/instpack/tool.h"

namespace instpack {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t END_BYTE = 0x00;
constexpr std::size_t READ_BLOCK = 1 << 16;
// The longest stream one decode takes: PackedRemaining is 32 bits, signed.
constexpr std::uint64_t STREAM_MAX = INT32_MAX;

extern const std::string_view USAGE;

mode_t DefaultMode();

std::span<const std::uint8_t> Marker();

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

// Where the decoder's output goes: a file, or nowhere (counted only).
struct DecoderOutput {
  OutputFile *file = nullptr;
  Bytes *keep = nullptr;
  std::uint64_t count = 0;
  std::string why;
};

// A stream over a cookie reads through a buffer of its own one buffer at a
// time; unbuffered it would ask for one byte a call. One block's buffer lets
// every read of the reader's be one call.
std::FILE *OpenReadCookie(void *cookie, cookie_read_function_t *read);

// Expands the entry at the reader's position (PackedRemaining set) into
// output; the string id of the failure, 0 when none.
unsigned DecodeCurrentEntry(DecoderOutput &output);

// Puts the installer's reader on a new stream.
void StartReader(std::FILE *stream);

void EndReader();

std::string ErrorText(unsigned id);

// The progress display's file: standard error on a terminal, unless the
// caller asked for none.
int ProgressFd(const InstpackOptions &options);

// Fills the compressor's text from a file of known size.
bool ReadExactly(InputFile &file, std::span<std::uint8_t> to, std::string &why);

// The commands (build.cc, list_verify.cc, streams.cc).
int Build(std::span<const std::string> args, std::string &out, std::string &err, const InstpackOptions &options);
int List(const std::string &path, std::string &out, std::string &err);
// keyPath: verify --key, the public key the signature must be by (empty: none given).
int Verify(const std::string &path, const std::string &keyPath, std::string &out, std::string &err,
           const InstpackOptions &options);
int Keygen(std::span<const std::string> args, std::string &out, std::string &err);
int Sign(std::span<const std::string> args, std::string &out, std::string &err);
int Pack(const std::string &in, const std::string &outPath, std::string &err, const InstpackOptions &options);
int Unpack(const std::string &in, const std::string &outPath, std::string &err, const InstpackOptions &options);

}  // namespace instpack
