// The decoder: expands one entry's packed stream into OutputBuffer and
// writes it out in blocks of 16384 bytes. Stream format in FORMAT.md.
//
// Two paths share one state. DecodeToken is the plain one, token by token
// through ReadBits, WindowCopy and WindowStore; it runs the ends of input
// pieces and output blocks. DecodeRun is the fast one: one 64-bit refill
// covers three tokens, and a token is one 17-byte copy inside OutputBuffer,
// chosen without a branch on the flag, from a source up to 1024 bytes back
// (behind the block's start, in the copy of the ring that WindowStore keeps
// in front of OutputBuffer). Both paths read the archive and write blocks
// at the same points (the fast one never reads nor writes), so which one ran
// is never visible outside. The fast one runs in batches that can neither
// run out of input nor fill the block, and tests for a cancel once a batch
// (at most 300 rounds of three tokens or six literals, never past the
// block's end) rather than once a token, which shows only as an answer some
// microseconds later. Where a batch found the data hardly compressed, the
// next one takes six literals in a row straight from the bit buffer when it
// finds them (with one bit gather where the processor has a fast one). It
// is built twice, for processors with BMI2 and AVX2 (x86-64-v3: fewer
// instructions a token) and for the rest, and one is picked at start
// (DecoderWideInstructions).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "archive/decoder.h"
#include "archive/record.h"

DecoderState Decoder;

namespace {

// A bit gather instruction that takes one cycle or so: everywhere it exists
// but on AMD's processors before the 19h family, which have it in
// microcode, dozens to hundreds of cycles an instruction.
bool FastBitGather() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("bmi2")) return false;
  if (__builtin_cpu_is("intel")) return true;
  return __builtin_cpu_is("amd") && !__builtin_cpu_is("amdfam10h") && !__builtin_cpu_is("amdfam15h") &&
         !__builtin_cpu_is("amdfam17h");
#else
  return false;
#endif
}

}  // namespace

bool DecoderGathersBits = FastBitGather();

namespace {

// What the fast path's wide build needs: BMI1, BMI2, AVX2, FMA and the rest
// of x86-64-v3.
bool WideInstructions() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
#if defined(__clang__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("fma");
#else
  return __builtin_cpu_supports("x86-64-v3");
#endif
#else
  return false;
#endif
}

}  // namespace

bool DecoderWideInstructions = WideInstructions();

namespace {

constexpr unsigned RING_MASK = WINDOW_SIZE - 1;
constexpr unsigned BLOCK_MASK = ARCHIVE_BLOCK - 1;
static_assert(ARCHIVE_BLOCK % WINDOW_SIZE == 0, "ring positions follow OutputBuffer indices");
static_assert(alignof(OutputAreaLayout) % WINDOW_SIZE == 0 && offsetof(OutputAreaLayout, buffer) == WINDOW_SIZE &&
                  sizeof OutputArea.ringFront == WINDOW_SIZE,
              "ring positions follow OutputBuffer addresses, and the ring's copy lies just in front");

constexpr unsigned LITERAL_BITS = 9;
constexpr unsigned MATCH_BITS = 1 + WIDTH_MAX + 4;
constexpr unsigned RUN_TOKENS = 3;  // tokens per refill: 3 * 15 bits <= 56
constexpr unsigned WIDE_FROM = 513;  // bytes produced from which W is 10
// A fast token writes at most this far from where it starts: 17 bytes, or
// 16 + 17 when its source runs into its own bytes (CopyOverlapping).
constexpr unsigned TOKEN_WRITE_MAX = TOKEN_BYTES_MAX + 16;
// DecodeRun keeps a run of three tokens clear of the block's end, so that
// none of them fills OutputBuffer (filling it means a write, which the plain
// path does at once) and no copy leaves it. A run advances the output by at
// most RUN_ADVANCE_MAX bytes and writes at most RUN_BYTES_MAX from its start.
constexpr unsigned RUN_ADVANCE_MAX = RUN_TOKENS * TOKEN_BYTES_MAX;
constexpr unsigned RUN_BYTES_MAX = (RUN_TOKENS - 1) * TOKEN_BYTES_MAX + TOKEN_WRITE_MAX;
constexpr unsigned RUN_OUTPUT_LIMIT = ARCHIVE_BLOCK - RUN_BYTES_MAX;
static_assert(ARCHIVE_BLOCK >= 2 * WINDOW_SIZE + RUN_BYTES_MAX, "a token near the block's start never writes its source");
constexpr unsigned REFILL_BYTES_MAX = 7;  // what one Refill advances InputPos by at most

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
  Decoder.LiteralRuns = false;
  std::memset(OutputBuffer + ARCHIVE_BLOCK - WINDOW_SIZE, ' ', WINDOW_SIZE);
  std::memset(OutputArea.ringFront, ' ', WINDOW_SIZE);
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

// The bytes of a match at `at` (1024 or more bytes into OutputBuffer) whose
// source starts back < length bytes behind it: the back bytes behind it,
// then those from 1024 back on.
// The second copy rewrites what the first wrote past its back bytes, and
// reads nothing either one writes.
[[gnu::noinline]] void CopyOverlapping(char *at, std::size_t back) {
  char near[16];
  std::memcpy(near, at - back, 16);
  std::memcpy(at, near, 16);
  CopyLongestMatch(at + back, at - WINDOW_SIZE);
}

// Refills bits to 56..63 from InputBuffer, which must hold 8 more bytes. The
// part of the next byte that also lands in the buffer is the stream's own
// (see DecoderState), so the next refill may OR it in again.
[[gnu::always_inline]] inline void Refill(std::uint64_t &bits, unsigned &count, unsigned &pos) {
  bits |= LoadBigEndian64(InputBuffer + pos) >> count;
  pos += (63 - count) >> 3;
  count |= 56;
}

// The same on a pointer into InputBuffer: 63 - count is count ^ 63 for a
// count of 0 to 63, one instruction fewer.
[[gnu::always_inline]] inline void Refill(std::uint64_t &bits, std::uint64_t &count, const char *&in) {
  bits |= LoadBigEndian64(in) >> count;
  in += (count ^ 63) >> 3;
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

// Constants the far loop keeps in registers, where the compiler would
// otherwise load each of them into a fresh register once a token.
struct FarConstants {
  std::uint64_t literalUsed = LITERAL_BITS, matchUsed = MATCH_BITS;
  std::int64_t literalLength = -1;  // a token's length less 2
  std::uint64_t lengthField = 4 << 8 | (64 - MATCH_BITS);  // bit field extract: 4 bits from bit 49
  FarConstants() { asm("" : "+r"(literalUsed), "+r"(matchUsed), "+r"(literalLength), "+r"(lengthField)); }
};

// A match's length field L, 0 to 15, from the bits behind its position
// (W = 10). One bit field extract where Wide, else a shift and a mask.
template <bool Wide>
[[gnu::always_inline]] inline std::int64_t LengthField(std::uint64_t b, const FarConstants &k) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Wide) {
    std::int64_t r;
    asm("bextrq %[k], %[b], %[r]" : [r] "=r"(r) : [b] "r"(b), [k] "r"(k.lengthField));
    return r;
  }
#endif
  (void)k;
  return static_cast<std::int64_t>((b >> (64 - MATCH_BITS)) & 15);
}

// For a token whose flag is the top bit of b: a match's values into used,
// length and head, a literal's left as they are, by conditional moves. The
// compiler would branch on the flag, and the processor mispredict that
// branch on every other token. The length is a 64-bit count less 2.
[[gnu::always_inline]] inline void TakeIfMatchFar(std::uint64_t b, std::uint64_t &used, std::uint64_t matchUsed,
                                                  std::int64_t &length, std::int64_t matchLength,
                                                  std::uint64_t &head, std::uint64_t matchHead) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("test %[b], %[b]\n\t"
      "cmovs %[mu], %[u]\n\t"
      "cmovs %[ml], %[l]\n\t"
      "cmovs %[mh], %[h]"
      : [u] "+r"(used), [l] "+r"(length), [h] "+r"(head)
      : [b] "r"(b), [mu] "r"(matchUsed), [ml] "r"(matchLength), [mh] "r"(matchHead)
      : "cc");
#else
  const std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::int64_t>(b) >> 63);
  used = (matchUsed & m) | (used & ~m);
  length = static_cast<std::int64_t>((static_cast<std::uint64_t>(matchLength) & m) |
                                     (static_cast<std::uint64_t>(length) & ~m));
  head = (matchHead & m) | (head & ~m);
#endif
}

// One token at p once W is 10. Every ring position is at most 1024 bytes
// behind p in memory: inside the block, or among the copy of the ring in
// front of it (the previous block's last bytes, or the spaces at an entry's
// start). A literal and a match then take
// the same steps: copy 17 bytes from a source up to 1024 bytes back, and for
// a literal make the first one the literal byte; the bytes behind the token
// are rewritten by the tokens that follow. A literal's source is wherever
// its bits would put a match's: one of the 1024 bytes behind p. OutputBuffer
// is aligned to the ring's size, so an address mod 1024 is its ring
// position, and the source is found from the address alone. The fields are
// taken by rotations (one instruction each, where the processor has them):
// the bits above a field are masked off, or land in bytes that are
// rewritten.
template <bool Wide, class Count>
[[gnu::always_inline]] inline void RunTokenFar(std::uint64_t &bits, Count &count, char *&p,
                                               const FarConstants &k) {
  const std::uint64_t b = bits;
  // x = 1024 - back, back = how far behind p the source starts.
  std::uintptr_t x = (std::rotr(b, 53) - reinterpret_cast<std::uintptr_t>(p)) & RING_MASK;
  // Two copies of x the compiler cannot tell apart, so that each load
  // addresses p + x itself rather than through one more instruction.
  std::uintptr_t x1 = x;
  asm("" : "+r"(x), "+r"(x1));
  const char *const src = p + x - WINDOW_SIZE;
  char tail[16];
  std::memcpy(tail, p + x1 - (WINDOW_SIZE - 1), 16);
  std::uint64_t used = k.literalUsed;
  std::int64_t length = k.literalLength;  // less 2
  std::uint64_t head = std::rotr(b, 55);  // the literal in the low byte
  TakeIfMatchFar(b, used, k.matchUsed, length, LengthField<Wide>(b, k), head, Load64(src));
  std::memcpy(p + 1, tail, 16);
  Store64(p, head);  // bytes 1..7 agree with tail for a match
  bits = b << used;
  count -= used;
  // A source that runs into the token's own bytes: they come from 1024
  // back instead. Every byte read is behind p, so none of those just
  // stored is read.
  if (static_cast<std::int64_t>(x) + length > std::int64_t{WINDOW_SIZE - 2}) [[unlikely]]
    CopyOverlapping(p, WINDOW_SIZE - x);
  p += length + 2;
}

// The flags of six literals in a row, as a refilled buffer holds them.
constexpr std::uint64_t SIX_LITERAL_FLAGS = std::uint64_t{1} << 63 | std::uint64_t{1} << 54 | std::uint64_t{1} << 45 |
                                            std::uint64_t{1} << 36 | std::uint64_t{1} << 27 | std::uint64_t{1} << 18;
constexpr unsigned SIX_LITERALS_BITS = 6 * LITERAL_BITS;

// The six literals' bits in a refilled buffer whose flags are clear.
constexpr std::uint64_t SIX_LITERAL_BYTES = 0x7FBFDFEFF7FBFC00;

// Six literals whose flags the caller found clear: their bytes straight from
// the bit buffer into the output at dst, with one bit gather where Gather
// (only where DecoderGathersBits says the processor has a fast one), else
// one shift and one store a byte. 8 bytes are written.
template <bool Gather, class Count>
[[gnu::always_inline]] inline void RunSixLiterals(std::uint64_t &bits, Count &count, char *dst) {
  const std::uint64_t b = bits;
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Gather) {
    // The first literal's byte ends up in bits 47..40, the last one's in
    // 7..0; stored most significant byte first, from bit 63 on.
    std::uint64_t gathered;
    asm("pextq %[mask], %[b], %[r]" : [r] "=r"(gathered) : [b] "r"(b), [mask] "r"(SIX_LITERAL_BYTES));
    gathered <<= 16;
    if constexpr (std::endian::native == std::endian::little) gathered = __builtin_bswap64(gathered);
    Store64(dst, gathered);
  } else
#endif
  {
#pragma GCC unroll 6
    for (unsigned i = 0; i < 6; ++i) dst[i] = static_cast<char>(b >> (55 - LITERAL_BITS * i));
  }
  bits = b << SIX_LITERALS_BITS;
  count -= SIX_LITERALS_BITS;
}

// Rounds of one refill and three far tokens, or, where LiteralRuns and the
// round's first six tokens are literals, of those six.
template <bool Wide, bool LiteralRuns, bool Gather>
[[gnu::always_inline]] inline void RunFarRounds(std::uint64_t &bits, unsigned &count, unsigned &pos, char *&p,
                                                unsigned rounds, const FarConstants &k) {
  std::uint64_t c = count;
  const char *in = InputBuffer + pos;
  do {
    Refill(bits, c, in);
    if (LiteralRuns && (bits & SIX_LITERAL_FLAGS) == 0) {
      RunSixLiterals<Gather>(bits, c, p);
      p += 6;
      continue;
    }
    RunTokenFar<Wide>(bits, c, p, k);
    RunTokenFar<Wide>(bits, c, p, k);
    RunTokenFar<Wide>(bits, c, p, k);
    static_assert(RUN_TOKENS == 3);
  } while (--rounds != 0);
  count = static_cast<unsigned>(c);
  pos = static_cast<unsigned>(in - InputBuffer);
}

// Tokens the fast way, for as long as the input piece holds a whole refill
// and the output block has room. Returns 0 on a cancel request, 1 when the
// plain path is to take the next token. Wide: built for processors with
// BMI2 and AVX2 (x86-64-v3), with the instructions only those have.
template <bool Wide>
[[gnu::always_inline]] inline USHORT DecodeRunOn() {
  std::uint64_t bits = Decoder.BitBuffer;
  unsigned count = Decoder.BitCount;
  unsigned pos = Decoder.InputPos;
  const unsigned fill = Decoder.InputFill;
  unsigned o = Decoder.OutputCount;
  const std::atomic<USHORT> &status = *Archive.status;
  const bool gather = DecoderGathersBits;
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
  {
    // Rounds of one refill and three tokens, in batches that can neither run
    // out of input (a refill takes at most 7 bytes) nor take a run past
    // RUN_OUTPUT_LIMIT, so that a round tests nothing; a cancel request is
    // looked at once a batch.
    const FarConstants k;
    char *const out = OutputArea.buffer;
    char *p = out + o;
    bool literalRuns = Decoder.LiteralRuns;
    for (;;) {
      const unsigned left = fill - pos;
      const unsigned at = static_cast<unsigned>(p - out);
      if (left < sizeof bits || at >= RUN_OUTPUT_LIMIT) break;
      unsigned rounds =
          std::min((left - unsigned{sizeof bits}) / REFILL_BYTES_MAX, (RUN_OUTPUT_LIMIT - 1 - at) / RUN_ADVANCE_MAX) + 1;
      if (status.load(std::memory_order_relaxed) == ARCHIVE_CANCEL) {
        o = at;
        goto cancel;
      }
      // Where the last batch gave less than two bytes a packed byte (data
      // that hardly compresses: long runs of literals), this one looks for
      // six literals in a row at each round; elsewhere that test costs more
      // than it saves.
      const unsigned pos0 = pos;
      if (!literalRuns)
        RunFarRounds<Wide, false, false>(bits, count, pos, p, rounds, k);
      else if (gather)
        RunFarRounds<Wide, true, true>(bits, count, pos, p, rounds, k);
      else
        RunFarRounds<Wide, true, false>(bits, count, pos, p, rounds, k);
      literalRuns = static_cast<unsigned>(p - out) - at < 2 * (pos - pos0);
    }
    Decoder.LiteralRuns = literalRuns;
    // Single tokens while the longest would still not fill the block: filling
    // it means a write, which the plain path makes.
    while (p < out + (ARCHIVE_BLOCK - TOKEN_WRITE_MAX)) {
      if (count < MATCH_BITS) {
        if (fill - pos < sizeof bits) break;
        Refill(bits, count, pos);
      }
      RunTokenFar<Wide>(bits, count, p, k);
    }
    o = static_cast<unsigned>(p - out);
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

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("arch=x86-64-v3"))) USHORT DecodeRunWide() { return DecodeRunOn<true>(); }
#else
USHORT DecodeRunWide() { return DecodeRunOn<false>(); }
#endif
USHORT DecodeRunPlain() { return DecodeRunOn<false>(); }

USHORT DecodeRun() { return DecoderWideInstructions ? DecodeRunWide() : DecodeRunPlain(); }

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
      // The ring as the next block begins, in front of it for the fast path.
      std::memcpy(OutputArea.ringFront, OutputArea.buffer + ARCHIVE_BLOCK - WINDOW_SIZE, WINDOW_SIZE);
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
