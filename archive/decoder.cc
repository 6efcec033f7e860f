// The decoder: expands one entry's packed stream into OutputBuffer and
// writes it out in blocks of 16384 bytes. Stream format in FORMAT.md.
//
// Two paths share one state. DecodeToken is the plain one, token by token
// through ReadBits, WindowCopy and WindowStore; it runs the ends of input
// pieces and output blocks. DecodeRun is the fast one: one 64-bit refill
// covers three tokens, and a token is one 17-byte copy inside OutputBuffer,
// from 1024 bytes into a block chosen without a branch on the flag. Both paths
// read the archive and write blocks at the same points (the fast one never
// reads nor writes), so which one ran is never visible outside; the fast one
// tests for a cancel once a refill, three tokens, rather than once a token,
// which shows only as an answer some nanoseconds later. It is built twice,
// for processors with BMI2 and AVX2 (x86-64-v3: fewer instructions a token)
// and for the rest, and the loader picks one at start.
#include <algorithm>
#include <bit>
#include <cstring>

#include "archive/decoder.h"
#include "archive/record.h"

DecoderState Decoder;

namespace {

constexpr unsigned RING_MASK = WINDOW_SIZE - 1;
constexpr unsigned BLOCK_MASK = ARCHIVE_BLOCK - 1;
static_assert(ARCHIVE_BLOCK % WINDOW_SIZE == 0, "ring positions follow OutputBuffer indices");

constexpr unsigned LITERAL_BITS = 9;
constexpr unsigned MATCH_BITS = 1 + WIDTH_MAX + 4;
constexpr unsigned RUN_TOKENS = 3;  // tokens per refill: 3 * 15 bits <= 56
constexpr unsigned WIDE_FROM = 513;  // bytes produced from which W is 10
// DecodeRun keeps three longest tokens clear of the block's end, so that no
// token of a run fills OutputBuffer (filling it means a write, which the plain
// path does at once) and a 17-byte copy never leaves it.
constexpr unsigned RUN_OUTPUT_LIMIT = ARCHIVE_BLOCK - RUN_TOKENS * TOKEN_BYTES_MAX;

// Index in OutputBuffer of ring position q as the ring stands before a token
// that will be written at index o (see DecoderState).
inline unsigned RingIndex(unsigned o, unsigned q) {
  const unsigned back = ((o - 1 - q) & RING_MASK) + 1;
  return (o - back) & BLOCK_MASK;
}

inline std::uint64_t LoadBigEndian64(const char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// 17 bytes from src to dst, all loaded before any is stored: when the source
// runs into the destination, the bytes read are the ones that stood there
// before the token.
inline void CopyLongestMatch(char *dst, const char *src) {
  char head[16], tail[16];
  std::memcpy(head, src, 16);
  std::memcpy(tail, src + 1, 16);
  std::memcpy(dst, head, 16);
  std::memcpy(dst + 1, tail, 16);
}

void StartEntry() {
  Decoder.BitBuffer = 0;
  Decoder.BitCount = 0;
  Decoder.InputPos = 0;
  Decoder.InputFill = 0;
  Decoder.CurrentByte = 0;
  Decoder.OutputCount = 0;
  Decoder.TokenLength = 0;
  Decoder.OffsetWidth = 0;
  Decoder.WidthThreshold = 1;
  Decoder.WidthCounter = -1;
  std::memset(OutputBuffer + ARCHIVE_BLOCK - WINDOW_SIZE, ' ', WINDOW_SIZE);
}

// One token the plain way. 0 ends the entry: its normal end, a failure or
// a cancel request, told apart by the error word.
USHORT DecodeToken() {
  USHORT flag, value, field;
  if (!ReadBits(1, &flag)) return 0;
  if (*Archive.status == ARCHIVE_CANCEL) {
    *Archive.error = ARCHIVE_ERR_CANCELED;
    return 0;
  }
  if (flag != 0) {
    // A match cut short is damage; the zero fill can never start one.
    if (!ReadBits(Decoder.OffsetWidth, &value) || !ReadBits(4, &field)) {
      *Archive.error = ARCHIVE_ERR_DAMAGED;
      return 0;
    }
    WindowCopy(value, field + 2);
  } else {
    // A literal cut short is the zero fill: the normal end.
    if (!ReadBits(8, &value)) return 0;
    Decoder.TokenBytes[0] = static_cast<UCHAR>(value);
    Decoder.TokenLength = 1;
  }
  WindowStore(Decoder.TokenLength);
  return *Archive.error == 0;
}

inline std::uint64_t Load64(const char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store64(char *p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

// The bytes of a match whose source runs into the bytes it writes (back <
// length: those come from 1024 bytes earlier) or wraps behind the block's
// start (o < back). Every source byte was produced before this token, at
// most 1024 bytes back in a buffer of 16384, so none sits where the token
// writes and each is read before anything could overwrite it.
[[gnu::noinline]] void CopyRingBytes(unsigned o, unsigned q, unsigned length) {
  for (unsigned i = 0; i < length; ++i) OutputBuffer[o + i] = OutputBuffer[RingIndex(o, q + i)];
}

// Refills bits to 56..63 from InputBuffer, which must hold 8 more bytes. The
// part of the next byte that also lands in the buffer is the stream's own
// (see DecoderState), so the next refill may OR it in again.
[[gnu::always_inline]] inline void Refill(std::uint64_t &bits, unsigned &count, unsigned &pos) {
  bits |= LoadBigEndian64(InputBuffer + pos) >> count;
  pos += (63 - count) >> 3;
  count |= 56;
}

// One token at the entry's start (o < 513, so o is also the count of bytes
// produced): W still grows with o.
[[gnu::always_inline]] inline void RunTokenStart(std::uint64_t &bits, unsigned &count, unsigned &o) {
  char *const out = OutputBuffer;
  if (static_cast<std::int64_t>(bits) < 0) {
    const unsigned width = o < 2 ? 0 : static_cast<unsigned>(std::bit_width(o - 1));
    const std::uint64_t rest = bits << 1;
    const unsigned q = width == 0 ? 0 : static_cast<unsigned>(rest >> (64 - width));
    const unsigned length = static_cast<unsigned>((rest << width) >> 60) + 2;
    const unsigned used = 1 + width + 4;
    bits <<= used;
    count -= used;
    const unsigned back = ((o - 1 - q) & RING_MASK) + 1;
    if (back >= length && o >= back)
      CopyLongestMatch(out + o, out + o - back);
    else
      CopyRingBytes(o, q, length);
    o += length;
  } else {
    out[o++] = static_cast<char>(bits >> 55);
    bits <<= LITERAL_BITS;
    count -= LITERAL_BITS;
  }
}

// One token at o < 1024, where a source may wrap behind the block's start.
[[gnu::always_inline]] inline void RunTokenNear(std::uint64_t &bits, unsigned &count, unsigned &o) {
  char *const out = OutputBuffer;
  if (static_cast<std::int64_t>(bits) < 0) {
    const unsigned q = static_cast<unsigned>(bits >> 53) & RING_MASK;
    const unsigned length = (static_cast<unsigned>(bits >> 49) & 15) + 2;
    bits <<= MATCH_BITS;
    count -= MATCH_BITS;
    const unsigned back = ((o - 1 - q) & RING_MASK) + 1;
    if (back >= length && o >= back)
      CopyLongestMatch(out + o, out + o - back);
    else
      CopyRingBytes(o, q, length);
    o += length;
  } else {
    out[o++] = static_cast<char>(bits >> 55);
    bits <<= LITERAL_BITS;
    count -= LITERAL_BITS;
  }
}

// One token at o >= 1024, where every ring position is at most 1024 bytes
// back inside the block. A literal and a match then take the same steps:
// copy 17 bytes from the source (for a literal any old bytes, 1024 back),
// and for a literal make the first one the literal byte. The flag selects by
// masks and a conditional move instead of a branch, which the processor
// would mispredict on every other token.
[[gnu::always_inline]] inline void RunTokenFar(std::uint64_t &bits, unsigned &count, unsigned &o) {
  char *const out = OutputBuffer;
  const std::uint64_t b = bits;
  const std::uint64_t mask = static_cast<std::uint64_t>(static_cast<std::int64_t>(b) >> 63);
  const unsigned umask = static_cast<unsigned>(mask);
  const unsigned used = LITERAL_BITS + (umask & (MATCH_BITS - LITERAL_BITS));
  bits = b << used;
  count -= used;
  // For a match, x = 1024 - back (back = how far behind o the source
  // starts); for a literal 0, so that its source is 1024 back.
  const unsigned x = (static_cast<unsigned>(b >> 53) - o) & RING_MASK & umask;
  const unsigned length = 1 + (((static_cast<unsigned>(b >> 49) & 15) + 1) & umask);
  if (x + length > WINDOW_SIZE) [[unlikely]] {
    CopyRingBytes(o, static_cast<unsigned>(b >> 53) & RING_MASK, length);
  } else {
    const char *src = out + o - WINDOW_SIZE + x;
    char tail[16];
    std::memcpy(tail, src + 1, 16);
    std::uint64_t head = Load64(src);
    const std::uint64_t literal = (b >> 55) & 0xFF;
    head = mask ? head : literal;
    std::memcpy(out + o + 1, tail, 16);
    Store64(out + o, head);  // bytes 1..7 agree with tail for a match
  }
  o += length;
}

// Tokens the fast way, for as long as the input piece holds a whole refill
// and the output block has room. Returns 0 on a cancel request, 1 when the
// plain path is to take the next token.
// Not under the thread sanitizer: its run-time is not ready when the
// loader calls a clone's resolver, and the program dies before main.
#if defined(__SANITIZE_THREAD__)
#define DECODER_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DECODER_UNDER_TSAN 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(DECODER_UNDER_TSAN)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
USHORT DecodeRun() {
  std::uint64_t bits = Decoder.BitBuffer;
  unsigned count = Decoder.BitCount;
  unsigned pos = Decoder.InputPos;
  const unsigned fill = Decoder.InputFill;
  unsigned o = Decoder.OutputCount;
  const std::atomic<USHORT> &status = *Archive.status;
  USHORT result = 1;

  // Separate loops, so that each keeps its few values in registers.
  if (Decoder.OffsetWidth < WIDTH_MAX) {
    while (o < WIDE_FROM && fill - pos >= sizeof bits) {
      Refill(bits, count, pos);
      if (status.load(std::memory_order_relaxed) == ARCHIVE_CANCEL) goto cancel;
      for (unsigned t = 0; t < RUN_TOKENS; ++t) RunTokenStart(bits, count, o);
    }
    // The plain path keeps W by counting bytes; set the counts to what
    // they would be after o bytes (o < 1024 still: the first block).
    const unsigned width = o < 2 ? 0 : std::min(static_cast<unsigned>(std::bit_width(o - 1)), unsigned{WIDTH_MAX});
    Decoder.OffsetWidth = static_cast<USHORT>(width);
    Decoder.WidthThreshold = std::int32_t{1} << width;
    Decoder.WidthCounter = static_cast<std::int32_t>(o) - 1;
    if (o < WIDE_FROM) goto done;
  }
  while (o < WINDOW_SIZE && fill - pos >= sizeof bits) {
    Refill(bits, count, pos);
    if (status.load(std::memory_order_relaxed) == ARCHIVE_CANCEL) goto cancel;
    for (unsigned t = 0; t < RUN_TOKENS; ++t) RunTokenNear(bits, count, o);
  }
  while (o >= WINDOW_SIZE && o < RUN_OUTPUT_LIMIT && fill - pos >= sizeof bits) {
    Refill(bits, count, pos);
    if (status.load(std::memory_order_relaxed) == ARCHIVE_CANCEL) goto cancel;
    RunTokenFar(bits, count, o);
    RunTokenFar(bits, count, o);
    RunTokenFar(bits, count, o);
    static_assert(RUN_TOKENS == 3);
  }
  goto done;
cancel:
  *Archive.error = ARCHIVE_ERR_CANCELED;
  result = 0;
done:
  Decoder.BitBuffer = bits;
  Decoder.BitCount = static_cast<USHORT>(count);
  Decoder.InputPos = static_cast<USHORT>(pos);
  Decoder.OutputCount = static_cast<USHORT>(o);
  return result;
}

}  // namespace

USHORT NextPackedByte() {
  if (*Archive.error != 0) return 0;
  if (Decoder.InputPos == Decoder.InputFill) {
    const std::int32_t left = PackedRemaining > 0 ? PackedRemaining : 0;
    Decoder.InputFill = static_cast<USHORT>(left < std::int32_t(ARCHIVE_BLOCK) ? left : ARCHIVE_BLOCK);
    Decoder.InputPos = 0;
    if (Decoder.InputFill == 0) return 0;
    if (ArchiveRead(InputBuffer, Decoder.InputFill) != 0) {
      *Archive.error = ARCHIVE_ERR_DAMAGED;
      return 0;
    }
    PackedRemaining -= Decoder.InputFill;
  }
  Decoder.CurrentByte = static_cast<UCHAR>(InputBuffer[Decoder.InputPos++]);
  return 1;
}

USHORT ReadBits(USHORT count, USHORT *value) {
  if (*Archive.error != 0) return 0;
  *value = 0;
  if (count == 0) return 1;
  if (count > 16) count = 16;  // the widest field a caller may ask for
  while (Decoder.BitCount < count) {
    if (!NextPackedByte()) return 0;
    Decoder.BitBuffer |= std::uint64_t(Decoder.CurrentByte) << (56 - Decoder.BitCount);
    Decoder.BitCount += 8;
  }
  *value = static_cast<USHORT>(Decoder.BitBuffer >> (64 - count));
  Decoder.BitBuffer <<= count;
  Decoder.BitCount -= count;
  return 1;
}

void WindowCopy(USHORT position, USHORT count) {
  if (count > TOKEN_BYTES_MAX) count = TOKEN_BYTES_MAX;
  const unsigned o = Decoder.OutputCount;
  Decoder.TokenLength = 0;
  for (unsigned i = 0; i < count; ++i) Decoder.TokenBytes[i] = OutputBuffer[RingIndex(o, position + i)];
  Decoder.TokenLength = static_cast<UCHAR>(count);
}

void WindowStore(USHORT count) {
  for (unsigned i = 0; i < count && i < TOKEN_BYTES_MAX; ++i) {
    OutputBuffer[Decoder.OutputCount++] = static_cast<char>(Decoder.TokenBytes[i]);
    // A full buffer is written at once, in the middle of a token too. When
    // the error word is already set FlushOutput leaves the count alone and the
    // bytes are dropped, so the count starts over here either way.
    if (Decoder.OutputCount == ARCHIVE_BLOCK) {
      FlushOutput();
      Decoder.OutputCount = 0;
    }
    if (Decoder.WidthCounter < std::int32_t(WINDOW_SIZE - 1) && ++Decoder.WidthCounter == Decoder.WidthThreshold) {
      ++Decoder.OffsetWidth;
      Decoder.WidthThreshold *= 2;
    }
  }
}

void DecodeEntry() {
  StartEntry();
  for (;;) {
    if (!DecodeRun()) return;
    if (!DecodeToken()) return;
  }
}

// A selected entry's block goes to the sink in one call; a sink that
// refuses it, or none bound, is a failed write.
void FlushOutput() {
  if (*Archive.error != 0 || Decoder.OutputCount == 0) return;
  if (Decoder.OutputCount > EntryExpandedLimit - EntryExpanded) {
    *Archive.error = ARCHIVE_ERR_DAMAGED;
    return;
  }
  EntryExpanded += Decoder.OutputCount;
  if (EntrySelected != 0 &&
      (Archive.write == nullptr ||
       !Archive.write(Archive.cookie, reinterpret_cast<const unsigned char *>(OutputBuffer), Decoder.OutputCount)))
    *Archive.error = ARCHIVE_ERR_WRITE;
  Decoder.OutputCount = 0;
}

void SkipEntry() {
  DecodeEntry();
  FlushOutput();
}
