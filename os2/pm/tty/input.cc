// Input to the core: one key or click per Wait, the focus note that selects
// a tabbed-into entry field, and the wake-up pipe polled with the terminal.
#include <poll.h>
#include <unistd.h>

#include <string>

#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

void DeliverKey(const Key &k) {
  if (k.mouse) {
    MouseClick(k);
    return;
  }
  if (PmDeliverKey(k.key, Clipboard)) Dirty = true;
}

// The focus came to an entry field: the core's note selects its text.
void NoteFocusedEntry() {
  if (PmNoteFocusedEntry(PmQueryActiveFrame())) Dirty = true;
}

void DrainWakePipe() {
  char buffer[64];
  while (read(WakeRead, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

void TtyWait(int timeoutMs) {
  NoteFocusedEntry();
  if (Keys.Empty() && Active && !TerminalLost) {
    Draw();
    ReadKeys();
    if (Keys.Empty()) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {WakeRead, POLLIN, 0}};
      int ready = poll(fds, 2, timeoutMs);
      if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) LoseTerminal("the terminal is gone");
      if (ready > 0 && (fds[1].revents & POLLIN)) DrainWakePipe();
      if (!TerminalLost) ReadKeys();
    }
  } else if (TerminalLost && Keys.Empty()) {
    pollfd wake{WakeRead, POLLIN, 0};
    if (poll(&wake, 1, timeoutMs) > 0) DrainWakePipe();
  }
  // A stop on its own thread asks for the terminal back: curses stays on
  // this thread.
  ServeRestore();
  if (HungUp) LoseTerminal("the terminal hung up");
  if (Resized && !TerminalLost) ApplyResize();
  Key k;
  if (Keys.Pop(&k) && !TerminalLost) DeliverKey(k);
  NoteFocusedEntry();
}

void TtyWake() { WakeFromSignal(); }

}  // namespace tty
