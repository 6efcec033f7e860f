// The progress line's text, and the display on a real terminal (tmux): shown
// while a build works, wiped before its summary line, absent with --quiet
// or a redirect.
#include "tools/instpack/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "os2/dos/testprefix.h"
#include "tests/app/terminal.h"

namespace {

using namespace std::chrono_literals;

TEST(ProgressLine, EachPart) {
  struct Case {
    std::string what, command, entry;
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double seconds;
    std::size_t width;
    std::string line;
  } cases[] = {
      {"all parts", "build", "TVL2.EXE", 10000000, 40000000, 2.0, 100,
       "build TVL2.EXE  10.0 MB of 40.0 MB  5.0 MB/s  0:06 left"},
      {"minutes left", "verify", "A", 1000000, 126000000, 1.0, 100, "verify A  1.0 MB of 126.0 MB  1.0 MB/s  2:05 left"},
      {"no total (a pipe)", "unpack", "standard input", 10000000, std::nullopt, 2.0, 100,
       "unpack standard input  10.0 MB  5.0 MB/s"},
      {"no rate yet", "build", "A", 0, 40000000, 0.0, 100, "build A  0 KB of 40.0 MB"},
      {"kilobytes and gigabytes", "pack", "x", 500000, 2500000000, 0.5, 100,
       "pack x  500 KB of 2.50 GB  1.0 MB/s  41:40 left"},
      {"no entry", "build", "", 0, 0, 0.0, 100, "build  0 KB of 0 KB"},
      {"cut to the width, one column free", "build", "TVL2.EXE", 10000000, 40000000, 2.0, 20, "build TVL2.EXE  10."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProgressLine(c.command, c.entry, c.done, c.total, c.seconds, c.width), c.line);
  }
}

// A build whose output is a FIFO nobody reads yet: the tool blocks in its
// first large write, with the display running, until the test drains it.
class ProgressTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!terminal.ok()) GTEST_SKIP() << "tmux is missing";
    ScratchFolder::Write(Path("stub"), "image " + std::string("ZIPZIPZIP\0", 10) + " rest");
    std::string data;
    std::mt19937 random(4);
    while (data.size() < 3000000) data += "row " + std::to_string(random() % 100000) + " of the table\n";
    ScratchFolder::Write(Path("big.dat"), data);
    ScratchFolder::Write(Path("manifest"), "0 0 BIG.DAT big.dat\n");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  }
  std::string Path(const std::string &name) const { return scratch.Path(name); }
  // Opens the FIFO's reading end without waiting for the writer, so that
  // the tool's open succeeds and its writes fill the pipe.
  int OpenReader() { return open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK); }
  static void Drain(int fd) {
    fcntl(fd, F_SETFL, 0);
    char block[65536];
    while (read(fd, block, sizeof block) > 0) {
    }
    close(fd);
  }
  std::string Build(const std::string &extra) {
    return ShellQuoted(INSTPACK_BINARY) + " build " + extra + " --stub " + ShellQuoted(Path("stub")) +
           " --manifest " + ShellQuoted(Path("manifest")) + " -o " + ShellQuoted(Path("fifo"));
  }

  ScratchFolder scratch{"instpack_progress"};
  Terminal terminal;
};

TEST_F(ProgressTerminalTest, ShownWhileBuildingThenWipedForTheSummary) {
  const int reader = OpenReader();
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(terminal.Start(100, 8, Build("") + "; echo \"exit $?\""));
  ASSERT_TRUE(terminal.WaitFor("MB of")) << terminal.ScreenText();
  const std::string shown = terminal.ScreenText();
  EXPECT_NE(shown.find("build BIG.DAT  3.0 MB of 3.0 MB"), std::string::npos) << shown;
  Drain(reader);
  ASSERT_TRUE(terminal.WaitFor("exit 0")) << terminal.ScreenText();
  const std::string screen = terminal.ScreenText();
  EXPECT_NE(screen.find(Path("fifo") + ": 1 entries, 3000"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("MB of"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("MB/s"), std::string::npos) << screen;
}

TEST_F(ProgressTerminalTest, NoneWithQuietOrARedirect) {
  struct Case {
    std::string what, extra, redirect;
  } cases[] = {
      {"--quiet", "--quiet", ""},
      {"standard error to a file", "", " 2> " + ShellQuoted(Path("err"))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Terminal own;
    ASSERT_TRUE(own.ok());
    const int reader = OpenReader();
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(own.Start(100, 8, Build(c.extra) + c.redirect + "; echo \"exit $?\""));
    // Five redraw periods with the tool held on the FIFO: a display would
    // have been drawn by now.
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(own.ScreenText().find("MB of"), std::string::npos) << own.ScreenText();
    Drain(reader);
    ASSERT_TRUE(own.WaitFor("exit 0")) << own.ScreenText();
    if (!c.redirect.empty()) {
      EXPECT_EQ(ScratchFolder::Read(Path("err")), "");
    } else {
      EXPECT_NE(own.ScreenText().find(": 1 entries"), std::string::npos) << own.ScreenText();
    }
  }
}

}  // namespace
