// What both old-reader tests share, in plain C++ only: the include path of
// each holds nothing but an old tree's headers, so this file is found
// beside the test and names none of them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace old_walk {

inline std::string Read(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void Write(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A command's exit code, its output dropped; -1 when it did not exit.
inline int Shell(const std::string &command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch folder of the test's own, removed after it.
class Scratch : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/old_reader.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    scratch = name;
  }
  void TearDown() override { std::filesystem::remove_all(scratch); }

  // The demo installer signed with a key made for the test (instpack
  // keygen, sign), as scratch/signed.exe; its bytes, "" when a step failed.
  std::string SignedDemo() {
    const std::filesystem::path file = scratch / "signed.exe";
    Write(file, Read(DEMO_INSTALLER));
    if (Shell(std::string(INSTPACK) + " keygen " + (scratch / "key").string()) != 0) return "";
    if (Shell(std::string(INSTPACK) + " sign --key " + (scratch / "key.key").string() +
              " --product Tervalo/2 --version 1.1l " + file.string()) != 0)
      return "";
    return Read(file);
  }

  // A fresh target folder in the scratch, and the installer's bytes as
  // scratch/INSTALL.EXE.
  void Prepare(const std::string &installerBytes) {
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    Write(Installer(), installerBytes);
  }
  std::filesystem::path Installer() const { return scratch / "INSTALL.EXE"; }
  std::filesystem::path Folder() const { return scratch / "TVL2"; }

  // Every file of the payload stands in the folder with its bytes, and
  // there are all 14 of them.
  static void ExpectEveryPayloadFile(const std::filesystem::path &folder) {
    int files = 0;
    for (const auto &file : std::filesystem::directory_iterator(PAYLOAD_FILES_DIR)) {
      SCOPED_TRACE(file.path().filename().string());
      EXPECT_EQ(Read(folder / file.path().filename()), Read(file.path()));
      ++files;
    }
    EXPECT_EQ(files, 14);
  }

  std::filesystem::path scratch;
};

}  // namespace old_walk
