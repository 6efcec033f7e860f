// The compressor against searches that cannot be wrong for being clever: an
// exhaustive search over every token on tiny inputs, a plain ring-simulating
// search on larger ones, and decoders (a plain one here and the installer's).
#include "tools/instpack/compress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "tools/instpack/tool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The stream decoded token by token, with the ring as the decoder keeps it:
// 1024 spaces at the start, a match read whole before anything is stored.
// Empty when a match runs past the end (damaged).
std::optional<Bytes> DecodePlainly(const Bytes &packed) {
  std::size_t bit = 0;
  const std::size_t bits = packed.size() * 8;
  auto take = [&](unsigned width, unsigned &value) {
    if (bits - bit < width) return false;
    value = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) value = (value << 1) | ((packed[bit / 8] >> (7 - bit % 8)) & 1);
    return true;
  };
  std::uint8_t ring[1024];
  std::fill(std::begin(ring), std::end(ring), 0x20);
  Bytes out;
  for (;;) {
    unsigned flag;
    if (!take(1, flag)) return out;
    std::uint8_t token[17];
    unsigned count;
    if (flag == 0) {
      unsigned byte;
      if (!take(8, byte)) return out;
      token[0] = static_cast<std::uint8_t>(byte);
      count = 1;
    } else {
      unsigned position, length;
      if (!take(PositionWidth(out.size()), position) || !take(4, length)) return std::nullopt;
      count = length + 2;
      for (unsigned i = 0; i < count; ++i) token[i] = ring[(position + i) % 1024];
    }
    for (unsigned i = 0; i < count; ++i) {
      ring[out.size() % 1024] = token[i];
      out.push_back(token[i]);
    }
  }
}

// The ring before the token at each position of input.
struct RingReplay {
  std::uint8_t ring[1024];
  RingReplay() { std::fill(std::begin(ring), std::end(ring), 0x20); }
  void Store(std::size_t k, std::uint8_t byte) { ring[k % 1024] = byte; }
  // Bytes of input[k..] a match from position p yields, at most 17.
  unsigned Length(const Bytes &input, std::size_t k, unsigned p) const {
    unsigned length = 0;
    while (length < 17 && k + length < input.size() && ring[(p + length) % 1024] == input[k + length]) ++length;
    return length;
  }
};

// Fewest bits over every token sequence that decodes to input: at each
// position every literal and every (position, length) pair is tried against
// the ring. Positions are memoised: the decoder's state after k bytes depends
// on those bytes only.
std::uint64_t ExhaustiveBits(const Bytes &input) {
  const std::size_t n = input.size();
  std::vector<std::uint64_t> best(n + 1, ~std::uint64_t{0});
  std::vector<RingReplay> rings(n + 1);
  for (std::size_t k = 0; k < n; ++k) {
    rings[k + 1] = rings[k];
    rings[k + 1].Store(k, input[k]);
  }
  best[n] = 0;
  for (std::size_t k = n; k-- > 0;) {
    best[k] = 9 + best[k + 1];
    for (unsigned p = 0; p < (1u << PositionWidth(k)); ++p) {
      for (unsigned length = 2; length <= 17 && k + length <= n; ++length) {
        bool fits = true;
        for (unsigned i = 0; i < length && fits; ++i) fits = rings[k].ring[(p + i) % 1024] == input[k + i];
        if (fits) best[k] = std::min<std::uint64_t>(best[k], MatchBits(k) + best[k + length]);
      }
    }
  }
  return best[0];
}

// The plain search: the longest match at each position over every reachable
// ring position, then the cheapest path.
struct PlainResult {
  std::vector<unsigned> longest;
  std::uint64_t bits;
};
PlainResult PlainSearch(const Bytes &input) {
  const std::size_t n = input.size();
  PlainResult result{std::vector<unsigned>(n, 0), 0};
  RingReplay ring;
  for (std::size_t k = 0; k < n; ++k) {
    unsigned longest = 0;
    for (unsigned p = 0; p < (1u << PositionWidth(k)); ++p) longest = std::max(longest, ring.Length(input, k, p));
    result.longest[k] = longest >= 2 ? longest : 0;
    ring.Store(k, input[k]);
  }
  std::vector<std::uint64_t> cost(n + 1, 0);
  for (std::size_t k = n; k-- > 0;) {
    cost[k] = 9 + cost[k + 1];
    for (unsigned l = 2; l <= result.longest[k]; ++l) cost[k] = std::min<std::uint64_t>(cost[k], MatchBits(k) + cost[k + l]);
  }
  result.bits = cost[0];
  return result;
}

// Every string over alphabet up to maxLength, shortest first.
std::vector<Bytes> AllStrings(std::string_view alphabet, std::size_t maxLength) {
  std::vector<Bytes> all{{}};
  for (std::size_t start = 0; start < all.size(); ++start) {
    if (all[start].size() == maxLength) continue;
    for (char c : alphabet) {
      Bytes longer = all[start];
      longer.push_back(static_cast<std::uint8_t>(c));
      all.push_back(std::move(longer));
    }
  }
  return all;
}

std::string Printable(const Bytes &bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += (b >= 0x20 && b < 0x7f) ? std::string(1, static_cast<char>(b)) : "\\x" + std::to_string(b);
  return "\"" + text + "\" (" + std::to_string(bytes.size()) + " bytes)";
}

// Inputs that reach the full 10-bit positions, the wrap past 1023, sources
// that overlap the bytes they produce, and the reach of short position fields.
std::vector<std::pair<std::string, Bytes>> StructuredInputs() {
  std::vector<std::pair<std::string, Bytes>> inputs;
  std::mt19937 random(2024);
  auto randomOver = [&](unsigned symbols, std::size_t size) {
    Bytes b(size);
    for (auto &c : b) c = static_cast<std::uint8_t>('a' + random() % symbols);
    return b;
  };
  inputs.push_back({"random over 2 symbols", randomOver(2, 4000)});
  inputs.push_back({"random over 4 symbols", randomOver(4, 4000)});
  Bytes bytes(3000);
  for (auto &c : bytes) c = static_cast<std::uint8_t>(random());
  inputs.push_back({"random bytes", bytes});
  for (std::size_t period : {1, 2, 3, 7, 15, 16, 17, 18, 1000, 1007, 1008, 1009, 1023, 1024, 1025}) {
    Bytes b = randomOver(3, period);
    while (b.size() < 3500) b.push_back(b[b.size() - period]);
    for (std::size_t i = 0; i < b.size(); i += 97) b[i] = 'z';  // breaks that make matches end
    inputs.push_back({"period " + std::to_string(period), b});
  }
  Bytes sparse(5000, 0);
  for (std::size_t i = 0; i < sparse.size(); i += 1 + random() % 40) sparse[i] = static_cast<std::uint8_t>(random() % 3);
  inputs.push_back({"zero runs with sparse marks", sparse});
  Bytes spaces(3000, ' ');
  for (std::size_t i = 0; i < spaces.size(); i += 1 + random() % 30) spaces[i] = 'x';
  inputs.push_back({"spaces, as the ring starts", spaces});
  std::string words;
  const char *vocabulary[] = {"the ", "ring ", "holds ", "spaces ", "match ", "a ", "literal ", "\n"};
  while (words.size() < 6000) words += vocabulary[random() % 8];
  inputs.push_back({"words", ToBytes(words)});
  return inputs;
}

TEST(PackStream, EqualsExhaustiveSearchOnAllTinyInputs) {
  std::vector<Bytes> inputs = AllStrings("AB ", 8);
  for (Bytes &input : AllStrings("A ", 11))
    if (input.size() > 8) inputs.push_back(input);
  for (const Bytes &input : inputs) {
    Bytes packed;
    const std::uint64_t bits = PackStream(input, packed);
    const std::uint64_t minimum = ExhaustiveBits(input);
    if (bits != minimum || packed.size() != (bits + 7) / 8 || DecodePlainly(packed) != input) {
      SCOPED_TRACE(Printable(input));
      ASSERT_EQ(bits, minimum);
      ASSERT_EQ(packed.size(), (bits + 7) / 8);
      ASSERT_EQ(DecodePlainly(packed), input);
    }
  }
}

TEST(PackStream, EqualsPlainSearchOnStructuredInputs) {
  for (const auto &[what, input] : StructuredInputs()) {
    SCOPED_TRACE(what);
    const PlainResult plain = PlainSearch(input);
    std::vector<std::uint8_t> longest(input.size());
    std::vector<std::uint16_t> position(input.size());
    FindLongestMatches(input, longest, position);
    RingReplay ring;
    for (std::size_t k = 0; k < input.size(); ++k) {
      if (longest[k] != plain.longest[k] ||
          (longest[k] != 0 && (position[k] >= (1u << PositionWidth(k)) || ring.Length(input, k, position[k]) < longest[k]))) {
        SCOPED_TRACE("position " + std::to_string(k));
        ASSERT_EQ(longest[k], plain.longest[k]);
        ASSERT_LT(position[k], 1u << PositionWidth(k));
        ASSERT_GE(ring.Length(input, k, position[k]), longest[k]);
      }
      ring.Store(k, input[k]);
    }
    Bytes packed;
    EXPECT_EQ(PackStream(input, packed), plain.bits);
    EXPECT_EQ(packed.size(), (plain.bits + 7) / 8);
    EXPECT_EQ(DecodePlainly(packed), input);
  }
}

TEST(PackStream, DecodesWithTheInstallersDecoder) {
  std::vector<std::pair<std::string, Bytes>> inputs = StructuredInputs();
  // Long enough for the decoder's 16384-byte input pieces and output blocks.
  Bytes large;
  std::mt19937 random(7);
  while (large.size() < 100000) {
    const std::size_t run = random() % 40;
    const std::uint8_t byte = static_cast<std::uint8_t>(random() % 5);
    large.insert(large.end(), run, byte);
  }
  inputs.push_back({"100000 bytes of short runs", large});
  inputs.push_back({"ABABABAB", ToBytes("ABABABAB")});
  // Around each change of the position width (W grows at 2, 3, 5, 9, ...,
  // 513 bytes produced): 17 blanks behind that many x's are one match from
  // the untouched ring, whose position needs the width of exactly there.
  for (std::size_t change = 2; change <= 513; change = 2 * change - 1)
    for (std::size_t length : {change - 1, change, change + 1})
      inputs.push_back({std::to_string(length) + " x, 17 blanks", ToBytes(std::string(length, 'x') + std::string(17, ' '))});
  for (const auto &[what, input] : inputs) {
    SCOPED_TRACE(what);
    Bytes packed;
    PackStream(input, packed);
    unsigned error = 0;
    const Bytes decoded = DecodeWithInstaller(packed, error);
    if (decoded != input || error != 0 || DecodePlainly(packed) != input) {
      ASSERT_EQ(decoded.size(), input.size());
      ASSERT_EQ(decoded, input);
      ASSERT_EQ(error, 0u);
      ASSERT_EQ(DecodePlainly(packed), input);
    }
  }
}

TEST(PackStream, SmallestFormsOfKnownStreams) {
  struct Case {
    std::string input;
    std::size_t packedSize;
  } cases[] = {
      {"ABABABAB", 4},                // two literals, then matches of 2 and 4 from position 0
      {std::string(17, ' '), 1},      // one 5-bit match of 17 spaces from the untouched ring
      {std::string(34, ' '), 2},      // two of them
      {"A", 2},                       // one literal: 9 bits
      {"", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    Bytes packed;
    PackStream(ToBytes(c.input), packed);
    EXPECT_EQ(packed.size(), c.packedSize);
    EXPECT_EQ(DecodePlainly(packed), ToBytes(c.input));
  }
}

// Lengths and positions alike: a thread's range starts with nothing carried
// over, so neither may depend on where it begins. Each block below gives two
// sources of 17 bytes or more over hundreds of positions, one of them (the
// partial copy) joining later: which one a position reports must not depend
// on whether the walk came through the block's end.
TEST(FindLongestMatches, SameWithTheInputSplitOverThreads) {
  Bytes input;
  std::mt19937 random(11);
  auto randomBytes = [&](std::size_t size) {
    Bytes b(size);
    for (auto &c : b) c = static_cast<std::uint8_t>('a' + random() % 3);
    return b;
  };
  while (input.size() < 300000) {
    // R (500 bytes), its first 480 bytes, 20 others, R again: the second R
    // matches the first at distance 1000 and the copy at distance 500.
    const Bytes r = randomBytes(500), filler = randomBytes(20);
    input.insert(input.end(), r.begin(), r.end());
    input.insert(input.end(), r.begin(), r.begin() + 480);
    input.insert(input.end(), filler.begin(), filler.end());
    input.insert(input.end(), r.begin(), r.end());
    const Bytes gap = randomBytes(random() % 700);
    input.insert(input.end(), gap.begin(), gap.end());
  }
  struct Found {
    std::vector<std::uint8_t> longest;
    std::vector<std::uint16_t> position;
  };
  auto search = [&](const char *threads) {
    setenv("INSTPACK_THREADS", threads, 1);
    Found found{std::vector<std::uint8_t>(input.size()), std::vector<std::uint16_t>(input.size())};
    FindLongestMatches(input, found.longest, found.position);
    unsetenv("INSTPACK_THREADS");
    return found;
  };
  const Found one = search("1");
  for (const char *threads : {"2", "3", "7"}) {
    SCOPED_TRACE(threads);
    const Found split = search(threads);
    for (std::size_t k = 0; k < input.size(); ++k)
      if (split.longest[k] != one.longest[k] || split.position[k] != one.position[k])
        FAIL() << "position " << k << ": " << int(split.longest[k]) << " from " << split.position[k] << " != "
               << int(one.longest[k]) << " from " << one.position[k];
  }
}

TEST(PositionWidth, FollowsTheBytesProduced) {
  const std::pair<std::uint64_t, unsigned> cases[] = {{0, 0}, {1, 0},   {2, 1},   {3, 2},     {4, 2},  {5, 3},
                                                      {8, 3}, {9, 4},   {16, 4},  {17, 5},    {512, 9}, {513, 10},
                                                      {1024, 10}, {1025, 10}, {1u << 30, 10}};
  for (const auto &[produced, width] : cases) {
    SCOPED_TRACE(produced);
    EXPECT_EQ(PositionWidth(produced), width);
  }
}

}  // namespace
