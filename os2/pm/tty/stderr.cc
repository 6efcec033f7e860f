// Standard error while the screen is up: what the program writes there
// (the 306 notice, the stop line after Ctrl+C, the error dialog's line) on
// the terminal the screen covers would be drawn over and gone when the
// screen ends. While curses owns that terminal, file descriptor 2 is an
// anonymous file of the program's own; whichever restore comes first puts
// the terminal's descriptor back and writes what was held, in the order it
// was written, after the screen has been put back. Standard error that is
// not that terminal (a file, a pipe, another terminal) is left alone and
// written at once.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

// The file standing in for descriptor 2 and the terminal's own descriptor
// kept aside; both -1 while nothing is held. Taken once by Release.
int HeldFd = -1;
std::atomic<int> TerminalStderr{-1};

// Standard error is the terminal standard output (where curses draws) is.
bool StderrIsTheScreen() {
  if (!isatty(STDERR_FILENO)) return false;
  struct stat err {}, out {};
  if (fstat(STDERR_FILENO, &err) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
  return err.st_rdev == out.st_rdev;
}

}  // namespace

void HoldStandardError() {
  if (TerminalStderr.load() >= 0 || !StderrIsTheScreen()) return;
  int held = memfd_create("INSTALL standard error", MFD_CLOEXEC);
  if (held < 0) return;  // nothing held: lines go to the terminal as before
  int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) {
    close(held);
    return;
  }
  std::fflush(stderr);
  if (dup2(held, STDERR_FILENO) < 0) {
    close(held);
    close(saved);
    return;
  }
  HeldFd = held;
  TerminalStderr.store(saved);
}

// Async-signal-safe: dup2, pread, write, close.
void ReleaseStandardError() {
  int saved = TerminalStderr.exchange(-1);
  if (saved < 0) return;
  dup2(saved, STDERR_FILENO);
  close(saved);
  char buffer[512];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(HeldFd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    WriteAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
    at += n;
  }
  close(HeldFd);
  HeldFd = -1;
}

}  // namespace tty
