// The anchor block and the main thread's message queue.
//
// The queue is the one piece of the core other threads touch: WinPostMsg
// may come from the unpack worker while the main thread dispatches. A ring
// of fixed size under one mutex keeps the posts in order; the backend's
// Wake() ends a Wait() in progress so a post is seen at once.
#include <cstdio>
#include <mutex>
#include <string>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/fault.h"
#include "os2/pm/core.h"

namespace {

// The largest queue WinCreateMsgQueue gives; the program asks for 50.
constexpr std::size_t MAX_QUEUE = 256;
// PM's size when the caller leaves the choice to the system (cmsg 0).
constexpr LONG DEFAULT_QUEUE = 10;

constexpr HAB ANCHOR_BLOCK = 0x00A00001;
constexpr HMQ MESSAGE_QUEUE = 0x00B00001;

struct PostedMessage {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
};

std::mutex QueueLock;
PostedMessage Ring[MAX_QUEUE];  // under QueueLock
std::size_t RingHead;           // under QueueLock
std::size_t RingCount;          // under QueueLock
std::size_t RingCapacity;       // under QueueLock; 0 while no queue exists
unsigned long Refusals;         // under QueueLock; posts a full queue turned away
bool Initialized;

bool TakeMessage(PostedMessage *out) {
  std::lock_guard<std::mutex> hold(QueueLock);
  if (RingCount == 0) return false;
  *out = Ring[RingHead];
  RingHead = (RingHead + 1) % MAX_QUEUE;
  --RingCount;
  return true;
}

}  // namespace

// WinInitialize -> chooses the backend (OS2_UI), loads OS2_UI_SCRIPT and
// gives DosBeep the backend's sound; null when OS2_FAIL names it or the
// backend asked for cannot be opened (the reason goes to standard error)
HAB WinInitialize(ULONG flOptions) {
  (void)flOptions;
  if (Os2ForcedFailure("WinInitialize")) {
    Os2ErrorLine("WinInitialize: made to fail by OS2_FAIL");
    return NULLHANDLE;
  }
  if (Initialized) return ANCHOR_BLOCK;
  std::string error;
  if (!PmChooseBackend(&error)) {
    Os2ErrorLine("WinInitialize: " + error);
    return NULLHANDLE;
  }
  DosBeepSound = PmActiveBackend()->Beep;
  PmLoadScript();
  Initialized = true;
  return ANCHOR_BLOCK;
}

// WinTerminate -> every window left is destroyed; the queue goes with it
BOOL WinTerminate(HAB hab) {
  if (!Initialized || hab != ANCHOR_BLOCK) return FALSE;
  PmDestroyAllWindows();
  WinDestroyMsgQueue(MESSAGE_QUEUE);
  PmClearSwitchList();
  PmResetPointer();
  if (PmActiveBackend()->Close) PmActiveBackend()->Close();
  Initialized = false;
  return TRUE;
}

// WinCreateMsgQueue -> the one queue of the main thread, cmsg entries (0: 10)
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
  if (Os2ForcedFailure("WinCreateMsgQueue")) return NULLHANDLE;
  if (!Initialized || hab != ANCHOR_BLOCK || cmsg < 0) return NULLHANDLE;
  std::lock_guard<std::mutex> hold(QueueLock);
  if (RingCapacity != 0) return NULLHANDLE;  // one queue a thread
  RingCapacity = static_cast<std::size_t>(cmsg == 0 ? DEFAULT_QUEUE : cmsg);
  if (RingCapacity > MAX_QUEUE) RingCapacity = MAX_QUEUE;
  RingHead = 0;
  RingCount = 0;
  return MESSAGE_QUEUE;
}

// WinDestroyMsgQueue -> drops what is still queued; later posts fail
BOOL WinDestroyMsgQueue(HMQ hmq) {
  std::lock_guard<std::mutex> hold(QueueLock);
  if (hmq != MESSAGE_QUEUE || RingCapacity == 0) return FALSE;
  RingCapacity = 0;
  RingCount = 0;
  return TRUE;
}

// WinPostMsg -> appended to the queue from any thread; FALSE for a window
// that does not exist, without a queue, or when the queue is full
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!PmIsLiveHandle(hwnd)) return FALSE;
  {
    std::lock_guard<std::mutex> hold(QueueLock);
    if (RingCapacity == 0) return FALSE;
    if (RingCount >= RingCapacity) {
      ++Refusals;
      return FALSE;
    }
    Ring[(RingHead + RingCount) % MAX_QUEUE] = PostedMessage{hwnd, msg, mp1, mp2};
    ++RingCount;
  }
  if (PmActiveBackend()->Wake) PmActiveBackend()->Wake();
  return TRUE;
}

bool PmInitialized() { return Initialized; }

bool PmQueueEmpty() {
  std::lock_guard<std::mutex> hold(QueueLock);
  return RingCount == 0;
}

unsigned long PmQueueRefusals() {
  std::lock_guard<std::mutex> hold(QueueLock);
  return Refusals;
}

bool PmDispatchPosted() {
  PostedMessage m;
  if (!TakeMessage(&m)) return false;
  // A window destroyed after the post gets nothing, as with PM.
  if (PmIsLiveHandle(m.hwnd)) {
    PmNotePostProgress(m.hwnd);
    WinSendMsg(m.hwnd, m.msg, m.mp1, m.mp2);
  }
  return true;
}

// The layer's own commands (a button's WM_COMMAND, a close request) are
// posted as PM posts them; when the program has filled the queue they are
// sent instead, so a key press is never lost.
bool PmPostOrSend(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!PmIsLiveHandle(hwnd)) return false;
  if (!WinPostMsg(hwnd, msg, mp1, mp2)) WinSendMsg(hwnd, msg, mp1, mp2);
  return true;
}
