// The decoder against worked examples, edge cases and the reference decoder,
// through real streams: the packed bytes come from a file, the output goes to
// a stream that records every write.
#include <gtest/gtest.h>

#include <random>

#include "archive/archive_testing.h"
#include "archive/decoder.h"

namespace {

using namespace archive_testing;

constexpr std::uint8_t SENTINEL = 0xA5;  // the byte behind the entry

struct Options {
  bool selected = true;
  bool skip = false;             // SkipEntry instead of DecodeEntry + FlushOutput
  USHORT status = 0;             // ArchiveStatus before the decode
  std::int32_t declared = -1;    // PackedRemaining; -1: the packed size
  bool cutFile = false;          // no sentinel: the file ends with the packed bytes
  std::size_t failAt = 0;        // fail this write (1 = the first)
  void (*onWrite)(WriteLog &) = nullptr;
};

struct Outcome {
  std::string written;
  std::vector<std::size_t> writes;
  USHORT error = 0;
  int next = -1;  // the byte read after the decode, -1 at end of file
  std::int32_t remaining = 0;
};

Outcome Decode(const Bytes &packed, const Options &opt = {}) {
  Bytes file = packed;
  if (!opt.cutFile) file.push_back(SENTINEL);
  FILE *in = OpenBytes(file);
  WriteLog log;
  log.failAt = opt.failAt;
  log.onWrite = opt.onWrite;
  FILE *out = OpenWriteLog(log);
  EXPECT_NE(in, nullptr);
  EXPECT_NE(out, nullptr);

  PointReaderAt(in, out, opt.selected, opt.declared >= 0 ? opt.declared : static_cast<std::int32_t>(packed.size()),
                opt.status);
  if (opt.skip) {
    SkipEntry();
  } else {
    DecodeEntry();
    FlushOutput();
  }

  Outcome r;
  r.error = ArchiveError;
  r.remaining = PackedRemaining;
  char c;
  r.next = ArchiveRead(&c, 1) == 0 ? static_cast<std::uint8_t>(c) : -1;
  std::fclose(out);
  std::fclose(in);
  r.written = log.data;
  r.writes = log.sizes;
  ArchiveStatus = ARCHIVE_COUNT_HELD;
  ArchiveError = 0;
  return r;
}

// Literal bytes with some variety, as output that the tests can predict.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

void PutLiterals(BitWriter &w, std::string_view bytes) {
  for (char c : bytes) w.Literal(static_cast<std::uint8_t>(c));
}

// What a match yields by the ring rule: ring position r holds the newest
// output byte k < N with k mod 1024 = r, or a space when there is none.
std::string RingRead(const std::string &out, unsigned position, unsigned length) {
  std::string s;
  const std::size_t n = out.size();
  for (unsigned i = 0; i < length; ++i) {
    const std::size_t r = (position + i) % 1024;
    if (n == 0 || r > n - 1) {
      s.push_back(' ');
    } else {
      const std::size_t k = r + (n - 1 - r) / 1024 * 1024;
      s.push_back(out[k]);
    }
  }
  return s;
}

// Output `prefix` as literals, then one match; the expected expansion too.
struct Built {
  Bytes packed;
  std::string expansion;
};
Built LiteralsThenMatch(const std::string &prefix, unsigned position, unsigned length) {
  BitWriter w;
  PutLiterals(w, prefix);
  w.Match(position, WidthAfter(prefix.size()), length);
  return {w.Finish(), prefix + RingRead(prefix, position, length)};
}

Bytes AllLiterals(std::size_t n) {
  BitWriter w;
  PutLiterals(w, Pattern(n));
  return w.Finish();
}

TEST(DecodeEntry, ExpandsWorkedExamplesAndEdgeCases) {
  BitWriter mz;  // literals M and Z, then a match read with W = 1
  mz.Literal('M');
  mz.Literal('Z');
  mz.Match(1, 1, 2);
  BitWriter cutMatch;  // three literals leave 5 bits, a match after them needs 7
  PutLiterals(cutMatch, "ABC");
  cutMatch.PutBit(1);
  const Built unwritten = LiteralsThenMatch("AB", 1, 3);
  const Built unwrittenWide = LiteralsThenMatch(Pattern(600), 1000, 17);
  const Built wrapEarly = LiteralsThenMatch(Pattern(600), 1020, 8);
  const Built wrap = LiteralsThenMatch(Pattern(1024), 1020, 8);
  const Built wrapLater = LiteralsThenMatch(Pattern(3000), 1019, 17);
  const Built overlap = LiteralsThenMatch(Pattern(2000), 974, 10);
  const Built overlapFull = LiteralsThenMatch(Pattern(2000), 975, 17);
  const Built blockStartWrap = LiteralsThenMatch(Pattern(16384 + 5), 1020, 17);

  struct Case {
    const char *name;
    Bytes packed;
    std::string expansion;  // what is written
    USHORT error;
    Options opt;
  };
  const Case cases[] = {
      {"ABABABAB", {0x20, 0x90, 0xA0, 0x84}, "ABABABAB", 0, {}},
      {"17 spaces from one byte", {0xF8}, std::string(17, ' '), 0, {}},
      {"match reads the ring as it was", {0x20, 0xC4}, "AA  ", 0, {}},
      {"two spaces", {0x80}, "  ", 0, {}},
      {"ten spaces", {0xC0}, std::string(10, ' '), 0, {}},
      {"FF: match cut after 17 spaces", {0xFF}, "", 323, {}},
      {"no packed bytes", {}, "", 0, {}},
      {"zero fill only", {0x00}, "", 0, {}},
      {"third token with W = 1", mz.Finish(), "MZZ ", 0, {}},
      {"last token ends on the byte boundary", {0x20, 0x90, 0xA0}, "ABAB", 0, {}},
      {"fill bit 1 starts a cut match", {0x20, 0x90, 0xA0, 0x85}, "", 323, {}},
      {"cut position field", cutMatch.Finish(), "", 323, {}},
      {"match reads positions not reached yet", unwritten.packed, unwritten.expansion, 0, {}},
      {"10-bit match of unreached positions", unwrittenWide.packed, unwrittenWide.expansion, 0, {}},
      {"source wraps 1023 to 0 (unreached)", wrapEarly.packed, wrapEarly.expansion, 0, {}},
      {"source wraps 1023 to 0", wrap.packed, wrap.expansion, 0, {}},
      {"source wraps 1023 to 0 later on", wrapLater.packed, wrapLater.expansion, 0, {}},
      {"source overlaps the bytes written", overlap.packed, overlap.expansion, 0, {}},
      {"longest match overlapping", overlapFull.packed, overlapFull.expansion, 0, {}},
      {"source behind the block start", blockStartWrap.packed, blockStartWrap.expansion, 0, {}},
      {"cancel before the first token", {0x20, 0x90, 0xA0, 0x84}, "", 324, {.status = ARCHIVE_CANCEL}},
      {"cancel tested on a fill-only flag", {0x00}, "", 324, {.status = ARCHIVE_CANCEL}},
      {"no token, no cancel test", {}, "", 0, {.status = ARCHIVE_CANCEL}},
      {"cancel while skipping", {0x20, 0x90, 0xA0, 0x84}, "", 324, {.skip = true, .status = ARCHIVE_CANCEL}},
      {"skipped entry writes nothing", {0x20, 0x90, 0xA0, 0x84}, "", 0, {.selected = false, .skip = true}},
      {"closing write fails", {0x20, 0x90, 0xA0, 0x84}, "", 326, {.failAt = 1}},
      {"packed data cut short", {0x20, 0x90, 0xA0, 0x84}, "", 323, {.declared = 5, .cutFile = true}},
      {"packed size 0 reads nothing", {}, "", 0, {.declared = 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = Decode(c.packed, c.opt);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.written, c.expansion);
    if (!c.opt.cutFile) {
      // Everything of the entry and nothing behind it was taken, even when
      // decoding stopped early (then what is left stays unread).
      if (c.error == 0) {
        EXPECT_EQ(r.remaining, 0);
      }
      EXPECT_EQ(r.next, SENTINEL);
    }
  }
}

TEST(DecodeEntry, EndsNormallyOnEveryFillLength) {
  for (unsigned fill = 0; fill < 8; ++fill) {
    SCOPED_TRACE(fill);
    // n literals take 9n bits; 8 + (8 - fill) % 8 of them leave `fill` bits.
    const std::size_t n = 8 + (8 - fill) % 8;
    const Bytes packed = AllLiterals(n);
    ASSERT_EQ(packed.size() * 8 - n * 9, fill);
    const Outcome r = Decode(packed);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.written, Pattern(n));
    EXPECT_EQ(r.next, SENTINEL);
  }
}

TEST(DecodeEntry, WritesFullBlocksThenTheRemainder) {
  struct Case {
    std::size_t literals;
    std::vector<std::size_t> writes;
  };
  const Case cases[] = {
      {1, {1}},
      {16383, {16383}},
      {16384, {16384}},  // written from inside the loop; the closing write finds nothing
      {16385, {16384, 1}},
      {40000, {16384, 16384, 7232}},
      {49152, {16384, 16384, 16384}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.literals);
    // Nine bits a literal: the packed bytes run over 16384-byte input pieces
    // with literals straddling the piece ends.
    const Outcome r = Decode(AllLiterals(c.literals));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.writes, c.writes);
    EXPECT_EQ(r.written, Pattern(c.literals));
    EXPECT_EQ(r.next, SENTINEL);
  }
}

TEST(DecodeEntry, SplitsAMatchAcrossTheBlockEnd) {
  for (std::size_t before : {16368u, 16370u, 16383u}) {
    SCOPED_TRACE(before);
    const Built b = LiteralsThenMatch(Pattern(before), 1000, 17);
    const Outcome r = Decode(b.packed);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.writes, (std::vector<std::size_t>{16384, before + 17 - 16384}));
    EXPECT_EQ(r.written, b.expansion);
  }
}

TEST(DecodeEntry, StopsAtTheNextTokenAfterACancel) {
  // The first block write raises the cancel request, as the progress dialog
  // would; the token after it sees the request.
  auto cancel = [](WriteLog &) { ArchiveStatus = ARCHIVE_CANCEL; };
  struct Case {
    const char *name;
    Bytes packed;
    USHORT error;
  };
  BitWriter tokenAfter;  // 16382 literals and a 2-byte match: 3 fill bits
  PutLiterals(tokenAfter, Pattern(16382));
  tokenAfter.Match(5, 10, 2);
  const Case cases[] = {
      {"more tokens follow", AllLiterals(20000), 324},
      {"the block ends on the last token, no fill", AllLiterals(16384), 0},
      {"the block ends on the last token, fill follows", tokenAfter.Finish(), 324},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = Decode(c.packed, {.onWrite = cancel});
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.writes, std::vector<std::size_t>{16384});
  }
}

TEST(DecodeEntry, TestsForACancelOnEveryToken) {
  // The cancel request arrives with the second input piece, which the
  // literal straddling the pieces' border needs for its byte: its own test
  // came before, so it completes, and the next token is the one that sees
  // the request. Nothing after it may be decoded. 16384 packed bytes are
  // 131072 bits.
  BitWriter nearStart;  // 14311 literals and 151 17-byte matches: 131064 bits, 16878 bytes
  PutLiterals(nearStart, Pattern(14311));
  for (int i = 0; i < 151; ++i) nearStart.Match(700, 10, 17);
  PutLiterals(nearStart, Pattern(5000));
  struct Case {
    const char *name;
    Bytes packed;
    USHORT stopsAt;  // OutputCount when the decoder returns
  };
  const Case cases[] = {
      // 14563 literals fill 131067 bits; the 14564th straddles.
      {"far from the block start", AllLiterals(30000), 14564},
      {"near the block start", nearStart.Finish(), 16878 + 1 - 16384},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadLog log;
    log.bytes = c.packed;
    log.hookFrom = ARCHIVE_BLOCK;
    log.onRead = [] { ArchiveStatus = ARCHIVE_CANCEL; };
    FILE *in = OpenReadLog(log);
    PointReaderAt(in, nullptr, 0, static_cast<std::int32_t>(c.packed.size()));
    DecodeEntry();
    EXPECT_EQ(ArchiveError, 324);
    EXPECT_EQ(Decoder.OutputCount, c.stopsAt);
    std::fclose(in);
  }
  ArchiveError = 0;
  ArchiveStatus = ARCHIVE_COUNT_HELD;
}

TEST(DecodeEntry, WritesNothingMoreAfterAFailedBlock) {
  const Outcome r = Decode(AllLiterals(60000), {.failAt = 1});
  EXPECT_EQ(r.error, 326);
  EXPECT_EQ(r.writes, std::vector<std::size_t>{16384});
  EXPECT_TRUE(r.written.empty());
}

TEST(DecodeEntry, FailsWhenTheArchiveEndsInsideALaterPiece) {
  // 3 pieces promised, the file ends inside the third: the block decoded
  // from the first two is out, the rest is not.
  Bytes packed = AllLiterals(40000);  // 45000 packed bytes
  packed.resize(40000);
  const Outcome r = Decode(packed, {.declared = 45000, .cutFile = true});
  EXPECT_EQ(r.error, 323);
  EXPECT_EQ(r.writes, std::vector<std::size_t>{16384});
  EXPECT_EQ(r.written, Pattern(16384));
}

TEST(DecodeEntry, DecodesTheNextEntryFromAFreshRing) {
  // The second entry's early match must read spaces, not the first entry's
  // bytes that are still in the buffers.
  const Bytes first = AllLiterals(20000);
  Bytes file = first;
  const Bytes second = {0xF8};
  file.insert(file.end(), second.begin(), second.end());
  FILE *in = OpenBytes(file);
  WriteLog log;
  FILE *out = OpenWriteLog(log);
  PointReaderAt(in, out, 1, static_cast<std::int32_t>(first.size()));
  for (const Bytes *entry : {&first, &second}) {
    PackedRemaining = static_cast<std::int32_t>(entry->size());
    DecodeEntry();
    FlushOutput();
  }
  EXPECT_EQ(ArchiveError, 0);
  EXPECT_EQ(log.data, Pattern(20000) + std::string(17, ' '));
  std::fclose(out);
  std::fclose(in);
  ArchiveStatus = ARCHIVE_COUNT_HELD;
}

// What the decoder writes for a stream the reference decoder expands to
// `out`: everything, or after a failure only the blocks full before it.
std::string WrittenFor(const OracleResult &o) {
  if (o.error == 0) return o.output;
  return o.output.substr(0, o.output.size() / ARCHIVE_BLOCK * ARCHIVE_BLOCK);
}

void ExpectAgreesWithOracle(const Bytes &packed) {
  const OracleResult o = OracleDecode(packed);
  const Outcome r = Decode(packed);
  ASSERT_EQ(r.error, o.error);
  ASSERT_EQ(r.written.size(), WrittenFor(o).size());
  ASSERT_TRUE(r.written == WrittenFor(o));
  for (std::size_t i = 0; i + 1 < r.writes.size(); ++i) ASSERT_EQ(r.writes[i], ARCHIVE_BLOCK);
  if (o.error == 0) {
    ASSERT_EQ(r.next, SENTINEL);
  }
}

TEST(DecodeEntry, AgreesWithTheReferenceOnRandomBits) {
  std::mt19937 rng(20261222);
  const std::size_t sizes[] = {1, 2, 3, 5, 8, 13, 64, 100, 600, 1000, 4096, 16383, 16384, 16385, 40000, 70000};
  for (int round = 0; round < 4; ++round) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "round " << round << " size " << size);
      Bytes packed(size);
      for (auto &b : packed) b = static_cast<std::uint8_t>(rng());
      ExpectAgreesWithOracle(packed);
    }
  }
}

TEST(DecodeEntry, AgreesWithTheReferenceOnEveryShortLength) {
  // Entries that end while W still grows: the fast path stops 8 bytes short
  // of the end and the plain one takes over with the widths it left.
  std::mt19937 rng(5);
  for (std::size_t size = 1; size <= 160; ++size) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << "size " << size << " round " << round);
      Bytes packed(size);
      for (auto &b : packed) b = static_cast<std::uint8_t>(rng());
      ExpectAgreesWithOracle(packed);
    }
  }
}

// Streams of valid tokens, biased to what the fast path must get right:
// matches close behind the output (overlaps), far positions (wraps), spaces
// not yet reached, long runs across pieces and blocks.
Bytes RandomTokens(std::mt19937 &rng, std::size_t outputBytes) {
  BitWriter w;
  std::size_t n = 0;
  while (n < outputBytes) {
    const unsigned width = WidthAfter(n);
    const unsigned kind = rng() % 8;
    if (kind < 2) {
      w.Literal(static_cast<std::uint8_t>(rng()));
      ++n;
      continue;
    }
    const unsigned length = 2 + rng() % 16;
    unsigned position;
    if (kind < 5) {
      position = (n + 1024 - 1 - rng() % 20) % 1024;  // just behind: overlaps
    } else {
      position = rng() % 1024;
    }
    position &= (1u << width) - 1;
    w.Match(position, width, length);
    n += length;
  }
  return w.Finish();
}

TEST(DecodeEntry, AgreesWithTheReferenceOnRandomTokens) {
  std::mt19937 rng(7);
  const std::size_t outputs[] = {10, 513, 1030, 16384, 16400, 50000, 200000};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : outputs) {
      SCOPED_TRACE(testing::Message() << "round " << round << " output " << size);
      ExpectAgreesWithOracle(RandomTokens(rng, size));
    }
  }
}

// `distinct` bytes 0x80, 0x81, ... and ABCDEFGHIJKLMNOPQ as literals, then
// that period repeated by matches of 17 to 40,000 bytes.
Bytes RunsOf17After(unsigned distinct) {
  BitWriter w;
  std::size_t n = 0;
  for (; n < distinct; ++n) w.Literal(static_cast<std::uint8_t>(0x80 + n));
  for (char c = 'A'; c <= 'Q'; ++c, ++n) w.Literal(static_cast<std::uint8_t>(c));
  for (; n < 40000; n += 17) w.Match(static_cast<unsigned>((n - 17) % 1024), WidthAfter(n), 17);
  return w.Finish();
}

// Runs of three 17-byte matches against the end of an output block: the
// fast path must stop while three of them still fit, since the plain path
// writes a full block the moment it fills. Over 0 to 120 literals in front
// (RunsOf17After), a run of three starts at every position before each
// block's end.
TEST(DecodeEntry, StopsItsRunsClearOfTheBlockEnd) {
  for (unsigned distinct = 0; distinct <= 120; ++distinct) {
    SCOPED_TRACE(testing::Message() << distinct << " distinct bytes in front");
    ExpectAgreesWithOracle(RunsOf17After(distinct));
  }
}

// Streams of valid tokens crowded where the fast paths change hands: the
// first 1100 bytes of every block (sources behind the block's start, among
// the spaces in the first block, and straddling the buffer's end) and the
// last 140 (where runs must stop short of a write); in between, 17-byte
// matches hurry on to the next such place. Matches whose source runs into
// their own bytes (back < length) come everywhere, literals among them.
// `sparse` makes the stretches in between mostly literals with a match now
// and then, as incompressible data packs.
Bytes EdgeTokens(std::mt19937 &rng, std::size_t outputBytes, bool sparse = false) {
  BitWriter w;
  std::size_t n = 0;
  while (n < outputBytes) {
    const unsigned width = WidthAfter(n);
    const std::size_t r = n % ARCHIVE_BLOCK;
    const bool edge = r < 1100 || r + 140 > ARCHIVE_BLOCK;
    const unsigned kind = edge ? rng() % 10 : sparse ? (rng() % 20 == 0 ? 8 : 0) : 9;
    if (kind < 3) {
      w.Literal(static_cast<std::uint8_t>(rng()));
      ++n;
      continue;
    }
    unsigned length = 2 + rng() % 16, back;
    if (kind < 5) {
      back = 1 + rng() % (length - 1);  // runs into its own bytes
    } else if (kind < 7) {
      back = static_cast<unsigned>(r) + 1 + rng() % 17;  // straddles the block's start
    } else if (kind < 9) {
      back = 1 + rng() % 1024;
    } else {
      length = 17;
      back = 17 + rng() % 1008;
    }
    if (back > 1024) back = 1024;
    unsigned position = static_cast<unsigned>((n + 1024 * 17 - back) % 1024);
    if (n < 513) position = rng() % (1u << width);  // W still grows: any position it allows
    w.Match(position, width, length);
    n += length;
  }
  return w.Finish();
}

TEST(DecodeEntry, AgreesWithTheReferenceWhereTheFastPathsChangeHands) {
  std::mt19937 rng(27);
  // Entries that end in the first block's spaces, just past a block's end,
  // across one and across several blocks.
  const std::size_t outputs[] = {700, 1030, 16384 - 60, 16384 + 3, 16384 + 1100, 40000, 70000};
  for (int round = 0; round < 6; ++round) {
    for (std::size_t size : outputs) {
      for (bool sparse : {false, true}) {
        SCOPED_TRACE(testing::Message() << "round " << round << " output " << size << (sparse ? " sparse" : ""));
        ExpectAgreesWithOracle(EdgeTokens(rng, size, sparse));
      }
    }
  }
}

TEST(DecodeEntry, TakesLiteralRunsAlikeWithAndWithoutTheBitGather) {
  // Runs of literals go through the processor's bit gather where it has a
  // fast one, else through shifts: both must agree with the reference.
  const bool here = DecoderGathersBits;
  std::mt19937 rng(6);
  for (bool gather : {false, true}) {
    if (gather && !here) continue;
    DecoderGathersBits = gather;
    SCOPED_TRACE(gather ? "bit gather" : "shifts");
    for (std::size_t size : {1030u, 16384u + 3, 40000u, 70000u}) {
      SCOPED_TRACE(size);
      ExpectAgreesWithOracle(EdgeTokens(rng, size, true));
      ExpectAgreesWithOracle(AllLiterals(size));
    }
  }
  DecoderGathersBits = here;
  if (!here) GTEST_SKIP() << "no fast bit gather on this processor: only the shifts were checked";
}

// Every length against the sources that decide how a far token is copied:
// back = length - 1 (the last byte comes from 1024 back), back = length
// (the source ends where the token starts), and the ends of the window;
// each after 0 to 16 literals, so that the token starts at every position
// mod 17, among bytes that change with each pass.
Bytes MatchesAtTheOverlapBorder() {
  BitWriter w;
  std::size_t n = 0;
  auto literal = [&](std::size_t i) {
    w.Literal(static_cast<std::uint8_t>(i * 37 + i / 251));
    ++n;
  };
  for (std::size_t i = 0; i < 1500; ++i) literal(i);
  for (unsigned lead = 0; lead <= 16; ++lead) {
    for (unsigned length = 2; length <= 17; ++length) {
      for (unsigned back : {length - 1, length, length + 1, 1u, 1023u, 1024u}) {
        if (back == 0) continue;
        for (unsigned i = 0; i < lead; ++i) literal(n);
        w.Match(static_cast<unsigned>((n + 1024 * 17 - back) % 1024), WidthAfter(n), length);
        n += length;
      }
    }
  }
  return w.Finish();
}

// The fast path is built twice, for x86-64-v3 processors and for the rest;
// the loader picks one. Both must agree with the reference wherever the
// fast path has edges, and stop alike at a short read and a cancel.
TEST(DecodeEntry, AgreesWithTheReferenceInBothBuildsOfTheFastPath) {
  const bool here = DecoderWideInstructions;
  for (bool wide : {false, true}) {
    if (wide && !here) continue;
    DecoderWideInstructions = wide;
    SCOPED_TRACE(wide ? "x86-64-v3 build" : "plain build");
    std::mt19937 rng(2027);
    ExpectAgreesWithOracle(MatchesAtTheOverlapBorder());
    for (std::size_t size : {700u, 1030u, 16384u - 60, 16384u + 3, 16384u + 1100, 70000u}) {
      SCOPED_TRACE(size);
      ExpectAgreesWithOracle(EdgeTokens(rng, size));
      ExpectAgreesWithOracle(EdgeTokens(rng, size, true));
      ExpectAgreesWithOracle(RandomTokens(rng, size));
      ExpectAgreesWithOracle(AllLiterals(size));
      Bytes bits(size / 2);
      for (auto &b : bits) b = static_cast<std::uint8_t>(rng());
      ExpectAgreesWithOracle(bits);
    }
    for (unsigned distinct : {0u, 5u, 16u, 33u}) {
      SCOPED_TRACE(distinct);
      ExpectAgreesWithOracle(RunsOf17After(distinct));
    }
    // A short read: what the whole pieces before it gave, in full blocks.
    const Bytes packed = EdgeTokens(rng, 500000);
    ASSERT_GT(packed.size(), 3 * ARCHIVE_BLOCK);
    const std::size_t cut = 2 * ARCHIVE_BLOCK + 100;
    const Bytes shortFile(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
    const OracleResult before = OracleDecode(std::span(packed).first(2 * ARCHIVE_BLOCK));
    const Outcome r = Decode(shortFile, {.declared = static_cast<std::int32_t>(packed.size()), .cutFile = true});
    EXPECT_EQ(r.error, 323);
    EXPECT_TRUE(r.written == before.output.substr(0, before.output.size() / ARCHIVE_BLOCK * ARCHIVE_BLOCK));
    // A cancel raised by the first block's write: nothing more is written.
    const Outcome c = Decode(packed, {.onWrite = [](WriteLog &) { ArchiveStatus = ARCHIVE_CANCEL; }});
    EXPECT_EQ(c.error, 324);
    EXPECT_EQ(c.writes, std::vector<std::size_t>{16384});
  }
  DecoderWideInstructions = here;
  if (!here) GTEST_SKIP() << "no x86-64-v3 processor here: only the plain build was checked";
}

TEST(DecodeEntry, FailsOnAShortReadAmongEdgeTokens) {
  // The file ends inside a later input piece: what was decoded from the
  // whole pieces before it is written in full blocks, nothing after it.
  std::mt19937 rng(323);
  const Bytes packed = EdgeTokens(rng, 500000);
  ASSERT_GT(packed.size(), 3 * ARCHIVE_BLOCK);
  for (std::size_t cut : {ARCHIVE_BLOCK + 1, 2 * ARCHIVE_BLOCK + 100, 3 * ARCHIVE_BLOCK - 1}) {
    SCOPED_TRACE(cut);
    const Bytes shortFile(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::size_t whole = cut / ARCHIVE_BLOCK * ARCHIVE_BLOCK;
    const OracleResult before = OracleDecode(std::span(packed).first(whole));
    const std::string expected = before.output.substr(0, before.output.size() / ARCHIVE_BLOCK * ARCHIVE_BLOCK);
    const Outcome r = Decode(shortFile, {.declared = static_cast<std::int32_t>(packed.size()), .cutFile = true});
    EXPECT_EQ(r.error, 323);
    ASSERT_EQ(r.written.size(), expected.size());
    EXPECT_TRUE(r.written == expected);
  }
}

TEST(DecodeEntry, StopsAtACancelAmongEdgeTokens) {
  // The first block's write raises the request; the decoder writes nothing
  // more, wherever in the next block's tokens it then stands.
  auto cancel = [](WriteLog &) { ArchiveStatus = ARCHIVE_CANCEL; };
  std::mt19937 rng(324);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const Outcome r = Decode(EdgeTokens(rng, 50000), {.onWrite = cancel});
    EXPECT_EQ(r.error, 324);
    EXPECT_EQ(r.writes, std::vector<std::size_t>{16384});
  }
}

TEST(DecodeEntry, ExpandsWhatTheGreedyEncoderPacks) {
  std::mt19937 rng(11);
  std::string text;
  const char *words[] = {"the ", "ring ", "holds ", "1024 ", "spaces ", "and ", "bytes ", "\r\n"};
  while (text.size() < 60000) text += words[rng() % 8];
  for (std::size_t size : {0u, 1u, 17u, 1000u, 16384u, 60000u}) {
    SCOPED_TRACE(size);
    const Bytes input = ToBytes(std::string_view(text).substr(0, size));
    const Bytes packed = GreedyPack(input);
    EXPECT_EQ(OracleDecode(packed).output, ToString(input));
    const Outcome r = Decode(packed);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(r.written == ToString(input));
  }
}

TEST(ReadBits, TakesFieldsMostSignificantBitFirst) {
  const Bytes packed = {0xB5, 0x3C, 0x0F};  // 10110101 00111100 00001111
  FILE *in = OpenBytes(packed);
  ArchiveStream = in;
  ResetArchiveReader();
  ArchiveError = 0;
  PackedRemaining = 3;
  Decoder = DecoderState{};
  Decoder.InputPos = Decoder.InputFill = 0;
  struct Step {
    USHORT count;
    USHORT ok;
    USHORT value;
  };
  const Step steps[] = {{0, 1, 0}, {1, 1, 1}, {3, 1, 0b011}, {16, 1, 0b0101001111000000}, {4, 1, 0b1111}, {1, 0, 0}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.count);
    USHORT v = 0xFFFF;
    EXPECT_EQ(ReadBits(s.count, &v), s.ok);
    if (s.ok) {
      EXPECT_EQ(v, s.value);
    }
  }
  EXPECT_EQ(ArchiveError, 0);  // running out is no failure of its own
  std::fclose(in);
}

}  // namespace
