// The integrity record end to end: the demo installer damaged in the ways a
// download goes wrong, run for real unattended and through the main dialog;
// and the demo without its record, which installs as installers did before.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/install/machine.h"

namespace fs = std::filesystem;

namespace {

const fs::path Demo = DEMO_INSTALLER;
const fs::path Payload = PAYLOAD_FILES_DIR;
const std::string Lead = "--RECORD--";

// The record is the file's last 64 + 24 x 14 bytes.
constexpr std::size_t RECORD_BYTES = 64 + 24 * 14;

// Counts substring matches, not whole lines. The search resumes one character after each hit, so
// matches that share a character are both counted; the second test needs this when its pattern
// starts and ends with a newline.
int Count(const std::string &text, const std::string &line) {
  int n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST(IntegrityRecord, ADamagedInstallerWritesNothingAndNamesItself) {
  const std::string good = ReadFile(Demo);
  const std::size_t lead = good.find(Lead + "ZIPZIPZIP");
  ASSERT_NE(lead, std::string::npos);
  const std::size_t recordAt = good.size() - RECORD_BYTES;
  ASSERT_EQ(good.compare(recordAt, 4, "IREC"), 0);
  auto flip = [&](std::size_t at, unsigned bit) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ (1u << bit));
    return bad;
  };
  struct Case {
    std::string what, file;
    std::vector<std::string> script = {};
  } cases[] = {
      // Inside the last entry's packed bytes: a literal, which decodes all
      // the same, so only the record can tell.
      {"a bit of the last entry", flip(recordAt - 1000, 2)},
      {"a bit of the first entry's name", flip(lead + 20 + 4, 0)},
      {"a bit of the record", flip(recordAt + 100, 7)},
      {"the lead", flip(lead + 3, 1)},
      {"4,097 bytes appended", good + std::string(4097, '\x1A')},
      {"cut at the end byte", good.substr(0, recordAt)},
      {"cut in the middle", good.substr(0, lead + (recordAt - lead) / 2)},
      {"a bit of an entry, through the main dialog", flip(recordAt - 5000, 5), {"click 604"}},
  };
  std::mt19937_64 random(13);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = lead + random() % (good.size() - lead);
    all.push_back({"a flip at " + std::to_string(at), flip(at, random() % 8)});
  }
  Machine machine;
  const fs::path installer = machine.Prefix() / "INSTALL.EXE";
  for (const Case &c : all) {
    SCOPED_TRACE(c.what);
    WriteFile(installer, c.file);
    fs::permissions(installer, fs::perms::owner_all);
    InstallerRun run = machine.Run(installer, c.script.empty() ? std::vector<std::string>{"C:\\TVL2"}
                                                              : std::vector<std::string>{},
                                   c.script);
    EXPECT_EQ(run.exitCode, 2) << run.trace << run.standardError;
    EXPECT_TRUE(run.HasLine("text 503 " + Quoted("Install file is damaged."))) << run.trace;
    EXPECT_TRUE(run.HasLine("text 502 " + Quoted(Os2NameOnZ(installer)))) << run.trace;
    // Standard error says why, beside the dialog's words.
    EXPECT_NE(run.standardError.find("the integrity record is refused: "), std::string::npos) << run.standardError;
    EXPECT_EQ(Count(run.trace, "archive record none"), 0) << run.trace;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2")) << "the target directory was made";
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.BAK"));
  }
}

// The demo installer padded as an XMODEM-style transfer sends it (0x1A to a
// multiple of 128 bytes), with a line end appended, and with a second record
// appended: what lies behind the record is no part of the archive. Each
// installs as the product does, byte for byte, and the trace says how many
// bytes were passed over.
TEST(IntegrityRecord, BytesBehindTheRecordArePassedOverAndTheProductInstalls) {
  const std::string good = ReadFile(Demo);
  const std::size_t recordAt = good.size() - RECORD_BYTES;
  const std::size_t pad = good.size() % 128 == 0 ? 128 : 128 - good.size() % 128;
  struct Case {
    std::string what, behind;
  } cases[] = {
      {"padded to a multiple of 128", std::string(pad, '\x1A')},
      {"one line end appended", "\n"},
      {"a second record appended", good.substr(recordAt)},
  };
  Machine machine;
  const InstallerRun clean = machine.Run(Demo, {"C:\\CLEAN"});
  ASSERT_EQ(clean.exitCode, 0) << clean.standardError;
  const fs::path installer = machine.Prefix() / "INSTALL.EXE";
  int target = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(installer, good + c.behind);
    fs::permissions(installer, fs::perms::owner_all);
    const std::string name = "T" + std::to_string(++target);
    const InstallerRun run = machine.Run(installer, {"C:\\" + name});
    EXPECT_EQ(run.exitCode, 0) << run.trace << run.standardError;
    EXPECT_TRUE(run.HasLine("archive trailing " + std::to_string(c.behind.size()))) << run.trace;
    EXPECT_EQ(Count(run.trace, "archive record none"), 0) << run.trace;
    for (const auto &entry : fs::directory_iterator(machine.DriveC() / "CLEAN"))
      EXPECT_EQ(ReadFile(machine.DriveC() / name / entry.path().filename()), ReadFile(entry.path()))
          << entry.path().filename();
  }
}

TEST(IntegrityRecord, AnInstallerWithoutARecordInstallsAsBeforeAndTheTraceSaysSoOnce) {
  const std::string good = ReadFile(Demo);
  const std::size_t lead = good.find(Lead + "ZIPZIPZIP");
  std::string old = good.substr(0, good.size() - RECORD_BYTES);
  // Ten dashes replace the ten characters of the lead, so every later offset stays the same.
  old.replace(lead, Lead.size(), std::string(10, '-'));
  Machine machine;
  struct Case {
    const char *what;
    std::string file;
    int noneLines;
  } cases[] = {{"without a record", old, 1}, {"with its record", good, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the second case could pass on files left by the first.
    fs::remove_all(machine.DriveC() / "TVL2");
    const fs::path installer = machine.Prefix() / "INSTALL.EXE";
    WriteFile(installer, c.file);
    fs::permissions(installer, fs::perms::owner_all);
    InstallerRun run = machine.Run(installer, {"C:\\TVL2"});
    ASSERT_EQ(run.exitCode, 0) << run.trace << run.standardError;
    // The pattern with a leading newline cannot match on the trace's first line, so the rfind test
    // adds 1 for that position: a trace that opens with the line and never repeats it gives 0 + 1.
    EXPECT_EQ(Count(run.trace, "\narchive record none\n") + (run.trace.rfind("archive record none\n", 0) == 0),
              c.noneLines)
        << run.trace;
    // Walks the payload, so a missing or altered file fails, but an extra file in the target goes
    // unnoticed.
    for (const auto &file : fs::directory_iterator(Payload)) {
      SCOPED_TRACE(file.path().filename().string());
      EXPECT_EQ(ReadFile(machine.DriveC() / "TVL2" / file.path().filename()), ReadFile(file.path()));
    }
  }
}

}  // namespace
