// The FLTK backend's globals (declared and explained in fltk.h) and the
// lookups in its tables: frames and decoded pictures.
#include <algorithm>
#include <span>

#include "os2/pm/bitmap.h"
#include "os2/pm/gui/fltk.h"

// Holds the state the backend's sources share, and finds entries in its fixed tables by linear
// search. A window handle leads to its frame by climbing parents until one has a slot; a bitmap's
// address leads to pels decoded on first use.
GuiLookData GuiLook;

GuiFrameSlot GuiFrames[GuiMaxFrames];
GuiBitmapSlot GuiBitmaps[GuiMaxBitmaps];

PmInputRing<GuiInput, GuiMaxInputs> GuiInputs;

HWND GuiPressedButton = 0;
bool GuiPressedInside = false;
HWND GuiSelectingEntry = 0;
HWND GuiLastActive = 0;
HWND GuiKeyboardFrame = 0;
LONG GuiPointer = SPTR_ARROW;
std::atomic<bool> GuiWakePending{false};

GuiFrameSlot *FindFrameSlot(HWND frame) {
  for (GuiFrameSlot &s : GuiFrames) {
    // Handle 0 finds nothing, even if a slot holds 0.
    if (s.hwnd == frame && frame != 0) return &s;
  }
  return nullptr;
}

HWND FrameOfWindow(HWND hwnd) {
  // Tests at most eight handles, hwnd itself first: a frame seven parents up is found, one eight
  // up gives 0.
  for (int depth = 0; hwnd != 0 && depth < 8; ++depth) {
    if (FindFrameSlot(hwnd)) return hwnd;
    PmWindowView v;
    if (!PmQueryView(hwnd, &v)) return 0;
    hwnd = v.parent;
  }
  return 0;
}

bool DecodeStaticBitmap(const PmWindowView &view, const std::uint32_t **rgba, int *width,
                        int *height) {
  if (!view.bitmap || view.bitmapSize == 0) return false;
  for (GuiBitmapSlot &s : GuiBitmaps) {
    // The address is the key, not the bytes behind it.
    if (s.data == view.bitmap) {
      *rgba = s.rgba;
      *width = s.width;
      *height = s.height;
      return s.rgba != nullptr;
    }
  }
  for (GuiBitmapSlot &s : GuiBitmaps) {
    if (s.data != nullptr) continue;
    // Claimed before decoding, so a bitmap that fails keeps its slot with null pels and later
    // calls return false without decoding again.
    s.data = view.bitmap;
    RgbaPicture picture;
    if (ReadOs2Bitmap(std::span<const std::uint8_t>(view.bitmap, view.bitmapSize), &picture)) {
      s.width = picture.width;
      s.height = picture.height;
      s.rgba = new std::uint32_t[picture.pels.size()];
      std::copy(picture.pels.begin(), picture.pels.end(), s.rgba);
    }
    *rgba = s.rgba;
    *width = s.width;
    *height = s.height;
    return s.rgba != nullptr;
  }
  // Table full: the outputs stay untouched.
  return false;
}
