// What the curses-side files of the terminal backend share: every global
// the backend keeps between calls, each with the files that use it, and
// the functions one file calls in another. Only os2/pm/tty/*.cc include it;
// tty.h holds the curses-free parts (cells, the layout, the colour roles)
// that the layout test uses.
//
// Keys are decoded here and given to the core one per Wait(), like the gui
// backend's events: each edit of an entry field must see the text the one
// before it left, and a dialog procedure never runs while curses reads.
// The worker's WinPostMsg reaches a Wait() in progress through a pipe that
// the terminal's input is polled together with; signals (a resized or lost
// terminal) write to the same pipe.
//
// The terminal's modes and screen are put back by Close (WinTerminate), by
// DosExit, by exit(), and for a signal that would end the process, by an
// async-signal-safe copy of what endwin() would write.
//
// The files, by job:
//   tty_backend.cc  the PmBackend table, Open / Close, metrics, frame notes, the bell
//   state.cc        the globals below, the caret table, control lookups
//   signals.cc      the saved modes, the signal handlers, restoring the terminal,
//                   a lost terminal, a resized one
//   stderr.cc       standard error held while the screen covers its terminal
//   colours.cc      the colour of each role, the main dialog's picture
//   cells.cc        the code page 437 table, the clip, putting characters in cells
//   draw.cc         frames, their controls and the open system menu
//   keys.cc         decoding what curses reads, the focused entry field's editing,
//                   keys handed to the core
//   mouse.cc        clicks on controls, the system menu's symbol and its items
//   input.cc        delivery to the core, the focus note, the wake-up pipe, Wait / Wake
//
// Everything is in namespace tty: the gui backend, linked into the same
// program, has functions of the same names.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <pthread.h>
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "os2/pm/bitmap.h"
#include "os2/pm/kit.h"
#include "os2/pm/tty/tty.h"

namespace tty {

constexpr int MaxFrames = 16;
constexpr int MaxChildren = 64;
constexpr int MaxKeys = 256;
constexpr int MaxLines = 32;
constexpr int MaxBitmaps = 8;

// ---------------------------------------------------------------------------
// The state (state.cc). All of it belongs to the main thread, which runs
// curses and the core's modal loops, except what signal handlers write
// (Resized, HungUp, the wake-up pipe) and read (the restore bytes, the
// saved modes, NeedsRestore).
// ---------------------------------------------------------------------------

// The terminal and its restoration.
extern SCREEN *Screen;        // made once by Open (tty_backend.cc)
// Curses owns the terminal (between Open and Close): all files; read by the
// stop thread too (RestoreTerminalForExit), hence atomic.
extern std::atomic<bool> Active;
// The thread that opened curses and alone calls it (the main thread).
extern pthread_t CursesThread;
// A restore asked of the curses thread by another (RestoreTerminalForExit):
// set by the asker, which then waits for RestoreServed a bounded time; the
// curses thread serves it in Wait and in its wait for a stop (ServeStop).
extern std::atomic<bool> RestoreAsked;
extern std::atomic<bool> RestoreServed;
// The locale is UTF-8: line, block and code page 437 characters (cells.cc,
// draw.cc, colours.cc, keys.cc).
extern bool Unicode;
// The screen's size in cells: set by Open and ApplyResize, read by drawing
// and the mouse.
extern int Rows, Cols;
extern int WakeRead, WakeWrite;  // the wake-up pipe: made by Open, written by WakeFromSignal, drained by input.cc
extern int TerminalFd;        // standard input, whose modes signals.cc puts back

// What endwin() would write, kept ready for a signal handler: leave the
// alternate screen, show the cursor, plain attributes, mouse reports off.
// Filled by Open, written by signals.cc.
extern char RestoreBytes[256];
extern std::size_t RestoreLength;
extern struct termios SavedModes;   // read by Open before curses starts, put back by signals.cc
extern bool HaveSavedModes;
// Set by Open, taken by whichever restore comes first; the bell rings only
// while it is set.
extern std::atomic<bool> NeedsRestore;

extern volatile sig_atomic_t Resized;  // SIGWINCH or KEY_RESIZE came; Wait applies it (ApplyResize)
extern volatile sig_atomic_t HungUp;   // SIGHUP came; Wait loses the terminal
// Hung up or closed: nothing is drawn or read any more. Read by the stop
// thread too, hence atomic.
extern std::atomic<bool> TerminalLost;

// What each handler replaced, so that a terminal that cannot be opened
// after all leaves the signals as they were (InstallHandler, PutHandlersBack).
struct ReplacedAction {
  int signal;
  struct sigaction old;
};
extern ReplacedAction Replaced[16];
extern int ReplacedCount;

// Colours: the depth the terminal has and each role's attributes and colour
// pair, both set by ChooseLooks (colours.cc); the looks are read by cells.cc,
// the depth by the picture.
enum class Depth { Mono, Basic, Indexed256, Direct };
extern Depth ColourDepth;

struct Look {
  attr_t attrs = A_NORMAL;
  int pair = 0;
};
extern Look Looks[static_cast<int>(Role::Count)];

// Code page 437 as wide characters for the locale (BuildCharacterTable;
// read by cells.cc and draw.cc).
extern wchar_t Cp437Wide[256];

// Everything is drawn through one clip rectangle in screen cells (cells.cc
// obeys it; draw.cc narrows it to each frame and control).
extern CellRect Clip;

// What the backend keeps: the frames in the order they came, decoded
// pictures, the keys not yet handed over. The entry fields' carets and the
// focus note are the core's (os2/pm/kit.h).
extern HWND Frames[MaxFrames];  // tty_backend.cc adds and removes; draw.cc and ApplyResize walk them
extern int FrameCount;

// Decoded SS_BITMAP pictures, by the address of the bitmap file bytes
// (colours.cc).
struct BitmapSlot {
  const unsigned char *data = nullptr;
  RgbaPicture picture;
  bool ok = false;
};
extern BitmapSlot Bitmaps[MaxBitmaps];

// Something changed since the screen was last drawn: set by every file that
// changes what shows, cleared by Draw.
extern bool Dirty;

// Input decoded by keys.cc, waiting for the core: a key in the core's one
// key type, or a click of the mouse at a cell. A ring of MaxKeys, emptied
// one per Wait (input.cc).
struct Key {
  PmKey key;
  bool mouse = false;  // a click at (row, col) instead of a key
  int row = 0, col = 0;
};
extern PmInputRing<Key, MaxKeys> Keys;

// Where the cursor goes after drawing: the focused control of the active
// frame, so that a screen reader follows the focus (draw.cc).
extern int CursorRow, CursorCol;

// The entry fields' clipboard, the program's own: the terminal's is out of
// reach (keys.cc gives it to the core as the PmClipboard).
extern std::string CutBuffer;

// Where the mouse button went down, -1 when it is up (keys.cc).
extern int PressedRow, PressedCol;

// ---------------------------------------------------------------------------
// Across the files.
// ---------------------------------------------------------------------------

// state.cc
bool IsPushButton(const PmWindowView &v);
bool IsCheckBox(const PmWindowView &v);

// signals.cc
void AppendRestore(const char *capability);
void WriteAll(int fd, const char *bytes, std::size_t n);
// On the curses thread: endwin() and the saved modes, once.
void RestoreTerminal();
// DosExitHook: RestoreTerminal on the curses thread; from any other (the
// stop thread) the curses thread is asked through the wake-up pipe and
// waited for a bounded time, after which the restore bytes are written
// instead (RestoreFromSignal). Curses is never called off its thread.
void RestoreTerminalForExit();
// Async-signal-safe: only write() and tcsetattr() of what Open prepared.
void RestoreFromSignal();
// The curses thread's side of an asked restore: restores, says so, and
// then never returns (the stop ends the process). Nothing when none was
// asked.
void ServeRestore();
// DosStopWaitHook: what the curses thread does while it waits for a stop
// to end the process.
void ServeStop();
void WakeFromSignal();
// Signals whose default ends the process. Each one the program left at its
// default gets a handler that puts the terminal back first; one the program
// handles itself is left to it (its handler ends the run through DosExit).
constexpr int FatalSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
void OnFatalSignal(int signal);
void OnResize(int);
void OnHangUp(int);
void InstallHandler(int signal, void (*handler)(int), bool onlyOverDefault);
void PutHandlersBack();
void LoseTerminal(const char *reason);
void ApplyResize();

// stderr.cc
// While the screen is up, lines for standard error on the same terminal
// are held (Open holds them) and written in order once the terminal is
// back: every restore releases them (async-signal-safe).
void HoldStandardError();
void ReleaseStandardError();

// colours.cc
void ChooseLooks();
void DrawPicture(const PmWindowView &v, const CellRect &frameCells, const CellRect &r);

// cells.cc
void BuildCharacterTable();
void PutWide(int row, int col, wchar_t ch, attr_t attrs, int pair);
void Put(int row, int col, wchar_t ch, Role role, attr_t extra = A_NORMAL);
void PutLine(int row, int col, const cchar_t *acs, wchar_t unicode, char ascii, Role role);
void Fill(const CellRect &r, Role role);
// A line of code page 437 text; the character at underline (-1: none) is
// underlined. Returns the column after it.
int PutText(int row, int col, std::string_view cp437, Role role, int underline = -1);
LONG CellWidth(std::string_view cp437);

// draw.cc
// The system menu's pull-down as the core holds it open, under the
// symbol at the left of the title bar. Each item's row, for the mouse.
struct MenuRows {
  int count = 0;
  int row[PmMenuView::MaxItems];
  CellRect box;
};
MenuRows MenuLayout(const PmMenuView &menu, const CellRect &frame);
void Draw();

// keys.cc
extern const PmClipboard Clipboard;
// Turns what curses read into keys. ESC followed at once by another key is
// that key with Alt, as terminals send Alt; ESC [ and ESC O begin a key's
// sequence, decoded by DecodeKeySequence when curses left it (tty.h).
void ReadKeys();

// mouse.cc
void MouseClick(const Key &k);
// Two cells on the same control of the active frame (or both on none).
bool SameControl(int row1, int col1, int row2, int col2);

// input.cc
void TtyWait(int timeoutMs);
void TtyWake();

}  // namespace tty
