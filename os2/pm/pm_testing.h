// Test support for the PM core: small templates of our own, a dialog
// procedure that records what reached it, a fixture that starts the layer
// under the no-display backend with a script, and the trace lines a test
// produced (session_testing.h).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <string>
#include <vector>

#include "os2/dos/fault.h"
#include "os2/os2.h"
#include "os2/pm/backend.h"
#include "os2/pm/pmext.h"
#include "os2/pm/resource.h"
#include "os2/pm/session_testing.h"

namespace pmtest {

constexpr ULONG MAIN_LIKE = 900;     // entry field 501, buttons 604 (default) 605 603 602
constexpr ULONG OPTIONS_LIKE = 905;  // check boxes 701-705 in one group, buttons 601 (default) 603 602
constexpr ULONG HUGE_DIALOG = 906;   // larger than a 1024 x 768 desktop
constexpr ULONG BARE_DIALOG = 907;   // one static text, nothing to focus

constexpr ULONG VISIBLE_FRAME = WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;
constexpr ULONG FRAME_FLAGS = FCF_TITLEBAR | FCF_SYSMENU;

inline const DlgItemTemplate MainItems[] = {
    {WC_STATIC, 0xFFFF, WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER | DT_VCENTER, 8, 89, 191, 8, "Banner"},
    {WC_STATIC, 0xFFFF, WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_VCENTER, 10, 30, 62, 8, "Install to -->"},
    {WC_ENTRYFIELD, 501, WS_VISIBLE | WS_TABSTOP | ES_AUTOSCROLL | ES_MARGIN, 74, 30, 123, 8, ""},
    {WC_BUTTON, 604, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 10, 5, 40, 14, "~Install"},
    {WC_BUTTON, 605, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 5, 40, 14, "~Options"},
    {WC_BUTTON, 603, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 109, 5, 40, 14, "~Cancel"},
    {WC_BUTTON, 602, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 159, 5, 40, 14, "~Help"},
};

inline const DlgItemTemplate OptionsItems[] = {
    {WC_STATIC, 0xFFFF, WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP, 10, 94, 284, 8, "Select -"},
    {WC_BUTTON, 701, WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX, 32, 77, 266, 10, "One"},
    {WC_BUTTON, 702, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 32, 65, 266, 10, "Two"},
    {WC_BUTTON, 703, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 32, 53, 266, 10, "Three"},
    {WC_BUTTON, 704, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 32, 41, 266, 10, "Four"},
    {WC_BUTTON, 705, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 32, 29, 266, 10, "Five"},
    {WC_BUTTON, 601, WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 10, 7, 40, 14, "~OK"},
    {WC_BUTTON, 603, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 130, 7, 40, 14, "~Cancel"},
    {WC_BUTTON, 602, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 247, 7, 40, 14, "~Help"},
};

inline const DlgItemTemplate HugeItems[] = {
    {WC_BUTTON, 601, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 10, 7, 40, 14, "~OK"},
};

inline const DlgItemTemplate BareItems[] = {
    {WC_STATIC, 0xFFFF, WS_VISIBLE | SS_TEXT, 7, 8, 100, 8, "Nothing to press"},
};

inline const DlgTemplate Dialogs[] = {
    {MAIN_LIKE, "Main", VISIBLE_FRAME, FRAME_FLAGS, 20, 20, 318, 109, MainItems, std::size(MainItems)},
    {OPTIONS_LIKE, "Options", VISIBLE_FRAME, FRAME_FLAGS, 20, 20, 300, 112, OptionsItems,
     std::size(OptionsItems)},
    {HUGE_DIALOG, "Huge", VISIBLE_FRAME, FRAME_FLAGS, 20, 20, 700, 500, HugeItems, std::size(HugeItems)},
    {BARE_DIALOG, "Bare", VISIBLE_FRAME, FRAME_FLAGS, 20, 20, 328, 41, BareItems, std::size(BareItems)},
};

inline const StringResource Strings[] = {
    {302, "Tervalo/2"},
    {304, "$:\\TVL2"},
    {701, "0"},
};

inline const ProgramResources TestResources = {
    "TEST", "PM core tests", Dialogs, std::size(Dialogs), Strings, std::size(Strings), nullptr, 0, nullptr, 0,
};

// What the recording dialog procedure saw.
struct Record {
  std::vector<USHORT> commands;      // WM_COMMAND ids, in order
  std::vector<ULONG> posted;         // WM_USER first parameters, in order
  std::string entryText;             // control 501 when the last command came
  std::vector<ULONG> checked;        // check boxes 701-705 checked then
  ULONG focusAfterBackTab = 0;       // id of the focused control after the Back-Tab of 605
  bool backTabOn605 = false;         // 605 does what the main dialog's Options does
  bool setLimit198 = true;           // WM_INITDLG limits 501 to 198 characters
  bool expectsPosts = false;         // WM_INITDLG calls PmExpectsPosts
  ULONG dismissAfterPosts = 0;       // dismiss with 1 when this many WM_USER came
  bool ignoreClose = false;          // WM_CLOSE does nothing
  LONG xAtCommand = 0, yAtCommand = 0;  // the frame's position when the last command came
  bool menuOpenAtCommand = false;    // the system menu was open then
  HWND frame = 0;
};
inline Record Seen;

inline ULONG FocusedId(HWND frame) {
  HWND children[32];
  int n = PmQueryChildren(frame, children, 32);
  for (int i = 0; i < n; ++i) {
    PmWindowView v;
    if (PmQueryView(children[i], &v) && v.focused) return v.id;
  }
  return 0;
}

inline MRESULT RecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      Seen.frame = hwnd;
      if (Seen.setLimit198) WinSendMsg(WinWindowFromID(hwnd, 501), EM_SETTEXTLIMIT, MPFROMSHORT(198), 0);
      if (Seen.expectsPosts) PmExpectsPosts(hwnd);
      return 0;
    case WM_USER:
      Seen.posted.push_back(LONGFROMMP(mp1));
      if (Seen.dismissAfterPosts && Seen.posted.size() == Seen.dismissAfterPosts) WinDismissDlg(hwnd, 1);
      return 0;
    case WM_CLOSE:
      if (Seen.ignoreClose) return 0;
      break;
    case WM_COMMAND: {
      USHORT id = SHORT1FROMMP(mp1);
      Seen.commands.push_back(id);
      if (SWP pos; WinQueryWindowPos(hwnd, &pos)) {
        Seen.xAtCommand = pos.x;
        Seen.yAtCommand = pos.y;
      }
      PmMenuView menu;
      Seen.menuOpenAtCommand = PmQueryOpenMenu(&menu);
      char text[400];
      WinQueryWindowText(WinWindowFromID(hwnd, 501), sizeof text, text);
      Seen.entryText = text;
      Seen.checked.clear();
      for (ULONG box = 701; box <= 705; ++box)
        if (HWND b = WinWindowFromID(hwnd, box); b && LONGFROMMR(WinSendMsg(b, BM_QUERYCHECK, 0, 0)))
          Seen.checked.push_back(box);
      if (id == 605 && Seen.backTabOn605) {
        WinSetActiveWindow(HWND_DESKTOP, WinWindowFromID(hwnd, 604));
        WinSendMsg(hwnd, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_BACKTAB));
        Seen.focusAfterBackTab = FocusedId(hwnd);
        return 0;  // the dialog stays, as the main dialog does
      }
      break;
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class PmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_.Reset();
    setenv("OS2_UI", "none", 1);
    setenv("OS2_UI_SCRIPT_TIMEOUT_MS", "3000", 1);
    unsetenv("OS2_UI_SCRIPT");
    unsetenv("OS2_FAIL");
    Os2LoadForcedFailures(nullptr);
    unsetenv("OS2_SCREEN");
    PmResources = &TestResources;
    Seen = Record{};
  }

  void TearDown() override {
    session_testing::CloseQueue(hab_, hmq_);
    PmResources = &Resources;
    unsetenv("OS2_UI_SCRIPT");
  }

  // Starts the layer with these script lines (none: no script at all).
  void Start(const std::vector<std::string> &script) {
    session_testing::UseScript(script);
    session_testing::OpenQueue(hab_, hmq_);
  }

  std::vector<std::string> NewTraceLines() const { return trace_.Lines(); }

  HAB hab_ = NULLHANDLE;
  HMQ hmq_ = NULLHANDLE;
  session_testing::TraceMark trace_;
};

}  // namespace pmtest
