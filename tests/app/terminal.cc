/*
 * Drives a private tmux server so a test can start a program in a terminal window, send it keys
 * and read back what it shows. The Terminal methods build argument lists that go through Tmux(),
 * which addresses the server by the socket in folder_; Start() must come first, since the other
 * commands target the session it creates. TerminalRun() builds the command line for Start(), and
 * WaitForStatus() polls for the file that line writes last. Tmux reports no moment when a screen
 * is finished, so the waiting functions poll against a deadline. RenderScreenPng() stands apart:
 * it turns captured escapes into an SVG and has ImageMagick convert it.
 */
#include "tests/app/terminal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/install/machine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Inside single quotes sh treats every character literally except the quote itself, so each one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty text
// gives '', which still counts as an argument.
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
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer, and
  // templ is the real path only afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  folder_ = templ;
  socket_ = folder_ / "tmux.sock";
  ok_ = std::system("command -v tmux >/dev/null 2>&1") == 0;
}

Terminal::~Terminal() {
  // A negative pid signals the whole process group. The folder goes last because kill-server
  // reaches the server through the socket inside it.
  for (int group : groups_) kill(-group, SIGKILL);
  Tmux({"kill-server"});
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// Each argument is quoted, so it reaches tmux as one word whatever it holds. The empty
// configuration file keeps a user's own tmux settings from changing the tests. The output is
// handed over even when the command fails; the result tells only whether the exit code was 0.
bool Terminal::Tmux(const std::vector<std::string> &args, std::string *out) const {
  std::string line = "tmux -S " + ShellQuoted(socket_.string()) + " -f /dev/null";
  for (const std::string &a : args) line += " " + ShellQuoted(a);
  line += " 2>/dev/null";
  auto [text, code] = CommandOutput(line);
  if (out) *out = text;
  return code == 0;
}

bool Terminal::Start(int cols, int rows, const std::string &command) {
  // UTF-8 both ways (-u), the window kept after its command ends, and a
  // terminal type tmux itself describes.
  // A watcher in the window's process group ends the whole group once the
  // test's process is gone, and the shell waits for it after the command:
  // the window stays as long as the test lives, and no longer. So even a
  // test that crashes or is killed (no destructor runs) leaves no program,
  // no window and so no tmux server behind.
  const std::string watch = "( while kill -0 " + std::to_string(getpid()) +
                            " 2>/dev/null; do sleep 1; done; kill -KILL 0 ) & echo $! > " +
                            ShellQuoted((folder_ / "watcher").string()) + "; ";
  // The session is named "t", the target of every later command, so a second Start() fails while
  // that session exists. The watcher's pid, left in a file by the line above, lets ProgramPid()
  // tell it from the program.
  if (!Tmux({"-u", "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s", "t", "sh",
             "-c", watch + command + "; wait"}))
    return false;
  // Kept now because the server may be gone when the destructor runs. A 0 must not get in:
  // kill(-0) would signal the test's own process group.
  if (const int shell = ShellPid(); shell > 0) groups_.push_back(shell);
  return true;
}

void Terminal::Keys(const std::vector<std::string> &keys) {
  for (const std::string &k : keys) {
    Tmux({"send-keys", "-t", "t", k});
    // A person's pace: one key after the program has taken the one before.
    std::this_thread::sleep_for(30ms);
  }
}

void Terminal::Type(const std::string &text) {
  // With -l tmux takes the text literally: "Tab" is typed as three letters here, while Keys()
  // would press the key.
  Tmux({"send-keys", "-t", "t", "-l", text});
  std::this_thread::sleep_for(30ms);
}

void Terminal::Raw(const std::string &bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
  char hex[4];
  // Unsigned, so that a byte from 0x80 up is not sign-extended into more than two digits. The
  // bytes ESC [ H become the arguments 1b 5b 48.
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    args.push_back(hex);
  }
  Tmux(args);
  std::this_thread::sleep_for(30ms);
}

void Terminal::Resize(int cols, int rows) {
  // Returns without waiting for the program to redraw; a caller polls the screen for the new
  // layout.
  Tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::vector<std::string> Terminal::Screen() const {
  std::string text;
  Tmux({"capture-pane", "-p", "-t", "t"}, &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // A blank row is kept as an empty string, so an index in the list is the row's number on the
    // screen from 0, the same count Cursor() uses.
    lines.push_back(line);
  }
  return lines;
}

std::string Terminal::ScreenText() const {
  std::string all;
  // The newline after each row means that text wrapped over two rows is not found by a plain
  // search.
  for (const std::string &line : Screen()) all += line + "\n";
  return all;
}

std::pair<int, int> Terminal::Cursor() const {
  std::string text;
  Tmux({"display-message", "-p", "-t", "t", "#{cursor_y} #{cursor_x}"}, &text);
  // Both stay -1 when tmux gives no answer.
  int row = -1, col = -1;
  std::sscanf(text.c_str(), "%d %d", &row, &col);
  return {row, col};
}

bool Terminal::WaitFor(const std::string &text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The screen is read before the clock, so even a timeout of zero gets one look.
  do {
    if (ScreenText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool Terminal::WaitGone(const std::string &text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // An empty capture counts as gone too, so true does not prove that the window still exists.
    if (ScreenText().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

int Terminal::ShellPid() const {
  std::string text;
  Tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}, &text);
  // Without an answer from tmux atoi yields 0, which is why callers test for a pid above 0.
  return std::atoi(text.c_str());
}

std::string TerminalRun(const fs::path &folder, const std::string &program, const std::vector<std::string> &args,
                        const std::vector<std::pair<std::string, std::string>> &env, bool ignoreHangUp) {
  std::string dir = ShellQuoted(folder.string());
  // No core file of a program a test ends with SIGSEGV or SIGABRT.
  std::string line = "ulimit -c 0; ";
  // An ignored signal stays ignored across exec, so this reaches the program as well as the shell.
  if (ignoreHangUp) line += "trap '' HUP; ";
  // The terminal's QUIT character (Ctrl+\\) goes to the whole foreground
  // group: the wrapper outlives it, as an interactive shell does, by a trap
  // that the program does not inherit (an ignored signal it would).
  line += "trap : QUIT; ";
  line += "stty -a > " + dir + "/modes-before; env";
  // The whole NAME=value is quoted, which works because env reads it as an argument. When a name
  // comes twice the later value wins, so a caller can override a default by appending.
  for (const auto &[name, value] : env) line += " " + ShellQuoted(name + "=" + value);
  line += " " + ShellQuoted(program);
  for (const std::string &a : args) line += " " + ShellQuoted(a);
  // The exit code is saved first, since stty would overwrite $?. A program ended by a signal gives
  // 128 plus its number, so SIGABRT (6) gives 134. The rename makes the status appear complete in
  // one step, and by then modes-after is already written.
  line += "; code=$?; stty -a > " + dir + "/modes-after 2>&1; echo $code > " + dir + "/status.tmp; mv " + dir +
          "/status.tmp " + dir + "/status";
  return line;
}

int WaitForStatus(const fs::path &folder, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // Opened anew each round: until the rename the file is missing and the read fails. No exit
    // status is negative, so -1 can only mean the timeout.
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
  int watcher = -1;
  std::ifstream(folder_ / "watcher") >> watcher;
  std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
  // The kernel lists the shell's direct children, the watcher among them. Because env replaces
  // itself with the program, the child's pid is the program's own. Call this once the program's
  // screen is up; earlier the child may be stty.
  for (int child; in >> child;)
    if (child != watcher) return child;
  return -1;
}

void Terminal::KillServer() { Tmux({"kill-server"}); }

std::string Terminal::Format(const std::string &format) const {
  std::string text;
  Tmux({"display-message", "-p", "-t", "t", format}, &text);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Terminal::ScreenEscapes() const {
  std::string text;
  // -N: the coloured blanks at a row's end too.
  Tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}, &text);
  return text;
}

void Terminal::CopyOutput(const fs::path &file) {
  // The path is quoted for the shell tmux starts for cat, and Tmux() quotes the whole command once
  // more for its own. With -o a second call closes the pipe instead of opening another.
  Tmux({"pipe-pane", "-t", "t", "-o", "cat >> " + ShellQuoted(file.string())});
}

namespace {

struct Rgb {
  int r, g, b;
};

// Expects n from 0 to 255: 16 basic colours, a 6x6x6 cube, then 24 greys. For 208 the cube offset
// is 192, giving levels 5, 2 and 0, so {255, 135, 0}; the greys run from 8 (232) to 238 (255).
Rgb Palette256(int n) {
  static const Rgb Basic[16] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  if (n < 16) return Basic[n];
  if (n < 232) {
    static const int Levels[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return {Levels[n / 36], Levels[(n / 6) % 6], Levels[n % 6]};
  }
  int v = 8 + 10 * (n - 232);
  return {v, v, v};
}

std::string Hex(const Rgb &c) {
  // Exactly '#', six digits and the terminating null, for channels within 0 to 255.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

}  // namespace

bool RenderScreenPng(const std::string &escapes, int cols, int rows, const fs::path &png) {
  constexpr int W = 9, H = 18;
  const Rgb defaultFg{229, 229, 229}, defaultBg{0, 0, 0};
  std::ostringstream svg;
  svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << cols * W << "' height='" << rows * H << "'>"
      << "<rect width='100%' height='100%' fill='" << Hex(defaultBg) << "'/>";
  std::istringstream in(escapes);
  std::string line;
  // Declared outside the row loop, because a colour set in one row holds in the next until a
  // sequence changes it.
  Rgb fg = defaultFg, bg = defaultBg;
  bool reverse = false, bold = false;
  for (int row = 0; row < rows && std::getline(in, line); ++row) {
    int col = 0;
    for (std::size_t i = 0; i < line.size() && col < cols;) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        // The first of these letters ends the sequence. Only 'm' has an effect; the others are
        // skipped without taking a cell, and a sequence with no end abandons the rest of the row.
        std::size_t end = line.find_first_of("ABCDEFGHJKmsu", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') {
          std::vector<int> codes;
          std::istringstream params(line.substr(i + 2, end - i - 2));
          for (std::string p; std::getline(params, p, ';');) codes.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
          // A bare ESC [ m has no parameters and means reset, like 0.
          if (codes.empty()) codes.push_back(0);
          for (std::size_t k = 0; k < codes.size(); ++k) {
            int c = codes[k];
            if (c == 0) {
              fg = defaultFg;
              bg = defaultBg;
              reverse = bold = false;
            } else if (c == 1) {
              bold = true;
            } else if (c == 7) {
              reverse = true;
            } else if (c == 22) {
              bold = false;
            } else if (c == 27) {
              reverse = false;
            } else if (c >= 30 && c <= 37) {
              fg = Palette256(c - 30);
            } else if (c >= 90 && c <= 97) {
              // The bright colours are entries 8 to 15: 91 gives 91 - 90 + 8 = 9.
              fg = Palette256(c - 90 + 8);
            } else if (c == 39) {
              fg = defaultFg;
            } else if (c >= 40 && c <= 47) {
              bg = Palette256(c - 40);
            } else if (c >= 100 && c <= 107) {
              bg = Palette256(c - 100 + 8);
            } else if (c == 49) {
              bg = defaultBg;
            } else if ((c == 38 || c == 48) && k + 1 < codes.size()) {
              Rgb v{};
              if (codes[k + 1] == 5 && k + 2 < codes.size()) {
                v = Palette256(codes[k + 2]);
                // Steps over the colour's own parameters; otherwise the 1 in 38;5;1 would be read
                // again as bold.
                k += 2;
              } else if (codes[k + 1] == 2 && k + 4 < codes.size()) {
                v = {codes[k + 2], codes[k + 3], codes[k + 4]};
                k += 4;
              }
              (c == 38 ? fg : bg) = v;
            }
          }
        }
        i = end + 1;
        continue;
      }
      unsigned char lead = static_cast<unsigned char>(line[i]);
      // The lead byte gives the length of the UTF-8 character: 0xE2, which starts the half block,
      // means 3 bytes. Each character fills one cell.
      int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      std::string ch = line.substr(i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
      if (lead < 0x20) continue;
      // Swapped only for drawing, so that code 27 finds fg and bg as they were set.
      Rgb f = reverse ? bg : fg, b = reverse ? fg : bg;
      int x = col * W, y = row * H;
      svg << "<rect x='" << x << "' y='" << y << "' width='" << W << "' height='" << H << "' fill='" << Hex(b)
          << "' stroke='none'/>";
      // Drawn as a 9-pixel rectangle rather than a glyph, so the halves fill the cell exactly
      // whatever the font.
      if (ch == "\u2580") {
        svg << "<rect x='" << x << "' y='" << y << "' width='" << W << "' height='" << H / 2 << "' fill='" << Hex(f)
            << "' stroke='none'/>";
      } else if (ch != " ") {
        // These characters have a meaning in XML; a raw & or < would make the SVG unreadable.
        std::string text = ch == "&" ? "&amp;" : ch == "<" ? "&lt;" : ch == ">" ? "&gt;" : ch == "'" ? "&apos;" : ch;
        svg << "<text x='" << x << "' y='" << y + H - 5 << "' font-family='DejaVu Sans Mono' font-size='15'"
            << (bold ? " font-weight='bold'" : "") << " fill='" << Hex(f) << "' stroke='none'>" << text << "</text>";
      }
      ++col;
    }
  }
  svg << "</svg>\n";
  fs::path svgFile = png;
  svgFile.replace_extension(".svg");
  fs::create_directories(png.parent_path());
  {
    // The inner block closes the stream, so the SVG is fully on disk before convert reads it.
    std::ofstream out(svgFile, std::ios::trunc);
    out << svg.str();
  }
  // ImageMagick's own temporaries in a folder of this call's, removed after
  // it, whatever convert left.
  std::string scratch = (fs::temp_directory_path() / "os2render.XXXXXX").string();
  if (!mkdtemp(scratch.data())) return false;
  std::string command = "MAGICK_TEMPORARY_PATH=" + ShellQuoted(scratch) + " convert " + ShellQuoted(svgFile.string()) +
                        " " + ShellQuoted(png.string()) + " >/dev/null 2>&1";
  bool ok = std::system(command.c_str()) == 0;
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  fs::remove(svgFile);
  return ok && fs::exists(png);
}
