// The line backend: each dialog and message box written as plain lines in
// reading order, the user's answers read a line at a time (TEXT.md). No
// cursor addressing and no colour, so it serves speech, braille and dumb
// terminals alike; standard output may be a pipe, standard input a terminal
// or a pipe (`yes ''` takes every default).
//
// Everything here runs on the main thread except Wake(), which only writes
// a byte to the wake-up pipe.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "os2/dos/codepage.h"
#include "os2/pm/kit.h"
#include "os2/pm/text/lines.h"

namespace text {

namespace {

using Clock = std::chrono::steady_clock;

// Its cells are those of the none backend, so that dialog units map as
// there: 8 x 16 pels.
constexpr LONG CELL_WIDTH = 8;
constexpr LONG CELL_HEIGHT = 16;
// A text that keeps changing (the progress dialog's file name) is written
// at most once in this time: one line per file, or per second when files
// come faster.
constexpr auto STATUS_INTERVAL = std::chrono::seconds(1);
constexpr std::size_t MAX_LINE = 4096;
constexpr auto READ_INTERVAL = std::chrono::milliseconds(100);

int WakeRead = -1, WakeWrite = -1;
bool InputOpen = true;     // standard input has not ended
std::string Pending;       // bytes read and not yet taken as lines
Clock::time_point LastRead;

// The frame whose lines were written last, its numbered controls, and the
// controls that changed since.
HWND Shown = 0;
std::vector<NumberedControl> Numbered;
std::vector<HWND> Changed;
// The texts that changed while the last text line is younger than
// STATUS_INTERVAL, each static's latest (the progress dialog's file name),
// and when the last text line went out.
struct HeldText {
  HWND hwnd;
  std::string line;
};
std::vector<HeldText> Held;
// Each text of the frame shown as last said (a hidden or moved static
// changes, but says nothing new).
std::vector<HeldText> Said;
Clock::time_point LastStatusLine;

// Standard output went (the reader of its pipe ended, the terminal
// closed): nobody sees the questions any more, so the run ends as with a
// terminal that hung up, through PmDisplayLost from the next Wait.
bool OutputLost = false;

void Write(const std::string &text) {
  std::size_t done = 0;
  while (done < text.size() && !OutputLost) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p = {STDOUT_FILENO, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) {
      OutputLost = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::vector<PmWindowView> Children(HWND frame) {
  HWND handles[64];
  int n = PmQueryChildren(frame, handles, 64);
  std::vector<PmWindowView> views;
  for (int i = 0; i < n; ++i) {
    PmWindowView v;
    if (PmQueryView(handles[i], &v)) views.push_back(v);
  }
  return views;
}

void WriteFrame(HWND frame) {
  PmWindowView view;
  if (!PmQueryView(frame, &view)) return;
  std::string out = "\n";
  DescribeFrame(view, Children(frame), &Numbered, &out);
  Write(out);
  Shown = frame;
  Changed.clear();
  Held.clear();
  Said.clear();
  HWND handles[64];
  int n = PmQueryChildren(frame, handles, 64);
  for (int i = 0; i < n; ++i) {
    PmWindowView v;
    if (PmQueryView(handles[i], &v) && v.windowClass == WC_STATIC) Said.push_back({v.hwnd, std::string(v.text)});
  }
}

void WriteHeld() {
  std::string out;
  for (const HeldText &h : Held) out += h.line;
  Held.clear();
  if (!out.empty()) {
    Write(out);
    LastStatusLine = Clock::now();
  }
}

// The lines of what changed in the frame shown: a control's new state at
// once, a text at most once a STATUS_INTERVAL (the latest text then).
// Returns the milliseconds until a held text is due, -1 for none.
int WriteChanges() {
  std::string out;
  for (HWND hwnd : Changed) {
    PmWindowView v;
    if (!PmQueryView(hwnd, &v) || v.parent != Shown || v.windowClass == WC_STATIC) continue;
    for (std::size_t i = 0; i < Numbered.size(); ++i)
      if (Numbered[i].hwnd == hwnd) {
        Numbered[i].enabled = v.enabled;
        if (Numbered[i].kind == ControlKind::Button) Numbered[i].isDefault = v.isDefault && !v.worksOn;
        out += ControlLine(static_cast<int>(i) + 1, Numbered[i], v) + "\n";
      }
  }
  Changed.clear();
  Write(out);
  if (Held.empty()) return -1;
  const Clock::time_point now = Clock::now();
  if (now - LastStatusLine >= STATUS_INTERVAL) {
    WriteHeld();
    return -1;
  }
  return static_cast<int>(
             std::chrono::duration_cast<std::chrono::milliseconds>(LastStatusLine + STATUS_INTERVAL - now).count()) +
         1;
}

// The frame shown works on by itself (the progress dialog).
bool ShownWorksOn() {
  PmWindowView v;
  return Shown && PmQueryView(Shown, &v) && v.worksOn;
}

void Act(const std::string &line) {
  HWND active = PmQueryActiveFrame();
  if (!active) return;
  if (active != Shown) WriteFrame(active);
  Choice choice = ReadChoice(line, Numbered);
  switch (choice.kind) {
    case ChoiceKind::PressDefault: {
      for (const NumberedControl &c : Numbered)
        if (c.kind == ControlKind::Button && c.isDefault && c.enabled) {
          PmInputClick(c.hwnd);
          return;
        }
      // Enter alone does not stop work in progress; elsewhere, with no
      // default button, it goes to the dialog manager as typed.
      if (!ShownWorksOn()) PmSendKey(PmKey{PmKeyKind::Enter});
      return;
    }
    case ChoiceKind::Press:
      PmInputClick(Numbered[choice.index].hwnd);
      return;
    case ChoiceKind::SetText:
      PmInputText(Numbered[choice.index].hwnd, LocaleTextToCp437(choice.text, nl_langinfo(CODESET)));
      return;
    case ChoiceKind::Repeat:
      WriteFrame(active);
      return;
    case ChoiceKind::Unknown:
      Write(choice.text + " Type ? to hear the window again.\n");
      return;
  }
}

// Takes one line from what standard input held, reading more when no
// whole line is there. One line a turn: the core acts on its input once
// Wait returns, so the next line is read against the window that input
// leaves (a box it opened, the field it set). Returns true when a line was
// taken.
bool TakeLine(bool mayRead) {
  std::size_t end = Pending.find('\n');
  if (end == std::string::npos && mayRead && InputOpen) {
    char block[1024];
    ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
      InputOpen = false;
      // A last line without its line end still counts.
      if (!Pending.empty()) {
        std::string line = Pending;
        Pending.clear();
        Act(line);
      }
      Write("(The input has ended: each question left takes its default answer, each window is closed.)\n");
      PmUserInputEnded();
      return true;
    }
    Pending.append(block, static_cast<std::size_t>(n));
    end = Pending.find('\n');
  }
  if (end == std::string::npos) {
    // A line longer than any field holds is not waited for to its end.
    if (Pending.size() <= MAX_LINE) return false;
    end = Pending.size();
  }
  std::string line = Pending.substr(0, end);
  Pending.erase(0, end < Pending.size() ? end + 1 : end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Empty lines typed ahead while work goes on are passed over together.
  if (line.empty() && ShownWorksOn()) {
    while (!Pending.empty() && (Pending[0] == '\n' || Pending[0] == '\r')) Pending.erase(0, 1);
    return true;
  }
  Act(line);
  return true;
}

bool Open(std::string *error) {
  if (fcntl(STDOUT_FILENO, F_GETFL) < 0 || fcntl(STDIN_FILENO, F_GETFL) < 0) {
    *error = "standard input or output is closed";
    return false;
  }
  if (WakeRead < 0) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
      *error = std::string("cannot make the wake-up pipe: ") + std::strerror(errno);
      return false;
    }
    WakeRead = ends[0];
    WakeWrite = ends[1];
  }
  // The desktop is the no-display backend's (OS2_SCREEN, 1024 x 768 by
  // default): which main dialog a run gets does not depend on the backend.
  if (!PmNoneBackend.Open(error)) return false;
  std::setlocale(LC_CTYPE, "");
  // A pipe whose reader went must fail the write (EPIPE), not end the
  // process wherever the install stands: the run then ends as cancelled.
  signal(SIGPIPE, SIG_IGN);
  OutputLost = false;
  Shown = 0;
  Numbered.clear();
  Changed.clear();
  return true;
}

void ScreenSize(LONG *cx, LONG *cy) { PmNoneBackend.ScreenSize(cx, cy); }

void CharBox(LONG *averageWidth, LONG *height) {
  *averageWidth = CELL_WIDTH;
  *height = CELL_HEIGHT;
}

LONG TextWidth(std::string_view t) { return PmCellTextWidth(t, CELL_WIDTH); }

void FrameDestroyed(HWND frame) {
  if (frame == Shown) {
    // The last file the progress dialog named is said before it goes.
    WriteHeld();
    Shown = 0;
    Numbered.clear();
    Changed.clear();
  }
  PmForgetEntryCarets(frame);
}

void WindowChanged(HWND hwnd) {
  PmWindowView v;
  if (!PmQueryView(hwnd, &v) || v.parent != Shown || !Shown) return;
  if (v.windowClass == WC_STATIC) {
    if ((v.style & 0x000F) != SS_TEXT || !v.visible) return;
    bool known = false;
    for (HeldText &said : Said)
      if (said.hwnd == hwnd) {
        if (said.line == v.text) return;
        said.line = std::string(v.text);
        known = true;
      }
    if (!known) Said.push_back({hwnd, std::string(v.text)});
    MnemonicText m = StripMnemonic(v.text);
    std::string line = m.plain.empty() ? std::string() : "  " + Cp437ToTerminalText(m.plain) + "\n";
    for (HeldText &h : Held)
      if (h.hwnd == hwnd) {
        h.line = line;
        return;
      }
    Held.push_back({hwnd, line});
    return;
  }
  for (HWND h : Changed)
    if (h == hwnd) return;
  Changed.push_back(hwnd);
}

void Wait(int timeoutMs) {
  if (OutputLost) {
    if (!PmDisplayIsLost()) PmDisplayLost("standard output is closed");
    // As after a lost display: the backend only waits.
    pollfd p = {WakeRead, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) {
      char drain[64];
      while (read(WakeRead, drain, sizeof drain) > 0) {
      }
    }
    return;
  }
  HWND active = PmQueryActiveFrame();
  if (active && active != Shown) {
    // The last text of the frame that is left still goes out.
    WriteHeld();
    WriteFrame(active);
  } else if (active) {
    int due = WriteChanges();
    if (due >= 0 && (timeoutMs < 0 || due < timeoutMs)) timeoutMs = due;
  }
  // A whole line already read is taken at once.
  if (active && Pending.find('\n') != std::string::npos) {
    TakeLine(false);
    return;
  }
  // While work goes on, input is looked at ten times a second: `yes ''`
  // would otherwise keep the loop turning.
  const bool throttled = ShownWorksOn();
  const Clock::time_point now = Clock::now();
  bool watchInput = InputOpen && active && (!throttled || now - LastRead >= READ_INTERVAL);
  if (InputOpen && active && !watchInput) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(LastRead + READ_INTERVAL - now).count()) + 1;
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = left;
  }
  pollfd fds[2] = {{WakeRead, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  int n = poll(fds, watchInput ? 2 : 1, timeoutMs);
  if (n <= 0) return;
  if (fds[0].revents) {
    char drain[64];
    while (read(WakeRead, drain, sizeof drain) > 0) {
    }
  }
  if (watchInput && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
    LastRead = Clock::now();
    TakeLine(true);
  }
}

void Wake() {
  if (WakeWrite < 0) return;
  char byte = 1;
  ssize_t ignored = write(WakeWrite, &byte, 1);  // a full pipe wakes all the same
  (void)ignored;
}

const PmBackend TextBackend = {
    "text", Open, ScreenSize, CharBox, TextWidth,
    nullptr,  // FrameCreated: a frame is written when it becomes the active one
    FrameDestroyed, WindowChanged, Wait, Wake,
    nullptr,  // SetPointer
    nullptr,  // Beep: a box or a line says what the beep would
    nullptr,  // Close
};

}  // namespace

}  // namespace text

const PmBackend *PmTextBackendEntry() { return &text::TextBackend; }
