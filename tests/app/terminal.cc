#include "tests/app/terminal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ShellQuoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Terminal::Terminal() {
  std::string templ = (fs::temp_directory_path() / "os2tty.XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  folder_ = templ;
  socket_ = folder_ / "tmux.sock";
  ok_ = std::system("command -v tmux >/dev/null 2>&1") == 0;
}

Terminal::~Terminal() {
  Tmux({"kill-server"});
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool Terminal::Tmux(const std::vector<std::string> &args, std::string *out) const {
  std::string line = "tmux -S " + ShellQuoted(socket_.string()) + " -f /dev/null";
  for (const std::string &a : args) line += " " + ShellQuoted(a);
  line += " 2>/dev/null";
  FILE *pipe = popen(line.c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  int status = pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Terminal::Start(int cols, int rows, const std::string &command) {
  // UTF-8 both ways (-u), the window kept after its command ends, and a
  // terminal type tmux itself describes.
  return Tmux({"-u", "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s", "t",
               "sh", "-c", command + "; sleep 600"});
}

void Terminal::Keys(const std::vector<std::string> &keys) {
  for (const std::string &k : keys) {
    Tmux({"send-keys", "-t", "t", k});
    // A person's pace: one key after the program has taken the one before.
    std::this_thread::sleep_for(30ms);
  }
}

void Terminal::Type(const std::string &text) {
  Tmux({"send-keys", "-t", "t", "-l", text});
  std::this_thread::sleep_for(30ms);
}

void Terminal::Raw(const std::string &bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
  char hex[4];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    args.push_back(hex);
  }
  Tmux(args);
  std::this_thread::sleep_for(30ms);
}

void Terminal::Resize(int cols, int rows) {
  Tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::vector<std::string> Terminal::Screen() const {
  std::string text;
  Tmux({"capture-pane", "-p", "-t", "t"}, &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Terminal::ScreenText() const {
  std::string all;
  for (const std::string &line : Screen()) all += line + "\n";
  return all;
}

std::pair<int, int> Terminal::Cursor() const {
  std::string text;
  Tmux({"display-message", "-p", "-t", "t", "#{cursor_y} #{cursor_x}"}, &text);
  int row = -1, col = -1;
  std::sscanf(text.c_str(), "%d %d", &row, &col);
  return {row, col};
}

bool Terminal::WaitFor(const std::string &text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (ScreenText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool Terminal::WaitGone(const std::string &text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (ScreenText().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

int Terminal::ShellPid() const {
  std::string text;
  Tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}, &text);
  return std::atoi(text.c_str());
}

std::string TerminalRun(const fs::path &folder, const std::string &program, const std::vector<std::string> &args,
                        const std::vector<std::pair<std::string, std::string>> &env, bool ignoreHangUp) {
  std::string dir = ShellQuoted(folder.string());
  std::string line;
  if (ignoreHangUp) line += "trap '' HUP; ";
  line += "stty -a > " + dir + "/modes-before; env";
  for (const auto &[name, value] : env) line += " " + ShellQuoted(name + "=" + value);
  line += " " + ShellQuoted(program);
  for (const std::string &a : args) line += " " + ShellQuoted(a);
  line += "; code=$?; stty -a > " + dir + "/modes-after 2>&1; echo $code > " + dir + "/status.tmp; mv " + dir +
          "/status.tmp " + dir + "/status";
  return line;
}

int WaitForStatus(const fs::path &folder, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(folder / "status");
    int code = -1;
    if (in >> code) return code;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

std::string ModesWithoutSize(const std::string &stty) {
  return std::regex_replace(stty, std::regex("rows [0-9]+; columns [0-9]+;"), "");
}

int Terminal::ProgramPid() const {
  int shell = ShellPid();
  if (shell <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
  int child = -1;
  if (in >> child) return child;
  return -1;
}

void Terminal::KillServer() { Tmux({"kill-server"}); }

std::string Terminal::ScreenEscapes() const {
  std::string text;
  Tmux({"capture-pane", "-p", "-e", "-t", "t"}, &text);
  return text;
}

void Terminal::CopyOutput(const fs::path &file) {
  Tmux({"pipe-pane", "-t", "t", "-o", "cat >> " + ShellQuoted(file.string())});
}
