// Signed installers packed now, given to the archive library of commit
// 589690b (the last before signatures): its record check and its walk, as
// that commit's worker ran them with every component selected. Its check
// finds neither the record's lead nor its closing magic and takes the
// installer for one without a record; the walk then installs every file as
// before and never reads behind the end byte. Only the old tree's headers
// are on the include path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "archive/record.h"
#include "state/INSTALL.H"
#include "state/state.h"
#include "old_walk.h"

namespace fs = std::filesystem;

namespace {

using old_walk::Read;

void Remove() { std::remove(InstallPath); }

void Extract() {
  OutputStream = std::fopen(InstallPath, "wb");
  if (!OutputStream) {
    RecordError(IDS_ERR_OPEN_WRITE);
    return;
  }
  DecodeEntry();
  FlushOutput();
  CheckEntryAgainstRecord();
  std::fclose(OutputStream);
  OutputStream = nullptr;
}

struct OldRun {
  USHORT error = 0;       // the string id the old worker ends with
  bool recordChecked = false;
};

// The old worker's steps: the marker scan, the record's check, the walk.
OldRun InstallAsBefore(const fs::path &installer, const fs::path &folder) {
  OldRun run;
  ArchiveStream = std::fopen(installer.c_str(), "rb");
  if (!ArchiveStream) return {321, false};
  ResetArchiveReader();
  InstallError = 0;
  UnpackStatus = 0;
  std::strcpy(SelectedComponents, "0123456789");
  if (FindArchive() == 0) {
    run.error = RecordClosesFile() ? 323 : 322;
  } else if (CheckArchiveRecord() == 0) {
    run.error = InstallError.load();
  } else {
    run.recordChecked = RecordPresent != 0;
    std::snprintf(InstallPath, PATH_BUFFER, "%s/", folder.c_str());
    EntryNamePos = InstallPath + std::strlen(InstallPath);
    WalkEntries({nullptr, Remove, Extract});
    run.error = InstallError.load();
  }
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  InstallError = 0;
  return run;
}

using OldRecordReader = old_walk::Scratch;

TEST_F(OldRecordReader, InstallsASignedInstallerAsOneWithoutARecord) {
  const std::string demo = Read(DEMO_INSTALLER), good = SignedDemo();
  ASSERT_GT(good.size(), 4u) << "instpack could not sign the demo installer";
  ASSERT_EQ(good.substr(good.size() - 4), "ISIG");
  // Its trusted comment changed: today's installer refuses it, the old one
  // never looks.
  std::string comment = good;
  comment[comment.rfind("product:Tervalo/2")] = 'q';
  struct Case {
    const char *what;
    std::string file;
    bool recordChecked;
  } cases[] = {
      {"the demo installer, unsigned", demo, true},
      {"signed", good, false},
      {"signed, its comment changed", comment, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.file);
    const OldRun run = InstallAsBefore(Installer(), Folder());
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(run.recordChecked, c.recordChecked);
    ExpectEveryPayloadFile(Folder());
  }
}

}  // namespace
