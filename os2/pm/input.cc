// Raw input from a backend. A backend hands it over from inside its Wait(),
// where the toolkit is busy; it is kept here and acted on by the modal loop
// once Wait() has returned, so a dialog procedure never runs inside the
// toolkit's event handling.
#include <deque>
#include <string>

#include "os2/pm/core.h"

namespace {

enum class InputKind { Key, Click, Text, SystemClose, SystemMenu, MenuChoose };

struct InputEvent {
  InputKind kind;
  HWND hwnd;
  USHORT flags, virtualKey, character;
  std::string text;
};

std::deque<InputEvent> PendingInput;

// Input reaches only the frame the user works in, and there only controls
// that are shown and enabled.
bool TakesInput(HWND control) {
  HWND frame = PmFrameOf(control);
  PmWindow *c = PmFindWindow(control);
  PmWindow *f = PmFindWindow(frame);
  if (!c || !f || frame != PmQueryActiveFrame() || f->disabledBy) return false;
  return frame == control || ((c->style & WS_VISIBLE) && !(c->style & WS_DISABLED));
}

}  // namespace

void PmInputKey(USHORT flags, USHORT virtualKey, USHORT character) {
  PendingInput.push_back(InputEvent{InputKind::Key, 0, flags, virtualKey, character, {}});
}

void PmInputClick(HWND control) {
  PendingInput.push_back(InputEvent{InputKind::Click, control, 0, 0, 0, {}});
}

void PmInputText(HWND entryField, std::string_view text) {
  PendingInput.push_back(InputEvent{InputKind::Text, entryField, 0, 0, 0, std::string(text)});
}

void PmInputSystemClose(HWND frame) {
  PendingInput.push_back(InputEvent{InputKind::SystemClose, frame, 0, 0, 0, {}});
}

void PmInputSystemMenu(HWND frame) {
  PendingInput.push_back(InputEvent{InputKind::SystemMenu, frame, 0, 0, 0, {}});
}

void PmInputMenuChoose(HWND frame, USHORT id) {
  PendingInput.push_back(InputEvent{InputKind::MenuChoose, frame, 0, 0, id, {}});
}

void PmKeyToFocus(USHORT flags, USHORT virtualKey, USHORT character) {
  HWND frame = PmQueryActiveFrame();
  PmWindow *f = PmFindWindow(frame);
  if (!f || f->disabledBy) return;
  if (PmSystemKey(frame, flags, virtualKey, character)) return;
  HWND target = PmIsLiveHandle(f->focus) ? f->focus : frame;
  // Repeat count 1 in the second byte, no scan code.
  WinSendMsg(target, WM_CHAR, MPFROMLONG(static_cast<ULONG>(flags) | (1u << 16)),
             MPFROM2SHORT(character, virtualKey));
}

void PmTypeText(HWND entryField, std::string_view text) {
  PmWindow *w = PmFindWindow(entryField);
  if (!w || w->windowClass != WC_ENTRYFIELD || (w->style & ES_READONLY)) return;
  PmSetFocus(entryField);
  std::string before = w->text;
  PmSetText(entryField, text);
  w = PmFindWindow(entryField);
  if (!w || w->text == before) return;
  w->changed = true;
  WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(static_cast<USHORT>(w->id), EN_CHANGE), MPFROMHWND(entryField));
}

void PmClickFromUser(HWND control) {
  PmWindow *w = PmFindWindow(control);
  if (!w || !PmIsFocusable(*w)) return;
  PmSetFocus(control);
  if (w->windowClass == WC_BUTTON) PmClickControl(control);
}

bool PmInputPending() { return !PendingInput.empty(); }

bool PmRunInput() {
  bool any = false;
  while (!PendingInput.empty()) {
    InputEvent e = std::move(PendingInput.front());
    PendingInput.pop_front();
    any = true;
    switch (e.kind) {
      case InputKind::Key:
        PmKeyToFocus(e.flags, e.virtualKey, e.character);
        break;
      case InputKind::Click:
        // A click while the menu is open or the frame is moving ends that
        // first, and only that, as in PM.
        if (TakesInput(e.hwnd) && !PmEndMenuModes()) PmClickFromUser(e.hwnd);
        break;
      case InputKind::Text:
        if (TakesInput(e.hwnd)) PmTypeText(e.hwnd, e.text);
        break;
      case InputKind::SystemClose:
        // The window manager's close button is a close request, whatever
        // the system menu still holds: the dialog does what its Escape does
        // (the main dialog leaves, the options dialog cancels, the progress
        // dialog asks the worker to stop).
        if (TakesInput(e.hwnd)) {
          PmEndMenuModes();
          PmPostOrSend(e.hwnd, WM_CLOSE, 0, 0);
        }
        break;
      case InputKind::SystemMenu:
        if (TakesInput(e.hwnd)) PmToggleSystemMenu(e.hwnd);
        break;
      case InputKind::MenuChoose:
        if (TakesInput(e.hwnd)) PmChooseMenuItem(e.hwnd, e.character);
        break;
    }
  }
  return any;
}
