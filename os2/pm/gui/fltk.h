// What the FLTK-side files of the backend share: the X11 window that shows
// each frame, the backend's tables and every global it keeps between events.
// Only os2/pm/gui/*.cc include it; gui.h holds the toolkit-free parts (text,
// entry editing, geometry) that the display-free unit tests use.
//
// The files, by job:
//   gui_backend.cc  the PmBackend table, Open (display, font, metrics)
//   state.cc        the globals below, the frame / caret / picture tables
//   wm.cc           window-manager detection, X focus, own decorations
//   frames.cc       FrameWindow and the frames' life (create, update, destroy)
//   mouse.cc        presses, drags and releases on a frame
//   keys.cc         key translation and the focused entry field's editing
//   input.cc        the input queue, its delivery to the core, Wait / Wake
//   pointer_sound.cc  the mouse pointer's shape and the bell
//   draw.cc         painting (gui.h)
#pragma once

#include <FL/Fl_Double_Window.H>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "os2/pm/backend.h"
#include "os2/pm/gui/gui.h"

constexpr int GuiMaxFrames = 16;
constexpr int GuiMaxEntryFields = 16;
constexpr int GuiMaxChildren = 64;
constexpr int GuiMaxInputs = 128;
constexpr int GuiMaxBitmaps = 8;
constexpr int GuiMaxMenuItems = 16;

// One X11 window per frame of the core. It paints the frame from the core's
// window tree and queues what the user does; it never acts on input itself.
class FrameWindow : public Fl_Double_Window {
 public:
  FrameWindow(HWND frame, int x, int y, int w, int h);

  HWND frame() const { return frame_; }
  void draw() override;
  int handle(int event) override;
  // The window takes the X focus the next time it is drawn active (no
  // window manager gives it).
  void askFocus() { wantsFocus_ = true; }

 private:
  static void CloseRequested(Fl_Widget *, void *data);
  // Mouse handling (mouse.cc).
  int push();
  int drag();
  int release();

  HWND frame_;
  bool wantsFocus_ = true;
  bool dragging_ = false;  // the own title bar is being dragged
  int dragX_ = 0, dragY_ = 0;
};

// ---------------------------------------------------------------------------
// The tables and state (state.cc). All of it belongs to the main thread,
// which runs FLTK and the core's modal loops, except GuiWakePending.
// ---------------------------------------------------------------------------

// A frame of the core and the window that shows it.
struct GuiFrameSlot {
  HWND hwnd = 0;
  FrameWindow *window = nullptr;
  // A window manager runs but left this window undecorated: the frame draws
  // its own border and title bar (FrameDrawsDecorations).
  bool decorationKnown = false;
  bool undecorated = false;
};
extern GuiFrameSlot GuiFrames[GuiMaxFrames];

// Decoded SS_BITMAP pictures, by the address of the bitmap file bytes (the
// program's resources, which live as long as the program).
struct GuiBitmapSlot {
  const unsigned char *data = nullptr;
  int width = 0, height = 0;
  std::uint32_t *rgba = nullptr;
};
extern GuiBitmapSlot GuiBitmaps[GuiMaxBitmaps];

// Raw input waiting for the core, in the order it came: the core's ring of
// GuiMaxInputs, filled by FLTK's event handling, emptied one per Wait().
// Text: an entry field's whole new text (UTF-8), set from the accessibility
// bus as the keyboard's edits set it.
enum class InputKind { Key, Paste, Click, EntryCaretSet, Close, Move, SystemMenu, MenuChoose, Text };
struct GuiInput {
  InputKind kind;
  HWND frame;
  HWND control;
  int key;        // FLTK key code
  int state;      // FLTK shift state
  std::string text;
  LONG x, y;
};
extern PmInputRing<GuiInput, GuiMaxInputs> GuiInputs;

// Mouse and focus state between events.
extern HWND GuiPressedButton;   // a push button or check box the mouse holds down
extern bool GuiPressedInside;   // ... and the pointer is still inside it
extern HWND GuiSelectingEntry;  // an entry field the mouse drags a selection in
extern HWND GuiLastActive;      // the active frame as last drawn
extern HWND GuiKeyboardFrame;   // the frame whose X window has the keyboard, as last asked
extern LONG GuiPointer;         // SPTR_ARROW or SPTR_WAIT, for every frame
// A wake-up is in FLTK's pipe (set by any thread, cleared by the main one).
extern std::atomic<bool> GuiWakePending;

GuiFrameSlot *FindFrameSlot(HWND frame);
// The frame a control belongs to: the first ancestor with a window here.
HWND FrameOfWindow(HWND hwnd);

// ---------------------------------------------------------------------------
// Across the files.
// ---------------------------------------------------------------------------

// The X11, Xft and fontconfig libraries FLTK and the backend call, opened
// by GuiOpen (the generated window_libraries, os2/crt/dynlib.h).
struct DynamicLibraries;
extern DynamicLibraries WindowLibraries;

// wm.cc
bool HasWindowManager(Display *display);
void FocusWindowIfUnmanaged(HWND frame);
// A press in any of the program's windows with no manager to activate it:
// the active frame (a modal child before its owner) is raised and gets the
// keyboard, as PM activates the window a click lands in.
void ActivateOnPress();
// After each turn: which frame has the keyboard; only that one is drawn
// active, so that title bars agree with where typing goes.
void NoteKeyboardFrame();
// After each turn: windows the manager mapped without decorations get PM's.
void NoteUndecoratedFrames();
void WindowPlacement(const PmWindowView &v, const FrameGeometry &g, int *x, int *y);

// frames.cc
Window XidOf(HWND frame);
void NoteActiveFrame();
void GuiFrameCreated(HWND frame);
void GuiFrameDestroyed(HWND frame);
void GuiWindowChanged(HWND hwnd);

// mouse.cc / keys.cc
bool IsPushButton(const PmWindowView &v);
bool IsCheckBox(const PmWindowView &v);
// A key event in the core's key type; false for one that means nothing to
// PM (a modifier alone). FLTK's text may hold several characters (an input
// method's): then *typed holds them all (code page 437), for a focused
// entry field to take at once, and *key the first.
bool TranslateKey(const GuiInput &in, PmKey *key, std::string *typed);
// FLTK's clipboard: a copy goes to it at once, a paste comes back later as
// an event (InputKind::Paste).
extern const PmClipboard GuiClipboard;

// input.cc
void QueueInput(GuiInput input);
void GuiWait(int timeoutMs);
void GuiWake();

// pointer_sound.cc
void ApplyPointer(FrameWindow *w);
void GuiSetPointer(LONG systemPointer);
void GuiBeep(ULONG hz, ULONG ms);
