// The line between the toolkit-free PM core and the backends that show it.
//
// The core owns every PM rule: the window tree, window procedures, the
// queue, the dialog manager's keys, message boxes, the system menu model.
// A backend only draws the core's windows and feeds raw input back through
// the PmInput* calls below. Both run on the main thread, except Wake().
#pragma once

#include <string>
#include <string_view>

#include "os2/os2.h"

// What a backend may read of a window (PmQueryView). Positions are pels,
// relative to the parent, origin at the parent's lower left (PM's way); a
// frame's are relative to the desktop. A frame's rectangle is the whole
// window, title bar and border included, as a PM dialog template gives it;
// its controls stand in it measured from the frame's lower left corner. A
// message box keeps its top ch * 5 / 4 pels (ch: CharBox height) free for
// the title bar.
struct PmWindowView {
  HWND hwnd;
  HWND parent;
  HWND owner;
  ULONG windowClass;          // WC_FRAME, WC_STATIC, WC_ENTRYFIELD, WC_BUTTON
  ULONG id;
  ULONG style;
  LONG x, y, cx, cy;
  std::string_view text;      // valid until the window next changes
  bool visible;
  bool enabled;
  bool focused;               // has the input focus (controls)
  bool isDefault;             // push button with the default emphasis
  ULONG checkState;           // check boxes
  LONG textLimit;             // entry fields
  const unsigned char *bitmap;  // SS_BITMAP: OS/2 bitmap file bytes
  std::size_t bitmapSize;
  ULONG messageBoxIcon;       // SS_ICON in a message box: MB_INFORMATION, MB_WARNING ...
  bool messageBox;            // a frame made by WinMessageBox
  bool worksOn;               // a frame that works on by itself (PmExpectsPosts: the progress dialog)
};

// TextWidth of a backend whose font has one width for every character (the
// none and tty backends' cells): the mnemonic marks take no room.
inline LONG PmCellTextWidth(std::string_view text, LONG cellWidth) {
  LONG n = 0;
  for (char c : text)
    if (c != '~') ++n;
  return n * cellWidth;
}

struct PmBackend {
  const char *name;  // "gui", "tty", "text" or "none"
  // Connects to the display. false with a reason when it cannot.
  bool (*Open)(std::string *error);
  void (*ScreenSize)(LONG *cx, LONG *cy);
  // The font's average character width and character height in pels: a
  // dialog x unit is width / 4, a y unit height / 8.
  void (*CharBox)(LONG *averageWidth, LONG *height);
  // Width in pels of a text in the dialog font (message box layout).
  LONG (*TextWidth)(std::string_view text);
  // A top-level frame (dialog or message box) and its children exist now.
  void (*FrameCreated)(HWND frame);
  void (*FrameDestroyed)(HWND frame);
  // Something of a window changed (text, state, position, visibility,
  // focus, enabled): redraw what shows it.
  void (*WindowChanged)(HWND hwnd);
  // Runs the toolkit until input arrived, Wake() was called or the timeout
  // (ms, -1 for none) passed. Input is handed to the core through PmInput*.
  void (*Wait)(int timeoutMs);
  // From any thread: makes a Wait() in progress return soon.
  void (*Wake)();
  void (*SetPointer)(LONG systemPointer);  // SPTR_WAIT, SPTR_ARROW
  // The sound only; DosBeep itself lasts the duration.
  void (*Beep)(ULONG hz, ULONG ms);
  // WinTerminate: gives the screen back (a terminal's modes); Open may
  // follow again. May be null.
  void (*Close)();
};

// Core services for backends -------------------------------------------------

bool PmQueryView(HWND hwnd, PmWindowView *view);
// Children of a window in template (tab) order; returns how many it wrote
// (at most max). A frame's system menu (FID_SYSMENU, reached with
// WinWindowFromID) is not among them.
int PmQueryChildren(HWND parent, HWND *children, int max);
// The frame the user is working in (the active modal one), or 0.
HWND PmQueryActiveFrame();

// The system menu's pull-down while the user has it open (Alt+Space,
// Shift+Esc, F10 or the title bar's button): the backend draws it below the
// frame's top left corner, one row per item, the highlighted one marked.
struct PmMenuView {
  static constexpr int MaxItems = 16;
  struct Item {
    USHORT id;
    std::string_view text;  // '~' marks the mnemonic, a tab the accelerator; valid until the next change
    bool separator;
    bool enabled;
  };
  HWND frame;               // 0: no menu is open
  int count;
  int highlighted;          // index into items, -1 for none
  Item items[MaxItems];
};
bool PmQueryOpenMenu(PmMenuView *view);
// The frame the user moves with the arrow keys (the system menu's Move),
// or 0.
HWND PmQueryKeyboardMove();

// The program's task-list entry as the program last set it (the window it
// leads to, its title); false for an unknown handle. A backend may show the
// title; tests read where the entry leads.
bool PmQuerySwitchEntry(HSWITCH hswitch, SWCNTRL *entry);

// Raw input. Keys go to the focused control of the active frame, through the
// control and then WinDefDlgProc, exactly as a script's `key` does. Each call
// only records the input: the modal loop acts on it once Wait() has returned,
// so no dialog procedure runs inside the toolkit's event handling. Input for
// a frame other than the active one, or for a hidden or disabled control, is
// dropped.
void PmInputKey(USHORT flags, USHORT virtualKey, USHORT character);
// A mouse click on a control (push button pressed, check box toggled,
// entry field focused).
void PmInputClick(HWND control);
// Text typed into an entry field (its limit applies).
void PmInputText(HWND entryField, std::string_view text);
// The window manager's close button: a close request (WM_CLOSE), as the
// task list's Close sends it, so a dialog does what its Escape does. It does
// not depend on the system menu, which CenterDialog cuts down to Move.
void PmInputSystemClose(HWND frame);
// The system menu button of a title bar the backend draws: opens the
// frame's system menu, or closes it when it is open.
void PmInputSystemMenu(HWND frame);
// A click in the open menu: the item with that id is chosen; 0 (a click
// anywhere else) closes the menu. A click on a control while the menu is
// open, or during a keyboard move, only ends that mode.
void PmInputMenuChoose(HWND frame, USHORT id);
// The display is gone for good (the terminal hung up): called once, from
// Wait(); the backend draws nothing more and its Wait() only waits.
void PmDisplayLost(const char *reason);
// True after PmDisplayLost.
bool PmDisplayIsLost();
// Nobody is left to answer (the line backend's standard input ended): from
// now on, once a script has no action left, the run answers for itself as
// under the no-display backend (boxes take their default button, dialogs a
// close request). Called once, from Wait().
void PmUserInputEnded();
bool PmUserInputHasEnded();

// The resources the core reads dialog templates, strings and bitmaps from:
// the program's own (&Resources) unless a test points it at tables of its own
// before it loads anything.
struct ProgramResources;
extern const ProgramResources *PmResources;

// The backends the core can choose from. PmGuiBackendEntry is a weak
// reference: it is null unless the gui backend's objects are linked in (an
// object library, so that programs and tests that do not want FLTK need not
// link it). The core tests `if (PmGuiBackendEntry)` before calling it.
extern const PmBackend PmNoneBackend;
const PmBackend *PmGuiBackendEntry() __attribute__((weak));
// The terminal backend, weak in the same way (it links ncursesw).
const PmBackend *PmTtyBackendEntry() __attribute__((weak));
// The line backend (os2/pm/text/), weak in the same way.
const PmBackend *PmTextBackendEntry() __attribute__((weak));
