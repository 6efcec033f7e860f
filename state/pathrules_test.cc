/*
 * Runs the path rules, blank trimming, the ExePath rule and the stamp parser on known input and
 * compares return values and resulting text or fields. Most of these functions leave their result
 * in global buffers, which outlive a test, so the tests set the state they depend on before a call
 * and read the buffer after it. SCOPED_TRACE names the table row in a failure, and the EXPECT
 * checks let the remaining rows run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "state/state.h"

namespace {

// Results are 0 PATH_VALID, 1 PATH_REJECTED and 2 PATH_TOO_SHORT. The stored text is checked for
// refused targets too, since '$' replacement, trimming and upper-casing come before the first
// rule: booted from D, "$" becomes "D" and is then too short.
TEST(ValidateInstallPath, NormalisesAndClassifiesTheTarget) {
  // With its terminating zero this fills InstallPath's 200 bytes exactly; a longer row would make
  // the memcpy below write past the buffer.
  const std::string longest = "C:\\" + std::string(196, 'A');  // 199 characters
  struct Case {
    char bootLetter;
    std::string given;
    std::string stored;
    USHORT result;
  } cases[] = {
      // too short after normalisation
      {'C', "", "", 2},
      {'C', "   ", "", 2},
      {'C', "C:", "C:", 2},
      {'C', "C:\\", "C:\\", 2},
      {'C', "  C:\\  ", "C:\\", 2},
      {'D', "$", "D", 2},
      {'D', "$:\\", "D:\\", 2},
      // valid
      {'C', "C:\\X", "C:\\X", 0},
      {'C', "c:\\tvl2", "C:\\TVL2", 0},
      {'D', "$:\\TVL2", "D:\\TVL2", 0},
      {'C', "C:\\MY DIR", "C:\\MY DIR", 0},
      {'C', "C:\\TVL2\\", "C:\\TVL2\\", 0},
      {'C', "   d:\\apps\\tvl2   ", "D:\\APPS\\TVL2", 0},
      {'C', "Z:\\X", "Z:\\X", 0},
      {'C', "C:\\X$", "C:\\X$", 0},
      {'C', longest, longest, 0},
      // rejected
      {'D', " $:\\TVL2", "$:\\TVL2", 1},
      {'C', "A:\\TVL2", "A:\\TVL2", 1},
      {'C', "b:\\tvl2", "B:\\TVL2", 1},
      {'A', "$:\\TVL2", "A:\\TVL2", 1},
      {'C', "C:TVL2", "C:TVL2", 1},
      {'C', "\\\\SERVER\\SHARE", "\\\\SERVER\\SHARE", 1},
      {'C', "C:\\A\\..\\B", "C:\\A\\..\\B", 1},
      {'C', "C:\\A..B", "C:\\A..B", 1},
      {'C', "....", "....", 1},
      {'C', "C:/TVL2", "C:/TVL2", 1},
      {'C', "1:\\TVL2", "1:\\TVL2", 1},
      {'C', "$:\\TVL2", "C:\\TVL2", 0},
      {'C', "$$:\\X", "C$:\\X", 1},
      {'C', "\tC:\\X", "\tC:\\X", 1},  // a tab is no blank
      // the drive's root in disguise, and other "." or empty components
      {'C', "C:\\.", "C:\\.", 1},
      {'C', "C:\\\\", "C:\\\\", 1},
      {'C', "C:\\.\\", "C:\\.\\", 1},
      {'C', "c:\\tvl2\\.", "C:\\TVL2\\.", 1},
      {'C', "C:\\A\\.\\B", "C:\\A\\.\\B", 1},
      {'C', "C:\\A\\\\B", "C:\\A\\\\B", 1},
      {'C', "C:\\TVL2\\\\", "C:\\TVL2\\\\", 1},
      {'C', "C:\\\\TVL2", "C:\\\\TVL2", 1},
      {'C', "C:\\.X", "C:\\.X", 0},  // a name that begins with a dot is a name
      {'C', "C:\\X.\\Y.", "C:\\X.\\Y.", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("\"" + c.given + "\" booted from " + c.bootLetter);
    BootDriveLetter = c.bootLetter;
    // Leaves no zero byte behind from the previous row, so the text ends only where this row's own
    // terminator puts it.
    std::memset(InstallPath, 'Z', sizeof InstallPath);
    std::memcpy(InstallPath, c.given.c_str(), c.given.size() + 1);
    // Must run before the stored text is compared, because validation rewrites InstallPath in
    // place.
    EXPECT_EQ(ValidateInstallPath(), c.result);
    EXPECT_EQ(std::string(InstallPath), c.stored);
  }
  // Puts back the letter state.cc starts with, as the last row's value would otherwise carry over
  // into later tests.
  BootDriveLetter = 'C';
}

// The first broken rule supplies the clause, so each row has to pass the rules tested before its
// own: "TVL2" has four characters and no "..", and so gets as far as the missing colon.
TEST(ValidateInstallPath, NamesTheRuleARefusedTargetBroke) {
  struct Case {
    const char *given;
    const char *words;  // a part of the clause
  } cases[] = {
      {"C:\\", "too short"},
      {"C:", "too short"},
      {"C:\\A\\..\\B", "\"..\""},
      {"TVL2", "drive letter and a colon"},
      {"C:TVL2", "no backslash"},
      {"A:\\TVL2", "A: and B: are not allowed"},
      {"C:\\.", "empty component"},
      {"C:\\\\", "empty component"},
      // '?' stands for a character code page 437 lacks ("C:\T€ST" given).
      {"C:\\T?ST", "holds '?'"},
      {"C:\\?", "holds '?'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    BootDriveLetter = 'C';
    std::strcpy(InstallPath, c.given);
    // Accepts either refusal, 1 or 2; the clause checked next tells the rules apart.
    EXPECT_NE(ValidateInstallPath(), 0);
    EXPECT_NE(std::string(QueryPathRuleBroken()).find(c.words), std::string::npos) << QueryPathRuleBroken();
  }
  // A valid target after refused ones must clear the clause, which otherwise stays from call to
  // call.
  std::strcpy(InstallPath, "C:\\TVL2");
  EXPECT_EQ(ValidateInstallPath(), 0);
  EXPECT_STREQ(QueryPathRuleBroken(), "");
}

TEST(TrimBlanks, RemovesOnlyLeadingAndTrailingSpaces) {
  struct Case {
    const char *given;
    const char *trimmed;
  } cases[] = {
      {"", ""}, {"   ", ""}, {"a", "a"}, {"  a b  ", "a b"}, {"\ta\t", "\ta\t"}, {" \t ", "\t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    // TrimBlanks edits in place, so it needs a writable copy of the literal; a row may hold at
    // most 31 characters.
    char text[32];
    std::strcpy(text, c.given);
    TrimBlanks(text);
    EXPECT_STREQ(text, c.trimmed);
  }
}

// The limit applies to the finished text: 3 + 192 characters plus 4 for ".EXE" make 199 and fit,
// one more makes 200 and is refused.
TEST(SetExePath, UpperCasesAndAppendsExeWhereItOccursNowhere) {
  struct Case {
    std::string given;
    std::string stored;
    USHORT result;
  } cases[] = {
      {"c:\\setup\\install", "C:\\SETUP\\INSTALL.EXE", 1},
      {"C:\\SETUP\\INSTALL.EXE", "C:\\SETUP\\INSTALL.EXE", 1},
      {"C:\\A.EXE.D\\INSTALL", "C:\\A.EXE.D\\INSTALL", 1},
      {"c:\\a.exe.d\\install", "C:\\A.EXE.D\\INSTALL", 1},  // ".exe" counts once upper-cased
      {"C:\\Setup\\Install.exe", "C:\\SETUP\\INSTALL.EXE", 1},
      {"Z:\\\xE4x", "Z:\\\xE4X.EXE", 1},  // bytes outside a-z stay
      {"C:\\" + std::string(192, 'a'), "C:\\" + std::string(192, 'A') + ".EXE", 1},  // 199
      {"C:\\" + std::string(193, 'a'), "", 0},  // 200 with ".EXE"
      {"C:\\" + std::string(192, 'a') + ".EXE", "C:\\" + std::string(192, 'A') + ".EXE", 1},
      {"C:\\" + std::string(193, 'a') + ".EXE", "", 0},  // 200 as given
      {std::string(5000, 'x'), "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given.size() > 40 ? std::to_string(c.given.size()) + " characters" : c.given);
    // Old text in the buffer shows that a refused call empties ExePath and does not just leave it
    // alone.
    std::strcpy(ExePath, "previous");
    EXPECT_EQ(SetExePath(c.given.c_str()), c.result);
    EXPECT_EQ(std::string(ExePath), c.stored);
  }
}

TEST(SetInstallPathFromArgument, StoresAnOverLongArgumentAsARejectedTarget) {
  struct Case {
    std::string argument;
    USHORT copied;
    USHORT validation;
  } cases[] = {
      {"d:\\apps\\tvl2", 1, 0},
      {"C:\\" + std::string(196, 'A'), 1, 0},  // 199 characters fit
      {"C:\\" + std::string(197, 'A'), 0, 1},  // 200 do not
      {"C:\\" + std::string(10000, 'A'), 0, 1},
      {std::string(300, ' '), 0, 1},  // would trim to nothing, but is over-long
      {"", 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument.size());
    BootDriveLetter = 'C';
    EXPECT_EQ(SetInstallPathFromArgument(c.argument.c_str()), c.copied);
    if (c.copied) {
      EXPECT_EQ(std::string(InstallPath), c.argument);
    }
    // Comes last because it upper-cases InstallPath: "d:\apps\tvl2" would no longer equal the
    // argument afterwards.
    EXPECT_EQ(ValidateInstallPath(), c.validation);
  }
}

TEST(ParseFileStamp, ReadsTheFixedStampFieldByField) {
  // Clears values an earlier parse may have left; 1994 is then expected as 14, counted from 1980.
  FileStamp = {};
  ParseFileStamp();
  const USHORT fields[] = {FileStamp.years,   FileStamp.month,   FileStamp.day,
                           FileStamp.hours,   FileStamp.minutes, FileStamp.twosecs};
  const USHORT expected[] = {14, 2, 16, 1, 1, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fields[i], expected[i]);
  }
}

}  // namespace
