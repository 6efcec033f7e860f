// The terminal's saved modes and its restoration: by Close, DosExit and
// exit() through endwin() on the curses thread (a stop on its own thread
// asks that thread, RestoreTerminalForExit), and for a signal that would end
// the process, or a stop the curses thread does not answer in time, by an
// async-signal-safe copy of what endwin() would write. The handlers of
// a resized and a hung-up terminal, a terminal lost, a terminal resized.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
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

// How long another thread waits for the curses thread to put the terminal
// back before it writes the restore bytes itself: the curses thread serves
// the request at its next wait, which comes at once unless it is busy with a
// file step or waits on a lock the stop holds.
constexpr int RESTORE_WAIT_MS = 1000;

}  // namespace

void RestoreFromSignal() {
  if (!NeedsRestore.exchange(false)) return;
  Active = false;
  WriteAll(STDOUT_FILENO, RestoreBytes, RestoreLength);
  if (HaveSavedModes) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
  ReleaseStandardError();
}

void RestoreTerminal() {
  if (!NeedsRestore.exchange(false)) return;
  Active = false;
  if (!TerminalLost) {
    endwin();
    if (HaveSavedModes) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
  }
  ReleaseStandardError();
}

void RestoreTerminalForExit() {
  if (!NeedsRestore.load()) return;
  if (pthread_equal(pthread_self(), CursesThread)) {
    RestoreTerminal();
    return;
  }
  RestoreAsked = true;
  WakeFromSignal();
  for (int waited = 0; waited < RESTORE_WAIT_MS && !RestoreServed.load(); waited += 5) usleep(5000);
  // Whichever comes first takes NeedsRestore: a curses thread that wakes
  // after this finds nothing left to do.
  if (!RestoreServed.load()) RestoreFromSignal();
}

void ServeRestore() {
  if (!RestoreAsked.load() || !pthread_equal(pthread_self(), CursesThread)) return;
  RestoreTerminal();
  RestoreServed = true;
  // The stop that asked ends the process; curses is not touched again.
  for (;;) pause();
}

void ServeStop() {
  if (!pthread_equal(pthread_self(), CursesThread)) {
    for (;;) pause();
  }
  for (;;) {
    ServeRestore();
    pollfd wake{WakeRead, POLLIN, 0};
    if (poll(&wake, 1, 100) > 0) {
      char buffer[64];
      while (read(WakeRead, buffer, sizeof buffer) > 0) {
      }
    }
  }
}

void WakeFromSignal() {
  if (WakeWrite >= 0) {
    const int saved = errno;
    char c = 's';
    [[maybe_unused]] ssize_t ignored = write(WakeWrite, &c, 1);
    errno = saved;
  }
}

void OnFatalSignal(int signal) {
  const int saved = errno;
  RestoreFromSignal();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  raise(signal);
  errno = saved;
}

// WakeFromSignal keeps errno.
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
  LONG dx = (Cols - oldCols) * TTY_CHAR_WIDTH / 2, dy = (Rows - oldRows) * TTY_CELL_HEIGHT / 2;
  for (int i = 0; i < FrameCount; ++i) {
    PmWindowView v;
    if (PmQueryView(Frames[i], &v)) WinSetWindowPos(Frames[i], 0, v.x + dx, v.y + dy, 0, 0, SWP_MOVE);
  }
  clearok(curscr, TRUE);
  Dirty = true;
}

}  // namespace tty
