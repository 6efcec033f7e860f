// The integrity record's worker side: the worker in-process over
// installers with a record, nothing written when the check refuses, each
// entry checked again as it is written.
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

// What the worker's first step makes of a program file, the library bound
// to the installer's words as the worker binds it: 0 when it would go on to
// install, else the string id it stores (322 or 323).
USHORT CheckFile(const std::string &file) {
  std::string copy = file;
  BindArchiveToInstaller();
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
