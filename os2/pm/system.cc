// The backend choice, system values, pointers, the switch list, and the
// resources the core reads.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/dos/dos.h"
#include "os2/pm/core.h"
#include "os2/pm/pmext.h"
#include "os2/trace.h"

const ProgramResources *PmResources = &Resources;

namespace {

// Read by WinPostMsg on other threads (Wake); set on the main thread by
// WinInitialize before any other thread exists.
std::atomic<const PmBackend *> ActiveBackend{&PmNoneBackend};

// System pointer handles: one a pointer id, never freed (as the system's own).
constexpr HPOINTER SYSTEM_POINTER_BASE = 0x00C00000;
LONG PointerShown = SPTR_ARROW;

// The switch list: the entries this program added. The program keeps one.
constexpr std::size_t MAX_SWITCH_ENTRIES = 8;
SWCNTRL SwitchEntries[MAX_SWITCH_ENTRIES];
bool SwitchEntryUsed[MAX_SWITCH_ENTRIES];

template <typename T>
const T *FindById(const T *table, std::size_t count, ULONG id) {
  if (!table) return nullptr;
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].id == id) return &table[i];
  return nullptr;
}

}  // namespace

const PmBackend *PmActiveBackend() { return ActiveBackend.load(std::memory_order_acquire); }

// OS2_UI=gui|tty|text|none; unset or empty: gui when it is linked in and
// opens, else tty when it is linked in and standard input and output are
// terminals it can draw on, else text when they are terminals all the same
// (TERM dumb or unknown: lines need no cursor addressing), else none. A
// backend asked for by name and not available is an error.
bool PmChooseBackend(std::string *error) {
  const char *wanted = std::getenv("OS2_UI");
  std::string name = wanted ? wanted : "";
  const PmBackend *gui = PmGuiBackendEntry ? PmGuiBackendEntry() : nullptr;
  const PmBackend *tty = PmTtyBackendEntry ? PmTtyBackendEntry() : nullptr;
  const PmBackend *text = PmTextBackendEntry ? PmTextBackendEntry() : nullptr;
  const PmBackend *chosen = nullptr;
  auto named = [&](const PmBackend *backend, const char *what, const char *cannot) {
    if (!backend) {
      *error = std::string("OS2_UI=") + name + ", but this program was built without the " + what;
      return false;
    }
    std::string why;
    if (!backend->Open(&why)) {
      *error = std::string("OS2_UI=") + name + ", but " + cannot + ": " +
               (why.empty() ? std::string("no reason given") : why);
      return false;
    }
    chosen = backend;
    return true;
  };
  if (name.empty()) {
    std::string ignored;
    if (gui && gui->Open(&ignored))
      chosen = gui;
    else if (tty && tty->Open(&ignored))
      chosen = tty;
    else if (text && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && text->Open(&ignored))
      chosen = text;
  } else if (name == "tty") {
    if (!named(tty, "terminal backend", "the terminal cannot be used")) return false;
  } else if (name == "text") {
    if (!named(text, "line backend", "its lines cannot be used")) return false;
  } else if (name == "gui") {
    if (!named(gui, "gui backend", "no window can be opened")) return false;
  } else if (name != "none") {
    *error = "OS2_UI must be gui, tty, text or none, not \"" + name + "\"";
    return false;
  }
  if (!chosen) {
    std::string why;
    if (!PmNoneBackend.Open(&why)) {
      *error = "the no-display backend cannot start: " + why;
      return false;
    }
    chosen = &PmNoneBackend;
  }
  ActiveBackend.store(chosen, std::memory_order_release);
  return true;
}

namespace {
void (*DisplayLostHandler)(const char *reason) = nullptr;
bool DisplayLost = false;
}  // namespace

namespace {
std::atomic<bool> UserInputEnded{false};
}  // namespace

void PmUserInputEnded() { UserInputEnded.store(true); }
bool PmUserInputHasEnded() { return UserInputEnded.load(); }

void PmSetDisplayLostHandler(void (*handler)(const char *reason)) { DisplayLostHandler = handler; }

bool PmDisplayIsLost() { return DisplayLost; }

void PmDisplayLost(const char *reason) {
  if (DisplayLost) return;
  DisplayLost = true;
  if (DisplayLostHandler) {
    DisplayLostHandler(reason);
    return;
  }
  // The one stop path of the layer (os2/dos/stop.cc), as for SIGTERM: the
  // program's stop handler ends the run as a Cancel would, or, without one,
  // the reason goes to standard error and the run ends with exit code 2.
  Os2StopRun(reason);
}

void PmExpectsPosts(HWND dialog) {
  if (PmWindow *w = PmFindWindow(PmFrameOf(dialog))) w->expectsPosts = true;
}

const DlgTemplate *PmFindDialog(ULONG id) {
  return PmResources ? FindById(PmResources->dialogs, PmResources->dialogCount, id) : nullptr;
}

// WinLoadString -> the program's own string table (hmod 0); the text is cut
// to cchMax - 1 characters and the length copied is returned; 0 and an
// empty buffer for an unknown id
LONG WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer) {
  (void)hab;
  if (!pchBuffer || cchMax <= 0) return 0;
  pchBuffer[0] = '\0';
  if (hmod != NULLHANDLE || !PmResources) return 0;
  const StringResource *s = FindById(PmResources->strings, PmResources->stringCount, id);
  if (!s || !s->text) return 0;
  std::size_t n = std::strlen(s->text);
  if (n > static_cast<std::size_t>(cchMax - 1)) n = static_cast<std::size_t>(cchMax - 1);
  std::memcpy(pchBuffer, s->text, n);
  pchBuffer[n] = '\0';
  return static_cast<LONG>(n);
}

// WinQuerySysValue -> SV_CXSCREEN / SV_CYSCREEN from the backend's screen; 0 otherwise
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
  (void)hwndDesktop;
  LONG cx = 0, cy = 0;
  PmActiveBackend()->ScreenSize(&cx, &cy);
  if (iSysValue == SV_CXSCREEN) return cx;
  if (iSysValue == SV_CYSCREEN) return cy;
  return 0;
}

// WinQuerySysPointer -> a fixed handle a system pointer id (no copy is ever made)
HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad) {
  (void)hwndDesktop;
  (void)fLoad;
  if (iptr != SPTR_ARROW && iptr != SPTR_TEXT && iptr != SPTR_WAIT) return NULLHANDLE;
  return SYSTEM_POINTER_BASE + static_cast<HPOINTER>(iptr);
}

// WinSetPointer -> the backend's pointer; a change is traced `pointer wait|arrow`
BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
  (void)hwndDesktop;
  if (hptrNew <= SYSTEM_POINTER_BASE || hptrNew > SYSTEM_POINTER_BASE + SPTR_WAIT) return FALSE;
  LONG pointer = static_cast<LONG>(hptrNew - SYSTEM_POINTER_BASE);
  if (PmActiveBackend()->SetPointer) PmActiveBackend()->SetPointer(pointer);
  if (pointer != PointerShown) {
    PointerShown = pointer;
    TraceFormat("pointer %s", pointer == SPTR_WAIT ? "wait" : pointer == SPTR_ARROW ? "arrow" : "text");
  }
  return TRUE;
}

// WinAddSwitchEntry -> a new entry in the layer's switch list; 0 when the
// record is missing or the list is full
HSWITCH WinAddSwitchEntry(PSWCNTRL pswctl) {
  if (!pswctl) return NULLHANDLE;
  for (std::size_t i = 0; i < MAX_SWITCH_ENTRIES; ++i) {
    if (SwitchEntryUsed[i]) continue;
    SwitchEntryUsed[i] = true;
    SwitchEntries[i] = *pswctl;
    SwitchEntries[i].szSwtitle[MAXNAMEL] = '\0';
    return static_cast<HSWITCH>(i + 1);
  }
  return NULLHANDLE;
}

// WinChangeSwitchEntry -> replaces the entry; nonzero for an unknown handle
ULONG WinChangeSwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl) {
  if (!pswctl || hswitch == NULLHANDLE || hswitch > MAX_SWITCH_ENTRIES || !SwitchEntryUsed[hswitch - 1])
    return 1;
  SwitchEntries[hswitch - 1] = *pswctl;
  SwitchEntries[hswitch - 1].szSwtitle[MAXNAMEL] = '\0';
  return 0;
}

bool PmQuerySwitchEntry(HSWITCH hswitch, SWCNTRL *entry) {
  if (!entry || hswitch == NULLHANDLE || hswitch > MAX_SWITCH_ENTRIES || !SwitchEntryUsed[hswitch - 1])
    return false;
  *entry = SwitchEntries[hswitch - 1];
  return true;
}

void PmClearSwitchList() {
  for (bool &used : SwitchEntryUsed) used = false;
}

void PmResetPointer() { PointerShown = SPTR_ARROW; }
