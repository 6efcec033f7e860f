// The terminal backend: the core's frames drawn in character cells through
// ncursesw, the keyboard (and the mouse where the terminal reports it)
// handed back to the core as PM input. This file holds the backend's table
// and its calls that open and close the terminal and answer the core's
// questions; terminal.h lists the other files by job.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/dos/dos.h"
#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

void TtyClose() {
  RestoreTerminal();
  PutHandlersBack();
}

bool TtyOpen(std::string *error) {
  if (Active) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *error = "standard input and output are not both terminals";
    return false;
  }
  const char *term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) {
    *error = std::string("the terminal type \"") + (term ? term : "") + "\" cannot place the cursor";
    return false;
  }
  HaveSavedModes = tcgetattr(STDIN_FILENO, &SavedModes) == 0;
  std::setlocale(LC_CTYPE, "");
  const char *codeset = nl_langinfo(CODESET);
  Unicode = codeset && std::strcmp(codeset, "UTF-8") == 0;
  BuildCharacterTable();
  if (WakeRead < 0) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
      *error = std::string("cannot make the wake-up pipe: ") + std::strerror(errno);
      return false;
    }
    WakeRead = ends[0];
    WakeWrite = ends[1];
  }
  // Ours before curses looks: it then leaves these signals alone.
  InstallHandler(SIGWINCH, OnResize, false);
  InstallHandler(SIGHUP, OnHangUp, true);
  for (int s : FatalSignals) InstallHandler(s, OnFatalSignal, true);
  if (!Screen) {
    Screen = newterm(nullptr, stdout, stdin);
    if (!Screen) {
      PutHandlersBack();
      *error = std::string("the terminal type \"") + term + "\" is unknown";
      return false;
    }
  }
  set_term(Screen);
  // Alt arrives as ESC and the next key at once; a person needs no more
  // than this to be told from a lone Escape.
  if (!std::getenv("ESCDELAY")) set_escdelay(50);
  CursesThread = pthread_self();
  Active = true;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  mousemask(BUTTON1_CLICKED | BUTTON1_PRESSED | BUTTON1_RELEASED, nullptr);
  mouseinterval(0);
  ChooseLooks();
  getmaxyx(stdscr, Rows, Cols);
  RestoreLength = 0;
  AppendRestore(tigetstr("rmcup"));
  AppendRestore(tigetstr("cnorm"));
  AppendRestore(tigetstr("sgr0"));
  AppendRestore("\033[?1000l\033[?1002l\033[?1006l");
  NeedsRestore = true;
  HoldStandardError();
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RestoreTerminalForExit);
  }
  DosExitHook = RestoreTerminalForExit;
  DosExitSignalSafeHook = RestoreFromSignal;
  DosStopWaitHook = ServeStop;
  Dirty = true;
  return true;
}

void TtyScreenSize(LONG *cx, LONG *cy) {
  *cx = static_cast<LONG>(Cols) * TTY_CHAR_WIDTH;
  *cy = static_cast<LONG>(Rows) * TTY_CELL_HEIGHT;
}

void TtyCharBox(LONG *averageWidth, LONG *height) {
  *averageWidth = TTY_CHAR_WIDTH;
  *height = TTY_CELL_HEIGHT;
}

LONG TtyTextWidth(std::string_view text) {
  return TextPels(static_cast<std::size_t>(PmCellTextWidth(text, 1)));
}

void TtyFrameCreated(HWND frame) {
  for (int i = 0; i < FrameCount; ++i)
    if (Frames[i] == frame) return;
  if (FrameCount < MaxFrames) Frames[FrameCount++] = frame;
  Dirty = true;
}

void TtyFrameDestroyed(HWND frame) {
  int kept = 0;
  for (int i = 0; i < FrameCount; ++i)
    if (Frames[i] != frame) Frames[kept++] = Frames[i];
  FrameCount = kept;
  PmForgetEntryCarets(frame);
  Dirty = true;
}

void TtyWindowChanged(HWND) { Dirty = true; }

void TtyBeep(ULONG, ULONG) {
  // The terminal's bell has neither pitch nor length; DosBeep still lasts
  // its duration. One write, so it cannot split what curses is writing.
  if (NeedsRestore.load()) WriteAll(STDOUT_FILENO, "\a", 1);
}

const PmBackend TtyBackend = {
    "tty",           TtyOpen, TtyScreenSize, TtyCharBox, TtyTextWidth, TtyFrameCreated,
    TtyFrameDestroyed, TtyWindowChanged, TtyWait, TtyWake,
    nullptr,  // SetPointer: a terminal has no pointer to change
    TtyBeep,  TtyClose,
};

}  // namespace

}  // namespace tty

const PmBackend *PmTtyBackendEntry() { return &tty::TtyBackend; }
