// A terminal for the tests of the terminal backend: a tmux server of the
// test's own (its socket in a temporary folder), one window of a given size
// running one command through sh, keys sent as a person types them and the
// screen read back as text.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

class Terminal {
 public:
  // A tmux server with nothing running yet; ok() is false when tmux is
  // missing.
  Terminal();
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  bool ok() const { return ok_; }
  const std::filesystem::path &Folder() const { return folder_; }

  // Runs `command` (a sh command line) in a new window of cols x rows. The
  // window stays after the command ends, so its last screen can be read,
  // for as long as the test's process lives.
  bool Start(int cols, int rows, const std::string &command);
  // tmux send-keys: key names ("Tab", "Escape", "M-o", "BSpace") or, with
  // literal, the text itself.
  void Keys(const std::vector<std::string> &keys);
  void Type(const std::string &text);
  // The bytes given reach the program as the terminal would send them.
  void Raw(const std::string &bytes);
  void Resize(int cols, int rows);
  // Everything the program writes to the terminal from now on is appended
  // to file as well.
  void CopyOutput(const std::filesystem::path &file);
  // The screen as text, one string a row (trailing blanks dropped).
  std::vector<std::string> Screen() const;
  std::string ScreenText() const;
  // The screen with its colours and attributes as escape sequences.
  std::string ScreenEscapes() const;
  // The cursor's cell.
  std::pair<int, int> Cursor() const;  // row, column
  // Waits until the screen shows text (anywhere); false after the timeout.
  bool WaitFor(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the screen no longer shows text.
  bool WaitGone(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The process id of the window's shell (the command's parent), and of
  // the program it runs now (its child), or -1.
  int ShellPid() const;
  int ProgramPid() const;
  // The tmux server goes, and with it the terminal the program runs in.
  void KillServer();
  // A tmux format ("#{alternate_on}") as the window's pane shows it now.
  std::string Format(const std::string &format) const;

 private:
  bool Tmux(const std::vector<std::string> &args, std::string *out = nullptr) const;
  bool ok_ = false;
  std::filesystem::path folder_;
  std::filesystem::path socket_;
  // The process group of each window's shell (tmux makes each pane's shell
  // lead a session of its own). The destructor kills every one, so nothing a
  // test started outlives it: neither the shell's "sleep" that keeps the
  // window, nor a shell that ignores SIGHUP after the server went.
  std::vector<int> groups_;
};

// The sh command line that runs program in the terminal with env set and
// records, in folder: stty -a before ("modes-before") and after
// ("modes-after") and the exit status ("status", written last). With
// ignoreHangUp the shell and the program ignore SIGHUP, so a lost terminal
// is seen only through the terminal itself.
std::string TerminalRun(const std::filesystem::path &folder, const std::string &program,
                        const std::vector<std::string> &args,
                        const std::vector<std::pair<std::string, std::string>> &env, bool ignoreHangUp = false);
// Reads folder/status once it is there; -1 after the timeout.
int WaitForStatus(const std::filesystem::path &folder, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The terminal modes stty -a printed, without the size (rows, columns),
// which a test may change on purpose.
std::string ModesWithoutSize(const std::string &sttyOutput);
// Renders what capture-pane -e gave (rows of text with SGR colours) as a
// PNG through ImageMagick: cells of 9 x 18 pixels, the colours as the
// terminal's, upper half blocks as two halves. False when convert is
// missing or fails.
bool RenderScreenPng(const std::string &escapes, int cols, int rows, const std::filesystem::path &png);
// A shell word quoted for sh.
std::string ShellQuoted(const std::string &text);
