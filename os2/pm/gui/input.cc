// The input queue between FLTK's event handling and the core: events are
// queued while FLTK dispatches them and handed to the core one per Wait(),
// outside any FLTK callback, because the core may run a nested modal loop (a
// message box from a button) or destroy the window the event came from, and
// each edit of an entry field must see the text the previous one left.
#include <FL/Fl.H>

#include <algorithm>
#include <string>

#include "os2/pm/gui/fltk.h"

void QueueInput(GuiInput input) {
  // A full queue drops the newest event, as a full PM input queue would.
  if (GuiInputCount == GuiMaxInputs) return;
  GuiInputs[(GuiInputHead + GuiInputCount) % GuiMaxInputs] = std::move(input);
  ++GuiInputCount;
}

namespace {

// The caret of an entry field that just got the focus: a click leaves it
// where the click put it; Tab selects the whole text, as PM's does. The
// click reaches the core only after this Wait(), so the mark of a clicked
// field stays until the focus has come to it (or was there already).
void NoteFocusedEntry(HWND frame) {
  PmWindowView v;
  HWND focused = FocusedControl(frame, &v);
  if (!focused || v.windowClass != WC_ENTRYFIELD) {
    if (focused) GuiFocusedEntry = 0;
    return;
  }
  if (focused == GuiFocusedEntry) {
    if (GuiClickedEntry == focused) GuiClickedEntry = 0;
    return;
  }
  GuiFocusedEntry = focused;
  GuiCaretSlot *slot = CaretSlot(focused, true);
  if (slot && GuiClickedEntry != focused) {
    std::string text(v.text);
    EditEntry(&text, v.textLimit, &slot->caret, EntryOp::SelectAll);
  }
  GuiClickedEntry = 0;
}

void DeliverInput(const GuiInput &in) {
  HWND active = PmQueryActiveFrame();
  switch (in.kind) {
    case InputKind::Key: {
      if (!active) return;
      PmWindowView v;
      HWND focused = FocusedControl(active, &v);
      // With the system menu open or the frame moving, every key is the
      // core's, not the entry field's.
      PmMenuView menu;
      bool menuMode = PmQueryOpenMenu(&menu) || PmQueryKeyboardMove();
      if (!menuMode && focused && v.windowClass == WC_ENTRYFIELD && EditFocusedEntry(focused, v, in)) return;
      SendKeyToCore(in);
      return;
    }
    case InputKind::Paste: {
      if (!active) return;
      PmWindowView v;
      HWND focused = FocusedControl(active, &v);
      if (!focused || v.windowClass != WC_ENTRYFIELD) return;
      GuiCaretSlot *slot = CaretSlot(focused, true);
      if (!slot) return;
      // One line only: a pasted line end ends the paste.
      std::string text(v.text);
      std::string typed = Utf8ToCp437(in.text);
      typed.resize(std::min(typed.find_first_of("\r\n"), typed.size()));
      if (EditEntry(&text, v.textLimit, &slot->caret, EntryOp::Insert, typed)) {
        PmInputText(focused, text);
      }
      return;
    }
    case InputKind::Click:
      if (in.frame != active) {
        if (GuiClickedEntry == in.control) GuiClickedEntry = 0;
        return;
      }
      PmInputClick(in.control);
      return;
    case InputKind::Close:
      if (in.frame != active) return;
      PmInputSystemClose(in.frame);
      return;
    case InputKind::SystemMenu:
      if (in.frame != active) return;
      PmInputSystemMenu(in.frame);
      return;
    case InputKind::MenuChoose:
      if (in.frame != active) return;
      PmInputMenuChoose(in.frame, static_cast<USHORT>(in.key));
      return;
    case InputKind::Move:
      WinSetWindowPos(in.frame, 0, in.x, in.y, 0, 0, SWP_MOVE);
      return;
    case InputKind::EntryCaretSet:
      return;
  }
}

void AwakeHandler(void *) { GuiWakePending.store(false); }

}  // namespace

void GuiWait(int timeoutMs) {
  if (GuiInputCount == 0) {
    if (timeoutMs < 0) {
      Fl::wait(1e20);
    } else {
      Fl::wait(timeoutMs / 1000.0);
    }
  }
  if (GuiInputCount > 0) {
    GuiInput in = std::move(GuiInputs[GuiInputHead]);
    GuiInputHead = (GuiInputHead + 1) % GuiMaxInputs;
    --GuiInputCount;
    DeliverInput(in);
  }
  NoteActiveFrame();
  NoteUndecoratedFrames();
  NoteKeyboardFrame();
  if (HWND active = PmQueryActiveFrame()) NoteFocusedEntry(active);
}

void GuiWake() {
  // One wake-up at a time in FLTK's pipe: the handler that clears the flag
  // runs in the woken Wait(), before the core looks at its queue again, so
  // a message posted while the flag was set is seen by that look.
  if (!GuiWakePending.exchange(true)) Fl::awake(AwakeHandler, nullptr);
}

