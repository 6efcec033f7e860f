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

// The sink: each block appended to the string the cookie names.
inline bool AppendOutput(void *cookie, const unsigned char *data, std::size_t size) {
  static_cast<std::string *>(cookie)->append(reinterpret_cast<const char *>(data), size);
  return true;
}

// The library's own context, with the sink appending to `sink`.
inline void BindOutput(std::string &sink, const char *selection = "0123456789") {
  ResetArchiveContext();
  Archive.write = AppendOutput;
  Archive.cookie = &sink;
  Archive.components = selection;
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
  if (in == nullptr) Fail("stream");
  BindOutput(sink);
  ArchiveStream = in;
  ResetArchiveReader();
  EntrySelected = 1;
  ArchiveError = 0;
  ArchiveStatus = 0;
  PackedRemaining = static_cast<std::int32_t>(size);
  DecodeEntry();
  FlushOutput();
  Decoded d{std::string(), ArchiveError};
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
