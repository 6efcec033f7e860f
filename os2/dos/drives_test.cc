/*
 * Checks the translation of OS/2 path names to host paths and back, using small folder trees built
 * under a TestPrefix. Tables hold the input and the expected outcome; CheckResolve runs the rows
 * of the two large resolver tables, while the other table tests loop over their own rows. The
 * prefix has to be filled before a name is translated, because case and existence are looked up on
 * disk. Two tests also change state of the whole process, the working directory and the
 * environment variables, and set it up again for each row.
 */
#include "os2/dos/drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "os2/dos/testprefix.h"

namespace {

struct ResolveCase {
  const char *label;
  std::vector<std::string> entries;  // under c:, a trailing '/' makes a folder
  const char *os2Path;
  // Lets the last component be missing, in which case it comes back spelled as given. The
  // components before it must exist as folders either way, or the result is ERROR_PATH_NOT_FOUND.
  bool mayCreate;
  const char *expected;  // relative to c:'s folder ("" for the folder itself)
  APIRET error;          // expected instead when nonzero
};

// Each case in a new prefix holding its entries.
void CheckResolve(const ResolveCase &c) {
  SCOPED_TRACE(c.label);
  TestPrefix prefix;
  for (const std::string &entry : c.entries) prefix.Make("c", entry, "x");
  // The marker shows that a failing call leaves the caller's string alone.
  std::string host = "untouched";
  const APIRET rc = Os2ToHostPath(c.os2Path, c.mayCreate, &host);
  // Rows that expect an error may hold a null expected, so it must not reach std::string before
  // this branch.
  if (c.error) {
    EXPECT_EQ(rc, c.error);
    EXPECT_EQ(host, "untouched");
  } else {
    ASSERT_EQ(rc, NO_ERROR);
    EXPECT_EQ(host, std::string(c.expected).empty() ? prefix.Host("c") : prefix.Host("c", c.expected));
  }
}

TEST(Os2ToHostPath, ResolvesComponentByComponentIgnoringCase) {
  // Ties between case variants go by byte value: for "readme", "ReadMe" beats "rEADME" because 'R'
  // (0x52) is below 'r' (0x72). The choice is made per component and not taken back:
  // "C:\dir\a.txt" goes into DIR, as 'I' sorts before 'i', and fails there although Dir holds
  // a.txt.
  const ResolveCase cases[] = {
      {"folder in other case", {"TVL2/"}, "C:\\tvl2", false, "TVL2", 0},
      {"lower-case drive letter", {"TVL2/"}, "c:\\TVL2", false, "TVL2", 0},
      {"exact case wins a tie", {"ReadMe", "README", "readme"}, "C:\\README", false, "README", 0},
      {"else the lowest name", {"rEADME", "ReadMe"}, "c:\\readme", false, "ReadMe", 0},
      {"exact case wins over the lowest", {"D/README", "D/ReadMe"}, "C:\\D\\ReadMe", false, "D/ReadMe", 0},
      {"a name is not its own prefix", {"D/READ"}, "C:\\D\\READMEX", false, nullptr, ERROR_FILE_NOT_FOUND},
      {"two case variants of a folder, the lower taken",
       {"Dir/a.txt", "DIR/b.txt"}, "C:\\dir\\B.TXT", false, "DIR/b.txt", 0},
      {"the other variant's file is not seen",
       {"Dir/a.txt", "DIR/b.txt"}, "C:\\dir\\a.txt", false, nullptr, ERROR_FILE_NOT_FOUND},
      {"missing middle component", {}, "C:\\NOPE\\FILE", true, nullptr, ERROR_PATH_NOT_FOUND},
      {"middle component is a file", {"FILE"}, "C:\\FILE\\X", true, nullptr, ERROR_PATH_NOT_FOUND},
      {"new last component keeps its case", {"Dir/"}, "C:\\DIR\\NewFile.Txt", true, "Dir/NewFile.Txt", 0},
      {"missing last component, not to be made", {"Dir/"}, "C:\\DIR\\NewFile.Txt", false, nullptr,
       ERROR_FILE_NOT_FOUND},
      {"forward slashes separate too", {"Dir/x"}, "C:/dir/X", false, "Dir/x", 0},
      {"doubled separators", {"Dir/x"}, "C:\\\\dir\\\\x", false, "Dir/x", 0},
      {"drive root", {}, "C:\\", false, "", 0},
      {"dot and dot-dot, never above the root", {"A/"}, "C:\\..\\..\\a\\.\\New", true, "A/New", 0},
      {"letter without an entry", {}, "Q:\\X", true, nullptr, ERROR_INVALID_DRIVE},
      {"wildcard in a name", {}, "C:\\A*B", true, nullptr, ERROR_INVALID_NAME},
      {"colon inside a name", {}, "C:\\A:B", true, nullptr, ERROR_INVALID_NAME},
      {"network name", {}, "\\\\SERVER\\SHARE", true, nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const ResolveCase &c : cases) CheckResolve(c);
}

// OS/2 names are code page 437, host names UTF-8: "T\x81V" (TüV) is the host
// folder "TüV", found in either case of the letters the code page pairs; a
// host name the code page cannot spell is named by its bytes unchanged.
TEST(Os2ToHostPath, ConvertsBetweenCodePage437AndUtf8) {
  // In code page 437, 0x81 is ü and 0x9A is Ü, in UTF-8 C3 BC and C3 9C, so either one finds the
  // other. The page has â but no capital for it, and it must not fall back to plain A. A lone E9
  // is not valid UTF-8, so that host name is matched byte for byte.
  const ResolveCase cases[] = {
      {"new name in UTF-8", {}, "C:\\T\x81V \x82\xAB", true, "T\xC3\xBCV \xC3\xA9\xC2\xBD", 0},
      {"exact UTF-8 name", {"T\xC3\xBCV/"}, "C:\\T\x81V\\NEW", true, "T\xC3\xBCV/NEW", 0},
      {"paired letter in the other case", {"T\xC3\x9CV/"}, "C:\\t\x81v\\X", true, "T\xC3\x9CV/X", 0},
      {"and back", {"t\xC3\xBCv"}, "C:\\T\x9AV", false, "t\xC3\xBCv", 0},
      {"e acute pairs with E acute", {"\xC3\x89T\xC3\x89"}, "c:\\\x82t\x82", false, "\xC3\x89T\xC3\x89", 0},
      {"a circumflex has no capital here", {"\xC3\xA2"}, "C:\\A", false, nullptr, ERROR_FILE_NOT_FOUND},
      {"a name outside the code page by its bytes", {"a\xE2\x82\xAC"}, "C:\\A\xE2\x82\xAC", false,
       "a\xE2\x82\xAC", 0},
      {"bytes that are no UTF-8 by themselves", {"\xE9t\xE9"}, "C:\\\xE9t\xE9", false, "\xE9t\xE9", 0},
  };
  for (const ResolveCase &c : cases) CheckResolve(c);
}

TEST(HostToOs2Path, GivesCodePage437NamesWhereTheCodePageCanSpellThem) {
  struct Case {
    const char *host;  // under c:
    const char *os2;
  } cases[] = {
      {"T\xC3\xBCV \xC3\xA9\xC2\xBD/INSTALL.EXE", "C:\\T\x81V \x82\xAB\\INSTALL.EXE"},
      {"caf\xC3\xA9/a\xE2\x82\xAC", "C:\\caf\x82\\a\xE2\x82\xAC"},  // € has no code page 437 form
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    TestPrefix prefix;
    prefix.Make("c", c.host, "x");
    char out[256];
    ASSERT_TRUE(HostToOs2Path(prefix.Host("c", c.host).c_str(), out, sizeof out));
    EXPECT_STREQ(out, c.os2);
    std::string back;
    // The way back runs with mayCreate false, so the name must be found on disk; with true, a
    // wrongly converted name could pass as a new file.
    EXPECT_EQ(Os2ToHostPath(out, false, &back), NO_ERROR);
    EXPECT_EQ(back, prefix.Host("c", c.host));
  }
}

TEST(Os2ToHostPath, TakesNamesWithoutDriveAgainstTheCurrentDirectory) {
  struct Case {
    const char *cwd;  // under c:
    const char *os2Path;
    const char *expected;  // under c:
  } cases[] = {
      {"Work", "config.sys", "Work/CONFIG.SYS"},
      {"Work", "\\Other\\x", "Other/x"},
      {"Work", "C:new", "Work/new"},
      {"Work", "..\\Other\\x", "Other/x"},
  };
  // The working directory belongs to the process, so it is restored after each row; later tests
  // would otherwise start inside this row's prefix.
  const std::string before = std::filesystem::current_path().string();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.os2Path);
    TestPrefix prefix;
    prefix.Make("c", "Work/CONFIG.SYS");
    prefix.Make("c", "Other/x");
    ASSERT_EQ(chdir(prefix.Host("c", c.cwd).c_str()), 0);
    std::string host;
    // Creation is allowed because "C:new" names a file that does not exist. Having no separator
    // after the colon, it is taken from Work, whereas "\Other\x" starts at the drive root.
    EXPECT_EQ(Os2ToHostPath(c.os2Path, true, &host), NO_ERROR);
    EXPECT_EQ(host, prefix.Host("c", c.expected));
    ASSERT_EQ(chdir(before.c_str()), 0);
  }
}

TEST(HostToOs2Path, NamesTheDeepestDriveHoldingThePath) {
  TestPrefix prefix;
  prefix.Make("c", "Setup/Install.exe");
  prefix.Make("c", "Nested/inner/file");
  // Both drives now hold Nested/inner/file. The deeper root has to win, giving D:\inner\file and
  // not C:\Nested\inner\file.
  prefix.MapDrive('d', prefix.Host("c", "Nested"));
  const std::string outside = prefix.Root() + "/elsewhere";
  std::filesystem::create_directories(outside);
  // The link lies outside the folders of C: and D:, so the expected C: name can come only from
  // following it to its target.
  std::filesystem::create_symlink(prefix.Host("c", "Setup/Install.exe"), outside + "/link");
  struct Case {
    std::string host;
    const char *expected;
  } cases[] = {
      {prefix.Host("c", "Setup/Install.exe"), "C:\\Setup\\Install.exe"},
      {prefix.Host("c"), "C:\\"},
      {prefix.Host("c", "Nested/inner/file"), "D:\\inner\\file"},
      {outside + "/link", "C:\\Setup\\Install.exe"},
      {prefix.Host("c", "Setup/../Setup/Install.exe"), "C:\\Setup\\Install.exe"},
      {"/usr/bin", "Z:\\usr\\bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    char out[512];
    ASSERT_TRUE(HostToOs2Path(c.host.c_str(), out, sizeof out));
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(HostToOs2Path, RefusesABufferTooSmallAndLeavesItEmpty) {
  TestPrefix prefix;
  const std::string host = prefix.Make("c", "ABCD");
  // Filled beforehand, so that an empty string after the refused call can only be the call's
  // doing. The second call, with room for seven characters and the terminator, is the exact fit.
  char out[8] = "garbage";
  EXPECT_FALSE(HostToOs2Path(host.c_str(), out, 7));  // "C:\ABCD" needs 8
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(HostToOs2Path(host.c_str(), out, 8));
  EXPECT_STREQ(out, "C:\\ABCD");
}

TEST(Os2Prefix, CreatesAMissingPrefixWithDrivesCAndZ) {
  // The process id keeps test runs that share the temporary folder apart.
  const std::string base = std::filesystem::temp_directory_path().string() + "/os2prefix-new-" +
                           std::to_string(getpid());
  struct Case {
    bool viaXdg;  // OS2_PREFIX unset, XDG_DATA_HOME set
    std::string expected;
  } cases[] = {
      {false, base + "/a"},
      {true, base + "/xdg/os2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    // Both rows live under base, so it is cleared to make the prefix really missing each time.
    std::filesystem::remove_all(base);
    ScopedEnv prefix("OS2_PREFIX", c.viaXdg ? nullptr : (base + "/a").c_str());
    ScopedEnv xdg("XDG_DATA_HOME", c.viaXdg ? (base + "/xdg").c_str() : std::getenv("XDG_DATA_HOME"));
    // This call creates the tree, so it must come before the link checks; read_symlink throws when
    // there is no link.
    EXPECT_EQ(Os2Prefix(), c.expected);
    // The link text is relative to the drives folder, so it still leads to drive_c if the whole
    // prefix is moved.
    EXPECT_EQ(std::filesystem::read_symlink(c.expected + "/drives/c:"), "../drive_c");
    EXPECT_EQ(std::filesystem::read_symlink(c.expected + "/drives/z:"), "/");
    EXPECT_TRUE(std::filesystem::is_directory(c.expected + "/drive_c"));
    std::string host;
    EXPECT_EQ(Os2ToHostPath("C:\\", false, &host), NO_ERROR);
    EXPECT_EQ(host, c.expected + "/drive_c");
  }
  std::filesystem::remove_all(base);
}

}  // namespace
