// Input to the core: one key or click per Wait, the focus note that selects
// a tabbed-into entry field, and the wake-up pipe polled with the terminal.
#include <poll.h>
#include <unistd.h>

#include <string>

#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

void DeliverKey(const Key &k) {
  if (k.kind == KeyKind::Mouse) {
    MouseClick(k);
    return;
  }
  HWND active = PmQueryActiveFrame();
  if (!active) return;
  // While the system menu is open or a move goes on, every key is the
  // core's; otherwise the focused entry field edits first.
  PmMenuView menu;
  bool systemMode = (PmQueryOpenMenu(&menu) && menu.frame) || PmQueryKeyboardMove();
  PmWindowView v;
  HWND focused = FocusedControl(active, &v);
  if (!systemMode && focused && v.windowClass == WC_ENTRYFIELD && EditFocusedEntry(focused, v, k)) return;
  SendKeyToCore(k);
}

// The focus came to an entry field: by Tab its whole text is selected, as
// PM's is; a click leaves the caret where the click put it.
void NoteFocusedEntry() {
  HWND active = PmQueryActiveFrame();
  if (!active) return;
  PmWindowView v;
  HWND focused = FocusedControl(active, &v);
  if (!focused || v.windowClass != WC_ENTRYFIELD) {
    if (focused) FocusedEntry = 0;
    return;
  }
  if (focused == FocusedEntry) {
    if (ClickedEntry == focused) ClickedEntry = 0;
    return;
  }
  FocusedEntry = focused;
  CaretSlot *slot = FindCaret(focused, true);
  if (slot && ClickedEntry != focused) {
    std::string text(v.text);
    EditEntry(&text, v.textLimit, &slot->caret, EntryOp::SelectAll);
  }
  ClickedEntry = 0;
  Dirty = true;
}

void DrainWakePipe() {
  char buffer[64];
  while (read(WakeRead, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

void TtyWait(int timeoutMs) {
  NoteFocusedEntry();
  if (KeyCount == 0 && Active && !TerminalLost) {
    Draw();
    ReadKeys();
    if (KeyCount == 0) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {WakeRead, POLLIN, 0}};
      int ready = poll(fds, 2, timeoutMs);
      if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) LoseTerminal("the terminal is gone");
      if (ready > 0 && (fds[1].revents & POLLIN)) DrainWakePipe();
      if (!TerminalLost) ReadKeys();
    }
  } else if (TerminalLost && KeyCount == 0) {
    pollfd wake{WakeRead, POLLIN, 0};
    if (poll(&wake, 1, timeoutMs) > 0) DrainWakePipe();
  }
  if (HungUp) LoseTerminal("the terminal hung up");
  if (Resized && !TerminalLost) ApplyResize();
  if (KeyCount > 0) {
    Key k = Keys[KeyHead];
    KeyHead = (KeyHead + 1) % MaxKeys;
    --KeyCount;
    if (!TerminalLost) DeliverKey(k);
  }
  NoteFocusedEntry();
}

void TtyWake() { WakeFromSignal(); }

}  // namespace tty
