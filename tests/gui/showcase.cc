// Shows one dialog template or one message box through the layer, for the
// screenshot and keyboard tests:
//
//   gui_showcase dialog ID    runs template ID modally
//   gui_showcase dialog ID help   ... and Help (602) shows a message box
//                             owned by the dialog instead of ending it
//   gui_showcase box STYLE    runs WinMessageBox with flStyle STYLE (hex)
//   gui_showcase beep HZ MS   DosBeep, then prints how long it took (ms)
//   gui_showcase posts N      runs template 403 while another thread posts
//                             it N numbered messages and a last one
//   gui_showcase xerror N     makes N requests about a window that does not
//                             exist (as one of another client's that went
//                             away between two requests), then ends
//
// Standard output gets one line for each thing a test checks:
//   look CW CH OWN BORDER TITLE FONT PICTURE   the font's CharBox, the frame look,
//                                      the font's size and the pictures' factor
//   frame ID X Y CX CY                 the frame in desktop pels, centred
//   child ID CLASS STYLE X Y CX CY     each control, pels relative to the frame
//   command ID                         a WM_COMMAND reached the dialog
//   at X Y                             where the frame stood then (desktop pels)
//   field 501 LENGTH                   entry field 501 when a command came
//   check ID STATE                     each check box when a command came
//   posts N ORDERED                    the numbered posts that arrived, and
//                                      1 when they came in the order sent
//   result N                           what WinDlgBox / WinMessageBox returned
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#include <FL/Fl.H>
#include <FL/x.H>

#include "dialogs/dialogs.h"
#include "os2/os2.h"
#include "os2/pm/backend.h"
#include "os2/pm/gui/gui.h"

namespace {

constexpr ULONG CheckBoxIds[] = {701, 702, 703, 704, 705};
bool HelpShowsBox = false;

void PrintLayout(HWND frame, ULONG id) {
  LONG cw = GuiLook.charWidth, ch = GuiLook.charHeight;
  std::printf("look %d %d %d %d %d %d %d\n", static_cast<int>(cw), static_cast<int>(ch),
              GuiLook.ownDecorations ? 1 : 0, GuiLook.border, GuiLook.titleBar, GuiLook.fontSize,
              static_cast<int>(std::lround(GuiLook.scale * 1000)));
  PmWindowView f;
  PmQueryView(frame, &f);
  std::printf("frame %u %d %d %d %d\n", id, static_cast<int>(f.x), static_cast<int>(f.y),
              static_cast<int>(f.cx), static_cast<int>(f.cy));
  HWND children[64];
  int n = PmQueryChildren(frame, children, 64);
  for (int i = 0; i < n; ++i) {
    PmWindowView v;
    if (!PmQueryView(children[i], &v) || v.windowClass == WC_MENU) continue;
    std::printf("child %u %u %u %d %d %d %d\n", v.id, v.windowClass & 0xFFFF, v.style,
                static_cast<int>(v.x), static_cast<int>(v.y), static_cast<int>(v.cx),
                static_cast<int>(v.cy));
  }
  std::fflush(stdout);
}

MRESULT ShowcaseDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      CenterDialog(hwnd);
      HWND field = WinWindowFromID(hwnd, 501);
      if (field) {
        WinSendMsg(field, EM_SETTEXTLIMIT, MPFROMSHORT(198), nullptr);
        WinSetWindowText(field, "C:\\TVL2");
      }
      if (HWND status = WinWindowFromID(hwnd, 502)) WinSetWindowText(status, "C:\\TVL2\\TVLHLAPI.DLL");
      if (HWND message = WinWindowFromID(hwnd, 503))
        WinSetWindowText(message, "File write error.  End Tervalo/2 if running!");
      for (ULONG id : CheckBoxIds)
        if (HWND box = WinWindowFromID(hwnd, id)) WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(1), nullptr);
      PmWindowView v;
      PmQueryView(hwnd, &v);
      PrintLayout(hwnd, v.id);
      return MRFROMLONG(FALSE);
    }
    case WM_COMMAND: {
      USHORT id = SHORT1FROMMP(mp1);
      std::printf("command %u\n", id);
      if (SWP pos; WinQueryWindowPos(hwnd, &pos)) std::printf("at %d %d\n", static_cast<int>(pos.x), static_cast<int>(pos.y));
      if (id == 602 && HelpShowsBox) {
        std::fflush(stdout);
        ULONG answer = WinMessageBox(HWND_DESKTOP, hwnd,
                                     "Enter the drive and subdirectory where you want the Tervalo/2 files "
                                     "to be installed.  You may install over a previous copy of Tervalo/2 "
                                     "if you like.",
                                     "Tervalo/2 - Installation Information", 0, MB_OK | MB_INFORMATION);
        std::printf("help answered %u\n", answer);
        std::fflush(stdout);
        return 0;
      }
      if (HWND field = WinWindowFromID(hwnd, 501)) {
        char text[256] = "";
        LONG length = WinQueryWindowText(field, sizeof text, text);
        std::printf("field 501 %d\n", static_cast<int>(length));
      }
      for (ULONG box : CheckBoxIds)
        if (HWND w = WinWindowFromID(hwnd, box))
          std::printf("check %u %u\n", box, LONGFROMMR(WinSendMsg(w, BM_QUERYCHECK, nullptr, nullptr)));
      std::fflush(stdout);
      WinDismissDlg(hwnd, id);
      return 0;
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// The worker side of "posts": numbered messages as fast as the queue takes
// them (a refused post is tried again), then the last one.
constexpr ULONG WM_NUMBERED = WM_USER + 1;
constexpr ULONG WM_LAST = WM_USER + 2;
ULONG PostCount = 0;
ULONG PostsSeen = 0;
bool PostsOrdered = true;

void PostNumbered(HWND dialog) {
  for (ULONG i = 0; i < PostCount; ++i) {
    // Now and then a pause, so that the loop runs dry and sleeps in the
    // toolkit until the next post wakes it.
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (!WinPostMsg(dialog, WM_NUMBERED, MPFROMLONG(i), nullptr)) std::this_thread::yield();
  }
  while (!WinPostMsg(dialog, WM_LAST, nullptr, nullptr)) std::this_thread::yield();
}

MRESULT PostsDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      CenterDialog(hwnd);
      std::thread(PostNumbered, hwnd).detach();
      return MRFROMLONG(FALSE);
    case WM_NUMBERED: {
      if (LONGFROMMP(mp1) != PostsSeen) PostsOrdered = false;
      ++PostsSeen;
      char text[32];
      std::snprintf(text, sizeof text, "%u", PostsSeen);
      WinSetWindowText(WinWindowFromID(hwnd, 502), text);
      return 0;
    }
    case WM_LAST:
      std::printf("posts %u %d\n", PostsSeen, PostsOrdered ? 1 : 0);
      WinDismissDlg(hwnd, 1);
      return 0;
    case WM_COMMAND:
      return 0;  // Cancel does not end it; the last post does
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gui_showcase dialog ID | box STYLE\n");
    return 2;
  }
  HAB hab = WinInitialize(0);
  if (!hab) return 1;
  HMQ hmq = WinCreateMsgQueue(hab, 50);
  if (!hmq) return 1;
  ULONG result = 0;
  if (std::strcmp(argv[1], "dialog") == 0) {
    HelpShowsBox = argc > 3 && std::strcmp(argv[3], "help") == 0;
    result = WinDlgBox(HWND_DESKTOP, NULLHANDLE, ShowcaseDlgProc, NULLHANDLE,
                       static_cast<ULONG>(std::strtoul(argv[2], nullptr, 10)), nullptr);
  } else if (std::strcmp(argv[1], "beep") == 0 && argc > 3) {
    auto start = std::chrono::steady_clock::now();
    result = DosBeep(static_cast<ULONG>(std::strtoul(argv[2], nullptr, 10)),
                     static_cast<ULONG>(std::strtoul(argv[3], nullptr, 10)));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("beep took %lld\n", static_cast<long long>(took.count()));
  } else if (std::strcmp(argv[1], "xerror") == 0) {
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
      Window root, child;
      int rx, ry, x, y;
      unsigned mask;
      XQueryPointer(fl_display, static_cast<Window>(0x7ffffff0 - i), &root, &child, &rx, &ry, &x, &y, &mask);
    }
    XSync(fl_display, False);
    result = static_cast<ULONG>(count);
  } else if (std::strcmp(argv[1], "posts") == 0) {
    PostCount = static_cast<ULONG>(std::strtoul(argv[2], nullptr, 10));
    result = WinDlgBox(HWND_DESKTOP, NULLHANDLE, PostsDlgProc, NULLHANDLE, 403, nullptr);
  } else {
    ULONG style = static_cast<ULONG>(std::strtoul(argv[2], nullptr, 16));
    const char *text = argc > 3 ? argv[3]
                                : "Your 'C:\\CONFIG.SYS' file should be updated so that the library "
                                  "search path statement begins with a period and semicolon.  "
                                  "Do you want install to make this change for you?";
    const char *title = argc > 4 ? argv[4] : "Tervalo/2 - Installation Option";
    std::printf("look %d %d %d %d %d %d %d\n", static_cast<int>(GuiLook.charWidth),
                static_cast<int>(GuiLook.charHeight), GuiLook.ownDecorations ? 1 : 0,
                GuiLook.border, GuiLook.titleBar, GuiLook.fontSize, static_cast<int>(std::lround(GuiLook.scale * 1000)));
    std::fflush(stdout);
    result = WinMessageBox(HWND_DESKTOP, NULLHANDLE, text, title, 0, style);
  }
  std::printf("result %u\n", result);
  std::fflush(stdout);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
