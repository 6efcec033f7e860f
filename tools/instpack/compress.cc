// The optimal compressor: the longest match at every output position, then a
// shortest path over the positions.
//
// The ring seen as one text. Put 1024 spaces in front of the input and call
// the result the text: input byte k is text byte 1024 + k. Before the token at
// output position k the ring holds exactly text[k .. k+1023], each byte at its
// text index mod 1024, the spaces no output has reached yet included. A match
// from ring position p at k therefore starts at the text index s in
// [k, k+1023] with s mod 1024 == p, at distance d = 1024 + k - s (1..1024)
// behind the target t = 1024 + k. Its i-th byte is text[s + i] while i < d;
// from i = d on the read has passed the newest ring byte and wrapped to the
// oldest one, text[s + i - 1024], not the byte the match itself produces
// ("A" then a match from position 0 of 3 bytes gives "A", " ", " ").
//
// Far sources (d >= 17, lanes j = 0..1007 for text index k + j) cannot wrap
// inside a match of at most 17 bytes, so their match is the plain common
// prefix of text[s..] and text[t..]. The search walks the input backwards
// and keeps, for each length L = 1..17, the set of far lanes whose source
// matches at least L bytes, as 1024-bit sets:
//   runs[L](k) = holding(k) & runs[L - 1](k + 1),
// where holding(k) is the set of lanes whose source byte equals text[t],
// read off one bitmap per byte value (bit s for every source s holding it).
// Only the sets up to one above the previous longest can be non-empty, so a
// position costs a few vector ANDs unless it sits inside a long repeat. The
// longest far match is the largest L whose set is not empty.
//
// Near sources (d = 1..16) keep one byte of plain run each in a 16-byte
// vector. A near run that covers all d bytes goes on through the wrap and is
// measured on its own; a near source replaces the far one where it is
// strictly longer.
//
// Reach: while fewer than 513 bytes are produced the position field has W < 10
// bits and reaches ring positions below 2^W only. Lane j is ring position
// (k + j) mod 1024: an output byte from lane 1024 - k on (it sits below
// k <= 2^W, always reachable), else a space, reachable while below 2^W. The
// spaces at 1008..1023 are thus never reachable then, and near lanes farther
// than k are exactly those.
//
// The lane reported for a length is the first of its set in a fixed order,
// a function of the data alone, so the result does not depend on where a
// block or a thread's range begins.
//
// The path: with the longest match known everywhere, the cost of the cheapest
// stream for input[k..] is the smaller of a literal plus the cost from k + 1
// and one match plus the cheapest cost from k + 2 .. k + longest. Computed
// from the end, it also names the first token of that stream at every k, so
// the stream is written forwards from position 0.
#include "tools/instpack/compress.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t TEXT_PAD = 48;          // readable bytes behind the input for the wide compares
constexpr std::size_t FULL_REACH = 513;       // from this many bytes produced, W = 10
constexpr unsigned NEAR_MAX = MATCH_MAX - 1;  // sources this close can wrap inside a match
constexpr unsigned FAR_LANES = RING_SIZE - NEAR_MAX;  // lane j: text index k + j, distance 1024 - j
constexpr unsigned PACK_THREADS_MAX = 8;

// Positions searched as one block: the sources of a block's targets are
// marked in one bitmap per byte value.
constexpr std::size_t BLOCK = 8192;

// A set of lanes, bit j for lane j: 1024 bits in vectors of 256. Vectors
// pass between always-inlined helpers only, so the warning about their ABI
// changing with AVX concerns no real call.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef std::uint64_t Bits __attribute__((vector_size(32)));
constexpr unsigned SET_VECTORS = RING_SIZE / 256;
struct LaneSet {
  Bits v[SET_VECTORS];
};

// One bitmap per byte value c, `stride` bytes each: bit s - base for every
// text index s of the block's sources holding c. A target's lanes start at
// bit k - base (k < base + block + 17) and are read as 1024 bits plus one
// byte. Sized by the range searched, so a small entry clears little.
constexpr std::size_t MapStride(std::size_t block) { return ((block + MATCH_MAX + RING_SIZE) / 8 + 1 + 31) / 32 * 32; }
struct SourceMaps {
  std::size_t stride;
  std::unique_ptr<std::uint8_t[]> bytes;
  explicit SourceMaps(std::size_t block) : stride(MapStride(block)), bytes(new std::uint8_t[256 * stride]()) {}
  std::uint8_t *Map(std::uint8_t c) const { return bytes.get() + c * stride; }
};

// What the backward walk carries from position k + 1 to k: runs[L] is the
// set of far lanes whose source matches at least L bytes (L = 1..17), valid
// for L <= most; near[j] the plain run of the near source at distance 16 - j.
struct Runs {
  LaneSet runs[MATCH_MAX + 1];
  Bits folded[MATCH_MAX + 1];  // the four vectors of runs[L] or-ed together
  unsigned most = 0;
  unsigned lane = 0;  // the first lane of runs[most] while most > 0
  alignas(16) std::uint8_t near[NEAR_MAX] = {};
};

inline std::uint64_t Load64(const std::uint8_t *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Common prefix of a and b, at most cap (<= 17); reads 17 bytes of each.
[[gnu::always_inline]] inline unsigned CommonPrefix(const std::uint8_t *a, const std::uint8_t *b, unsigned cap) {
  std::uint64_t x = Load64(a) ^ Load64(b);
  if (x != 0) return std::min<unsigned>(std::countr_zero(x) >> 3, cap);
  if (cap <= 8) return cap;
  x = Load64(a + 8) ^ Load64(b + 8);
  if (x != 0) return std::min<unsigned>(8 + (std::countr_zero(x) >> 3), cap);
  if (cap <= 16) return cap;
  return a[16] == b[16] ? 17 : 16;
}

[[gnu::always_inline]] inline Bits Folded(const LaneSet &set) { return (set.v[0] | set.v[1]) | (set.v[2] | set.v[3]); }

[[gnu::always_inline]] inline bool IsEmptyFolded(const Bits &any) { return ((any[0] | any[1]) | (any[2] | any[3])) == 0; }

[[gnu::always_inline]] inline bool IsEmpty(const LaneSet &set) { return IsEmptyFolded(Folded(set)); }

// The first lane of a set that is not empty, in the order of the lane's
// place in its vector first, then its vector: an order under which the first
// lane of a set stays the first of every subset that holds it. Branch-free:
// which word holds it is close to a coin toss.
[[gnu::always_inline]] inline unsigned FirstLane(const LaneSet &set, const Bits &any) {
  const unsigned words = unsigned{any[0] != 0} | unsigned{any[1] != 0} << 1 | unsigned{any[2] != 0} << 2 |
                         unsigned{any[3] != 0} << 3;
  const unsigned word = static_cast<unsigned>(std::countr_zero(words));
  const unsigned bit = static_cast<unsigned>(std::countr_zero(any[word]));
  unsigned vectors = 0;
  for (unsigned i = 0; i < SET_VECTORS; ++i) vectors |= static_cast<unsigned>((set.v[i][word] >> bit) & 1) << i;
  return 256 * static_cast<unsigned>(std::countr_zero(vectors)) + 64 * word + bit;
}

// The far lanes of position k whose source holds byte c: 1024 bits of
// map[c] from bit k - base on, the near ones cleared. Bit i of a little-endian
// word is byte i / 8, bit i % 8.
[[gnu::always_inline]] inline void SourcesHolding(const std::uint8_t *map, std::size_t offset, LaneSet &set) {
  const std::uint8_t *from = map + offset / 8;
  const unsigned shift = offset % 8;
  const Bits top = {0xFF00000000000000u, 0xFF00000000000000u, 0xFF00000000000000u, 0xFF00000000000000u};
  for (unsigned i = 0; i < SET_VECTORS; ++i) {
    Bits low, high;
    std::memcpy(&low, from + 32 * i, sizeof low);
    std::memcpy(&high, from + 32 * i + 1, sizeof high);
    if constexpr (std::endian::native == std::endian::big) {
      for (unsigned w = 0; w < 4; ++w) {
        low[w] = __builtin_bswap64(low[w]);
        high[w] = __builtin_bswap64(high[w]);
      }
    }
    // Each word's bits from `shift` on, topped up with the low bits of the
    // byte behind it (the top byte of the word one byte on).
    set.v[i] = (low >> shift) | ((high & top) << (8 - shift));
  }
  const Bits far = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0} >> NEAR_MAX};
  set.v[SET_VECTORS - 1] &= far;
}

// Lanes reachable at position k < 513: lane j is ring position (k + j) mod
// 1024, an output byte from lane 1024 - k on (always below 2^W), else a space
// the field reaches when below 2^W.
void ReachableLanes(std::size_t k, LaneSet &set) {
  const std::size_t reach = std::size_t{1} << PositionWidth(k);
  const std::size_t spacesEnd = reach > k ? reach - k : 0, outputFrom = RING_SIZE - k;
  // Bits [from, to) of the word holding lanes 64 i .. 64 i + 63.
  auto below = [](std::size_t bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; };
  auto range = [&](std::size_t from, std::size_t to, unsigned i) {
    const std::size_t low = std::clamp<std::size_t>(from, 64 * i, 64 * i + 64) - 64 * i;
    const std::size_t high = std::clamp<std::size_t>(to, 64 * i, 64 * i + 64) - 64 * i;
    return below(high) & ~below(low);
  };
  for (unsigned i = 0; i < RING_SIZE / 64; ++i)
    set.v[i / 4][i % 4] = range(0, spacesEnd, i) | range(outputFrom, RING_SIZE, i);
}

// Full length of a near source at distance d whose plain run covers all d
// bytes: the d bytes, then the wrap to the oldest ring bytes.
[[gnu::always_inline]] inline unsigned WrapLength(const std::uint8_t *text, std::size_t t, unsigned d, unsigned cap) {
  if (d >= cap) return cap;
  return d + CommonPrefix(text + t - RING_SIZE, text + t + d, cap - d);
}

// Moves the runs from position k + 1 to k, t = 1024 + k.
[[gnu::always_inline]] inline void AdvanceRuns(Runs &runs, const SourceMaps &maps, const std::uint8_t *text,
                                               std::size_t t, std::size_t offset) {
  LaneSet holding;
  SourcesHolding(maps.Map(text[t]), offset, holding);
  // A source matches L bytes at k when it holds text[t] and the source after
  // it matches L - 1 at k + 1. Only sets up to one above the old most can be
  // non-empty; the others stay stale and out of the walk.
  const unsigned top = std::min(runs.most + 1, MATCH_MAX);
  for (unsigned L = top; L >= 2; --L) {
    LaneSet &set = runs.runs[L];
    for (unsigned i = 0; i < SET_VECTORS; ++i) set.v[i] = holding.v[i] & runs.runs[L - 1].v[i];
    runs.folded[L] = Folded(set);
  }
  runs.runs[1] = holding;
  runs.folded[1] = Folded(holding);
  if (runs.most > 0 && text[t - RING_SIZE + runs.lane] == text[t]) {
    // The first lane of the longest set goes on one byte further back: it
    // is in the new top set, and below 17 the first there (that set lies
    // within the old one). At 17, meaning "17 or more", it need not be.
    if (runs.most == MATCH_MAX) runs.lane = FirstLane(runs.runs[MATCH_MAX], runs.folded[MATCH_MAX]);
    runs.most = top;
  } else {
    unsigned most = top;
    while (most > 0 && IsEmptyFolded(runs.folded[most])) --most;
    runs.most = most;
    if (most > 0) runs.lane = FirstLane(runs.runs[most], runs.folded[most]);
  }

#if defined(__SSE2__)
  const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + t - NEAR_MAX));
  const __m128i same = _mm_cmpeq_epi8(source, _mm_set1_epi8(static_cast<char>(text[t])));
  __m128i near = _mm_load_si128(reinterpret_cast<const __m128i *>(runs.near));
  near = _mm_and_si128(_mm_add_epi8(_mm_min_epu8(near, _mm_set1_epi8(MATCH_MAX)), _mm_set1_epi8(1)), same);
  _mm_store_si128(reinterpret_cast<__m128i *>(runs.near), near);
#else
  const std::uint8_t byte = text[t];
  for (unsigned j = 0; j < NEAR_MAX; ++j)
    runs.near[j] = text[t - NEAR_MAX + j] == byte ? static_cast<std::uint8_t>(std::min<unsigned>(runs.near[j], MATCH_MAX) + 1) : 0;
#endif
}

// Near lanes that may beat a far match of `best` bytes, bit j for lane j:
// those whose plain run is longer, and those whose run covers their distance
// and may go on through the wrap.
[[gnu::always_inline]] inline unsigned NearCandidates(const Runs &runs, unsigned best) {
#if defined(__SSE2__)
  const __m128i distance = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i near = _mm_load_si128(reinterpret_cast<const __m128i *>(runs.near));
  const __m128i plain = _mm_min_epu8(near, distance);
  const __m128i far = _mm_set1_epi8(static_cast<char>(best));
  const __m128i notLonger = _mm_cmpeq_epi8(_mm_max_epu8(plain, far), far);
  const __m128i covers = _mm_cmpeq_epi8(plain, distance);
  return (~static_cast<unsigned>(_mm_movemask_epi8(notLonger)) | static_cast<unsigned>(_mm_movemask_epi8(covers))) &
         0xFFFFu;
#else
  unsigned lanes = 0;
  for (unsigned j = 0; j < NEAR_MAX; ++j)
    if (runs.near[j] > best || runs.near[j] >= NEAR_MAX - j) lanes |= 1u << j;
  return lanes;
#endif
}

// Settles position k from its runs: the longest far match (the largest L
// with a lane, within reach), then any near source that beats it.
[[gnu::always_inline]] inline void SettlePosition(const Runs &runs, const std::uint8_t *text, std::size_t n,
                                                  std::size_t k, std::uint8_t *longest, std::uint16_t *position) {
  const std::size_t t = RING_SIZE + k;
  const unsigned cap = static_cast<unsigned>(std::min<std::size_t>(MATCH_MAX, n - k));
  unsigned best = 0, from = 0;
  if (cap >= MATCH_MIN) {
    best = std::min(runs.most, cap);
    if (k < FULL_REACH) [[unlikely]] {
      LaneSet reachable, lanes;
      ReachableLanes(k, reachable);
      for (; best > 0; --best) {
        for (unsigned i = 0; i < SET_VECTORS; ++i) lanes.v[i] = runs.runs[best].v[i] & reachable.v[i];
        if (!IsEmpty(lanes)) break;
      }
      if (best >= MATCH_MIN) from = static_cast<unsigned>(k + FirstLane(lanes, Folded(lanes)));
    } else if (best >= MATCH_MIN) {
      from = static_cast<unsigned>(k + (best == runs.most ? runs.lane : FirstLane(runs.runs[best], Folded(runs.runs[best]))));
    }
    if (best < MATCH_MIN) best = 0;
    if (best < cap) {
      // Near lanes that beat the far match without the wrap, or that cover
      // their distance and may go on through it. Before 16 bytes are
      // produced, a source farther than k is a space at ring position
      // 1008..1023, out of a short field's reach.
      unsigned lanes = NearCandidates(runs, best);
      if (k < NEAR_MAX) [[unlikely]] lanes &= ~((1u << (NEAR_MAX - k)) - 1);
      for (; lanes != 0; lanes &= lanes - 1) {
        const unsigned j = static_cast<unsigned>(std::countr_zero(lanes));
        const unsigned d = NEAR_MAX - j, run = runs.near[j];
        const unsigned length = run >= d ? WrapLength(text, t, d, cap) : std::min(run, cap);
        if (length > best) {
          best = length;
          from = static_cast<unsigned>(t - d);
        }
      }
      if (best < MATCH_MIN) best = 0;
    }
  }
  longest[k] = static_cast<std::uint8_t>(best);
  position[k] = best == 0 ? 0 : static_cast<std::uint16_t>(from & (RING_SIZE - 1));
}

// The text for an input of n bytes: RING_SIZE spaces, room for the input
// (text + RING_SIZE, left for the caller to fill), TEXT_PAD zeros.
// Empty when the memory cannot be had.
std::unique_ptr<std::uint8_t[]> NewText(std::size_t n) {
  std::unique_ptr<std::uint8_t[]> text(new (std::nothrow) std::uint8_t[RING_SIZE + n + TEXT_PAD]);
  if (!text) return text;
  std::memset(text.get(), RING_FILL, RING_SIZE);
  std::memset(text.get() + RING_SIZE + n, 0, TEXT_PAD);
  return text;
}

// The longest match at each position of [begin, end), block by block, each
// walked backwards from 17 positions above its end (a match is at most 17,
// so by the block's end the runs are what a walk from the input's end gives).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void SearchRange(const std::uint8_t *text, std::size_t n, std::size_t begin, std::size_t end, std::uint8_t *longest,
                 std::uint16_t *position, std::atomic<std::uint64_t> *searched) {
  SourceMaps maps(std::min(BLOCK, end - begin));
  std::unique_ptr<Runs> runs(new Runs);
  for (std::size_t base = begin; base < end; base += BLOCK) {
    const std::size_t blockEnd = std::min(end, base + BLOCK), start = std::min(n, blockEnd + MATCH_MAX);
    // The far sources of targets base .. start - 1: text indexes k .. k + 1007.
    const std::size_t sourcesEnd = start + FAR_LANES - 1;
    for (std::size_t s = base; s < sourcesEnd; ++s) {
      const std::size_t bit = s - base;
      maps.Map(text[s])[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    runs->most = 0;
    std::memset(runs->near, 0, sizeof runs->near);
    for (std::size_t k = start; k-- > base;) {
      AdvanceRuns(*runs, maps, text, RING_SIZE + k, k - base);
      if (k < blockEnd) SettlePosition(*runs, text, n, k, longest, position);
    }
    for (std::size_t s = base; s < sourcesEnd; ++s) maps.Map(text[s])[(s - base) / 8] = 0;
    if (searched) searched->fetch_add(blockEnd - base, std::memory_order_relaxed);
  }
}

// The search over the whole input, split over threads for long inputs: the
// ranges are independent but for the 17 positions of lead-in each one walks.
void SearchAll(const std::uint8_t *text, std::size_t n, std::uint8_t *longest, std::uint16_t *position,
               std::atomic<std::uint64_t> *searched = nullptr) {
  constexpr std::size_t PER_THREAD_MIN = 1 << 15;
  unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), PACK_THREADS_MAX));
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, n / PER_THREAD_MIN)));
  if (const char *limit = std::getenv("INSTPACK_THREADS")) threads = std::clamp(std::atoi(limit), 1, 64);
  if (threads <= 1) {
    SearchRange(text, n, 0, n, longest, position, searched);
    return;
  }
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    const std::size_t begin = n * i / threads, end = n * (i + 1) / threads;
    workers.emplace_back(SearchRange, text, n, begin, end, longest, position, searched);
  }
  for (std::thread &worker : workers) worker.join();
}

// Packed bits, most significant first, into a piece of PIECE bytes that
// goes to the sink each time it fills. A token is at most 15 bits, so 8
// bytes of room are checked once a token.
constexpr std::size_t PIECE = 65536;
struct BitSink {
  PackSink &sink;
  std::unique_ptr<std::uint8_t[]> piece{new std::uint8_t[PIECE + 8]};
  std::uint8_t *next = piece.get();
  std::uint64_t pending = 0;  // the low `count` bits are not yet written
  unsigned count = 0;
  bool ok = true;

  void Put(std::uint32_t value, unsigned width) {
    pending = (pending << width) | value;
    count += width;
    while (count >= 8) {
      count -= 8;
      *next++ = static_cast<std::uint8_t>(pending >> count);
    }
    if (next >= piece.get() + PIECE) Drain();
  }
  void Drain() {
    if (ok && next != piece.get()) ok = sink.Write({piece.get(), static_cast<std::size_t>(next - piece.get())});
    next = piece.get();
  }
  bool Finish() {
    if (count > 0) *next++ = static_cast<std::uint8_t>(pending << (8 - count));
    count = 0;
    Drain();
    return ok;
  }
};

// Gathers the pieces into one vector, for PackStream.
class VectorSink final : public PackSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t> &packed) : packed_(packed) {}
  bool Begin(std::uint64_t bytes) override {
    packed_.reserve(bytes);
    return true;
  }
  bool Write(std::span<const std::uint8_t> piece) override {
    packed_.insert(packed_.end(), piece.begin(), piece.end());
    return true;
  }

 private:
  std::vector<std::uint8_t> &packed_;
};

}  // namespace

void FindLongestMatches(std::span<const std::uint8_t> input, std::span<std::uint8_t> length,
                        std::span<std::uint16_t> position) {
  std::unique_ptr<std::uint8_t[]> text = NewText(input.size());
  if (!text) throw std::bad_alloc();
  if (!input.empty()) std::memcpy(text.get() + RING_SIZE, input.data(), input.size());
  SearchAll(text.get(), input.size(), length.data(), position.data());
}

std::uint64_t PackStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &packed) {
  packed.clear();
  VectorSink sink(packed);
  const auto copy = [&](std::span<std::uint8_t> to) {
    if (!input.empty()) std::memcpy(to.data(), input.data(), input.size());
    return true;
  };
  const std::uint64_t bits = PackInPieces(input.size(), copy, sink);
  if (bits == PACK_NO_MEMORY) packed.clear();
  return bits;
}

std::uint64_t PackInPieces(std::size_t n, const std::function<bool(std::span<std::uint8_t>)> &fill, PackSink &out,
                           std::atomic<std::uint64_t> *searched) {
  if (n == 0) return out.Begin(0) ? 0 : PACK_ABORTED;

  // The input is read into the text in place, and the writer below takes
  // its bytes from there: no second copy of it is held. All of the
  // workspace is had before a byte is read.
  std::unique_ptr<std::uint8_t[]> text = NewText(n);
  std::unique_ptr<std::uint8_t[]> longest(new (std::nothrow) std::uint8_t[n]);
  std::unique_ptr<std::uint16_t[]> position(new (std::nothrow) std::uint16_t[n]);
  if (!text || !longest || !position) return PACK_NO_MEMORY;
  if (!fill({text.get() + RING_SIZE, n})) return PACK_ABORTED;
  const std::uint8_t *const input = text.get() + RING_SIZE;

  SearchAll(text.get(), n, longest.get(), position.get(), searched);

  // Backwards: cost[m & 31] is the bits of the cheapest stream for input[m..]
  // (a token reaches at most 17 ahead), and longest[k] becomes the length of
  // the first token of that stream, 1 for a literal. 64 bits: at 9 bits a
  // byte, 32 would end at 477 MB of input.
  std::uint64_t cost[32] = {};
  for (std::size_t k = n; k-- > 0;) {
    std::uint64_t cheapest = LITERAL_BITS + cost[(k + 1) & 31];
    unsigned chosen = 1;
    const unsigned matchBits = MatchBits(k);
    // Branch-free: whether a longer match is cheaper is close to a coin toss.
    for (unsigned l = MATCH_MIN; l <= longest[k]; ++l) {
      const std::uint64_t viaMatch = matchBits + cost[(k + l) & 31];
      const bool better = viaMatch <= cheapest;
      cheapest = better ? viaMatch : cheapest;
      chosen = better ? l : chosen;
    }
    cost[k & 31] = cheapest;
    longest[k] = static_cast<std::uint8_t>(chosen);
  }
  const std::uint64_t bits = cost[0];

  // The last byte is zero-filled, so the packed size is known before a bit
  // of it is written.
  if (!out.Begin((bits + 7) / 8)) return PACK_ABORTED;
  BitSink sink{out};
  for (std::size_t k = 0; k < n;) {
    const unsigned length = longest[k];
    if (length == 1) {
      sink.Put(input[k], LITERAL_BITS);  // flag 0, then the byte
    } else {
      // flag 1, the position field, then L = length - 2 in 4 bits
      sink.Put((std::uint32_t{1} << (PositionWidth(k) + 4)) | (std::uint32_t{position[k]} << 4) | (length - MATCH_MIN),
               MatchBits(k));
    }
    k += length;
  }
  return sink.Finish() ? bits : PACK_ABORTED;
}

std::size_t PackWorkspaceBytes(std::size_t size) {
  return (RING_SIZE + size + TEXT_PAD)                        // the text
         + size * (sizeof(std::uint8_t) + sizeof(std::uint16_t))  // longest match and its position
         + PIECE + 8                                              // the piece of packed bytes being written
         + 256 * MapStride(BLOCK) + sizeof(Runs);                // each searching thread's bitmaps and sets, at most
}
