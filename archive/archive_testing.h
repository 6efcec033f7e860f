// Test helpers for the archive library: a bit writer for packed streams,
// the plain reference decoder, a tiny greedy encoder, stdio streams that
// hold test bytes or record what is written to them, and whole installers
// built as FORMAT.md lays them out. The library's context is its own
// default one (context.h), with a sink that writes to a stdio stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/record.h"

namespace archive_testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string ToString(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Fields most significant bit first; Finish() zero-fills the last byte.
class BitWriter {
 public:
  void Put(unsigned value, unsigned width) {
    for (unsigned i = width; i-- > 0;) PutBit((value >> i) & 1);
  }
  void PutBit(unsigned bit) {
    if (used_ == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
  void Literal(std::uint8_t byte) {
    PutBit(0);
    Put(byte, 8);
  }
  void Match(unsigned position, unsigned width, unsigned length) {
    PutBit(1);
    Put(position, width);
    Put(length - 2, 4);
  }
  std::size_t bits() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }
  const Bytes &Finish() const { return bytes_; }

 private:
  Bytes bytes_;
  unsigned used_ = 0;  // bits used in the last byte, 0 when it is full
};

// W for a token after `produced` bytes, from the table of widths.
inline unsigned WidthAfter(std::uint64_t produced) {
  unsigned w = 0;
  while (w < 10 && (std::uint64_t(1) << w) < produced) ++w;
  return w;
}

// The reference decoder: the algorithm as it is written down, with 16-bit
// fields, a bit mask over the current byte, a real 1024-byte ring and a
// byte-by-byte store. Slow and plain on purpose; the fast decoder must agree
// with it on every stream.
struct OracleResult {
  std::string output;
  USHORT error = 0;  // 0 or 323
};

inline OracleResult OracleDecode(std::span<const std::uint8_t> packed) {
  OracleResult r;
  USHORT bitMask = 1;
  std::size_t inputPos = 0;
  std::uint8_t current = 0;
  std::uint8_t window[1024 + 17];
  std::memset(window, ' ', sizeof window);
  USHORT windowPos = 0, offsetWidth = 0;
  std::int32_t threshold = 1, counter = -1;
  std::uint8_t token[17];
  USHORT tokenLength = 0;

  auto nextByte = [&]() {
    if (inputPos == packed.size()) return false;
    current = packed[inputPos++];
    return true;
  };
  auto readBits = [&](USHORT n, USHORT &v) {
    v = 0;
    while (n > 0) {
      if (n >= 8 && bitMask == 1) {
        if (!nextByte()) return false;
        v = static_cast<USHORT>((v << 8) | current);
        n -= 8;
      } else {
        if (bitMask == 1) {
          if (!nextByte()) return false;
          bitMask = 0x80;
        } else {
          bitMask >>= 1;
        }
        v = static_cast<USHORT>((v << 1) | ((current & bitMask) ? 1 : 0));
        n -= 1;
      }
    }
    return true;
  };

  for (;;) {
    USHORT flag, value, length;
    if (!readBits(1, flag)) break;
    if (flag) {
      if (!readBits(offsetWidth, value) || !readBits(4, length)) {
        r.error = 323;
        break;
      }
      for (USHORT i = 0; i < length + 2; ++i) token[i] = window[(value + i) % 1024];
      tokenLength = length + 2;
    } else {
      if (!readBits(8, value)) break;
      token[0] = static_cast<std::uint8_t>(value);
      tokenLength = 1;
    }
    for (USHORT i = 0; i < tokenLength; ++i) {
      window[windowPos] = token[i];
      windowPos = (windowPos + 1) % 1024;
      if (counter < 1023 && ++counter == threshold) {
        ++offsetWidth;
        threshold *= 2;
      }
      r.output.push_back(static_cast<char>(token[i]));
    }
  }
  return r;
}

// A greedy encoder: at each position the longest match the ring allows
// (first position on a tie), else a literal. Correct, not small.
inline Bytes GreedyPack(std::span<const std::uint8_t> input) {
  BitWriter w;
  std::uint8_t ring[1024];
  std::memset(ring, ' ', sizeof ring);
  std::size_t n = 0;
  while (n < input.size()) {
    const unsigned width = WidthAfter(n);
    const std::size_t most = std::min<std::size_t>(17, input.size() - n);
    unsigned best = 0, bestPos = 0;
    for (unsigned p = 0; p < (1u << width) && best < most; ++p) {
      unsigned len = 0;
      while (len < most && ring[(p + len) % 1024] == input[n + len]) ++len;
      if (len > best) best = len, bestPos = p;
    }
    unsigned take = 1;
    if (best >= 2) {
      w.Match(bestPos, width, best);
      take = best;
    } else {
      w.Literal(input[n]);
    }
    for (unsigned i = 0; i < take; ++i, ++n) ring[n % 1024] = input[n];
  }
  return w.Finish();
}

// A real FILE* holding bytes, positioned at its start.
inline FILE *OpenBytes(std::span<const std::uint8_t> bytes) {
  FILE *f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// A sink that writes each block to the stdio stream its cookie names, as
// one item: a short write is a failed one.
inline bool WriteToStream(void *cookie, const unsigned char *data, std::size_t size) {
  return std::fwrite(data, size, 1, static_cast<FILE *>(cookie)) == 1;
}

// The library's default context (its own error and status words, names in
// ArchiveNames) with `selection` selected and the sink writing to `out`.
inline void BindTestContext(FILE *out = nullptr, const char *selection = "0123456789") {
  ResetArchiveContext();
  Archive.write = WriteToStream;
  Archive.cookie = out;
  Archive.components = selection;
}

// The reader's and decoder's words for one entry: `in` read from its
// start as the program file, `out` taking the entry's bytes when `selected`,
// `packed` bytes of data to take, no error, the status word `status`.
inline void PointReaderAt(FILE *in, FILE *out, UCHAR selected, std::int32_t packed, USHORT status = 0) {
  BindTestContext(out);
  ArchiveStream = in;
  ResetArchiveReader();
  EntrySelected = selected;
  ArchiveError = 0;
  ArchiveStatus = status;
  PackedRemaining = packed;
}

// An unbuffered stream that records each write that reaches it, and can be
// told to fail the n-th one (counting from 1) or to run a hook on each.
struct WriteLog {
  std::vector<std::size_t> sizes;
  std::string data;
  std::size_t failAt = 0;
  void (*onWrite)(WriteLog &) = nullptr;
};

inline FILE *OpenWriteLog(WriteLog &log) {
  cookie_io_functions_t io{};
  io.write = [](void *cookie, const char *buf, std::size_t size) -> ssize_t {
    auto &l = *static_cast<WriteLog *>(cookie);
    l.sizes.push_back(size);
    if (l.onWrite) l.onWrite(l);
    // 0, not -1: glibc reports a -1 from an unbuffered cookie stream as
    // a whole item written.
    if (l.failAt != 0 && l.sizes.size() == l.failAt) return 0;
    l.data.append(buf, size);
    return static_cast<ssize_t>(size);
  };
  FILE *f = fopencookie(&log, "wb", io);
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// A stream over bytes that can run a hook before the first read that
// reaches it at or beyond an offset (stdio's own buffering decides how the
// reads are cut, so only offsets mean something).
struct ReadLog {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::size_t hookFrom = SIZE_MAX;
  void (*onRead)() = nullptr;
};

inline FILE *OpenReadLog(ReadLog &log) {
  cookie_io_functions_t io{};
  io.read = [](void *cookie, char *buf, std::size_t size) -> ssize_t {
    auto &l = *static_cast<ReadLog *>(cookie);
    if (l.onRead != nullptr && l.at >= l.hookFrom) {
      l.onRead();
      l.onRead = nullptr;
    }
    const std::size_t n = std::min(size, l.bytes.size() - l.at);
    std::memcpy(buf, l.bytes.data() + l.at, n);
    l.at += n;
    return static_cast<ssize_t>(n);
  };
  return fopencookie(&log, "rb", io);
}

// One archive entry. No data: a deletion entry (size 0).
struct TestEntry {
  char component;
  std::string name;
  std::optional<std::string> data;
};

// Bytes that tell every offset apart, so that a file cut short or written
// from the wrong place never equals what it should hold.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// A packed stream of literals only: nine bits a byte, the last byte
// zero-filled (the decoder's normal end).
inline std::string PackLiterals(const std::string &data) {
  BitWriter w;
  for (unsigned char c : data) w.Literal(c);
  const Bytes &bytes = w.Finish();
  return std::string(bytes.begin(), bytes.end());
}

inline std::string EntryBytes(const TestEntry &e) {
  std::string out{e.component, '0', '.'};
  out += e.name;
  out.push_back('\0');
  const std::string packed = e.data ? PackLiterals(*e.data) : std::string();
  const std::size_t n = packed.size();
  out.push_back(static_cast<char>(n & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  return out + packed;
}

inline std::string MarkerText() { return std::string(ArchiveMarker, MARKER_SIZE); }

// A program image (with its own copy of the marker), ten '-', the marker,
// the entries and the end byte.
inline std::string BuildInstaller(const std::vector<TestEntry> &entries) {
  std::string file = std::string("MZ\x90\x01 stub image ") + MarkerText() + std::string("\x00\x01 code", 7);
  file += std::string(10, '-') + MarkerText();
  for (const TestEntry &e : entries) file += EntryBytes(e);
  file.push_back('\0');
  return file;
}

// Little-endian numbers for the record's fields.
inline std::string Little(std::uint64_t value, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xFF));
  return out;
}

inline std::uint64_t ChecksumOf(const std::string &bytes) {
  return Checksum({reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()});
}

// The integrity record of an installer built as BuildInstaller does but with
// the lead "--RECORD--", laid out field by field as FORMAT.md gives it, so
// that the installer's check is tested against the document rather than
// against the tool's writer. expanded: each entry's expanded size as the
// record claims it (default: the true one).
inline std::string BuildInstallerWithRecord(const std::vector<TestEntry> &entries,
                                            std::vector<std::uint64_t> expanded = {}) {
  std::string file = BuildInstaller(entries);
  const std::size_t lead = file.find(std::string(10, '-') + MarkerText());
  file.replace(lead, 10, RECORD_LEAD);
  const std::size_t covered = file.size();
  std::string lines;
  std::size_t at = lead + 20;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string bytes = EntryBytes(entries[k]);
    const std::uint64_t size = k < expanded.size() ? expanded[k] : (entries[k].data ? entries[k].data->size() : 0);
    lines += Little(at, 8) + Little(size, 8) + Little(ChecksumOf(bytes), 8);
    at += bytes.size();
  }
  std::string record = "IREC" + Little(1, 2) + Little(48, 2) + Little(covered, 8) + Little(lead, 8) +
                       Little(ChecksumOf(file.substr(0, lead)), 8) + Little(ChecksumOf(file.substr(lead)), 8) +
                       Little(entries.size(), 4) + Little(0, 4) + lines;
  record += Little(ChecksumOf(record), 8) + Little(record.size() + 16, 4) + "IREC";
  return file + record;
}

}  // namespace archive_testing
