// What the fuzz targets share: running the decoder over one packed stream
// held in memory, with the output captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_testing.h"
#include "archive/decoder.h"

namespace fuzz {

using archive_testing::Bytes;

// Stops the run with a message; libFuzzer keeps the input that did it.
[[noreturn]] inline void Fail(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline FILE *OpenOutput(std::string &sink) {
  cookie_io_functions_t io{};
  io.write = [](void *cookie, const char *buf, std::size_t size) -> ssize_t {
    static_cast<std::string *>(cookie)->append(buf, size);
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&sink, "wb", io);
}

struct Decoded {
  std::string written;
  USHORT error;
};

// DecodeEntry and FlushOutput over `packed`, with the archive stream
// holding `packed` and then `behind`.
inline Decoded DecodeBytes(const std::uint8_t *packed, std::size_t size) {
  std::string file(reinterpret_cast<const char *>(packed), size);
  file.push_back('\x5A');  // a byte the decoder must never take
  FILE *in = fmemopen(file.data(), file.size(), "rb");
  std::string sink;
  FILE *out = OpenOutput(sink);
  if (in == nullptr || out == nullptr) Fail("stream");
  ArchiveStream = in;
  ResetArchiveReader();
  OutputStream = out;
  EntrySelected = 1;
  InstallError = 0;
  UnpackStatus = 0;
  PackedRemaining = static_cast<std::int32_t>(size);
  DecodeEntry();
  FlushOutput();
  Decoded d{std::string(), InstallError};
  std::fclose(out);
  d.written = sink;
  char c;
  if (ArchiveRead(&c, 1) != 0 || c != '\x5A') Fail("the decoder took bytes behind its entry");
  std::fclose(in);
  return d;
}

// What must be written for a stream the reference decoder expands to
// o.output: all of it, or after damage the blocks that were full before.
inline std::string ExpectedWrite(const archive_testing::OracleResult &o) {
  if (o.error == 0) return o.output;
  return o.output.substr(0, o.output.size() / ARCHIVE_BLOCK * ARCHIVE_BLOCK);
}

}  // namespace fuzz
