// The terminal's saved modes and its restoration: by Close, DosExit and
// exit() through endwin(), and for a signal that would end the process by
// an async-signal-safe copy of what endwin() would write. The handlers of
// a resized and a hung-up terminal, a terminal lost, a terminal resized.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "os2/pm/tty/terminal.h"

namespace tty {

void AppendRestore(const char *capability) {
  if (!capability || capability == reinterpret_cast<const char *>(-1)) return;
  std::size_t n = std::strlen(capability);
  if (RestoreLength + n >= sizeof RestoreBytes) return;
  std::memcpy(RestoreBytes + RestoreLength, capability, n);
  RestoreLength += n;
}

void WriteAll(int fd, const char *bytes, std::size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, bytes, n);
    if (done <= 0) return;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
}

namespace {

// Async-signal-safe: only write() and tcsetattr().
void RestoreFromSignal() {
  if (!NeedsRestore.exchange(false)) return;
  WriteAll(STDOUT_FILENO, RestoreBytes, RestoreLength);
  if (HaveSavedModes) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
  ReleaseStandardError();
}

}  // namespace

void RestoreTerminal() {
  if (!NeedsRestore.exchange(false)) return;
  Active = false;
  if (!TerminalLost) {
    endwin();
    if (HaveSavedModes) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
  }
  ReleaseStandardError();
}

void WakeFromSignal() {
  if (WakeWrite >= 0) {
    char c = 's';
    [[maybe_unused]] ssize_t ignored = write(WakeWrite, &c, 1);
  }
}

void OnFatalSignal(int signal) {
  RestoreFromSignal();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  raise(signal);
}

void OnResize(int) {
  Resized = 1;
  WakeFromSignal();
}

void OnHangUp(int) {
  HungUp = 1;
  WakeFromSignal();
}

void InstallHandler(int signal, void (*handler)(int), bool onlyOverDefault) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  if (onlyOverDefault && (old.sa_flags & SA_SIGINFO ? true : old.sa_handler != SIG_DFL)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal, &action, nullptr) == 0 && ReplacedCount < 16) Replaced[ReplacedCount++] = {signal, old};
}

void PutHandlersBack() {
  while (ReplacedCount > 0) {
    --ReplacedCount;
    sigaction(Replaced[ReplacedCount].signal, &Replaced[ReplacedCount].old, nullptr);
  }
}

// A terminal that hung up or closed: nothing can be drawn or read any more.
// Its modes are put back all the same (a hang-up signal may come while the
// terminal is still there); on a terminal that is gone the writes fail at
// once.
void LoseTerminal(const char *reason) {
  if (TerminalLost) return;
  TerminalLost = true;
  RestoreFromSignal();
  Active = false;
  PmDisplayLost(reason);
}

// A terminal that changed its size: the frames keep their place relative
// to the screen's middle, so a centred dialog stays centred.
void ApplyResize() {
  Resized = 0;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  int oldRows = Rows, oldCols = Cols;
  if (size.ws_row == oldRows && size.ws_col == oldCols) {
    Dirty = true;
    return;
  }
  resize_term(size.ws_row, size.ws_col);
  Rows = size.ws_row;
  Cols = size.ws_col;
  LONG dx = (Cols - oldCols) * TTY_CELL_WIDTH / 2, dy = (Rows - oldRows) * TTY_CELL_HEIGHT / 2;
  for (int i = 0; i < FrameCount; ++i) {
    PmWindowView v;
    if (PmQueryView(Frames[i], &v)) WinSetWindowPos(Frames[i], 0, v.x + dx, v.y + dy, 0, 0, SWP_MOVE);
  }
  clearok(curscr, TRUE);
  Dirty = true;
}

}  // namespace tty
