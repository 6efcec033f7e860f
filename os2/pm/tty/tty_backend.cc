// The terminal backend: the core's frames drawn in character cells through
// ncursesw, the keyboard (and the mouse where the terminal reports it)
// handed back to the core as PM input.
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
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <span>
#include <string>

#include "os2/crt/codepage.h"
#include "os2/dos/dos.h"
#include "os2/pm/bitmap.h"
#include "os2/pm/gui/gui.h"
#include "os2/pm/tty/tty.h"

namespace {

constexpr int MaxFrames = 16;
constexpr int MaxChildren = 64;
constexpr int MaxKeys = 256;
constexpr int MaxLines = 32;
constexpr int MaxBitmaps = 8;

// ---------------------------------------------------------------------------
// The terminal and its restoration.
// ---------------------------------------------------------------------------

SCREEN *Screen = nullptr;
bool Active = false;          // curses owns the terminal (between Open and Close)
bool Unicode = false;         // the locale is UTF-8: line, block and code page 437 characters
int Rows = 24, Cols = 80;
int WakeRead = -1, WakeWrite = -1;
int TerminalFd = 0;           // standard input

// What endwin() would write, kept ready for a signal handler: leave the
// alternate screen, show the cursor, plain attributes, mouse reports off.
char RestoreBytes[256];
std::size_t RestoreLength = 0;
struct termios SavedModes;
bool HaveSavedModes = false;
std::atomic<bool> NeedsRestore{false};

volatile sig_atomic_t Resized = 0;
volatile sig_atomic_t HungUp = 0;
bool TerminalLost = false;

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

// Async-signal-safe: only write() and tcsetattr().
void RestoreFromSignal() {
  if (!NeedsRestore.exchange(false)) return;
  WriteAll(STDOUT_FILENO, RestoreBytes, RestoreLength);
  if (HaveSavedModes) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
}

void RestoreTerminal() {
  if (!NeedsRestore.exchange(false)) return;
  Active = false;
  if (!TerminalLost) {
    endwin();
    if (HaveSavedModes) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
  }
}

void WakeFromSignal() {
  if (WakeWrite >= 0) {
    char c = 's';
    [[maybe_unused]] ssize_t ignored = write(WakeWrite, &c, 1);
  }
}

// Signals whose default ends the process. Each one the program left at its
// default gets a handler that puts the terminal back first; one the program
// handles itself is left to it (its handler ends the run through DosExit).
constexpr int FatalSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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

// What each handler replaced, so that a terminal that cannot be opened
// after all leaves the signals as they were.
struct ReplacedAction {
  int signal;
  struct sigaction old;
};
ReplacedAction Replaced[16];
int ReplacedCount = 0;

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

// ---------------------------------------------------------------------------
// Colours.
// ---------------------------------------------------------------------------

struct Rgb {
  int r, g, b;
};

enum class Depth { Mono, Basic, Indexed256, Direct };
Depth ColourDepth = Depth::Mono;

struct Look {
  attr_t attrs = A_NORMAL;
  int pair = 0;
};
Look Looks[static_cast<int>(Role::Count)];

int Distance(const Rgb &a, const Rgb &b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The terminal colour nearest to an RGB value.
int ColourOf(const Rgb &c) {
  switch (ColourDepth) {
    case Depth::Direct:
      return (c.r << 16) | (c.g << 8) | c.b;
    case Depth::Indexed256: {
      static const int Levels[6] = {0, 95, 135, 175, 215, 255};
      auto level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
          if (std::abs(Levels[i] - v) < std::abs(Levels[best] - v)) best = i;
        return best;
      };
      int r = level(c.r), g = level(c.g), b = level(c.b);
      Rgb cube{Levels[r], Levels[g], Levels[b]};
      int grey = std::clamp((c.r + c.g + c.b) / 3 - 8 + 5, 0, 239) / 10;
      if (grey > 23) grey = 23;
      Rgb ramp{8 + 10 * grey, 8 + 10 * grey, 8 + 10 * grey};
      return Distance(c, ramp) < Distance(c, cube) ? 232 + grey : 16 + 36 * r + 6 * g + b;
    }
    case Depth::Basic: {
      // The eight (or sixteen) colours as most terminals show them.
      static const Rgb Basic[16] = {{0, 0, 0},     {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                    {0, 0, 238},   {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                    {127, 127, 127}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                    {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
      int count = COLORS >= 16 ? 16 : 8;
      int best = 0;
      for (int i = 1; i < count; ++i)
        if (Distance(c, Basic[i]) < Distance(c, Basic[best])) best = i;
      return best;
    }
    case Depth::Mono:
      break;
  }
  return -1;
}

int PairOf(int fg, int bg) {
  int pair = alloc_pair(fg, bg);
  return pair < 0 ? 0 : pair;
}

void SetLook(Role role, Rgb fg, Rgb bg, attr_t colourAttrs, attr_t monoAttrs) {
  Look &l = Looks[static_cast<int>(role)];
  if (ColourDepth == Depth::Mono) {
    l = Look{monoAttrs, 0};
  } else {
    l = Look{colourAttrs, PairOf(ColourOf(fg), ColourOf(bg))};
  }
}

// PM's default scheme (the gui backend's colours); where the terminal has
// no colour, the same distinctions in reverse, bold and underline.
void ChooseLooks() {
  ColourDepth = Depth::Mono;
  if (has_colors() && start_color() == OK) {
    use_default_colors();
    if (COLORS >= 0x1000000)
      ColourDepth = Depth::Direct;
    else if (COLORS >= 256)
      ColourDepth = Depth::Indexed256;
    else if (COLORS >= 8)
      ColourDepth = Depth::Basic;
  }
  const Rgb black{0, 0, 0}, white{255, 255, 255}, grey{204, 204, 204}, dark{128, 128, 128},
      navy{0, 0, 128}, inactive{170, 170, 170}, inactiveText{64, 64, 64};
  bool basic = ColourDepth == Depth::Basic;
  Looks[static_cast<int>(Role::Desktop)] = Look{A_NORMAL, 0};
  SetLook(Role::Dialog, black, grey, A_NORMAL, A_NORMAL);
  SetLook(Role::Disabled, dark, grey, basic ? A_DIM : A_NORMAL, A_DIM);
  SetLook(Role::Border, black, grey, A_NORMAL, A_NORMAL);
  SetLook(Role::TitleActive, white, navy, A_BOLD, A_REVERSE | A_BOLD);
  SetLook(Role::TitleInactive, inactiveText, inactive, A_NORMAL, A_NORMAL);
  SetLook(Role::Button, black, grey, A_NORMAL, A_NORMAL);
  SetLook(Role::ButtonDefault, black, grey, A_BOLD, A_BOLD);
  SetLook(Role::Focus, white, navy, A_NORMAL, A_REVERSE);
  SetLook(Role::Entry, black, white, (basic && COLORS < 16) ? A_UNDERLINE : A_NORMAL, A_UNDERLINE);
  SetLook(Role::EntrySelected, white, navy, A_NORMAL, A_REVERSE);
  SetLook(Role::IconInformation, white, Rgb{0, 0, 255}, A_BOLD, A_REVERSE | A_BOLD);
  SetLook(Role::IconWarning, black, Rgb{255, 255, 0}, A_BOLD, A_REVERSE | A_BOLD);
  SetLook(Role::IconError, white, Rgb{255, 0, 0}, A_BOLD, A_REVERSE | A_BOLD);
  SetLook(Role::IconQuery, white, Rgb{0, 128, 128}, A_BOLD, A_REVERSE | A_BOLD);
  SetLook(Role::Menu, black, grey, A_NORMAL, A_NORMAL);
}

// ---------------------------------------------------------------------------
// Cells.
// ---------------------------------------------------------------------------

wchar_t Cp437Wide[256];

void BuildCharacterTable() {
  for (int c = 0; c < 256; ++c) {
    Cp437Wide[c] = c >= 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?';
    if (c < 0x80 || !Unicode) continue;
    std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(c)));
    wchar_t wide = 0;
    std::mbstate_t state{};
    if (std::mbrtowc(&wide, utf8.data(), utf8.size(), &state) == utf8.size()) Cp437Wide[c] = wide;
  }
}

// Everything is drawn through one clip rectangle in screen cells.
CellRect Clip;

void PutWide(int row, int col, wchar_t ch, attr_t attrs, int pair) {
  if (!Clip.contains(row, col)) return;
  wchar_t text[2] = {ch, 0};
  cchar_t cell;
  setcchar(&cell, text, attrs, 0, &pair);
  mvadd_wch(row, col, &cell);
}

void Put(int row, int col, wchar_t ch, Role role, attr_t extra = A_NORMAL) {
  const Look &l = Looks[static_cast<int>(role)];
  PutWide(row, col, ch, l.attrs | extra, l.pair);
}

void PutLine(int row, int col, const cchar_t *acs, wchar_t unicode, char ascii, Role role) {
  if (!Clip.contains(row, col)) return;
  const Look &l = Looks[static_cast<int>(role)];
  if (Unicode) {
    PutWide(row, col, unicode, l.attrs, l.pair);
    return;
  }
  if (acs) {
    // The line-drawing set of a terminal without Unicode: the character
    // and its alternate-set attribute as curses keeps them, in our colours.
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t attrs = 0;
    short ignored = 0;
    if (getcchar(acs, text, &attrs, &ignored, nullptr) == OK) {
      cchar_t cell;
      int pair = l.pair;
      setcchar(&cell, text, attrs | l.attrs, 0, &pair);
      mvadd_wch(row, col, &cell);
      return;
    }
  }
  PutWide(row, col, static_cast<wchar_t>(ascii), l.attrs, l.pair);
}

void Fill(const CellRect &r, Role role) {
  for (int row = r.row; row < r.row + r.rows; ++row)
    for (int col = r.col; col < r.col + r.cols; ++col) Put(row, col, L' ', role);
}

// A line of code page 437 text; the character at underline (-1: none) is
// underlined. Returns the column after it.
int PutText(int row, int col, std::string_view cp437, Role role, int underline = -1) {
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    Put(row, col + static_cast<int>(i), Cp437Wide[static_cast<unsigned char>(cp437[i])], role,
        static_cast<int>(i) == underline ? A_UNDERLINE : A_NORMAL);
  }
  return col + static_cast<int>(cp437.size());
}

LONG CellWidth(std::string_view cp437) { return static_cast<LONG>(cp437.size()); }

// ---------------------------------------------------------------------------
// What the backend keeps: the frames in the order they came, the carets of
// entry fields, decoded pictures, the keys not yet handed over.
// ---------------------------------------------------------------------------

HWND Frames[MaxFrames];
int FrameCount = 0;

struct CaretSlot {
  HWND hwnd = 0;
  HWND frame = 0;
  EntryCaret caret;
};
CaretSlot Carets[MaxFrames];

HWND FocusedEntry = 0;   // the entry field that had the focus last time
HWND ClickedEntry = 0;   // an entry field clicked whose focus may still be on its way

struct BitmapSlot {
  const unsigned char *data = nullptr;
  RgbaPicture picture;
  bool ok = false;
};
BitmapSlot Bitmaps[MaxBitmaps];

bool Dirty = true;

enum class KeyKind { Character, Tab, BackTab, Enter, KeypadEnter, Escape, Up, Down, Left, Right, Home, End,
                     Backspace, Delete, Insert, Function, Mouse };
struct Key {
  KeyKind kind;
  wchar_t character;  // Character; Function: its number, 1 ... 10
  bool shift, ctrl, alt;
  int row, col;       // Mouse: the cell
};
Key Keys[MaxKeys];
int KeyHead = 0, KeyCount = 0;

void QueueKey(const Key &k) {
  if (KeyCount == MaxKeys) return;
  Keys[(KeyHead + KeyCount) % MaxKeys] = k;
  ++KeyCount;
}

bool IsPushButton(const PmWindowView &v) {
  return v.windowClass == WC_BUTTON && (v.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}
bool IsCheckBox(const PmWindowView &v) {
  ULONG primary = v.style & BS_PRIMARYSTYLES;
  return v.windowClass == WC_BUTTON && (primary == BS_CHECKBOX || primary == BS_AUTOCHECKBOX);
}

HWND FocusedControl(HWND frame, PmWindowView *view) {
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
  for (int i = 0; i < count; ++i)
    if (PmQueryView(children[i], view) && view->focused) return children[i];
  return 0;
}

CaretSlot *FindCaret(HWND entryField, bool create) {
  for (CaretSlot &s : Carets)
    if (s.hwnd == entryField && entryField) return &s;
  if (!create) return nullptr;
  for (CaretSlot &s : Carets) {
    if (s.hwnd != 0) continue;
    s = CaretSlot{};
    s.hwnd = entryField;
    PmWindowView v;
    if (PmQueryView(entryField, &v)) {
      s.frame = v.parent;
      s.caret.cursor = s.caret.anchor = static_cast<int>(v.text.size());
    }
    return &s;
  }
  return nullptr;
}

const RgbaPicture *PictureOf(const PmWindowView &v) {
  if (!v.bitmap || !v.bitmapSize) return nullptr;
  for (BitmapSlot &s : Bitmaps)
    if (s.data == v.bitmap) return s.ok ? &s.picture : nullptr;
  for (BitmapSlot &s : Bitmaps) {
    if (s.data) continue;
    s.data = v.bitmap;
    s.ok = ReadOs2Bitmap(std::span<const std::uint8_t>(v.bitmap, v.bitmapSize), &s.picture);
    return s.ok ? &s.picture : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Drawing.
// ---------------------------------------------------------------------------

// Where the cursor goes after drawing: the focused control of the active
// frame, so that a screen reader follows the focus.
int CursorRow = -1, CursorCol = -1;

void DrawStaticText(const PmWindowView &v, const CellRect &r, bool enabled) {
  MnemonicText m = (v.style & DT_MNEMONIC) ? StripMnemonic(v.text) : MnemonicText{std::string(v.text), -1};
  std::string_view lines[MaxLines];
  int count = 1;
  lines[0] = m.plain;
  if (v.style & DT_WORDBREAK) count = WrapText(m.plain, r.cols, CellWidth, lines, MaxLines);
  int top = r.row;
  if (v.style & DT_VCENTER)
    top = r.row + (r.rows - count) / 2;
  else if (v.style & DT_BOTTOM)
    top = r.row + r.rows - count;
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  Role role = enabled ? Role::Dialog : Role::Disabled;
  for (int i = 0; i < count; ++i) {
    int width = static_cast<int>(lines[i].size());
    int col = r.col;
    if (v.style & DT_CENTER)
      col = r.col + (r.cols - width) / 2;
    else if (v.style & DT_RIGHT)
      col = r.col + r.cols - width;
    PutText(top + i, col, lines[i], role, count == 1 ? m.underline : -1);
  }
  Clip = saved;
}

void DrawPushButton(const PmWindowView &v, const CellRect &r, bool active) {
  MnemonicText m = StripMnemonic(v.text);
  bool enabled = v.enabled;
  Role frameRole = !enabled ? Role::Disabled : v.isDefault ? Role::ButtonDefault : Role::Button;
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  // [Label] centred in the button's cells; the default button (PM's thick
  // outline) in bold.
  int width = std::min(static_cast<int>(m.plain.size()), std::max(r.cols - 2, 0));
  int left = r.col + (r.cols - width - 2) / 2;
  int col = left + 1;
  Fill(r, Role::Button);
  Put(r.row, left, L'[', frameRole);
  Put(r.row, col + width, L']', frameRole);
  Role label = !enabled ? Role::Disabled : (v.focused && active) ? Role::Focus : frameRole;
  PutText(r.row, col, std::string_view(m.plain).substr(0, width), label, m.underline);
  Clip = saved;
  if (v.focused && active) {
    CursorRow = r.row;
    CursorCol = col;
  }
}

void DrawCheckBox(const PmWindowView &v, const CellRect &r, bool active) {
  MnemonicText m = StripMnemonic(v.text);
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  Role role = v.enabled ? Role::Dialog : Role::Disabled;
  Put(r.row, r.col, L'[', role);
  Put(r.row, r.col + 1, v.checkState ? (Unicode ? L'\u221A' : L'x') : L' ', role, A_BOLD);
  Put(r.row, r.col + 2, L']', role);
  Put(r.row, r.col + 3, L' ', role);
  Role label = !v.enabled ? Role::Disabled : (v.focused && active) ? Role::Focus : Role::Dialog;
  PutText(r.row, r.col + 4, m.plain, label, m.underline);
  Clip = saved;
  if (v.focused && active) {
    CursorRow = r.row;
    CursorCol = r.col + 1;
  }
}

void DrawEntryField(HWND hwnd, const PmWindowView &v, const CellRect &r, bool active) {
  CaretSlot *slot = FindCaret(hwnd, true);
  EntryCaret caret;
  if (slot) {
    ClampEntryCaret(&slot->caret, static_cast<int>(v.text.size()));
    ScrollEntryToCaret(&slot->caret, slot->caret.cursor, std::max(r.cols - 1, 1));
    caret = slot->caret;
  }
  CellRect saved = Clip;
  Clip = Intersect(Clip, r);
  Fill(r, Role::Entry);
  bool focused = v.focused && active;
  int from = std::min(caret.cursor, caret.anchor), to = std::max(caret.cursor, caret.anchor);
  for (int i = caret.scroll; i < static_cast<int>(v.text.size()) && i - caret.scroll < r.cols; ++i) {
    Role role = (focused && i >= from && i < to) ? Role::EntrySelected : Role::Entry;
    Put(r.row, r.col + i - caret.scroll, Cp437Wide[static_cast<unsigned char>(v.text[i])], role);
  }
  Clip = saved;
  if (focused) {
    CursorRow = r.row;
    CursorCol = r.col + caret.cursor - caret.scroll;
  }
}

void DrawIcon(const PmWindowView &v, const CellRect &r) {
  Role role = Role::IconInformation;
  const char *symbol = " i ";
  switch (v.messageBoxIcon) {
    case MB_WARNING:
      role = Role::IconWarning;
      symbol = " ! ";
      break;
    case MB_ERROR:
      role = Role::IconError;
      symbol = " X ";
      break;
    case MB_QUERY:
      role = Role::IconQuery;
      symbol = " ? ";
      break;
    default:
      break;
  }
  CellRect box{r.row, r.col, 1, 3};
  CellRect saved = Clip;
  Clip = Intersect(Clip, box);
  PutText(r.row, r.col, symbol, role);
  Clip = saved;
}

void DrawPicture(const PmWindowView &v, const CellRect &frameCells, const CellRect &r) {
  if (ColourDepth != Depth::Indexed256 && ColourDepth != Depth::Direct) return;
  if (!Unicode || COLOR_PAIRS < 512) return;
  const RgbaPicture *p = PictureOf(v);
  if (!p) return;
  CellRect cells = PictureCells(frameCells, CellRect{r.row - frameCells.row, r.col - frameCells.col, r.rows, r.cols},
                                p->width, p->height);
  if (cells.empty()) return;
  cells.row += frameCells.row;
  cells.col += frameCells.col;
  // Only where the whole frame shows: a terminal smaller than the dialog
  // has no room to spare for a picture, and one cut by the screen's edge
  // says nothing.
  CellRect onScreen = Intersect(CellRect{0, 0, Rows, Cols}, frameCells);
  if (onScreen.rows != frameCells.rows || onScreen.cols != frameCells.cols) return;
  int pixelRows = cells.rows * 2;
  auto average = [&](int px, int py) {
    // The box of source pels that one half cell stands for.
    int x0 = px * p->width / cells.cols, x1 = std::max(x0 + 1, (px + 1) * p->width / cells.cols);
    int y0 = py * p->height / pixelRows, y1 = std::max(y0 + 1, (py + 1) * p->height / pixelRows);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y1 && y < p->height; ++y)
      for (int x = x0; x < x1 && x < p->width; ++x) {
        std::uint32_t pel = p->pels[static_cast<std::size_t>(y) * p->width + x];
        r += PelRed(pel);
        g += PelGreen(pel);
        b += PelBlue(pel);
        ++n;
      }
    if (!n) n = 1;
    return Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
  };
  for (int row = 0; row < cells.rows; ++row)
    for (int col = 0; col < cells.cols; ++col) {
      int top = ColourOf(average(col, row * 2)), bottom = ColourOf(average(col, row * 2 + 1));
      PutWide(cells.row + row, cells.col + col, L'\u2580', A_NORMAL, PairOf(top, bottom));
    }
}

// The system menu's pull-down as the core holds it open, under the
// symbol at the left of the title bar. Each item's row, for the mouse.
struct MenuRows {
  int count = 0;
  int row[PmMenuView::MaxItems];
  CellRect box;
};
MenuRows MenuLayout(const PmMenuView &menu, const CellRect &frame) {
  MenuRows out;
  int width = 4;
  for (int i = 0; i < menu.count; ++i) {
    if (menu.items[i].separator) continue;
    MnemonicText m = StripMnemonic(menu.items[i].text);
    width = std::max(width, static_cast<int>(m.plain.size()) + 5);
  }
  int row = frame.row + 2;
  for (int i = 0; i < menu.count; ++i) out.row[i] = row++;
  out.count = menu.count;
  out.box = CellRect{frame.row + 1, frame.col, menu.count + 2, width};
  return out;
}

// An item's text as the menu shows it: the accelerator after the tab set
// off to the right.
std::string MenuLabel(std::string_view text, int width, int *underline) {
  MnemonicText m = StripMnemonic(text);
  *underline = m.underline;
  std::string label = m.plain;
  std::size_t tab = label.find('\t');
  if (tab == std::string::npos) return label;
  std::string accelerator = label.substr(tab + 1);
  label.resize(tab);
  int gap = std::max(2, width - static_cast<int>(label.size()) - static_cast<int>(accelerator.size()));
  return label + std::string(static_cast<std::size_t>(gap), ' ') + accelerator;
}

void DrawMenu(const PmMenuView &menu, const CellRect &frame) {
  if (!menu.count) return;
  MenuRows rows = MenuLayout(menu, frame);
  const CellRect &box = rows.box;
  Fill(box, Role::Menu);
  int right = box.col + box.cols - 1, bottom = box.row + box.rows - 1;
  for (int col = box.col + 1; col < right; ++col) {
    PutLine(box.row, col, WACS_HLINE, L'\u2500', '-', Role::Menu);
    PutLine(bottom, col, WACS_HLINE, L'\u2500', '-', Role::Menu);
  }
  for (int row = box.row + 1; row < bottom; ++row) {
    PutLine(row, box.col, WACS_VLINE, L'\u2502', '|', Role::Menu);
    PutLine(row, right, WACS_VLINE, L'\u2502', '|', Role::Menu);
  }
  PutLine(box.row, box.col, WACS_ULCORNER, L'\u250C', '+', Role::Menu);
  PutLine(box.row, right, WACS_URCORNER, L'\u2510', '+', Role::Menu);
  PutLine(bottom, box.col, WACS_LLCORNER, L'\u2514', '+', Role::Menu);
  PutLine(bottom, right, WACS_LRCORNER, L'\u2518', '+', Role::Menu);
  for (int i = 0; i < menu.count; ++i) {
    int row = rows.row[i];
    if (menu.items[i].separator) {
      for (int col = box.col + 1; col < right; ++col) PutLine(row, col, WACS_HLINE, L'\u2500', '-', Role::Menu);
      continue;
    }
    bool highlighted = i == menu.highlighted;
    Role role = highlighted ? Role::Focus : menu.items[i].enabled ? Role::Menu : Role::Disabled;
    for (int col = box.col + 1; col < right; ++col) Put(row, col, L' ', role);
    int underline = -1;
    std::string label = MenuLabel(menu.items[i].text, box.cols - 4, &underline);
    PutText(row, box.col + 2, label, role, underline);
    if (highlighted) {
      CursorRow = row;
      CursorCol = box.col + 2;
    }
  }
}

void DrawFrameWindow(HWND frame, bool active) {
  PmWindowView f;
  if (!PmQueryView(frame, &f) || !f.visible) return;
  CellRect cells = FrameCells(f, Rows);
  CellRect screen{0, 0, Rows, Cols};
  Clip = Intersect(screen, cells);
  Fill(cells, Role::Dialog);
  // Title bar: the system menu's symbol at the left, the title centred.
  Role title = active ? Role::TitleActive : Role::TitleInactive;
  for (int col = cells.col; col < cells.col + cells.cols; ++col) Put(cells.row, col, L' ', title);
  PutText(cells.row, cells.col, "[-]", title);
  std::string_view text = f.text;
  int room = cells.cols - 8;
  if (room > 0) {
    std::string_view shown = text.substr(0, static_cast<std::size_t>(room));
    PutText(cells.row, cells.col + 4 + (room - static_cast<int>(shown.size())) / 2, shown, title);
  }
  // The dialog border.
  int last = cells.row + cells.rows - 1, right = cells.col + cells.cols - 1;
  for (int row = cells.row + 1; row < last; ++row) {
    PutLine(row, cells.col, WACS_VLINE, L'\u2502', '|', Role::Border);
    PutLine(row, right, WACS_VLINE, L'\u2502', '|', Role::Border);
  }
  for (int col = cells.col + 1; col < right; ++col) PutLine(last, col, WACS_HLINE, L'\u2500', '-', Role::Border);
  PutLine(last, cells.col, WACS_LLCORNER, L'\u2514', '+', Role::Border);
  PutLine(last, right, WACS_LRCORNER, L'\u2518', '+', Role::Border);

  CellRect client = ClientCells(cells);
  CellRect clientOnScreen{cells.row + client.row, cells.col + client.col, client.rows, client.cols};
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
  for (int i = 0; i < count; ++i) {
    PmWindowView v;
    if (!PmQueryView(children[i], &v) || !v.visible) continue;
    CellRect rel = ControlCells(f, v);
    CellRect r{cells.row + rel.row, cells.col + rel.col, rel.rows, rel.cols};
    Clip = Intersect(screen, clientOnScreen);
    bool enabled = v.enabled && f.enabled;
    if (v.windowClass == WC_STATIC) {
      switch (v.style & 0xF) {
        case SS_TEXT:
          DrawStaticText(v, r, enabled);
          break;
        case SS_ICON:
          if (v.messageBoxIcon) DrawIcon(v, r);
          break;
        case SS_BITMAP:
          DrawPicture(v, cells, r);
          break;
        default:
          break;
      }
    } else if (v.windowClass == WC_ENTRYFIELD) {
      DrawEntryField(children[i], v, r, active);
    } else if (IsPushButton(v)) {
      v.enabled = enabled;
      DrawPushButton(v, r, active);
    } else if (IsCheckBox(v)) {
      v.enabled = enabled;
      DrawCheckBox(v, r, active);
    }
  }
  Clip = screen;
  PmMenuView menu;
  if (active && PmQueryOpenMenu(&menu) && menu.frame == frame) DrawMenu(menu, cells);
  if (active && PmQueryKeyboardMove() == frame) {
    // Where a move is going on, the cursor waits at the frame's corner.
    CursorRow = cells.row;
    CursorCol = cells.col + 1;
  }
}

void Draw() {
  if (!Active || TerminalLost || !Dirty) return;
  Dirty = false;
  CellRect screen{0, 0, Rows, Cols};
  Clip = screen;
  bkgdset(' ');
  erase();
  CursorRow = CursorCol = -1;
  HWND active = PmQueryActiveFrame();
  // Owners first, the frame the user works in on top.
  for (int i = 0; i < FrameCount; ++i)
    if (Frames[i] != active) DrawFrameWindow(Frames[i], false);
  CursorRow = CursorCol = -1;
  if (active) DrawFrameWindow(active, true);
  if (CursorRow >= 0 && CursorRow < Rows && CursorCol >= 0 && CursorCol < Cols) {
    curs_set(1);
    move(CursorRow, CursorCol);
  } else {
    curs_set(0);
    move(Rows - 1, 0);
  }
  refresh();
}

// ---------------------------------------------------------------------------
// Input.
// ---------------------------------------------------------------------------

// Keys an entry field edits itself: false for those the dialog manager
// takes (Tab, Enter, Escape, Up, Down, Alt+letter ...).
std::string CutBuffer;

bool EditFocusedEntry(HWND field, const PmWindowView &v, const Key &k) {
  if (k.alt) return false;
  CaretSlot *slot = FindCaret(field, true);
  if (!slot) return false;
  std::string text(v.text);
  EntryCaret &c = slot->caret;
  bool changed = false;
  auto selection = [&]() {
    int from = std::min(c.cursor, c.anchor), to = std::max(c.cursor, c.anchor);
    return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  switch (k.kind) {
    case KeyKind::Backspace:
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Backspace);
      break;
    case KeyKind::Delete:
      if (k.shift) CutBuffer = selection();
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
      break;
    case KeyKind::Left:
      EditEntry(&text, v.textLimit, &c, EntryOp::Left, {}, k.shift);
      break;
    case KeyKind::Right:
      EditEntry(&text, v.textLimit, &c, EntryOp::Right, {}, k.shift);
      break;
    case KeyKind::Home:
      EditEntry(&text, v.textLimit, &c, EntryOp::Home, {}, k.shift);
      break;
    case KeyKind::End:
      EditEntry(&text, v.textLimit, &c, EntryOp::End, {}, k.shift);
      break;
    case KeyKind::Insert:
      if (k.shift) changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, CutBuffer);
      break;
    case KeyKind::Character: {
      if (k.ctrl) {
        // The terminal keeps its own clipboard; these keep one in the
        // program, as a text-mode PM session would.
        switch (k.character) {
          case L'a':
            EditEntry(&text, v.textLimit, &c, EntryOp::SelectAll);
            break;
          case L'x':
            CutBuffer = selection();
            changed = EditEntry(&text, v.textLimit, &c, EntryOp::Delete);
            break;
          case L'v':
            changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, CutBuffer);
            break;
          default:
            return false;
        }
        break;
      }
      if (k.character < 0x20 || k.character == 0x7F) return false;
      char utf8[MB_LEN_MAX] = {};
      std::mbstate_t state{};
      std::size_t n = std::wcrtomb(utf8, k.character, &state);
      if (n == static_cast<std::size_t>(-1)) return true;
      std::string typed = Unicode ? Utf8ToCp437(std::string_view(utf8, n)) : std::string(utf8, n);
      if (typed.empty()) return true;  // nothing code page 437 can hold
      changed = EditEntry(&text, v.textLimit, &c, EntryOp::Insert, typed);
      break;
    }
    default:
      return false;
  }
  if (changed) PmInputText(field, text);
  Dirty = true;
  return true;
}

void SendKeyToCore(const Key &k) {
  USHORT shift = k.shift ? KC_SHIFT : 0, ctrl = k.ctrl ? KC_CTRL : 0, alt = k.alt ? KC_ALT : 0;
  USHORT vk = 0;
  switch (k.kind) {
    case KeyKind::Tab: vk = VK_TAB; break;
    case KeyKind::BackTab: vk = VK_BACKTAB; break;
    case KeyKind::Enter: vk = VK_NEWLINE; break;
    case KeyKind::KeypadEnter: vk = VK_ENTER; break;
    case KeyKind::Escape: vk = VK_ESC; break;
    case KeyKind::Up: vk = VK_UP; break;
    case KeyKind::Down: vk = VK_DOWN; break;
    case KeyKind::Left: vk = VK_LEFT; break;
    case KeyKind::Right: vk = VK_RIGHT; break;
    case KeyKind::Home: vk = VK_HOME; break;
    case KeyKind::End: vk = VK_END; break;
    case KeyKind::Backspace: vk = VK_BACKSPACE; break;
    case KeyKind::Delete: vk = VK_DELETE; break;
    case KeyKind::Function: vk = static_cast<USHORT>(VK_F1 + k.character - 1); break;
    case KeyKind::Character:
      if (k.character == L' ') {
        PmInputKey(KC_VIRTUALKEY | KC_CHAR | shift | ctrl | alt, VK_SPACE, ' ');
        return;
      }
      break;
    default:
      return;
  }
  if (vk) {
    PmInputKey(KC_VIRTUALKEY | shift | ctrl | alt, vk, 0);
    return;
  }
  if (k.character < 0x20 || k.character == 0x7F || k.ctrl) return;
  unsigned char ch = 0;
  if (k.character < 0x80) {
    ch = static_cast<unsigned char>(k.character);
  } else {
    char utf8[MB_LEN_MAX] = {};
    std::mbstate_t state{};
    std::size_t n = std::wcrtomb(utf8, k.character, &state);
    if (n == static_cast<std::size_t>(-1)) return;
    std::string cp = Utf8ToCp437(std::string_view(utf8, n));
    if (cp.empty()) return;
    ch = static_cast<unsigned char>(cp[0]);
  }
  PmInputKey(KC_CHAR | shift | alt, 0, ch);
}

// The control of the active frame under a screen cell, or 0.
HWND ControlAtCell(HWND frame, int row, int col, PmWindowView *view, CellRect *where) {
  PmWindowView f;
  if (!PmQueryView(frame, &f)) return 0;
  CellRect cells = FrameCells(f, Rows);
  HWND children[MaxChildren];
  int count = std::min(PmQueryChildren(frame, children, MaxChildren), MaxChildren);
  for (int i = count - 1; i >= 0; --i) {
    if (!PmQueryView(children[i], view) || !view->visible) continue;
    if (view->windowClass != WC_BUTTON && view->windowClass != WC_ENTRYFIELD) continue;
    CellRect rel = ControlCells(f, *view);
    CellRect r{cells.row + rel.row, cells.col + rel.col, rel.rows, rel.cols};
    if (r.contains(row, col)) {
      *where = r;
      return children[i];
    }
  }
  return 0;
}

void MouseClick(const Key &k) {
  HWND active = PmQueryActiveFrame();
  if (!active) return;
  PmWindowView f;
  if (!PmQueryView(active, &f)) return;
  CellRect cells = FrameCells(f, Rows);
  if (k.row == cells.row && k.col >= cells.col && k.col < cells.col + 3) {
    PmInputSystemMenu(active);
    return;
  }
  PmMenuView menu;
  if (PmQueryOpenMenu(&menu) && menu.frame == active) {
    // A click on an item chooses it, anywhere else closes the menu.
    MenuRows rows = MenuLayout(menu, cells);
    USHORT chosen = 0;
    for (int i = 0; i < rows.count; ++i)
      if (k.row == rows.row[i] && rows.box.contains(k.row, k.col) && !menu.items[i].separator) chosen = menu.items[i].id;
    PmInputMenuChoose(active, chosen);
    return;
  }
  PmWindowView v;
  CellRect r;
  HWND control = ControlAtCell(active, k.row, k.col, &v, &r);
  if (!control) return;
  if (v.windowClass == WC_ENTRYFIELD && !PmQueryKeyboardMove()) {
    if (CaretSlot *slot = FindCaret(control, true)) {
      int index = std::clamp(k.col - r.col + slot->caret.scroll, 0, static_cast<int>(v.text.size()));
      slot->caret.cursor = slot->caret.anchor = index;
    }
    ClickedEntry = control;
  }
  PmInputClick(control);
  Dirty = true;
}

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

// Where the mouse button went down, -1 when it is up.
int PressedRow = -1, PressedCol = -1;

// Two cells on the same control of the active frame (or both on none).
bool SameControl(int row1, int col1, int row2, int col2) {
  HWND active = PmQueryActiveFrame();
  if (!active) return true;
  PmWindowView v;
  CellRect r;
  HWND a = ControlAtCell(active, row1, col1, &v, &r);
  HWND b = ControlAtCell(active, row2, col2, &v, &r);
  return a == b && (a || (row1 == row2 && col1 == col2));
}

// Turns what curses read into keys. ESC followed at once by another key is
// that key with Alt, as terminals send Alt.
void ReadKeys() {
  for (;;) {
    wint_t ch = 0;
    int got = get_wch(&ch);
    if (got == ERR) return;
    Key k{KeyKind::Character, 0, false, false, false, 0, 0};
    bool alt = false;
    if (got == OK && ch == 27) {
      wint_t next = 0;
      int more = get_wch(&next);
      if (more == ERR) {
        k.kind = KeyKind::Escape;
        QueueKey(k);
        continue;
      }
      alt = true;
      got = more;
      ch = next;
    }
    k.alt = alt;
    if (got == KEY_CODE_YES) {
      switch (ch) {
        case KEY_UP: k.kind = KeyKind::Up; break;
        case KEY_DOWN: k.kind = KeyKind::Down; break;
        case KEY_LEFT: k.kind = KeyKind::Left; break;
        case KEY_RIGHT: k.kind = KeyKind::Right; break;
        case KEY_SLEFT: k.kind = KeyKind::Left; k.shift = true; break;
        case KEY_SRIGHT: k.kind = KeyKind::Right; k.shift = true; break;
        case KEY_HOME: k.kind = KeyKind::Home; break;
        case KEY_END: k.kind = KeyKind::End; break;
        case KEY_SHOME: k.kind = KeyKind::Home; k.shift = true; break;
        case KEY_SEND: k.kind = KeyKind::End; k.shift = true; break;
        case KEY_BTAB: k.kind = KeyKind::BackTab; break;
        case KEY_BACKSPACE: k.kind = KeyKind::Backspace; break;
        case KEY_DC: k.kind = KeyKind::Delete; break;
        case KEY_SDC: k.kind = KeyKind::Delete; k.shift = true; break;
        case KEY_IC: k.kind = KeyKind::Insert; break;
        case KEY_SIC: k.kind = KeyKind::Insert; k.shift = true; break;
        case KEY_ENTER: k.kind = KeyKind::KeypadEnter; break;
        case KEY_RESIZE: Resized = 1; continue;
        case KEY_MOUSE: {
          MEVENT event;
          if (getmouse(&event) != OK) continue;
          // A press only marks its cell: the click is the release, and
          // only where the button went down (PM's button acts on a release
          // inside it).
          if (event.bstate & BUTTON1_PRESSED) {
            PressedRow = event.y;
            PressedCol = event.x;
            continue;
          }
          if (!(event.bstate & (BUTTON1_CLICKED | BUTTON1_RELEASED))) continue;
          if ((event.bstate & BUTTON1_RELEASED) && PressedRow >= 0 && !SameControl(PressedRow, PressedCol, event.y, event.x)) {
            PressedRow = PressedCol = -1;
            continue;
          }
          PressedRow = PressedCol = -1;
          k.kind = KeyKind::Mouse;
          k.row = event.y;
          k.col = event.x;
          break;
        }
        default:
          // F1 ... F10, and with Shift, Ctrl or Alt as the terminal
          // database numbers them on (F13 ... F24 Shift, F25 ... Ctrl,
          // F49 ... Alt).
          if (ch >= static_cast<wint_t>(KEY_F(1)) && ch <= static_cast<wint_t>(KEY_F(60))) {
            int n = static_cast<int>(ch) - KEY_F(0);
            int key = (n - 1) % 12 + 1, modifier = (n - 1) / 12;
            if (key > 10) continue;
            k.kind = KeyKind::Function;
            k.character = static_cast<wchar_t>(key);
            k.shift = modifier == 1 || modifier == 3;
            k.ctrl = modifier == 2 || modifier == 3;
            k.alt = alt || modifier == 4;
            break;
          }
          continue;
      }
      QueueKey(k);
      continue;
    }
    switch (ch) {
      case L'\t': k.kind = KeyKind::Tab; break;
      case L'\r':
      case L'\n': k.kind = KeyKind::Enter; break;
      case 8:
      case 127: k.kind = KeyKind::Backspace; break;
      case L' ':
        k.character = L' ';
        break;
      default:
        if (ch < 0x20) {
          k.ctrl = true;
          k.character = static_cast<wchar_t>(L'a' + ch - 1);
        } else {
          k.character = static_cast<wchar_t>(ch);
        }
        break;
    }
    QueueKey(k);
  }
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

// ---------------------------------------------------------------------------
// Backend calls.
// ---------------------------------------------------------------------------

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
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RestoreTerminal);
  }
  DosExitHook = RestoreTerminal;
  Dirty = true;
  return true;
}

void TtyScreenSize(LONG *cx, LONG *cy) {
  *cx = static_cast<LONG>(Cols) * TTY_CELL_WIDTH;
  *cy = static_cast<LONG>(Rows) * TTY_CELL_HEIGHT;
}

void TtyCharBox(LONG *averageWidth, LONG *height) {
  *averageWidth = TTY_CELL_WIDTH;
  *height = TTY_CELL_HEIGHT;
}

LONG TtyTextWidth(std::string_view text) {
  LONG n = 0;
  for (char c : text)
    if (c != '~') ++n;
  return n * TTY_CELL_WIDTH;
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
  for (CaretSlot &c : Carets)
    if (c.frame == frame) c = CaretSlot{};
  FocusedEntry = 0;
  Dirty = true;
}

void TtyWindowChanged(HWND) { Dirty = true; }

void DrainWakePipe() {
  char buffer[64];
  while (read(WakeRead, buffer, sizeof buffer) > 0) {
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

const PmBackend *PmTtyBackendEntry() { return &TtyBackend; }
