// The integrity record: the installer's check over damaged copies of small
// and large installers (every bit flipped, every cut, bytes and records
// appended), run in-process against CheckArchiveRecord itself, and the
// worker around it: nothing written when the check refuses, each entry
// checked again as it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/record.h"
#include "os2/pm/pmext.h"
#include "state/INSTALL.H"
#include "unpack/unpack_testing.h"

namespace {

using namespace unpack_testing;

// What the worker's first step makes of a program file: 0 when it would go
// on to install (RecordPresent tells whether a record was checked), else the
// string id it stores (322 or 323).
USHORT CheckFile(const std::string &file) {
  std::string copy = file;
  ArchiveStream = fmemopen(copy.data(), copy.size(), "rb");
  EXPECT_NE(ArchiveStream, nullptr);
  ResetArchiveReader();
  InstallError = 0;
  USHORT result = 0;
  if (FindArchive() == 0)
    result = RecordClosesFile() ? IDS_ERR_DAMAGED : IDS_ERR_NO_HEADER;
  else if (CheckArchiveRecord() == 0)
    result = InstallError.load();
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  InstallError = 0;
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
      if (CheckFile(bad) != IDS_ERR_DAMAGED) ADD_FAILURE() << "byte " << at << " bit " << bit;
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
      if (result != IDS_ERR_DAMAGED) ADD_FAILURE() << "byte " << at << " bit " << bit << ": " << result;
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
    if (result != IDS_ERR_DAMAGED) ADD_FAILURE() << "byte " << at << " bit " << bit << ": " << result;
  }
}

TEST(RecordCheck, ACutAtEveryOffsetIsDamageOnceTheMarkerIsWhole) {
  const std::string good = BuildInstallerWithRecord(Small);
  const std::size_t start = ArchiveStart(good);
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    // Cut before the marker ends, the file holds no archive any more (322);
    // from there on the lead says that a record is missing.
    const USHORT expected = cut < start ? IDS_ERR_NO_HEADER : IDS_ERR_DAMAGED;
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
      {"4,097 bytes behind", good + std::string(4097, 'x'), IDS_ERR_DAMAGED, 0},
      {"padded, a bit of the record flipped", flipped, IDS_ERR_DAMAGED, 0},
      {"the record in front of the end byte", BuildInstaller(Small).substr(0, BuildInstaller(Small).size() - 1) +
                                                 record, IDS_ERR_DAMAGED, 0},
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
    EXPECT_EQ(CheckFile(c.file), IDS_ERR_DAMAGED);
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
    EXPECT_EQ(CheckFile(c.file), IDS_ERR_DAMAGED);
    ASSERT_NE(RecordFault, nullptr);
    EXPECT_NE(std::string(RecordFault).find(c.reason), std::string::npos) << RecordFault;
  }
  EXPECT_EQ(CheckFile(good), 0);
  EXPECT_EQ(RecordFault, nullptr);
}

// The worker in-process, as unpack_test.cc runs it: the progress window is
// the test's own and exists before the worker starts.
MRESULT QuietProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    PmExpectsPosts(hwnd);
    return 0;
  }
  if (msg == WM_UNPACK_PROGRESS) return 0;
  if (msg == WM_USER + 9) {
    WinDismissDlg(hwnd, 1);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// A hook on mkdir(2), which the worker calls once the check is behind it:
// the program file changes under the running installer.
std::string ChangedInstaller;
std::string InstallerHost;
SyscallTable RealCalls;
unsigned long ReadsBeforeMkdir;

int ChangingMkdir(const char *path, mode_t mode) {
  ReadsBeforeMkdir = SyscallCount(SYS_READ);
  if (!ChangedInstaller.empty()) TestPrefix::Write(InstallerHost, ChangedInstaller);
  return RealCalls.mkdir(path, mode);
}

class RecordRun : public testing::Test {
 protected:
  void SetUp() override { installer_testing::StartSession(); }
  void TearDown() override {
    ForgetRun();
    installer_testing::EndSession();
  }
  // failRead: the n-th read(2) from the worker's start fails with EIO.
  void Run(const std::string &installer, const std::string &changed = {}, unsigned failRead = 0) {
    std::filesystem::remove_all(prefix.Host("c"));
    std::filesystem::create_directories(prefix.Host("c"));
    prefix.Make("c", "INSTALL.EXE", installer);
    PrepareRun("C:\\INSTALL.EXE", "C:\\TVL2");
    ReadsBeforeMkdir = 0;
    HWND window = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, QuietProc, NULLHANDLE, IDD_PROGRESS, nullptr);
    ASSERT_NE(window, NULLHANDLE);
    ProgressWindow = window;
    RealCalls = Syscalls;
    ChangedInstaller = changed;
    InstallerHost = prefix.Host("c", "INSTALL.EXE");
    Syscalls.mkdir = ChangingMkdir;
    if (failRead != 0) FailNthSyscall(SYS_READ, failRead, EIO);
    UnpackThread(0);
    Syscalls = RealCalls;
    ChangedInstaller.clear();
    ASSERT_TRUE(WinPostMsg(window, WM_USER + 9, 0, 0));
    EXPECT_EQ(WinProcessDlg(window), 1u);
    WinDestroyWindow(window);
  }
  bool Folder() { return std::filesystem::exists(prefix.Host("c", "TVL2")); }
  std::vector<std::pair<std::string, std::string>> Files() { return FilesIn(prefix.Host("c", "TVL2")); }

  TestPrefix prefix;
};

const std::string A = Pattern(40000, 1);  // three output blocks
const std::string B = Pattern(700, 2);
const std::vector<TestEntry> Three = {{'0', "A.DAT", A}, {'0', "B.DAT", B}, {'0', "C.DAT", Pattern(20000, 3)}};

TEST_F(RecordRun, AnInstallerWithARecordInstallsAsOneWithout) {
  Run(BuildInstaller(Three));
  ASSERT_EQ(InstallError.load(), 0);
  const auto without = Files();
  Run(BuildInstallerWithRecord(Three));
  ASSERT_EQ(InstallError.load(), 0);
  EXPECT_EQ(RecordPresent, 1);
  EXPECT_EQ(Files(), without);
  EXPECT_EQ(without.size(), 3u);
}

TEST_F(RecordRun, ADamagedInstallerWritesNothingAtAll) {
  const std::string good = BuildInstallerWithRecord(Three);
  const std::size_t bEntry = good.find("B.DAT");
  std::mt19937_64 random(5);
  struct Case {
    std::string what, file;
  };
  std::vector<Case> cases = {
      {"a literal of the last entry", good.substr(0, good.size() - 500) + char(good[good.size() - 500] ^ 0x10) +
                                          good.substr(good.size() - 499)},
      {"the second entry's name", good.substr(0, bEntry) + "b" + good.substr(bEntry + 1)},
      {"cut inside the record", good.substr(0, good.size() - 30)},
      {"cut at the end byte", good.substr(0, BuildInstaller(Three).size())},
  };
  // And a sample of single flips anywhere in the archive and the record.
  const std::size_t start = ArchiveStart(good) - 20;
  for (int i = 0; i < 12; ++i) {
    std::string bad = good;
    const std::size_t at = start + random() % (good.size() - start);
    bad[at] = static_cast<char>(bad[at] ^ (1u << (random() % 8)));
    cases.push_back({"a flip at " + std::to_string(at), bad});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Run(c.file);
    EXPECT_EQ(InstallError.load(), IDS_ERR_DAMAGED);
    EXPECT_STREQ(InstallPath, "C:\\INSTALL.EXE");
    EXPECT_EQ(UnpackStatus.load(), UNPACK_DONE);
    EXPECT_FALSE(Folder()) << "the target directory was made";
  }
}

const std::vector<TestEntry> OtherLast = {{'0', "A.DAT", A}, {'0', "B.DAT", B}, {'0', "C.DAT", Pattern(20000, 4)}};

// The first two entries of Three and the end byte, behind the lead of an
// installer with a record.
std::string EarlyEnd() {
  std::string file = BuildInstaller({Three[0], Three[1]});
  file.replace(file.find(std::string(10, '-') + MarkerText()), 10, RECORD_LEAD);
  return file;
}

// A record that lists no entry, sound in every other field, behind an
// archive that has entries: the check refuses it (an empty record is only
// the one of an empty archive), before anything is made.
TEST_F(RecordRun, AnEmptyRecordBehindEntriesIsRefusedBeforeTheDirectory) {
  std::string file = BuildInstaller(Three);
  const std::size_t lead = file.find(std::string(10, '-') + MarkerText());
  file.replace(lead, 10, RECORD_LEAD);
  std::string record = "IREC" + Little(1, 2) + Little(48, 2) + Little(file.size(), 8) + Little(lead, 8) +
                       Little(ChecksumOf(file.substr(0, lead)), 8) + Little(ChecksumOf(file.substr(lead)), 8) +
                       Little(0, 4) + Little(0, 4);
  record += Little(ChecksumOf(record), 8) + Little(record.size() + 16, 4) + "IREC";
  file += record;
  EXPECT_EQ(CheckFile(file), IDS_ERR_DAMAGED);
  Run(file);
  EXPECT_EQ(InstallError.load(), IDS_ERR_DAMAGED);
  EXPECT_FALSE(Folder()) << "the target directory was made";
  // The same record behind an empty archive is sound.
  EXPECT_EQ(CheckFile(BuildInstallerWithRecord({})), 0);
}

TEST_F(RecordRun, AFileChangedAfterTheCheckIsCaughtAtTheEntryAndItsPartialFileDeleted) {
  const std::string good = BuildInstallerWithRecord(Three);
  const std::size_t cAt = good.find("C.DAT");
  std::string literal = good;  // a literal inside C.DAT's data: same structure, other bytes
  literal[cAt + 5000] = static_cast<char>(literal[cAt + 5000] ^ 0x04);
  // A record-less installer whose C.DAT is longer: it decodes fine, only its
  // expansion is more than the checked record promised.
  std::vector<TestEntry> longer = Three;
  longer[2].data = Pattern(20100, 3);
  std::string grown = BuildInstaller(longer);
  grown.replace(grown.find(std::string(10, '-')), 10, RECORD_LEAD);
  struct Case {
    const char *what;
    std::string changed;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"a bit of the last entry's data", literal, {{"A.DAT", A}, {"B.DAT", B}}},
      {"the last entry longer", grown, {{"A.DAT", A}, {"B.DAT", B}}},
      {"the whole file replaced by one without a record", BuildInstaller(Three), {{"A.DAT", A}, {"B.DAT", B}, {"C.DAT", Pattern(20000, 3)}}},
      // Other bytes of the same length, packed as soundly: only the entry's
      // checksum tells them from the checked ones.
      {"the last entry's bytes other ones of its length", BuildInstallerWithRecord(OtherLast), {{"A.DAT", A}, {"B.DAT", B}}},
      // The end byte behind the second entry: the walk ends with fewer
      // entries than the record lists.
      {"the end byte put early", EarlyEnd(), {{"A.DAT", A}, {"B.DAT", B}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Run(good, c.changed);
    // The stream read is the one opened before the change only where the
    // layer keeps its descriptor on the old file; a rewrite in place is
    // what the worker reads from then on.
    EXPECT_EQ(InstallError.load(), c.files.size() == 3 ? 0 : IDS_ERR_DAMAGED);
    EXPECT_EQ(Files(), c.files);
  }
}

// Each read of the run failing in turn: a read the check makes is 323 before
// the directory exists; one of the walk's would be 323 at that entry, the
// files before it whole, its own deleted. A failed read that the C library's
// stream takes again loses nothing (it had bytes to deliver in front of it,
// or it was the read-ahead of a seek, and the offset did not move): the
// install is then whole. Those are the walk's here.
TEST_F(RecordRun, AReadErrorAnywhereIsDamageAndNeverAWrongFile) {
  const std::string installer = BuildInstallerWithRecord(Three);
  Run(installer);
  ASSERT_EQ(InstallError.load(), 0);
  const auto whole = Files();
  const unsigned long reads = SyscallCount(SYS_READ);
  ASSERT_GT(reads, 3u);
  unsigned refused = 0;
  for (unsigned n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads));
    Run(installer, {}, n);
    if (InstallError.load() == 0) {
      EXPECT_EQ(Files(), whole);
      continue;
    }
    EXPECT_EQ(InstallError.load(), IDS_ERR_DAMAGED);
    EXPECT_STREQ(InstallPath, "C:\\INSTALL.EXE");
    if (ReadsBeforeMkdir == 0) {
      EXPECT_FALSE(Folder()) << "the directory was made after a failed check";
      ++refused;
    }
    for (const auto &file : Files()) {
      SCOPED_TRACE(file.first);
      EXPECT_NE(std::find(whole.begin(), whole.end(), file), whole.end()) << "a file that is not whole";
    }
  }
  // The check's own reads were among them.
  EXPECT_GE(refused, 5u);
}

TEST_F(RecordRun, AnExpansionOtherThanTheRecordSaysIsDamageAndItsFileDeleted) {
  struct Case {
    const char *what;
    std::vector<std::uint64_t> expanded;
  } cases[] = {
      {"one byte more than it writes", {A.size(), B.size() + 1, 20000}},
      {"one byte less: its last block is never written", {A.size(), B.size() - 1, 20000}},
      {"a block less", {A.size(), 0, 20000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Run(BuildInstallerWithRecord(Three, c.expanded));
    EXPECT_EQ(InstallError.load(), IDS_ERR_DAMAGED);
    EXPECT_STREQ(InstallPath, "C:\\INSTALL.EXE");
    const std::vector<std::pair<std::string, std::string>> kept = {{"A.DAT", A}};
    EXPECT_EQ(Files(), kept);
  }
}

}  // namespace
