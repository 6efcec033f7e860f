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
// The search keeps, for each of the 1024 distances (a lane), the length of the
// common run of text[t..] and text[t - d..], and walks the input backwards:
// run(k, d) = text[t] == text[t - d] ? 1 + run(k + 1, d) : 0, all lanes at
// once with wide vector operations, at a cost that does not depend on the
// data. A far lane (d >= 17) cannot wrap inside a match of at most 17 bytes,
// so its run is its match length. A near lane gives its run while that is
// below d; a near run that covers all d bytes goes on through the wrap and is
// measured on its own. The longest match is the largest lane, exactly.
//
// Reach: while fewer than 513 bytes are produced the position field has W < 10
// bits and reaches ring positions below 2^W only; the other lanes are masked.
//
// The path: with the longest match known everywhere, the cost of the cheapest
// stream for input[k..] is the smaller of a literal plus the cost from k + 1
// and one match plus the cheapest cost from k + 2 .. k + longest. Computed
// from the end, it also names the first token of that stream at every k, so
// the stream is written forwards from position 0.
#include "tools/instpack/compress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr std::size_t TEXT_PAD = 48;          // readable bytes behind the input for the 8-byte compares
constexpr std::size_t FULL_REACH = 513;       // from this many bytes produced, W = 10
constexpr unsigned NEAR_MAX = MATCH_MAX - 1;  // sources this close can wrap inside a match
constexpr unsigned FAR_LANES = RING_SIZE - NEAR_MAX;  // lane i: text index k + i, distance 1024 - i
constexpr std::uint64_t NO_PATH = ~std::uint64_t{0};
constexpr unsigned PACK_THREADS_MAX = 8;

// Vectors are returned from always-inlined helpers only, so the warning about
// their ABI changing with AVX concerns no real call.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef std::uint8_t Lanes __attribute__((vector_size(32)));
typedef std::uint64_t LaneWords __attribute__((vector_size(32)));
constexpr unsigned LANES = sizeof(Lanes);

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

[[gnu::always_inline]] inline Lanes Broadcast(std::uint8_t byte) {
  Lanes v;
  std::memset(&v, byte, sizeof v);
  return v;
}

[[gnu::always_inline]] inline Lanes Larger(const Lanes &a, const Lanes &b) { return a > b ? a : b; }

[[gnu::always_inline]] inline unsigned LargestLane(const Lanes &lanes) {
  Lanes v = lanes;
  v = Larger(v, __builtin_shufflevector(v, v, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0, 1,
                                        2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  v = Larger(v, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27,
                                        28, 29, 30, 31, 16, 17, 18, 19, 20, 21, 22, 23));
  v = Larger(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 20, 21, 22, 23,
                                        16, 17, 18, 19, 28, 29, 30, 31, 24, 25, 26, 27));
  v = Larger(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 18, 19, 16, 17,
                                        22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29));
  return std::max(v[0], v[1]);
}

// The runs of a group of up to RUN_GROUP positions: run[j] belongs to the
// group's j-th position from the top, and run[RUN_GROUP - 1] is also where the
// next group starts from. Lane i is the source at text index k + i, distance
// 1024 - i, for every i in 0..1023: lanes up to FAR_LANES - 1 are the far
// sources, the 16 above them the near ones, whose plain run ignores the wrap.
// A run is kept unclamped within a group (it can reach 17 + RUN_GROUP) and
// clamped to 17 when the next group loads it: any value of 17 or more means
// "17", and skipping the clamp on each step saves a third of the work.
constexpr unsigned RUN_GROUP = 4;
struct Runs {
  alignas(LANES) std::uint8_t run[RUN_GROUP][RING_SIZE] = {};
  // most[j][c]: the largest lane length at position top - j among the lanes
  // c, c + 32, c + 64, ...; it tells which column holds the longest.
  alignas(LANES) std::uint8_t most[RUN_GROUP][LANES] = {};
};

// The length a lane gives, but for the wrap: a far lane its run; a near lane
// at distance d its run while that is below d, else d, a lower bound (the
// match covers the d bytes and may go on through the wrap; see WrapLength).
// Applies to the last vector, lanes 992..1023, whose upper half is near.
[[gnu::always_inline]] inline Lanes NearBound() {
  Lanes bound;
  for (unsigned j = 0; j < LANES; ++j)
    bound[j] = static_cast<std::uint8_t>(j < LANES / 2 ? 0xFF : RING_SIZE - (RING_SIZE - LANES + j));
  return bound;
}

// Moves the runs down through the positions top, top - 1, ... top - (G - 1),
// from run[RUN_GROUP - 1] (the runs at top + 1) into run[0 .. G - 1], and sets
// bound[j] to the largest lane length (unclamped, wrap aside) at top - j.
// Several positions per pass keep a run in a register from one position to
// the next.
template <unsigned G>
[[gnu::always_inline]] inline void AdvanceRuns(Runs &runs, const std::uint8_t *text, std::size_t top,
                                               unsigned *bound) {
  static_assert(G >= 1 && G <= RUN_GROUP);
  static_assert(FAR_LANES % LANES == LANES / 2);
  const Lanes clamp = Broadcast(MATCH_MAX);
  const Lanes nearBound = NearBound();
  Lanes key[RUN_GROUP] = {}, most[RUN_GROUP] = {};
#pragma GCC unroll 4
  for (unsigned j = 0; j < G; ++j) {
    key[j] = Broadcast(text[RING_SIZE + top - j]);
    most[j] = Lanes{};
  }
  // All but the last vector, then the last one with its near half bounded.
  for (unsigned i = 0; i < RING_SIZE - LANES; i += LANES) {
    Lanes run;
    std::memcpy(&run, runs.run[RUN_GROUP - 1] + i, LANES);
    run = run < clamp ? run : clamp;
#pragma GCC unroll 4
    for (unsigned j = 0; j < G; ++j) {
      Lanes source;
      std::memcpy(&source, text + top - j + i, LANES);
      run = (run + 1) & reinterpret_cast<Lanes>(source == key[j]);
      std::memcpy(runs.run[j] + i, &run, LANES);
      most[j] = Larger(most[j], run);
    }
  }
  {
    constexpr unsigned i = RING_SIZE - LANES;
    Lanes run;
    std::memcpy(&run, runs.run[RUN_GROUP - 1] + i, LANES);
    run = run < clamp ? run : clamp;
#pragma GCC unroll 4
    for (unsigned j = 0; j < G; ++j) {
      Lanes source;
      std::memcpy(&source, text + top - j + i, LANES);
      run = (run + 1) & reinterpret_cast<Lanes>(source == key[j]);
      std::memcpy(runs.run[j] + i, &run, LANES);
      most[j] = Larger(most[j], run < nearBound ? run : nearBound);
    }
  }
#pragma GCC unroll 4
  for (unsigned j = 0; j < G; ++j) {
    std::memcpy(runs.most[j], &most[j], LANES);
    bound[j] = LargestLane(most[j]);
  }
}

// 0xFF in the lanes of the vector at `lane` that lie in [0, low) or
// [high, 1024): the lanes a short position field reaches.
[[gnu::always_inline]] inline Lanes ReachMask(unsigned lane, unsigned low, unsigned high) {
  Lanes column;
  for (unsigned j = 0; j < LANES; ++j) column[j] = static_cast<std::uint8_t>(j);
  const Lanes below = Broadcast(static_cast<std::uint8_t>(std::clamp<int>(int(low) - int(lane), 0, LANES)));
  const Lanes from = Broadcast(static_cast<std::uint8_t>(std::clamp<int>(int(high) - int(lane), 0, LANES)));
  return reinterpret_cast<Lanes>(column < below) | reinterpret_cast<Lanes>(column >= from);
}

// Lanes of the vector at `lane` whose length is at least `length`, one bit a
// lane, within the lanes the position reaches [0, low) and [high, 1024).
[[gnu::always_inline]] inline std::uint32_t LanesReaching(const std::uint8_t *run, unsigned lane, unsigned length,
                                                          unsigned low, unsigned high) {
  Lanes v;
  std::memcpy(&v, run + lane, LANES);
  if (lane + LANES == RING_SIZE) {
    const Lanes nearBound = NearBound();
    v = v < nearBound ? v : nearBound;
  }
  if (low < RING_SIZE) [[unlikely]] v &= ReachMask(lane, low, high);
  const Lanes want = Broadcast(static_cast<std::uint8_t>(length - 1));
  LaneWords hits = reinterpret_cast<LaneWords>(v > want);
  LaneWords folded = hits | __builtin_shufflevector(hits, hits, 2, 3, 0, 1);
  folded |= __builtin_shufflevector(folded, folded, 1, 0, 3, 2);
  if (folded[0] == 0) return 0;  // the common case, decided without leaving the vector unit
  std::uint32_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Each word's 0x00 / 0xFF bytes gathered into 8 bits, byte j to bit j.
    const std::uint64_t words[4] = {hits[0], hits[1], hits[2], hits[3]};
    for (unsigned w = 0; w < 4; ++w) {
      const std::uint64_t tops = (words[w] & 0x8080808080808080u) >> 7;
      bits |= static_cast<std::uint32_t>((tops * 0x0102040810204080u) >> 56) << (8 * w);
    }
  } else {
    for (unsigned j = 0; j < LANES; ++j) bits |= std::uint32_t{v[j] >= length} << j;
  }
  return bits;
}

// Near lanes whose plain run covers their whole distance, bit j for lane
// FAR_LANES + j: these may go on through the wrap.
[[gnu::always_inline]] inline std::uint32_t WrapLanes(const std::uint8_t *run) {
  Lanes v;
  std::memcpy(&v, run + RING_SIZE - LANES, LANES);
  LaneWords hits = reinterpret_cast<LaneWords>(v >= NearBound());
  if ((hits[2] | hits[3]) == 0) return 0;
  std::uint32_t bits = 0;
  for (unsigned j = 0; j < LANES / 2; ++j) bits |= std::uint32_t{run[FAR_LANES + j] >= NEAR_MAX - j} << j;
  return bits;
}

// Full length of a near lane whose plain run covers its whole distance d:
// the d bytes, then the wrap to the oldest ring bytes.
[[gnu::always_inline]] inline unsigned WrapLength(const std::uint8_t *text, std::uint32_t t, unsigned d,
                                                  unsigned cap) {
  if (d >= cap) return cap;
  return d + CommonPrefix(text + t - RING_SIZE, text + t + d, cap - d);
}

// The text: RING_SIZE spaces, the input, TEXT_PAD zeros.
std::unique_ptr<std::uint8_t[]> MakeText(std::span<const std::uint8_t> input) {
  std::unique_ptr<std::uint8_t[]> text(new std::uint8_t[RING_SIZE + input.size() + TEXT_PAD]);
  std::memset(text.get(), RING_FILL, RING_SIZE);
  if (!input.empty()) std::memcpy(text.get() + RING_SIZE, input.data(), input.size());
  std::memset(text.get() + RING_SIZE + input.size(), 0, TEXT_PAD);
  return text;
}

// What a search carries from one position to the next.
struct Search {
  const std::uint8_t *text;
  std::size_t size;
  std::uint8_t *longest;   // out: the longest match at each position, 0 for none
  std::uint16_t *position; // out: a ring position that gives it
  unsigned lastLane = 0;   // the lane of the last match found: the likeliest next one
};

// Settles position k from its runs and their largest lane length.
[[gnu::always_inline]] inline void SettlePosition(Search &search, std::size_t k, const std::uint8_t *run,
                                                  const std::uint8_t *most, unsigned bound) {
  const std::uint8_t *text = search.text;
  const unsigned cap = static_cast<unsigned>(std::min<std::size_t>(MATCH_MAX, search.size - k));
  const std::uint32_t t = static_cast<std::uint32_t>(RING_SIZE + k);
  // Lanes the position field reaches: all from 513 bytes produced on. Before,
  // lane i is ring position (k + i) mod 1024: a space while k + i < 1024,
  // reachable below 2^W; an output byte from lane 1024 - k on, always
  // reachable (it sits below k <= 2^W).
  unsigned low = RING_SIZE, high = RING_SIZE;
  if (k < FULL_REACH) [[unlikely]] {
    const std::size_t reach = std::size_t{1} << PositionWidth(k);
    low = static_cast<unsigned>(reach - std::min(k, reach));
    high = static_cast<unsigned>(RING_SIZE - k);
    const Lanes nearBound = NearBound();
    Lanes top{};
    for (unsigned lane = 0; lane < RING_SIZE; lane += LANES) {
      Lanes v;
      std::memcpy(&v, run + lane, LANES);
      if (lane + LANES == RING_SIZE) v = v < nearBound ? v : nearBound;
      top = Larger(top, v & ReachMask(lane, low, high));
    }
    bound = LargestLane(top);
  }
  if (cap < MATCH_MIN) {
    search.longest[k] = 0;
    search.position[k] = 0;
    return;
  }
  unsigned best = std::min(bound, cap);
  unsigned bestLane = RING_SIZE;  // none yet
  // Near lanes whose run covers their distance may go on through the wrap.
  if (best < cap) {
    for (std::uint32_t wrap = WrapLanes(run); wrap != 0; wrap &= wrap - 1) {
      const unsigned lane = FAR_LANES + std::countr_zero(wrap);
      const unsigned d = RING_SIZE - lane;
      if (lane >= low && lane < high) continue;
      const unsigned length = WrapLength(text, t, d, cap);
      if (length > best) {
        best = length;
        bestLane = lane;
      }
    }
  }
  if (best < MATCH_MIN) {
    search.longest[k] = 0;
    search.position[k] = 0;
    return;
  }
  if (bestLane == RING_SIZE) {
    const unsigned last = search.lastLane;
    const bool lastReaches = (last < low || last >= high) &&
                             (last < FAR_LANES ? run[last] : std::min<unsigned>(run[last], RING_SIZE - last)) >= best;
    if (lastReaches) {
      bestLane = last;
    } else if (low == RING_SIZE && best == std::min(bound, cap)) {
      // A column whose largest is the bound holds a lane that reaches it.
      unsigned column = 0;
      while (most[column] != bound) ++column;
      // From the nearest block back: text repeats itself at short range more
      // often, so the walk ends sooner.
      unsigned lane = RING_SIZE - LANES + column;
      while ((lane < FAR_LANES ? run[lane] : std::min<unsigned>(run[lane], RING_SIZE - lane)) < best) lane -= LANES;
      bestLane = lane;
    } else {
      for (unsigned lane = 0; lane < RING_SIZE; lane += LANES) {
        if (std::uint32_t hits = LanesReaching(run, lane, best, low, high)) {
          bestLane = lane + std::countr_zero(hits);
          break;
        }
      }
    }
  }
  search.lastLane = bestLane;
  search.longest[k] = static_cast<std::uint8_t>(best);
  search.position[k] = static_cast<std::uint16_t>((k + bestLane) & (RING_SIZE - 1));
}

// The longest match at each position of [begin, end). The runs start from
// nothing 17 positions above end (or at the input's end): a run is at most 17,
// so by end they are what they would be after walking the whole input.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void SearchRange(const std::uint8_t *text, std::size_t n, std::size_t begin, std::size_t end, std::uint8_t *longest,
                 std::uint16_t *position) {
  Runs runs;
  Search search{text, n, longest, position};
  unsigned bound[RUN_GROUP];
  const std::size_t start = std::min(n, end + MATCH_MAX);
  std::size_t k = start;
  while ((k - begin) % RUN_GROUP != 0) {
    --k;
    AdvanceRuns<1>(runs, text, k, bound);
    std::memcpy(runs.run[RUN_GROUP - 1], runs.run[0], RING_SIZE);
    if (k < end) SettlePosition(search, k, runs.run[RUN_GROUP - 1], runs.most[0], bound[0]);
  }
  while (k > begin) {
    k -= RUN_GROUP;
    AdvanceRuns<RUN_GROUP>(runs, text, k + RUN_GROUP - 1, bound);
    for (unsigned j = 0; j < RUN_GROUP; ++j)
      if (k + RUN_GROUP - 1 - j < end) SettlePosition(search, k + RUN_GROUP - 1 - j, runs.run[j], runs.most[j], bound[j]);
  }
}

// The search over the whole input, split over threads for long inputs: the
// ranges are independent but for the 17 positions of lead-in each one walks.
void SearchAll(const std::uint8_t *text, std::size_t n, std::uint8_t *longest, std::uint16_t *position) {
  constexpr std::size_t PER_THREAD_MIN = 1 << 15;
  unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), PACK_THREADS_MAX));
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, n / PER_THREAD_MIN)));
  if (const char *limit = std::getenv("INSTPACK_THREADS")) threads = std::clamp(std::atoi(limit), 1, 64);
  if (threads <= 1) {
    SearchRange(text, n, 0, n, longest, position);
    return;
  }
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    const std::size_t begin = n * i / threads, end = n * (i + 1) / threads;
    workers.emplace_back(SearchRange, text, n, begin, end, longest, position);
  }
  for (std::thread &worker : workers) worker.join();
}

// Packed bits, most significant first, into a buffer sized for the stream.
struct BitSink {
  std::uint8_t *next;
  std::uint64_t pending = 0;  // the low `count` bits are not yet written
  unsigned count = 0;

  void Put(std::uint32_t value, unsigned width) {
    pending = (pending << width) | value;
    count += width;
    while (count >= 8) {
      count -= 8;
      *next++ = static_cast<std::uint8_t>(pending >> count);
    }
  }
  void Finish() {
    if (count > 0) *next++ = static_cast<std::uint8_t>(pending << (8 - count));
    count = 0;
  }
};

}  // namespace

void FindLongestMatches(std::span<const std::uint8_t> input, std::span<std::uint8_t> length,
                        std::span<std::uint16_t> position) {
  std::unique_ptr<std::uint8_t[]> text = MakeText(input);
  SearchAll(text.get(), input.size(), length.data(), position.data());
}

std::uint64_t PackStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &packed) {
  packed.clear();
  const std::size_t n = input.size();
  if (n > PACK_INPUT_MAX) return NO_PATH;
  if (n == 0) return 0;

  std::unique_ptr<std::uint8_t[]> text = MakeText(input);
  std::unique_ptr<std::uint8_t[]> longest(new std::uint8_t[n]);
  std::unique_ptr<std::uint16_t[]> position(new std::uint16_t[n]);
  SearchAll(text.get(), n, longest.get(), position.get());

  // Backwards: cost[m & 31] is the bits of the cheapest stream for input[m..]
  // (a token reaches at most 17 ahead), and longest[k] becomes the length of
  // the first token of that stream, 1 for a literal.
  std::uint32_t cost[32] = {};
  for (std::size_t k = n; k-- > 0;) {
    std::uint32_t cheapest = LITERAL_BITS + cost[(k + 1) & 31];
    unsigned chosen = 1;
    const unsigned matchBits = MatchBits(k);
    // Branch-free: whether a longer match is cheaper is close to a coin toss.
    for (unsigned l = MATCH_MIN; l <= longest[k]; ++l) {
      const std::uint32_t viaMatch = matchBits + cost[(k + l) & 31];
      const bool better = viaMatch <= cheapest;
      cheapest = better ? viaMatch : cheapest;
      chosen = better ? l : chosen;
    }
    cost[k & 31] = cheapest;
    longest[k] = static_cast<std::uint8_t>(chosen);
  }
  const std::uint64_t bits = cost[0];

  packed.resize(bits / 8 + 1 + 8);
  BitSink sink{packed.data()};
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
  sink.Finish();
  packed.resize(static_cast<std::size_t>(sink.next - packed.data()));
  return bits;
}

std::size_t PackWorkspaceBytes(std::size_t size) {
  return (RING_SIZE + size + TEXT_PAD)                // the text
         + size * (sizeof(std::uint8_t) + sizeof(std::uint16_t))  // longest match and its position
         + sizeof(Runs);                              // on each searching thread's stack
}
