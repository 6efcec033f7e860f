// The input queue between FLTK's event handling and the core: events are
// queued while FLTK dispatches them and handed to the core one per Wait(),
// outside any FLTK callback, because the core may run a nested modal loop (a
// message box from a button) or destroy the window the event came from, and
// each edit of an entry field must see the text the previous one left.
#include <FL/Fl.H>

#include <algorithm>
#include <string>

#include "os2/dos/codepage.h"
#include "os2/pm/gui/a11y.h"
#include "os2/pm/gui/fltk.h"

void QueueInput(GuiInput input) {
  // A full queue drops the newest event, as a full PM input queue would.
  GuiInputs.Push(std::move(input));
}

namespace {

// An entry field's text from UTF-8 (the accessibility bus's, the
// clipboard's), as the line mode takes a typed line: letters written
// decomposed are composed, and a character code page 437 lacks becomes '?',
// which no OS/2 name holds, so the path rules refuse the text rather than
// take what is left of it for another path ("C:\日本" is not "C:\").
std::string EntryTextFromUtf8(const std::string &utf8) { return LocaleTextToCp437(utf8, "UTF-8"); }

void DeliverInput(const GuiInput &in) {
  HWND active = PmQueryActiveFrame();
  switch (in.kind) {
    case InputKind::Key: {
      if (!active) return;
      PmKey key;
      std::string typed;
      if (!TranslateKey(in, &key, &typed)) return;
      PmWindowView v;
      HWND focused = PmFocusedControl(active, &v);
      PmMenuView menu;
      bool systemMode = (PmQueryOpenMenu(&menu) && menu.frame) || PmQueryKeyboardMove();
      if (!typed.empty() && !systemMode && !key.ctrl && !key.alt && focused && v.windowClass == WC_ENTRYFIELD) {
        PmPasteIntoEntry(focused, typed);
      } else {
        PmDeliverKey(key, GuiClipboard);
      }
      if (GuiFrameSlot *s = FindFrameSlot(active)) s->window->redraw();
      return;
    }
    case InputKind::Paste: {
      if (!active) return;
      PmWindowView v;
      HWND focused = PmFocusedControl(active, &v);
      if (!focused || v.windowClass != WC_ENTRYFIELD) return;
      PmPasteIntoEntry(focused, EntryTextFromUtf8(in.text));
      if (GuiFrameSlot *s = FindFrameSlot(active)) s->window->redraw();
      return;
    }
    case InputKind::Click:
      if (in.frame != active) {
        if (PmClickedEntry() == in.control) PmNoteEntryClicked(0);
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
    case InputKind::Text:
      if (in.frame != active) return;
      PmInputText(in.control, EntryTextFromUtf8(in.text));
      if (GuiFrameSlot *s = FindFrameSlot(active)) s->window->redraw();
      return;
    case InputKind::EntryCaretSet:
      return;
  }
}

void AwakeHandler(void *) { GuiWakePending.store(false); }

}  // namespace

void GuiWait(int timeoutMs) {
  // The accessibility bridge's descriptors and timeouts join FLTK's wait.
  timeoutMs = A11yBeforeWait(timeoutMs);
  if (GuiInputs.Empty()) {
    if (timeoutMs < 0) {
      Fl::wait(1e20);
    } else {
      Fl::wait(timeoutMs / 1000.0);
    }
  }
  A11yAfterWait();
  GuiInput in;
  if (GuiInputs.Pop(&in)) DeliverInput(in);
  NoteActiveFrame();
  NoteUndecoratedFrames();
  NoteKeyboardFrame();
  if (HWND active = PmQueryActiveFrame()) {
    if (PmNoteFocusedEntry(active))
      if (GuiFrameSlot *s = FindFrameSlot(active)) s->window->redraw();
  }
  A11yNoteChanges();
}

void GuiWake() {
  // One wake-up at a time in FLTK's pipe: the handler that clears the flag
  // runs in the woken Wait(), before the core looks at its queue again, so
  // a message posted while the flag was set is seen by that look.
  if (!GuiWakePending.exchange(true)) Fl::awake(AwakeHandler, nullptr);
}

