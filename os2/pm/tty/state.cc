// The terminal backend's globals (declared and explained in terminal.h)
// and the kinds of button.
#include <algorithm>

#include "os2/pm/tty/terminal.h"

namespace tty {

// Gives the backend's shared state its storage and its values from before the terminal is opened,
// and tells push buttons and check boxes apart for the other files. The wake-up pipe starts at -1
// because TtyOpen makes it only while WakeRead is negative, so a later open uses the same pipe
// again.
SCREEN *Screen = nullptr;
std::atomic<bool> Active{false};
pthread_t CursesThread{};
std::atomic<bool> RestoreAsked{false};
std::atomic<bool> RestoreServed{false};
bool Unicode = false;
int Rows = 24, Cols = 80;
int WakeRead = -1, WakeWrite = -1;
int TerminalFd = 0;

char RestoreBytes[256];
std::size_t RestoreLength = 0;
struct termios SavedModes;
bool HaveSavedModes = false;
std::atomic<bool> NeedsRestore{false};

volatile sig_atomic_t Resized = 0;
volatile sig_atomic_t HungUp = 0;
std::atomic<bool> TerminalLost{false};

ReplacedAction Replaced[16];
int ReplacedCount = 0;

Depth ColourDepth = Depth::Mono;
Look Looks[static_cast<int>(Role::Count)];

wchar_t Cp437Wide[256];
CellRect Clip;

HWND Frames[MaxFrames];
int FrameCount = 0;
BitmapSlot Bitmaps[MaxBitmaps];

bool Dirty = true;

PmInputRing<Key, MaxKeys> Keys;

int CursorRow = -1, CursorCol = -1;

std::string CutBuffer;

int PressedRow = -1, PressedCol = -1;

bool IsPushButton(const PmWindowView &v) {
  // The primary style is one value inside the mask, not a set of flags, so it is masked and
  // compared whole.
  return v.windowClass == WC_BUTTON && (v.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}
bool IsCheckBox(const PmWindowView &v) {
  ULONG primary = v.style & BS_PRIMARYSTYLES;
  return v.windowClass == WC_BUTTON && (primary == BS_CHECKBOX || primary == BS_AUTOCHECKBOX);
}

}  // namespace tty
