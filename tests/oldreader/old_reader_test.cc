// Installers packed now, read by the archive reader and decoder of commit
// 61efb9d (the last before the integrity record), walked as that commit's
// worker walked them with every component selected: each entry's file
// written whole, and the walk ending at the end byte with no error, the
// record behind it unread. Only the old tree's headers are on the include
// path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/archive.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Write(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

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

class OldReader : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/old_reader.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    scratch = name;
  }
  void TearDown() override { fs::remove_all(scratch); }
  fs::path scratch;
};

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
  const fs::path signedFile = scratch / "signed.exe";
  Write(signedFile, demo);
  ASSERT_EQ(std::system((std::string(INSTPACK) + " keygen " + (scratch / "key").string() + " >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((std::string(INSTPACK) + " sign --key " + (scratch / "key.key").string() +
                         " --product Tervalo/2 --version 1.1l " + signedFile.string() + " >/dev/null")
                            .c_str()),
            0);
  const std::string signedBytes = Read(signedFile);
  ASSERT_EQ(signedBytes.substr(signedBytes.size() - 4), "ISIG");
  struct Case {
    const char *what;
    std::string file;
  } cases[] = {{"as packed", demo}, {"record and lead scrambled", scrambled}, {"signed", signedBytes}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path installer = scratch / "INSTALL.EXE";
    const fs::path folder = scratch / "TVL2";
    fs::remove_all(folder);
    fs::create_directories(folder);
    Write(installer, c.file);
    EXPECT_EQ(WalkAsBefore(installer, folder), 0);
    int files = 0;
    for (const auto &file : fs::directory_iterator(PAYLOAD_FILES_DIR)) {
      SCOPED_TRACE(file.path().filename().string());
      EXPECT_EQ(Read(folder / file.path().filename()), Read(file.path()));
      ++files;
    }
    EXPECT_EQ(files, 14);
  }
}

}  // namespace
