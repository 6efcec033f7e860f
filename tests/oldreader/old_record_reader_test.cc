// Signed installers packed now, given to the archive library of commit
// 589690b (the last before signatures): its record check and its walk, as
// that commit's worker ran them with every component selected. Its check
// finds neither the record's lead nor its closing magic and takes the
// installer for one without a record; the walk then installs every file as
// before and never reads behind the end byte. Only the old tree's headers
// are on the include path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/archive.h"
#include "archive/record.h"
#include "state/INSTALL.H"
#include "state/state.h"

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

int Shell(const std::string &command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

class OldRecordReader : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/old_record_reader.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    scratch = name;
  }
  void TearDown() override { fs::remove_all(scratch); }
  fs::path scratch;
};

TEST_F(OldRecordReader, InstallsASignedInstallerAsOneWithoutARecord) {
  ASSERT_EQ(Shell(std::string(INSTPACK) + " keygen " + (scratch / "key").string()), 0);
  const fs::path signedFile = scratch / "signed.exe";
  fs::copy_file(DEMO_INSTALLER, signedFile);
  ASSERT_EQ(Shell(std::string(INSTPACK) + " sign --key " + (scratch / "key.key").string() +
                  " --product Tervalo/2 --version 1.1l " + signedFile.string()),
            0);
  const std::string demo = Read(DEMO_INSTALLER), good = Read(signedFile);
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
    const fs::path installer = scratch / "INSTALL.EXE";
    const fs::path folder = scratch / "TVL2";
    fs::remove_all(folder);
    fs::create_directories(folder);
    Write(installer, c.file);
    const OldRun run = InstallAsBefore(installer, folder);
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(run.recordChecked, c.recordChecked);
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
