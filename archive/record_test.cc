// The integrity record: the installer's check over damaged copies of small
// and large installers (every bit flipped, every cut, bytes and records
// appended), run in-process against CheckArchiveRecord itself. The worker
// around it is held by unpack/record_run_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_testing.h"
#include "archive/record.h"

namespace {

using namespace archive_testing;

// What the worker's first step makes of a program file: 0 when it would go
// on to install (RecordPresent tells whether a record was checked), else the
// string id it stores (322 or 323).
USHORT CheckFile(const std::string &file) {
  std::string copy = file;
  ArchiveStream = fmemopen(copy.data(), copy.size(), "rb");
  EXPECT_NE(ArchiveStream, nullptr);
  ResetArchiveReader();
  ArchiveError = 0;
  USHORT result = 0;
  if (FindArchive() == 0)
    result = RecordClosesFile() ? ARCHIVE_ERR_DAMAGED : ARCHIVE_ERR_NO_HEADER;
  else if (CheckArchiveRecord() == 0)
    result = ArchiveError.load();
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  ArchiveError = 0;
  return result;
}

std::size_t ArchiveStart(const std::string &file) { return file.find(RECORD_LEAD) + 20; }

const std::vector<TestEntry> Small = {
    {'0', "A.DAT", Pattern(300, 1)}, {'1', "OLD.DAT", std::nullopt}, {'2', "C.DAT", Pattern(5, 3)}};

TEST(RecordCheck, TakesTheRecordAsDocumentedAndAnArchiveWithoutOneAsBefore) {
  const std::string with = BuildInstallerWithRecord(Small);
  EXPECT_EQ(CheckFile(with), 0);
  EXPECT_EQ(RecordPresent, 1);
  ASSERT_EQ(RecordCount, 3u);
  EXPECT_EQ(RecordLines[0].offset, ArchiveStart(with));
  EXPECT_EQ(RecordLines[1].expanded, 0u);
  EXPECT_EQ(RecordLines[2].expanded, 5u);
  // Every header was read: the worker takes the longest name from here.
  EXPECT_EQ(RecordLongestName, 7u);  // OLD.DAT

  struct Case {
    const char *what;
    std::string file;
  } without[] = {
      {"no record", BuildInstaller(Small)},
      {"no entries", BuildInstaller({})},
      {"bytes behind the end byte that are no record", BuildInstaller(Small) + "appended"},
      {"a cut archive", BuildInstaller(Small).substr(0, 100)},
  };
  for (const Case &c : without) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckFile(c.file), 0);
    EXPECT_EQ(RecordPresent, 0);
  }
  EXPECT_EQ(CheckFile(BuildInstallerWithRecord({})), 0);
  EXPECT_EQ(RecordPresent, 1);
}

// The running checksum (built for AVX2 where the processor has it) gives the
// one-call value (the header's baseline build) whatever the pieces: the
// record is written with one and checked with the other.
TEST(Checksum, InPiecesItIsTheOneCallValue) {
  const std::string bytes = Pattern(3 << 20, 11);
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{240}, std::size_t{241},
                           std::size_t{1024}, std::size_t{4096}, std::size_t{100000}, bytes.size()}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{16384}, std::size_t{262144}}) {
      if (piece == 1 && size > 5000) continue;
      SCOPED_TRACE(std::to_string(size) + " in pieces of " + std::to_string(piece));
      ChecksumState state;
      ChecksumStart(state);
      for (std::size_t at = 0; at < size; at += piece) ChecksumAdd(state, data + at, std::min(piece, size - at));
      EXPECT_EQ(ChecksumValue(state), Checksum({data, size}));
    }
  }
}

// The worked example of FORMAT.md, byte for byte.
TEST(RecordCheck, TheDocumentsWorkedExampleHoldsAndEachOfItsBitsMatters) {
  const char hex[] =
      "535455425a49505a49505a4950002d2d5245434f52442d2d5a49505a49505a49500030302e41000400002090a0840049524543"
      "010030002f000000000000000e00000000000000092a14b76356642414cec62e5378e3320100000000000000220000000000"
      "000008000000000000009bff180c64b469e22cfba83e7f6712ff5800000049524543";
  std::string example;
  for (const char *p = hex; p[0] && p[1]; p += 2) example.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  ASSERT_EQ(example.size(), 135u);
  ASSERT_EQ(CheckFile(example), 0);
  EXPECT_EQ(RecordPresent, 1);
  ASSERT_EQ(RecordCount, 1u);
  EXPECT_EQ(RecordLines[0].offset, 34u);
  EXPECT_EQ(RecordLines[0].expanded, 8u);
  EXPECT_EQ(RecordLines[0].checksum, 0xE269B4640C18FF9Bull);
  for (std::size_t at = 0; at < example.size(); ++at)
    for (unsigned bit = 0; bit < 8; ++bit) {
      std::string bad = example;
      bad[at] = static_cast<char>(bad[at] ^ (1u << bit));
      if (CheckFile(bad) != ARCHIVE_ERR_DAMAGED) ADD_FAILURE() << "byte " << at << " bit " << bit;
    }
}

TEST(RecordCheck, EveryBitFlippedInASmallInstallerIsDamage) {
  const std::string good = BuildInstallerWithRecord(Small);
  ASSERT_EQ(CheckFile(good), 0);
  // Every byte of the file is read by the check: the stub and each entry
  // through their checksums, the lead, the marker and the end byte as they
  // stand, the record through its own checksum and its fields. So no flip
  // may pass, stub included.
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ (1u << bit));
      const USHORT result = CheckFile(bad);
      if (result != ARCHIVE_ERR_DAMAGED) ADD_FAILURE() << "byte " << at << " bit " << bit << ": " << result;
    }
  }
}

TEST(RecordCheck, ASampleOfBitsOfALargeInstallerIsDamage) {
  // Entries across the check's 256 KiB pieces and the reader's blocks.
  const std::vector<TestEntry> large = {{'0', "BIG1.DAT", Pattern(300000, 7)},
                                        {'0', "BIG2.DAT", Pattern(250000, 8)},
                                        {'3', "SMALL.DAT", Pattern(10, 9)}};
  const std::string good = BuildInstallerWithRecord(large);
  ASSERT_EQ(CheckFile(good), 0);
  std::mt19937_64 random(13);
  for (int i = 0; i < 1500; ++i) {
    const std::size_t at = random() % good.size();
    const unsigned bit = random() % 8;
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ (1u << bit));
    const USHORT result = CheckFile(bad);
    if (result != ARCHIVE_ERR_DAMAGED) ADD_FAILURE() << "byte " << at << " bit " << bit << ": " << result;
  }
}

TEST(RecordCheck, ACutAtEveryOffsetIsDamageOnceTheMarkerIsWhole) {
  const std::string good = BuildInstallerWithRecord(Small);
  const std::size_t start = ArchiveStart(good);
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    // Cut before the marker ends, the file holds no archive any more (322);
    // from there on the lead says that a record is missing.
    const USHORT expected = cut < start ? ARCHIVE_ERR_NO_HEADER : ARCHIVE_ERR_DAMAGED;
    const USHORT result = CheckFile(good.substr(0, cut));
    if (result != expected) ADD_FAILURE() << "cut at " << cut << ": " << result;
  }
}

// Bytes behind the record are no part of the archive (a transfer's padding,
// bytes a mirror appended, a second record): up to 4,096 of them are passed
// over and counted in RecordTrailing, and the record itself is checked
// exactly as ever. More than that, or a record that does not hold, is 323.
TEST(RecordCheck, BytesBehindTheRecordArePassedOverAndTheRecordStaysExact) {
  const std::string good = BuildInstallerWithRecord(Small);
  const std::string record = good.substr(BuildInstaller(Small).size());
  // A second record over everything in front of it, itself included: true
  // in each of its checksums, yet not the one behind the end byte.
  std::string second = good;
  {
    const std::string covered = good;
    const std::size_t lead = good.find(RECORD_LEAD);
    std::string r = "IREC" + Little(1, 2) + Little(48, 2) + Little(covered.size(), 8) + Little(lead, 8) +
                    Little(ChecksumOf(covered.substr(0, lead)), 8) + Little(ChecksumOf(covered.substr(lead)), 8) +
                    Little(0, 4) + Little(0, 4);
    r += Little(ChecksumOf(r), 8) + Little(r.size() + 16, 4) + "IREC";
    second += r;
  }
  const std::size_t pad = (128 - good.size() % 128) % 128 == 0 ? 128 : (128 - good.size() % 128) % 128;
  std::string flipped = good + std::string(pad, '\x1A');
  flipped[good.size() - 20] ^= 0x04;  // inside the record's checksum
  struct Case {
    const char *what;
    std::string file;
    USHORT result;
    std::uint64_t trailing;
  } cases[] = {
      {"one byte 0x00", good + std::string(1, '\0'), 0, 1},
      {"one byte 'C'", good + "C", 0, 1},
      {"padded with 0x1A to a multiple of 128", good + std::string(pad, '\x1A'), 0, pad},
      {"the magic once more", good + "IREC", 0, 4},
      {"the record twice", good + record, 0, record.size()},
      {"a second record of its own", second, 0, second.size() - good.size()},
      {"4,096 bytes behind", good + std::string(4096, 'x'), 0, 4096},
      {"4,097 bytes behind", good + std::string(4097, 'x'), ARCHIVE_ERR_DAMAGED, 0},
      {"padded, a bit of the record flipped", flipped, ARCHIVE_ERR_DAMAGED, 0},
      {"the record in front of the end byte", BuildInstaller(Small).substr(0, BuildInstaller(Small).size() - 1) +
                                                 record, ARCHIVE_ERR_DAMAGED, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckFile(c.file), c.result);
    EXPECT_EQ(RecordTrailing, c.trailing);
    EXPECT_EQ(RecordPresent, c.result == 0 ? 1 : 0);
  }
}

TEST(RecordCheck, RecordsThatLieAboutTheEntriesAreDamage) {
  const std::string good = BuildInstallerWithRecord(Small);
  const std::size_t lines = BuildInstaller(Small).size() + RECORD_HEADER_SIZE;
  // Rewrites a field of the record and seals it again with a true checksum
  // of its own, as a writer with a fault would.
  auto resealed = [&](std::size_t at, std::uint64_t value, unsigned bytes) {
    std::string bad = good;
    bad.replace(at, bytes, Little(value, bytes));
    const std::size_t recordAt = BuildInstaller(Small).size();
    const std::size_t sealAt = bad.size() - RECORD_TRAILER_SIZE;
    bad.replace(sealAt, 8, Little(ChecksumOf(bad.substr(recordAt, sealAt - recordAt)), 8));
    return bad;
  };
  const std::size_t start = ArchiveStart(good);
  struct Case {
    const char *what;
    std::string file;
  } cases[] = {
      {"the first entry not behind the marker", resealed(lines, start + 1, 8)},
      {"entries out of order", resealed(lines + RECORD_LINE_SIZE, start, 8)},
      {"a deletion that expands", resealed(lines + RECORD_LINE_SIZE + 8, 1, 8)},
      {"the stub longer", resealed(BuildInstaller(Small).size() + RECORD_AT_STUB_LENGTH, start - 19, 8)},
      {"version 2", resealed(BuildInstaller(Small).size() + RECORD_AT_VERSION, 2, 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckFile(c.file), ARCHIVE_ERR_DAMAGED);
  }
}

// A refused record says why (RecordFault: the installer's line on standard
// error), as verify does: more entries than an installer takes, its own
// checksum, an entry's checksum, a cut file.
TEST(RecordCheck, ARefusedRecordSaysWhy) {
  std::vector<TestEntry> many;
  for (int k = 0; k < 4097; ++k) many.push_back({'0', "F" + std::to_string(k), std::string("x")});
  const std::string good = BuildInstallerWithRecord(Small);
  const std::size_t recordAt = BuildInstaller(Small).size();
  std::string ownChecksum = good;
  ownChecksum[good.size() - RECORD_TRAILER_SIZE] ^= 0x01;
  std::string secondEntry = good;
  secondEntry[good.find("OLD.DAT")] ^= 0x20;
  struct Case {
    const char *what;
    std::string file, reason;
  } cases[] = {
      {"4,097 entries", BuildInstallerWithRecord(many), "the record lists 4097 entries, more than the 4096"},
      {"its own checksum", ownChecksum, "the record's own checksum does not match"},
      {"the second entry's name", secondEntry, "entry 2 does not match the record"},
      {"cut inside the record", good.substr(0, recordAt + 30), "closing magic"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckFile(c.file), ARCHIVE_ERR_DAMAGED);
    ASSERT_NE(RecordFault, nullptr);
    EXPECT_NE(std::string(RecordFault).find(c.reason), std::string::npos) << RecordFault;
  }
  EXPECT_EQ(CheckFile(good), 0);
  EXPECT_EQ(RecordFault, nullptr);
}

}  // namespace
