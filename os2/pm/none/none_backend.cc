// The no-display backend: nothing is drawn, but every window exists and runs
// its procedure, so dialogs and message boxes work unattended and under a
// script exactly as on a screen.
//
// Its font is a fixed 8 x 16 cell: a dialog x unit is 2 pels, a y unit 2
// pels, and a text is as wide as its characters times 8 (a "~" marks a
// mnemonic, is not drawn and takes no room).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "os2/pm/backend.h"

namespace {

constexpr LONG CELL_WIDTH = 8;
constexpr LONG CELL_HEIGHT = 16;
constexpr LONG DEFAULT_CX = 1024;
constexpr LONG DEFAULT_CY = 768;

LONG ScreenCx = DEFAULT_CX;
LONG ScreenCy = DEFAULT_CY;

std::mutex WakeLock;
// Never destroyed: a worker thread may still post (and so wake) while the
// process runs its exit handlers.
alignas(std::condition_variable) unsigned char WakeSignalStorage[sizeof(std::condition_variable)];
std::condition_variable &WakeSignal = *new (WakeSignalStorage) std::condition_variable;
bool Woken;  // under WakeLock: a Wake() that no Wait() has taken yet

// OS2_SCREEN=WxH, e.g. 800x600. Anything else is refused with the reason.
bool ReadScreen(std::string *error) {
  ScreenCx = DEFAULT_CX;
  ScreenCy = DEFAULT_CY;
  const char *text = std::getenv("OS2_SCREEN");
  if (!text || !*text) return true;
  long cx = 0, cy = 0;
  char tail = 0;
  if (std::sscanf(text, "%ldx%ld%c", &cx, &cy, &tail) != 2 || cx <= 0 || cy <= 0 || cx > 32767 ||
      cy > 32767) {
    *error = std::string("OS2_SCREEN must be WIDTHxHEIGHT in pels, e.g. 1024x768, not \"") + text + "\"";
    return false;
  }
  ScreenCx = static_cast<LONG>(cx);
  ScreenCy = static_cast<LONG>(cy);
  return true;
}

bool Open(std::string *error) { return ReadScreen(error); }

void ScreenSize(LONG *cx, LONG *cy) {
  *cx = ScreenCx;
  *cy = ScreenCy;
}

void CharBox(LONG *averageWidth, LONG *height) {
  *averageWidth = CELL_WIDTH;
  *height = CELL_HEIGHT;
}

LONG TextWidth(std::string_view text) {
  return PmCellTextWidth(text, CELL_WIDTH);
}

void Wait(int timeoutMs) {
  std::unique_lock<std::mutex> hold(WakeLock);
  if (timeoutMs < 0)
    WakeSignal.wait(hold, [] { return Woken; });
  else
    WakeSignal.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return Woken; });
  Woken = false;
}

void Wake() {
  {
    std::lock_guard<std::mutex> hold(WakeLock);
    Woken = true;
  }
  WakeSignal.notify_one();
}

}  // namespace

const PmBackend PmNoneBackend = {
    "none", Open, ScreenSize, CharBox, TextWidth,
    nullptr,  // FrameCreated
    nullptr,  // FrameDestroyed
    nullptr,  // WindowChanged
    Wait, Wake,
    nullptr,  // SetPointer
    nullptr,  // Beep
    nullptr,  // Close
};
