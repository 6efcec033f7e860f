// Installers packed now, read by the archive reader and decoder of commit
// 61efb9d (the last before the integrity record), walked as that commit's
// worker walked them with every component selected: each entry's file
// written whole, and the walk ending at the end byte with no error, the
// record behind it unread. Only the old tree's headers are on the include
// path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "shell/shell.h"
#include "old_walk.h"

namespace fs = std::filesystem;

namespace {

using old_walk::Read;

// The old worker's entry loop (its UnpackThread without the dialogs): the
// host folder stands for the target directory. The string id it ends with.
USHORT WalkAsBefore(const fs::path &installer, const fs::path &folder) {
  ArchiveStream = std::fopen(installer.c_str(), "rb");
  if (!ArchiveStream) return 321;
  ResetArchiveReader();
  InstallError = 0;
  UnpackStatus = 0;
  if (FindArchive() == 0) {
    std::fclose(ArchiveStream);
    return 322;
  }
  std::snprintf(InstallPath, PATH_BUFFER, "%s/", folder.c_str());
  EntryNamePos = InstallPath + std::strlen(InstallPath);
  while (ReadEntryHeader() != 0) {
    unsigned char size[3];
    if (ArchiveRead(size, 3) != 0) {
      InstallError = 323;
      break;
    }
    PackedRemaining = size[0] | (size[1] << 8) | (size[2] << 16);
    if (PackedRemaining == 0) {
      std::remove(InstallPath);
      continue;
    }
    OutputStream = std::fopen(InstallPath, "wb");
    EntrySelected = 1;
    DecodeEntry();
    FlushOutput();
    std::fclose(OutputStream);
    OutputStream = nullptr;
    if (InstallError != 0) break;
  }
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  return InstallError.load();
}

using OldReader = old_walk::Scratch;

TEST_F(OldReader, InstallsAnInstallerWithARecordAsBeforeAndNeverReadsTheRecord) {
  const std::string demo = Read(DEMO_INSTALLER);
  ASSERT_EQ(demo.substr(demo.size() - 4), "IREC") << "the demo installer carries no record";
  // The record damaged beyond use, and the lead: still nothing the old
  // reader looks at.
  std::string scrambled = demo;
  for (std::size_t i = scrambled.size() - 64; i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(~scrambled[i]);
  const std::size_t lead = scrambled.find("--RECORD--ZIPZIPZIP");
  ASSERT_NE(lead, std::string::npos);
  scrambled.replace(lead, 10, "??????????");
  // Signed: a signature block behind the record, the lead --SIGNED--.
  const std::string signedBytes = SignedDemo();
  ASSERT_GT(signedBytes.size(), 4u) << "instpack could not sign the demo installer";
  ASSERT_EQ(signedBytes.substr(signedBytes.size() - 4), "ISIG");
  struct Case {
    const char *what;
    std::string file;
  } cases[] = {{"as packed", demo}, {"record and lead scrambled", scrambled}, {"signed", signedBytes}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.file);
    EXPECT_EQ(WalkAsBefore(Installer(), Folder()), 0);
    ExpectEveryPayloadFile(Folder());
  }
}

}  // namespace
