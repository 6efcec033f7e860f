// RewriteLibpath on a temporary prefix whose drives C: and D: are folders.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "state/installer_testing.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

namespace {

using installer_testing::ResetConfigNames;
using installer_testing::UseBootDrive;

// The descriptors open, but for the drive map's watch on the folders it
// keeps listings of (opened at its first look, kept for the process).
int OpenDescriptors() {
  int count = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (const dirent *entry = readdir(dir)) {
      char target[64];
      const ssize_t length =
          readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
      if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == "anon_inode:inotify")
        continue;
      ++count;
    }
    closedir(dir);
  }
  return count;
}

struct Outcome {
  USHORT result;
  USHORT state;
  std::string temporary;  // CONFIG.TMP's bytes
};

class Rewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix.AddDrive('d');
    UseBootDrive('C');
    ResetSyscalls();
  }
  void TearDown() override { ResetSyscalls(); }

  std::string Root(char drive = 'c') const { return prefix.Host(drive); }

  // Runs the rewrite on CONFIG.SYS holding `config` and checks what every
  // run must keep: CONFIG.SYS unchanged, no file left open.
  Outcome Run(const std::string &config, char drive = 'c') {
    TestPrefix::Write(Root(drive) + "/CONFIG.SYS", config);
    return RunOnDisk(drive, config);
  }

  Outcome RunOnDisk(char drive, const std::string &config) {
    int before = OpenDescriptors();
    Outcome outcome;
    outcome.result = RewriteLibpath();
    outcome.state = LibpathState;
    EXPECT_EQ(OpenDescriptors(), before) << "a file was left open";
    EXPECT_EQ(TestPrefix::Read(Root(drive) + "/CONFIG.SYS"), config) << "CONFIG.SYS was changed";
    outcome.temporary = TestPrefix::Read(Root(drive) + "/CONFIG.TMP");
    // A later run in the same test starts as a new program would.
    ResetConfigNames();
    return outcome;
  }

  // Each of the first `calls` calls of this kind failing in turn, on a run
  // that otherwise rewrites `config`, ends in state 5.
  void ExpectEachFailureIsStateFive(const std::string &config, Syscall kind, unsigned long calls, int error) {
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE((kind == SYS_READ ? "read " : "write ") + std::to_string(n));
      ResetSyscalls();
      FailNthSyscall(kind, n, error);
      Outcome out = Run(config);
      EXPECT_EQ(out.state, 5);
      EXPECT_EQ(out.result, 1);
    }
  }

  TestPrefix prefix;
};

TEST_F(Rewrite, WorkedExamples) {
  struct Case {
    std::string read, written;
    USHORT state;
  };
  const Case cases[] = {
      {"LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;", "LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;", 4},
      {"LIBPATH=C:\\OS2\\DLL;.;C:\\DEZERU\\DLL;", "LIBPATH=.;C:\\OS2\\DLL;C:\\DEZERU\\DLL;", 4},
      {"LIBPATH=C:\\OS2\\DLL;.;D:\\X;.;E:\\Y", "LIBPATH=.;C:\\OS2\\DLL;D:\\X;.;E:\\Y", 4},
      {"LIBPATH=C:\\OS2\\DLL;.", "LIBPATH=.;C:\\OS2\\DLL;.", 4},
      {"LIBPATH=", "LIBPATH=.;", 4},
      {"LIBPATH=;.;C:\\X", "LIBPATH=.;;C:\\X", 4},
      {"LIBPATH=.;C:\\OS2\\DLL;", "LIBPATH=.;C:\\OS2\\DLL;", 3},
      {"REM LIBPATH=C:\\OLD\\DLL\r\nLIBPATH=C:\\OS2\\DLL;",
       "REM LIBPATH=.;C:\\OLD\\DLL\r\nLIBPATH=C:\\OS2\\DLL;", 4},
      {"libpath=c:\\os2\\dll;", "libpath=c:\\os2\\dll;", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.read);
    Outcome out = Run("PROTSHELL=C:\\OS2\\PMSHELL.EXE\r\n" + c.read + "\r\nSET PATH=C:\\OS2;\r\n");
    EXPECT_EQ(out.temporary, "PROTSHELL=C:\\OS2\\PMSHELL.EXE\r\n" + c.written + "\r\nSET PATH=C:\\OS2;\r\n");
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.result, c.state == 3 ? 0 : 1);
  }
}

TEST_F(Rewrite, TextModeAndLinePieces) {
  const std::string exact(16372, 'x');       // "LIBPATH=" + this = 16380 characters
  const std::string piece(16380, 'y');       // one whole piece
  struct Case {
    const char *what;
    std::string read, written;
    USHORT state;
  };
  const Case cases[] = {
      {"already led by .;", "REM\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n", "REM\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n", 3},
      {".; further along counts as done", "SET LIBPATH=C:\\A;LIBPATH=.;\r\n", "SET LIBPATH=C:\\A;LIBPATH=.;\r\n", 3},
      {"lower case is no statement", "libpath=c:\\os2\\dll;\r\n", "libpath=c:\\os2\\dll;\r\n", 2},
      {"empty file", "", "", 2},
      {"no final line end", "REM\r\nLIBPATH=C:\\A", "REM\r\nLIBPATH=.;C:\\A", 4},
      {"final Ctrl-Z dropped", "LIBPATH=C:\\A\r\n\x1A", "LIBPATH=.;C:\\A\r\n", 4},
      {"Ctrl-Z inside kept", "REM \x1A\r\nLIBPATH=C:\\A\r\n", "REM \x1A\r\nLIBPATH=.;C:\\A\r\n", 4},
      {"bare LF becomes CR LF", "REM\nLIBPATH=C:\\A\n\nX", "REM\r\nLIBPATH=.;C:\\A\r\n\r\nX", 4},
      {"lone CR kept", "REM\r\rLIBPATH=C:\\A\r\n", "REM\r\rLIBPATH=.;C:\\A\r\n", 4},
      {"only the first statement", "LIBPATH=C:\\A\r\nLIBPATH=C:\\B\r\n", "LIBPATH=.;C:\\A\r\nLIBPATH=C:\\B\r\n", 4},
      {"16380 characters rewritten whole", "LIBPATH=" + exact + "\r\nREM\r\n",
       "LIBPATH=.;" + exact + "\r\nREM\r\n", 4},
      {"16380 characters, dot entry removed", "LIBPATH=;.;" + exact.substr(3) + "\r\n",
       "LIBPATH=.;;" + exact.substr(3) + "\r\n", 4},
      {"longer line kept whole", piece + piece + "zz\r\nLIBPATH=C:\\A\r\n",
       piece + piece + "zz\r\nLIBPATH=.;C:\\A\r\n", 4},
      {"statement in a later piece", piece + "LIBPATH=C:\\A\r\n", piece + "LIBPATH=.;C:\\A\r\n", 4},
      // The key is found when the 16380-character piece ends with it, and
      // not when it would need one character more.
      {"key ends the piece", piece.substr(8) + "LIBPATH=C:\\A\r\n",
       piece.substr(8) + "LIBPATH=.;C:\\A\r\n", 4},
      {"key across two pieces", piece.substr(7) + "LIBPATH=C:\\A\r\n",
       piece.substr(7) + "LIBPATH=C:\\A\r\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out = Run(c.read);
    EXPECT_EQ(out.temporary.size(), c.written.size());
    EXPECT_TRUE(out.temporary == c.written);
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.result, c.state == 3 ? 0 : 1);
  }
}

TEST_F(Rewrite, ReplacesAnExistingTemporaryFile) {
  TestPrefix::Write(Root() + "/CONFIG.TMP", std::string(50000, 'o'));
  Outcome out = Run("LIBPATH=C:\\A\r\n");
  EXPECT_EQ(out.temporary, "LIBPATH=.;C:\\A\r\n");
  EXPECT_EQ(out.state, 4);
}

TEST_F(Rewrite, WorksOnTheBootDrive) {
  UseBootDrive('D');
  TestPrefix::Write(Root('c') + "/CONFIG.SYS", "LIBPATH=C:\\C\r\n");
  Outcome out = Run("LIBPATH=D:\\D\r\n", 'd');
  EXPECT_STREQ(ConfigSysPath, "$:\\CONFIG.SYS");  // Run starts the next run afresh
  EXPECT_EQ(out.temporary, "LIBPATH=.;D:\\D\r\n");
  EXPECT_EQ(out.state, 4);
  EXPECT_FALSE(TestPrefix::Exists(Root('c') + "/CONFIG.TMP"));

  // The names themselves, as install completion uses them afterwards.
  UseBootDrive('D');
  RewriteLibpath();
  EXPECT_STREQ(ConfigSysPath, "D:\\CONFIG.SYS");
  EXPECT_STREQ(ConfigBakPath, "D:\\CONFIG.BAK");
  EXPECT_STREQ(ConfigTmpPath, "D:\\CONFIG.TMP");
}

TEST_F(Rewrite, MissingConfigSysWritesNothing) {
  Outcome out = RunOnDisk('c', "");
  EXPECT_EQ(out.state, 0);
  EXPECT_EQ(out.result, 1);
  EXPECT_FALSE(TestPrefix::Exists(Root() + "/CONFIG.TMP"));
}

TEST_F(Rewrite, UncreatableTemporaryFileIsStateOne) {
  ASSERT_EQ(mkdir((Root() + "/CONFIG.TMP").c_str(), 0755), 0);
  int before = OpenDescriptors();
  TestPrefix::Write(Root() + "/CONFIG.SYS", "LIBPATH=C:\\A\r\n");
  EXPECT_EQ(RewriteLibpath(), 1);
  EXPECT_EQ(LibpathState, 1);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(TestPrefix::Read(Root() + "/CONFIG.SYS"), "LIBPATH=C:\\A\r\n");
}

// A CONFIG.SYS large enough for several reads and writes, its statement at
// the top so that state 4 is reached before any fault.
std::string LargeConfig() {
  std::string config = "LIBPATH=C:\\OS2\\DLL;\r\n";
  for (int i = 0; i < 4000; ++i) config += "DEVICE=C:\\OS2\\BOOT\\DRIVER" + std::to_string(i) + ".SYS /Q\r\n";
  return config;
}

// CONFIG.TMP may only be left at state 4 when it holds the whole file: any
// failed write, including the one the close makes for the buffered tail,
// and a failed close of CONFIG.TMP end in state 5.
TEST_F(Rewrite, FailedWriteOrCloseIsStateFive) {
  for (const std::string &config : {std::string("LIBPATH=C:\\A\r\n"), LargeConfig()}) {
    SCOPED_TRACE(config.size());
    ResetSyscalls();
    ASSERT_EQ(Run(config).state, 4);
    const unsigned long writes = SyscallCount(SYS_WRITE);
    const unsigned long closes = SyscallCount(SYS_CLOSE);
    ASSERT_GE(writes, 1u);
    ASSERT_EQ(closes, 2u);
    ExpectEachFailureIsStateFive(config, SYS_WRITE, writes, ENOSPC);
    // CONFIG.TMP is closed first; how CONFIG.SYS closes does not matter,
    // everything was read by then.
    ResetSyscalls();
    FailNthSyscall(SYS_CLOSE, 1, EIO);
    EXPECT_EQ(Run(config).state, 5);
    ResetSyscalls();
    FailNthSyscall(SYS_CLOSE, 2, EIO);
    EXPECT_EQ(Run(config).state, 4);
  }
}

// fputs ends a line at a NUL byte, so a copy of a file holding one would
// lose the rest of that line; it is refused like a failed copy.
TEST_F(Rewrite, NulByteIsStateFive) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "REM A\0B\r\nLIBPATH=C:\\A\r\n"s,
      "LIBPATH=C:\\A\r\n\0\r\n"s,
      "LIBPATH=C:\\A\r\nREM\0tail"s,
      "\0"s,
  };
  for (const std::string &config : cases) {
    SCOPED_TRACE(testing::PrintToString(config));
    Outcome out = Run(config);
    EXPECT_EQ(out.state, 5);
    EXPECT_EQ(out.result, 1);
  }
}

TEST_F(Rewrite, ReadErrorIsStateFive) {
  const std::string config = LargeConfig();
  ASSERT_EQ(Run(config).state, 4);
  const unsigned long reads = SyscallCount(SYS_READ);
  ASSERT_GE(reads, 3u);
  ExpectEachFailureIsStateFive(config, SYS_READ, reads, EIO);
}

// What the rewrite must make of a CONFIG.SYS, worked out without its code:
// the line ends as CR LF, a final Ctrl-Z gone, and in the first line holding
// "LIBPATH=" (unless it holds "LIBPATH=.;") ".;" after the key and the first
// ";.;" of the old list cut to ";".
Outcome Expected(std::string config) {
  if (!config.empty() && config.back() == '\x1A') config.pop_back();
  std::vector<std::string> lines;
  std::string line;
  bool ended = false;
  for (std::size_t i = 0; i < config.size(); ++i) {
    if (config[i] == '\n' || (config[i] == '\r' && i + 1 < config.size() && config[i + 1] == '\n')) {
      if (config[i] == '\r') ++i;
      lines.push_back(line);
      line.clear();
      ended = true;
    } else {
      line += config[i];
      ended = false;
    }
  }
  if (!ended && !line.empty()) lines.push_back(line);
  Outcome out{1, 2, ""};
  for (std::string &text : lines) {
    std::size_t key = text.find("LIBPATH=");
    if (key == std::string::npos) continue;
    if (text.find("LIBPATH=.;") != std::string::npos) {
      out = {0, 3, ""};
    } else {
      std::string list = text.substr(key + 8);
      std::size_t dot = list.find(";.;");
      if (dot != std::string::npos) list.erase(dot + 1, 2);
      text = text.substr(0, key + 8) + ".;" + list;
      out = {1, 4, ""};
    }
    break;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.temporary += lines[i];
    if (i + 1 < lines.size() || ended) out.temporary += "\r\n";
  }
  return out;
}

TEST_F(Rewrite, RealConfigSysFiles) {
  const std::string folder = CONFIGSYS_SAMPLES;
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *item = readdir(dir)) {
      std::string name = item->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".SYS") names.push_back(name);
    }
    closedir(dir);
  }
  ASSERT_FALSE(names.empty()) << "no sample files in " << folder;
  int rewritten = 0;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::string config = TestPrefix::Read(folder + "/" + name);
    Outcome want = Expected(config);
    Outcome got = Run(config);
    EXPECT_EQ(got.state, want.state);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.temporary, want.temporary);
    if (got.state == 4) ++rewritten;
  }
  EXPECT_GT(rewritten, 0);
}

}  // namespace
