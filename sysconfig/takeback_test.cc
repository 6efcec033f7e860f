// TakeBackLibpath and LibpathBeginsWithDot on a temporary prefix: the
// uninstall's side of the LIBPATH change, one table of CONFIG.SYS texts.
#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "state/installer_testing.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

namespace {

TEST(TakeBackLibpath, RemovesOnlyTheLeadingDotOfTheFirstLibpathLine) {
  TestPrefix prefix;
  installer_testing::UseBootDrive('C');
  // `after` is what RewriteLibpath makes of `before`: ".;" goes in front and the later ";.;"
  // shrinks to ";". Cutting two characters from `after` would give "LIBPATH=C:\OS2\DLL;C:\X;", so
  // only the exact-match branch can bring back the inner ".;".
  const std::string before = "LIBPATH=C:\\OS2\\DLL;.;C:\\X;";
  const std::string after = "LIBPATH=.;C:\\OS2\\DLL;C:\\X;";
  struct Case {
    const char *what;
    std::string config;
    TakeBack result;
    std::string temporary;  // CONFIG.TMP's bytes
    USHORT dotted;          // what LibpathBeginsWithDot says before
  } cases[] = {
      {"as the install left it: the old line exactly", "REM\r\n" + after + "\r\nSET A=1\r\n", TAKEBACK_REWRITTEN,
       "REM\r\n" + before + "\r\nSET A=1\r\n", 1},
      {"edited since: the two characters only", "REM\r\nLIBPATH=.;C:\\OS2\\DLL;D:\\NEW;\r\n", TAKEBACK_REWRITTEN,
       "REM\r\nLIBPATH=C:\\OS2\\DLL;D:\\NEW;\r\n", 1},
      {"the .; gone already", "LIBPATH=C:\\OS2\\DLL;\r\n", TAKEBACK_NOTHING, "LIBPATH=C:\\OS2\\DLL;\r\n", 0},
      {"a .; further on is not the install's", "LIBPATH=C:\\OS2;.;\r\n", TAKEBACK_NOTHING, "LIBPATH=C:\\OS2;.;\r\n",
       0},
      {"only the first LIBPATH statement, as the install found it",
       "REM LIBPATH=.;X\r\nLIBPATH=C:\\OS2\\DLL;\r\nLIBPATH=.;C:\\Y;\r\n", TAKEBACK_REWRITTEN,
       "REM LIBPATH=X\r\nLIBPATH=C:\\OS2\\DLL;\r\nLIBPATH=.;C:\\Y;\r\n", 1},
      {"no LIBPATH line", "SET A=1\r\n", TAKEBACK_NOTHING, "SET A=1\r\n", 0},
      {"a NUL byte: never a copy to put in place", std::string("LIBPATH=.;C:\\OS2\r\nA\0B\r\n", 21),
       TAKEBACK_FAILED, "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestPrefix::Write(prefix.Host('c', "CONFIG.SYS"), c.config);
    // This stops at the first LIBPATH line, so the NUL byte case still answers 1: its NUL stands
    // on the line after.
    EXPECT_EQ(LibpathBeginsWithDot(), c.dotted);
    EXPECT_EQ(TakeBackLibpath(before, after), c.result);
    EXPECT_EQ(TestPrefix::Read(prefix.Host('c', "CONFIG.SYS")), c.config) << "CONFIG.SYS is only read";
    // A failed run can leave part of a copy behind. In the NUL byte case the shortened LIBPATH
    // line is written before the loop stops at the second line, so the empty `temporary` there is
    // no expectation.
    if (c.result != TAKEBACK_FAILED) {
      EXPECT_EQ(TestPrefix::Read(prefix.Host('c', "CONFIG.TMP")), c.temporary);
    }
  }
  // CONFIG.SYS is opened first, so its absence ends the call before CONFIG.TMP is touched.
  std::remove(prefix.Host('c', "CONFIG.SYS").c_str());
  EXPECT_EQ(TakeBackLibpath(before, after), TAKEBACK_FAILED) << "no CONFIG.SYS";
  EXPECT_EQ(LibpathBeginsWithDot(), 0);
  TestPrefix::Write(prefix.Host('c', "CONFIG.SYS"), after + "\r\n");
  // Text this short normally waits in the stream's buffer, so the failure surfaces at fclose
  // rather than at fputs.
  FailNthSyscall(SYS_WRITE, 1, ENOSPC);
  EXPECT_EQ(TakeBackLibpath(before, after), TAKEBACK_FAILED) << "CONFIG.TMP not written whole";
  ResetSyscalls();
}

}  // namespace
