// What the files of the PM core share among themselves. Nothing outside
// os2/pm/*.cc includes this: the rest of the program sees os2/os2.h, the
// backends see backend.h.
//
// All window state lives on the main (queue) thread. The one exception is
// the handle word of each slot, which WinPostMsg reads from any thread to
// refuse a message for a window that does not exist.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "os2/os2.h"
#include "os2/pm/backend.h"
#include "os2/pm/resource.h"

// Notification codes of WM_CONTROL (high word of the first parameter).
constexpr USHORT BN_CLICKED = 1;
constexpr USHORT EN_CHANGE = 4;

// A push button's text limit is irrelevant; an entry field's default limit
// is PM's 32 until EM_SETTEXTLIMIT changes it.
constexpr LONG DEFAULT_TEXT_LIMIT = 32;

// Every window the program can have at once: four dialogs, a message box and
// their controls are far fewer.
constexpr std::size_t MAX_WINDOWS = 256;

// Handles start above the predefined HWND_DESKTOP ... HWND_BOTTOM and are
// never reused while the process runs, so a stale handle stays invalid.
constexpr HWND FIRST_HANDLE = 0x00010000;

struct PmMenuItem {
  MENUITEM item;     // iPosition is kept current by the menu
  std::string text;
};

enum class FrameKind { None, Dialog, MessageBox };

struct PmWindow {
  std::atomic<HWND> handle{0};  // 0: the slot is free
  HWND parent = 0;
  HWND owner = 0;
  ULONG windowClass = 0;
  ULONG id = 0;
  ULONG style = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::string text;
  std::string templateText;     // what the template gave; the trace reports changes
  LONG textLimit = DEFAULT_TEXT_LIMIT;
  bool changed = false;         // EM_QUERYCHANGED
  ULONG checkState = 0;
  ULONG hilite = 0;
  bool frameControl = false;    // FID_SYSMENU and its pull-down: not a dialog item
  std::vector<HWND> children;   // template order
  PFNWP procedure = nullptr;    // frames: the dialog procedure; controls: their class's
  // Frames only.
  FrameKind kind = FrameKind::None;
  ULONG dialogId = 0;           // template id (trace)
  HWND focus = 0;               // the control that has the focus while the frame is active
  ULONG disabledBy = 0;         // modal children that disable this owner
  bool expectsPosts = false;    // PmExpectsPosts
  bool dismissed = false;
  ULONG dismissResult = 0;      // what WinDismissDlg gave
  ULONG messageBoxIcon = 0;     // SS_ICON of a message box
  // Menus only.
  std::vector<PmMenuItem> items;
  // Bitmap of an SS_BITMAP static.
  const BinaryResource *bitmap = nullptr;
};

// The backend chosen by WinInitialize (the none backend until then).
const PmBackend *PmActiveBackend();

// Window store (window.cc).
PmWindow *PmFindWindow(HWND hwnd);
bool PmIsLiveHandle(HWND hwnd);  // any thread
HWND PmCreateWindow(HWND parent, HWND owner, ULONG windowClass, ULONG id, ULONG style, LONG x,
                    LONG y, LONG cx, LONG cy, std::string_view text);
HWND PmFrameOf(HWND hwnd);       // the top-level frame holding hwnd (or hwnd itself)
bool PmIsFocusable(const PmWindow &w);
void PmSetFocus(HWND control);   // within its frame
void PmChanged(HWND hwnd);       // tells the backend
void PmSetText(HWND hwnd, std::string_view text);  // limit, trace, EN_CHANGE not sent
void PmTraceShownTexts(HWND frame);
LONG PmUnitsToPelsX(LONG units);
LONG PmUnitsToPelsY(LONG units);
// The procedure a new window of this class gets (controls.cc); null for a
// class without one (frames get theirs from their maker).
PFNWP PmClassProcedure(ULONG windowClass);
// The menu class's procedure (menu.cc).
MRESULT PmMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// A dialog frame's system menu with Restore, Move, Size, Minimize, Maximize,
// Close and Window list; a message box's with Move and Close (menu.cc).
bool PmCreateSystemMenu(HWND frame, bool messageBox);
bool PmSystemMenuHas(HWND frame, USHORT command);
bool PmIsPushButton(const PmWindow &w);
bool PmIsCheckBox(const PmWindow &w);
// A click on a control: a push button posts its command to its owner, a
// check box toggles (auto) and notifies.
void PmClickControl(HWND control);
// Presses the button whose text marks `letter` with '~'. false when none.
bool PmPressMnemonic(HWND frame, char letter);
// The push button that Enter presses: the focused one, else the default one.
HWND PmDefaultButton(HWND frame);

// Queue (queue.cc). Dispatches the oldest posted message; false when none
// was queued.
bool PmDispatchPosted();
bool PmQueueEmpty();
// Posts turned away because the queue was full, since the program started;
// lets a test see that a poster met a full queue rather than guess the time.
unsigned long PmQueueRefusals();
bool PmPostOrSend(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Modal loops (dialog.cc).
HWND PmTopModalFrame();
// Runs the loop until `frame` is dismissed or destroyed; returns the result.
ULONG PmRunModal(HWND frame);
// Shows a frame and writes its trace lines.
void PmShowFrame(HWND frame, bool show);

// Raw input (input.cc): queued by the backend, run by the modal loop.
bool PmRunInput();
bool PmInputPending();
void PmKeyToFocus(USHORT flags, USHORT virtualKey, USHORT character);
void PmTypeText(HWND entryField, std::string_view text);

// The system menu and the keyboard move (sysmenu.cc). PmSystemKey takes a
// key of the active frame before its focused control does: true when it was
// a system key or the open menu / the move took it.
bool PmSystemKey(HWND frame, USHORT flags, USHORT virtualKey, USHORT character);
void PmStartKeyboardMove(HWND frame);  // WM_SYSCOMMAND SC_MOVE
void PmToggleSystemMenu(HWND frame);
void PmChooseMenuItem(HWND frame, USHORT id);
// Closes the open menu and keeps a move where it is; true when one was on.
bool PmEndMenuModes();

// Script and unattended answers (script.cc). Called by the modal loop once
// each turn; returns how long the loop may wait (ms, -1 for ever) before it
// must call again.
int PmRunScript();
// Whether the script is inside a `sleep` action now (main thread): lets a
// test see the order of the script's and the program's events.
bool PmScriptSleeping();
void PmLoadScript();           // WinInitialize
// The actions in a script's text, as PmLoadScript takes them from the file:
// their count, or -1 with `why` naming the first line that is no action.
// Replaces the loaded script (tests and the fuzzer).
int PmParseScript(std::string_view content, std::string *why);
void PmLeaveModalLoop();       // the loop that ran the script ends
void PmNotePostProgress(HWND hwnd);  // a posted message reached hwnd
// The text of a button as the user reads it: "~Cancel" -> "Cancel".
std::string PmButtonLabel(std::string_view text);

// The resources the core reads (backend.h declares PmResources).
const DlgTemplate *PmFindDialog(ULONG id);
// WinTerminate: every frame still there goes.
void PmDestroyAllWindows();
// WinTerminate: the program's switch entries and the pointer state go too.
void PmClearSwitchList();
void PmResetPointer();
bool PmChooseBackend(std::string *error);
// Between WinInitialize and WinTerminate.
bool PmInitialized();
// A click as the user makes it: the control gets the focus, then
// PmClickControl.
void PmClickFromUser(HWND control);
