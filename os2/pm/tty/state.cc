// The terminal backend's globals (declared and explained in terminal.h)
// and the lookups in its tables: entry-field carets, focused controls.
#include <algorithm>

#include "os2/pm/tty/terminal.h"

namespace tty {

// Holds the state the terminal backend's files share, starting out as for a terminal not yet
// opened, and answers lookups on it. FocusedControl asks the core afresh on each call, while
// FindCaret keeps a caret per entry field in Carets, where a zero hwnd marks a free slot.
SCREEN *Screen = nullptr;
bool Active = false;
bool Unicode = false;
int Rows = 24, Cols = 80;
// -1 means no pipe yet; WakeFromSignal writes only when its end is 0 or more.
int WakeRead = -1, WakeWrite = -1;
int TerminalFd = 0;

char RestoreBytes[256];
std::size_t RestoreLength = 0;
struct termios SavedModes;
bool HaveSavedModes = false;
std::atomic<bool> NeedsRestore{false};

volatile sig_atomic_t Resized = 0;
volatile sig_atomic_t HungUp = 0;
bool TerminalLost = false;

ReplacedAction Replaced[16];
int ReplacedCount = 0;

Depth ColourDepth = Depth::Mono;
Look Looks[static_cast<int>(Role::Count)];

wchar_t Cp437Wide[256];
CellRect Clip;

HWND Frames[MaxFrames];
int FrameCount = 0;
CaretSlot Carets[MaxFrames];
HWND FocusedEntry = 0;
HWND ClickedEntry = 0;
BitmapSlot Bitmaps[MaxBitmaps];

bool Dirty = true;

Key Keys[MaxKeys];
int KeyHead = 0, KeyCount = 0;

int CursorRow = -1, CursorCol = -1;

std::string CutBuffer;

int PressedRow = -1, PressedCol = -1;

bool IsPushButton(const PmWindowView &v) {
  return v.windowClass == WC_BUTTON && (v.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}
bool IsCheckBox(const PmWindowView &v) {
  ULONG primary = v.style & BS_PRIMARYSTYLES;
  return v.windowClass == WC_BUTTON && (primary == BS_CHECKBOX || primary == BS_AUTOCHECKBOX);
}

// Each child queried overwrites *view, so it describes the focused control only when the result is
// not 0.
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
    // Clears any caret or scroll position left by the slot's previous field.
    s = CaretSlot{};
    s.hwnd = entryField;
    PmWindowView v;
    if (PmQueryView(entryField, &v)) {
      s.frame = v.parent;
      // A new caret stands after the last character with nothing selected.
      s.caret.cursor = s.caret.anchor = static_cast<int>(v.text.size());
    }
    return &s;
  }
  return nullptr;
}

}  // namespace tty
