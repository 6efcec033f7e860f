// The installer in its line mode (OS2_UI=text), as a screen reader or a
// braille line gets it: driven through real pipes a line at a time, fed by
// `yes ''`, and in a tmux terminal that cannot place the cursor, where the
// line mode is the default.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/terminal.h"
#include "tests/install/machine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char *const ComponentFile[6] = {"TVL.EXE", "HLLAPI32.DLL", "SEND.EXE", "DAS2REXX.EXE", "KEYSHOW.EXE",
                                      "TVLGUIDE.INF"};

// The installer with its standard input and output on pipes of the test's
// own: lines written as a person types them, what it writes read back.
class LineSession {
 public:
  explicit LineSession(const Machine &machine) {
    trace_ = machine.Prefix() / "trace.txt";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    StartOptions options;
    options.env = {{"OS2_UI", "text"},
                   {"OS2_PREFIX", machine.Prefix().string()},
                   {"OS2_TRACE", trace_.string()},
                   {"LANG", "C.UTF-8"}};
    options.error = machine.Prefix() / "stderr.txt";
    options.endsWithTest = true;
    options.inputFd = in[0];
    options.outputFd = out[1];
    pid_ = StartInstaller(APP_INSTALLER, {}, options);
    close(in[0]);
    close(out[1]);
    write_ = in[1];
    read_ = out[0];
  }
  ~LineSession() {
    if (write_ >= 0) close(write_);
    if (read_ >= 0) close(read_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Reads until what it wrote since the last wait holds text; returns that
  // much ("" after the timeout, with everything in Seen()).
  std::string WaitFor(const std::string &text, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::size_t at = unread_.find(text);
      if (at != std::string::npos) {
        std::string got = unread_.substr(0, at + text.size());
        unread_.erase(0, at + text.size());
        return got;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p = {read_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char block[4096];
      ssize_t n = read(read_, block, sizeof block);
      if (n <= 0) return "";
      unread_.append(block, static_cast<std::size_t>(n));
      all_.append(block, static_cast<std::size_t>(n));
    }
  }
  void Line(const std::string &line) {
    std::string bytes = line + "\n";
    ASSERT_EQ(write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closes its standard input, reads the rest and waits for the exit code.
  int End(std::chrono::seconds timeout = 60s) {
    close(write_);
    write_ = -1;
    WaitFor("\x01never", timeout);
    int status = 0;
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  bool ok() const { return pid_ > 0; }
  const std::string &Seen() const { return all_; }
  std::string Trace() const { return ReadFile(trace_); }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int write_ = -1, read_ = -1;
  std::string unread_, all_;
  fs::path trace_;
};

TEST(TextMode, ADialogAtATimeThroughPipes) {
  Machine machine;
  machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
  LineSession s(machine);
  ASSERT_TRUE(s.ok());
  const std::string hint = "Enter alone for Install, ? to hear this again.\n";
  EXPECT_EQ(s.WaitFor(hint),
            "\nTervalo/2 - Installation\n"
            "  Corvelle Tervalo/2 for 32-bit OS/2\n"
            "  Version 1 Release 1l\n"
            "  (C) Copyright Corvelle Systems 1994.\n"
            "  All rights reserved.\n"
            "  Picture: a terminal and its keyboard on a network.\n"
            "  Install to -->\n"
            "1 Field: C:\\TVL2\n"
            "2 Install (I), default\n"
            "3 Options (O)\n"
            "4 Cancel (C)\n"
            "5 Help (H)\n"
            "Type 1 to 5 or a letter, 1 and a blank and the text to set the field, " + hint)
      << s.Seen();
  s.Line("1 C:\\SPOKEN");
  EXPECT_NE(s.WaitFor("1 Field: C:\\SPOKEN\n"), "") << s.Seen();
  s.Line("7");
  EXPECT_NE(s.WaitFor("There is no 7 here. Type ? to hear the window again.\n"), "") << s.Seen();
  // The options dialog by its letter; a check box by its number.
  s.Line("o");
  EXPECT_NE(s.WaitFor("Tervalo/2 - Installation Options\n"), "") << s.Seen();
  EXPECT_NE(s.WaitFor("5 [x] BookManager READ Softcopy User's Guide\n6 OK (O), default\n"), "") << s.Seen();
  s.Line("5");
  EXPECT_NE(s.WaitFor("5 [ ] BookManager READ Softcopy User's Guide\n"), "") << s.Seen();
  s.Line("");
  EXPECT_NE(s.WaitFor("1 Field: C:\\SPOKEN\n"), "") << s.Seen();
  EXPECT_NE(s.WaitFor(hint), "") << s.Seen();
  s.Line("");
  // The progress dialog says the files; Enter alone does not cancel it.
  EXPECT_NE(s.WaitFor("Installing Tervalo/2...\n"), "") << s.Seen();
  EXPECT_NE(s.WaitFor("1 Cancel (C)\nType 1 or a letter, ? to hear this again.\n"), "") << s.Seen();
  s.Line("");
  EXPECT_NE(s.WaitFor("  C:\\SPOKEN\\"), "") << s.Seen();
  // Each question box: a question with numbered answers.
  EXPECT_NE(s.WaitFor("Answers: 1 OK, default, 2 Cancel\n"), "") << s.Seen();
  s.Line("");
  EXPECT_NE(s.WaitFor("Installation was successful."), "") << s.Seen();
  s.Line("1");
  EXPECT_EQ(s.End(), 0) << s.Seen();
  for (int component = 0; component < 6; ++component)
    EXPECT_EQ(fs::exists(machine.DriveC() / "SPOKEN" / ComponentFile[component]), component != 5)
        << ComponentFile[component];
  // The run is the one the trace tells: the options dialog shown and left
  // with OK, the progress dialog ended by itself, not cancelled.
  EXPECT_NE(s.Trace().find("dialog 405 dismiss 1\n"), std::string::npos) << s.Trace();
  EXPECT_NE(s.Trace().find("dialog 403 dismiss 1\n"), std::string::npos) << s.Trace();
  // No cursor addressing, no colour: not one escape sequence.
  EXPECT_EQ(s.Seen().find('\x1b'), std::string::npos) << s.Seen();
}

// `yes ''` takes every default and the install completes; an input that
// ends at once leaves without installing (the dialog closed, as Escape
// does); an output whose reader goes ends the run as cancelled, as a
// terminal that hangs up does, not wherever SIGPIPE would have struck.
// Standard output is a pipe in each.
TEST(TextMode, YesTakesEveryDefaultAnEndedInputLeavesALostOutputCancels) {
  struct Case {
    const char *name;
    const char *feed;
    const char *sink;
    const char *status;
    bool installed;
    bool onStandardError;  // where says is
    const char *says;
  };
  const Case cases[] = {
      {"yes", "yes ''", "cat", "0\n", true, false, "Installation was successful."},
      {"ended", "true", "cat", "0\n", false, false,
       "(The input has ended: each question left takes its default answer"},
      {"output gone", "{ sleep 1; yes ''; }", "head -c 10", "2\n", false, true,
       "INSTALL: stopped (standard output is closed)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys("LIBPATH=.;C:\\OS2\\DLL;\r\n");
    fs::path out = machine.Prefix() / "out.txt", err = machine.Prefix() / "err.txt",
             status = machine.Prefix() / "status";
    std::string command = "{ " + std::string(c.feed) + " | env -u DISPLAY -u OS2_UI_SCRIPT OS2_UI=text OS2_PREFIX=" +
                          ShellQuoted(machine.Prefix().string()) + " OS2_TRACE=" +
                          ShellQuoted((machine.Prefix() / "trace.txt").string()) + " " + APP_INSTALLER + " 2> " +
                          ShellQuoted(err.string()) + "; echo $? > " + ShellQuoted(status.string()) + "; } | " +
                          c.sink + " > " + ShellQuoted(out.string());
    ASSERT_EQ(std::system(("timeout 120 sh -c " + ShellQuoted(command)).c_str()), 0);
    EXPECT_EQ(ReadFile(status), c.status);
    std::string seen = ReadFile(c.onStandardError ? err : out);
    EXPECT_NE(seen.find(c.says), std::string::npos) << seen;
    for (const char *file : ComponentFile) EXPECT_EQ(fs::exists(machine.DriveC() / "TVL2" / file), c.installed) << file;
    fs::remove(out);
    fs::remove(err);
  }
}

// A terminal that cannot place the cursor (TERM dumb) or that the
// database does not know, without a display: the line mode by default.
TEST(TextMode, TheDefaultInATerminalThatCannotPlaceTheCursor) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  for (const char *term : {"dumb", "nonexistent"}) {
    SCOPED_TRACE(term);
    Machine machine;
    Terminal terminal;
    ASSERT_TRUE(terminal.ok());
    fs::path trace = machine.Prefix() / "trace.txt";
    std::vector<std::pair<std::string, std::string>> env = {
        {"OS2_PREFIX", machine.Prefix().string()}, {"OS2_TRACE", trace.string()}, {"TERM", term}, {"LANG", "C.UTF-8"}};
    ASSERT_TRUE(terminal.Start(132, 40, "unset DISPLAY OS2_UI_SCRIPT OS2_UI; " +
                                            TerminalRun(terminal.Folder(), APP_INSTALLER, {}, env)));
    ASSERT_TRUE(terminal.WaitFor("Enter alone for Install")) << terminal.ScreenText();
    EXPECT_TRUE(terminal.WaitFor("1 Field: C:\\TVL2")) << terminal.ScreenText();
    terminal.Type("c");
    terminal.Keys({"Enter"});
    EXPECT_EQ(WaitForStatus(terminal.Folder(), 30s), 0) << terminal.ScreenText();
    std::string t = ReadFile(trace);
    EXPECT_NE(t.find("dialog 402 show\n"), std::string::npos) << t;
    EXPECT_NE(t.find("dialog 402 destroy\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("dialog 403"), std::string::npos) << t;
    std::string modesBefore = ReadFile(terminal.Folder() / "modes-before");
    EXPECT_EQ(ModesWithoutSize(ReadFile(terminal.Folder() / "modes-after")), ModesWithoutSize(modesBefore));
  }
}

}  // namespace
