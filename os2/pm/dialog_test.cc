// The dialog manager driven through the script: keys, clicks, typing, the
// system menu, positions, the switch list, and the trace of a dialog's life.
#include <unistd.h>

#include "os2/pm/pm_testing.h"

namespace pmtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class DialogManager : public PmFixture {};

struct KeyCase {
  const char *name;
  ULONG dialog;
  std::vector<std::string> script;
  ULONG result;                  // what WinDlgBox returns
  std::vector<ULONG> checked;    // check boxes checked when the command came
  std::size_t entryLength;       // length of 501's text then
};

TEST_F(DialogManager, KeysClicksAndTypingReachTheRightControl) {
  const std::string longText(250, 'x');
  const KeyCase cases[] = {
      // Focus starts on the first tab stop (501), Enter there presses the
      // default push button, and on a focused push button presses that one.
      {"EnterInEntryFieldPressesDefault", MAIN_LIKE, {"key Enter"}, 604, {}, 0},
      {"TabFollowsTemplateOrder", MAIN_LIKE, {"key Tab", "key Tab", "key Enter"}, 605, {}, 0},
      {"TabWrapsAfterLastStop", MAIN_LIKE, {"key Tab", "key Tab", "key Tab", "key Tab", "key Tab", "key Tab",
                                            "key Tab", "key Enter"}, 605, {}, 0},
      {"BackTabWrapsToLastStop", MAIN_LIKE, {"key BackTab", "key Enter"}, 602, {}, 0},
      {"BackTabTwice", MAIN_LIKE, {"key BackTab", "key BackTab", "key Enter"}, 603, {}, 0},
      {"EscapeIsDidCancel", MAIN_LIKE, {"key Escape"}, DID_CANCEL, {}, 0},
      {"CloseIsDidCancel", MAIN_LIKE, {"close"}, DID_CANCEL, {}, 0},
      {"AltMnemonicPressesItsButton", MAIN_LIKE, {"key Alt+O"}, 605, {}, 0},
      {"AltMnemonicIgnoresCase", MAIN_LIKE, {"key Alt+h"}, 602, {}, 0},
      {"SpacePressesFocusedPushButton", MAIN_LIKE, {"key Tab", "key Tab", "key Tab", "key Space"}, 603, {}, 0},
      {"ClickPressesPushButton", MAIN_LIKE, {"click 603"}, 603, {}, 0},
      {"TypeKeepsTheTextLimit", MAIN_LIKE, {"type 501 " + longText, "click 604"}, 604, {}, 198},
      {"TypeEmptyClearsTheField", MAIN_LIKE, {"type 501 abc", "type 501 ", "click 604"}, 604, {}, 0},
      {"SpaceTogglesFocusedCheckBox", OPTIONS_LIKE, {"key Space", "key Enter"}, 601, {701}, 0},
      {"SpaceTwiceUntoggles", OPTIONS_LIKE, {"key Space", "key Space", "key Enter"}, 601, {}, 0},
      {"DownMovesInsideTheGroup", OPTIONS_LIKE, {"key Down", "key Down", "key Space", "key Enter"}, 601, {703}, 0},
      {"UpWrapsInsideTheGroup", OPTIONS_LIKE, {"key Up", "key Space", "key Enter"}, 601, {705}, 0},
      {"ArrowsNeverLeaveTheGroup", OPTIONS_LIKE,
       {"key Down", "key Down", "key Down", "key Down", "key Down", "key Space", "key Enter"}, 601, {701}, 0},
      {"TabFromCheckBoxToCheckBox", OPTIONS_LIKE, {"key Tab", "key Space", "key Enter"}, 601, {702}, 0},
      {"ClickTogglesCheckBoxes", OPTIONS_LIKE, {"click 702", "click 702", "click 703", "click 705", "click 601"},
       601, {703, 705}, 0},
      {"EnterOnFocusedButtonOfOtherGroup", OPTIONS_LIKE, {"key BackTab", "key BackTab", "key Enter"}, 603, {}, 0},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start(c.script);
    ULONG result = WinDlgBox(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, c.dialog, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Seen.checked, c.checked);
    EXPECT_EQ(Seen.entryText.size(), c.entryLength);
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

TEST_F(DialogManager, BackTabSentByTheProcedureMovesOneStopBack) {
  // What the main dialog does after its options dialog: activate Install,
  // then send itself Back-Tab; the focus lands on the stop before Install.
  Seen.backTabOn605 = true;
  Start({"click 605", "key Escape"});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr), DID_CANCEL);
  EXPECT_EQ(Seen.focusAfterBackTab, 501u);
}

TEST_F(DialogManager, EntryFieldLimitCutsWhatIsSetAndTyped) {
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  HWND entry = WinWindowFromID(dialog, 501);
  const std::string text(199, 'a');
  WinSetWindowText(entry, text.c_str());
  char out[300];
  EXPECT_EQ(WinQueryWindowText(entry, sizeof out, out), 198);
  // The query's own limit counts the terminating zero.
  EXPECT_EQ(WinQueryWindowText(entry, 199, out), 198);
  EXPECT_EQ(WinQueryWindowText(entry, 10, out), 9);
  EXPECT_STREQ(out, "aaaaaaaaa");
  // Without EM_SETTEXTLIMIT an entry field holds 32 characters.
  WinSendMsg(entry, EM_SETTEXTLIMIT, MPFROMSHORT(32), 0);
  EXPECT_EQ(WinQueryWindowText(entry, sizeof out, out), 32);
  WinDestroyWindow(dialog);
}

TEST_F(DialogManager, TraceShowsTheDialogsLife) {
  Start({"type 501 c:\\tvl2", "click 604"});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  // A text set before the dialog shows is reported when it shows.
  WinShowWindow(dialog, FALSE);
  WinSetWindowText(WinWindowFromID(dialog, 501), "C:\\TVL2");
  EXPECT_EQ(WinProcessDlg(dialog), 604u);
  WinDestroyWindow(dialog);
  EXPECT_THAT(NewTraceLines(), ElementsAre("dialog 900 show", "dialog 900 hide", "dialog 900 show",
                                           "text 501 \"C:\\\\TVL2\"", "text 501 \"c:\\\\tvl2\"",
                                           "dialog 900 dismiss 604", "dialog 900 destroy"));
}

TEST_F(DialogManager, DismissedDuringInitialisationNeverShows) {
  struct Early {
    static MRESULT Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_INITDLG) {
        WinDismissDlg(hwnd, 42);
        return 0;
      }
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
  };
  Start({});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, Early::Proc, NULLHANDLE, BARE_DIALOG, nullptr), 42u);
  EXPECT_THAT(NewTraceLines(), ElementsAre("dialog 907 dismiss 42", "dialog 907 destroy"));
}

TEST_F(DialogManager, InitialFocusIsTheFirstTabStopAndEmphasisFollowsButtons) {
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  EXPECT_EQ(FocusedId(dialog), 501u);
  auto isDefault = [&](ULONG id) {
    PmWindowView v;
    EXPECT_TRUE(PmQueryView(WinWindowFromID(dialog, id), &v));
    return v.isDefault;
  };
  EXPECT_TRUE(isDefault(604));
  EXPECT_FALSE(isDefault(605));
  // A focused push button carries the emphasis while it has the focus.
  WinSetActiveWindow(HWND_DESKTOP, WinWindowFromID(dialog, 605));
  EXPECT_FALSE(isDefault(604));
  EXPECT_TRUE(isDefault(605));
  WinSetActiveWindow(HWND_DESKTOP, WinWindowFromID(dialog, 501));
  EXPECT_TRUE(isDefault(604));
  WinDestroyWindow(dialog);
}

class SystemMenu : public PmFixture {
 protected:
  static HWND PullDown(HWND dialog) {
    HWND menu = WinWindowFromID(dialog, FID_SYSMENU);
    MENUITEM item{};
    EXPECT_TRUE(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&item))));
    return item.hwndSubMenu;
  }
  static std::vector<USHORT> Ids(HWND pullDown) {
    std::vector<USHORT> ids;
    LONG count = static_cast<LONG>(LONGFROMMR(WinSendMsg(pullDown, MM_QUERYITEMCOUNT, 0, 0)));
    for (LONG i = 0; i < count; ++i)
      ids.push_back(SHORT1FROMMR(WinSendMsg(pullDown, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), 0)));
    return ids;
  }
  // The cut every dialog of the program makes: delete every item but Move.
  static void CutToMove(HWND pullDown) {
    LONG count = static_cast<LONG>(LONGFROMMR(WinSendMsg(pullDown, MM_QUERYITEMCOUNT, 0, 0)));
    LONG position = 0;
    while (count > position) {
      USHORT id = SHORT1FROMMR(WinSendMsg(pullDown, MM_ITEMIDFROMPOSITION, MPFROMSHORT(position), 0));
      if (id == SC_MOVE) {
        ++position;
      } else {
        WinSendMsg(pullDown, MM_DELETEITEM, MPFROM2SHORT(id, TRUE), 0);
        --count;
      }
    }
  }
};

TEST_F(SystemMenu, HoldsTheDialogFramesCommandsAndCutsToMove) {
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  HWND pullDown = PullDown(dialog);
  ASSERT_NE(pullDown, NULLHANDLE);
  EXPECT_THAT(Ids(pullDown), ElementsAreArray<USHORT>({SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0,
                                                       SC_CLOSE, 0, SC_TASKMANAGER}));
  MENUITEM item{};
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(pullDown, MM_QUERYITEM, MPFROM2SHORT(SC_CLOSE, FALSE), MPFROMP(&item))));
  EXPECT_EQ(item.iPosition, 6);
  // Outside its pull-down SC_CLOSE is found only when submenus are searched.
  HWND menu = WinWindowFromID(dialog, FID_SYSMENU);
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(SC_CLOSE, FALSE), MPFROMP(&item))));
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROMP(&item))));
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(pullDown, MM_ITEMIDFROMPOSITION, MPFROMSHORT(9), 0)),
            static_cast<USHORT>(MIT_ERROR));
  CutToMove(pullDown);
  EXPECT_THAT(Ids(pullDown), ElementsAre(SC_MOVE));
  // Deleting by id from the top menu reaches into the pull-down.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(SC_MOVE, TRUE), 0)), 0u);
  EXPECT_TRUE(Ids(pullDown).empty());
  WinDestroyWindow(dialog);
}

TEST_F(SystemMenu, WindowCloseButtonIsACloseRequestWithOrWithoutClose) {
  // The manager's close button is what the task list's Close is: WM_CLOSE,
  // which a dialog takes as Escape, whatever its system menu still holds.
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "after the cut" : "full menu");
    SetUp();
    // The close arrives while the script sleeps; Install ends the dialog if
    // the close did nothing.
    Start({"sleep 200", "click 604"});
    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
    if (cut) CutToMove(PullDown(dialog));
    PmInputSystemClose(dialog);
    EXPECT_EQ(WinProcessDlg(dialog), DID_CANCEL);
    WinDestroyWindow(dialog);
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

// The system's keys, as a PM user presses them: the system menu opens on
// Alt+Space, Shift+Esc and F10 (no action bar), its Move moves the frame a
// character box a press, Enter keeps, Escape goes back; Ctrl+Esc and
// Shift+Esc are never the dialog's Escape.
struct SystemKeyCase {
  const char *name;
  bool cut;                         // the menu cut to Move, as every dialog of the program has it
  std::vector<std::string> script;  // the dialog ends with what the script does last
  ULONG result;
  LONG stepsRight, stepsUp;         // where the frame stands when the command came
};

TEST_F(SystemMenu, SystemKeysOpenTheMenuAndMoveTheFrame) {
  const SystemKeyCase cases[] = {
      {"ShiftEscIsNotEscape", true, {"key Shift+Esc", "key Escape", "click 604"}, 604, 0, 0},
      {"CtrlEscIsNotEscape", true, {"key Ctrl+Esc", "click 604"}, 604, 0, 0},
      // Shift+Esc with Ctrl held is neither the menu's key nor Escape.
      {"CtrlShiftEscIsNeitherEscapeNorTheMenu", true, {"key Ctrl+Shift+Esc", "click 604"}, 604, 0, 0},
      {"EscapeClosesTheMenuFirst", true, {"key F10", "key Escape", "key Escape"}, DID_CANCEL, 0, 0},
      {"AltSpaceMoveByArrows", true, {"key Alt+Space", "key Enter", "key Left", "key Left", "key Up", "key Enter",
                                      "click 604"}, 604, -2, 1},
      {"ShiftEscMoveThenEscapeGoesBack", true, {"key Shift+Esc", "key Enter", "key Right", "key Down",
                                                "key Escape", "click 604"}, 604, 0, 0},
      {"F10MnemonicChoosesMove", true, {"key F10", "key Alt+m", "key Right", "key Enter", "click 604"}, 604, 1, 0},
      {"KeysOfTheMoveDoNotReachTheDialog", true, {"key Alt+F7", "key Escape", "key Escape"}, DID_CANCEL, 0, 0},
      {"AltF7MovesWhileMoveIsThere", true, {"key Alt+F7", "key Down", "key Enter", "click 604"}, 604, 0, -1},
      {"AltF4DoesNothingWithoutClose", true, {"key Alt+F4", "click 604"}, 604, 0, 0},
      {"AltF4ClosesWhileCloseIsThere", false, {"key Alt+F4"}, DID_CANCEL, 0, 0},
      {"MenuCloseByMnemonic", false, {"key Alt+Space", "key Alt+C"}, DID_CANCEL, 0, 0},
      {"CutMenuHasNoClose", true, {"key Alt+Space", "key Alt+C", "key Escape", "click 604"}, 604, 0, 0},
      // The full menu opens on Restore, which cannot be chosen; Down goes
      // to Move; Up from Restore goes round to Window list.
      {"DisabledItemIsNotChosen", false, {"key Alt+Space", "key Enter", "key Down", "key Enter", "key Right",
                                          "key Enter", "click 604"}, 604, 1, 0},
      {"KeyThatOpenedTheMenuClosesIt", true, {"key Alt+Space", "key Alt+Space", "key Escape"}, DID_CANCEL, 0, 0},
  };
  for (const SystemKeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start(c.script);
    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    if (c.cut) CutToMove(PullDown(dialog));
    SWP start;
    ASSERT_TRUE(WinQueryWindowPos(dialog, &start));
    EXPECT_EQ(WinProcessDlg(dialog), c.result);
    if (c.result != DID_CANCEL) {
      // The no-display font's box is 8 x 16: a press moves 8 across, 8 up.
      EXPECT_EQ(Seen.xAtCommand, start.x + 8 * c.stepsRight);
      EXPECT_EQ(Seen.yAtCommand, start.y + 8 * c.stepsUp);
      EXPECT_FALSE(Seen.menuOpenAtCommand);
    }
    EXPECT_EQ(PmQueryKeyboardMove(), NULLHANDLE);
    WinDestroyWindow(dialog);
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

// A frame that goes while its menu is open or it is being moved (the
// progress dialog ends on the worker's notice) takes that mode with it: the
// next dialog's keys are its own.
bool ModeOnAtDismiss = false;

MRESULT DismissedInModeDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER) {
    PmMenuView view;
    ModeOnAtDismiss = PmQueryOpenMenu(&view) || PmQueryKeyboardMove() == hwnd;
    WinDismissDlg(hwnd, 1);
    return 0;
  }
  MRESULT r = RecordingDlgProc(hwnd, msg, mp1, mp2);
  // The notice comes once the move has begun.
  if (msg == WM_SYSCOMMAND && SHORT1FROMMP(mp1) == SC_MOVE) WinPostMsg(hwnd, WM_USER, 0, 0);
  return r;
}

TEST_F(SystemMenu, ModesEndWithTheirFrame) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving" : "menu open");
    SetUp();
    ModeOnAtDismiss = false;
    Start({"key Escape"});
    HWND first = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, DismissedInModeDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
    ASSERT_NE(first, NULLHANDLE);
    if (moving) {
      PmInputKey(KC_VIRTUALKEY | KC_ALT, VK_F7, 0);
    } else {
      PmInputKey(KC_VIRTUALKEY, VK_F10, 0);
      ASSERT_TRUE(WinPostMsg(first, WM_USER, 0, 0));
    }
    EXPECT_EQ(WinProcessDlg(first), 1u);
    EXPECT_TRUE(ModeOnAtDismiss);
    WinDestroyWindow(first);
    PmMenuView view;
    EXPECT_FALSE(PmQueryOpenMenu(&view));
    EXPECT_EQ(PmQueryKeyboardMove(), NULLHANDLE);
    HWND second = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
    SWP before;
    ASSERT_TRUE(WinQueryWindowPos(second, &before));
    PmInputKey(KC_VIRTUALKEY, VK_UP, 0);
    EXPECT_EQ(WinProcessDlg(second), DID_CANCEL) << "the script's Escape went to a stale mode";
    SWP after;
    ASSERT_TRUE(WinQueryWindowPos(second, &after));
    EXPECT_EQ(after.y, before.y);
    WinDestroyWindow(second);
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

// What a backend reads while the menu is open, taken by a posted message
// that runs after the keys before it (input runs first in each turn).
constexpr ULONG WM_LOOK_AT_MENU = WM_USER + 40;
PmMenuView MenuSeen;
bool MenuWasOpen = false;

MRESULT MenuLookingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_SYSCOMMAND && SHORT1FROMMP(mp1) == SC_MOVE) {
    // The keys come once the move has begun, as a person's would.
    PmInputKey(KC_VIRTUALKEY, VK_RIGHT, 0);
    PmInputKey(KC_VIRTUALKEY, VK_NEWLINE, 0);
  }
  if (msg != WM_LOOK_AT_MENU) return RecordingDlgProc(hwnd, msg, mp1, mp2);
  MenuWasOpen = PmQueryOpenMenu(&MenuSeen);
  // A click on a control while the menu is open only closes the menu; the
  // title bar's button opens it again and a click on Move starts a move.
  PmInputClick(WinWindowFromID(hwnd, 603));
  PmInputSystemMenu(hwnd);
  PmInputMenuChoose(hwnd, SC_MOVE);
  return 0;
}

TEST_F(SystemMenu, BackendSeesTheOpenMenuAndItsClicks) {
  Start({"sleep 300", "click 604"});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, MenuLookingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  PmMenuView view;
  EXPECT_FALSE(PmQueryOpenMenu(&view));
  PmInputKey(KC_VIRTUALKEY | KC_SHIFT, VK_ESC, 0);
  PmInputKey(KC_VIRTUALKEY, VK_UP, 0);  // round the top, over the separator before the end
  ASSERT_TRUE(WinPostMsg(dialog, WM_LOOK_AT_MENU, 0, 0));
  SWP start;
  ASSERT_TRUE(WinQueryWindowPos(dialog, &start));
  EXPECT_EQ(WinProcessDlg(dialog), 604u);
  ASSERT_TRUE(MenuWasOpen);
  EXPECT_EQ(MenuSeen.frame, dialog);
  ASSERT_EQ(MenuSeen.count, 9);
  EXPECT_EQ(MenuSeen.highlighted, 8);
  EXPECT_EQ(MenuSeen.items[8].id, SC_TASKMANAGER);
  EXPECT_FALSE(MenuSeen.items[0].enabled);
  EXPECT_TRUE(MenuSeen.items[1].enabled);
  EXPECT_TRUE(MenuSeen.items[5].separator);
  EXPECT_EQ(MenuSeen.items[6].id, SC_CLOSE);
  EXPECT_EQ(Seen.commands, std::vector<USHORT>{604});
  EXPECT_EQ(Seen.xAtCommand, start.x + 8);
  EXPECT_FALSE(PmQueryOpenMenu(&view));
  WinDestroyWindow(dialog);
}

class WindowPos : public PmFixture {};

TEST_F(WindowPos, DialogUnitsBecomePelsOfTheFont) {
  // The no-display font is 8 x 16: an x unit is 2 pels, a y unit 2 pels.
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  SWP frame, entry;
  ASSERT_TRUE(WinQueryWindowPos(dialog, &frame));
  ASSERT_TRUE(WinQueryWindowPos(WinWindowFromID(dialog, 501), &entry));
  EXPECT_EQ((std::vector<LONG>{frame.x, frame.y, frame.cx, frame.cy}), (std::vector<LONG>{40, 40, 636, 218}));
  EXPECT_EQ((std::vector<LONG>{entry.x, entry.y, entry.cx, entry.cy}), (std::vector<LONG>{148, 60, 246, 16}));
  WinDestroyWindow(dialog);
}

TEST_F(WindowPos, CentringKeepsANegativePositionForADialogLargerThanTheDesktop) {
  struct Case {
    const char *screen;
    ULONG dialog;
    LONG x, y;
  };
  // 700 x 500 units are 1400 x 1000 pels; 318 x 109 are 636 x 218.
  const Case cases[] = {
      {"1024x768", HUGE_DIALOG, -188, -116},
      {"800x600", HUGE_DIALOG, -300, -200},
      {"1024x768", MAIN_LIKE, 194, 275},
      {"801x600", MAIN_LIKE, 82, 191},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.screen) + " dialog " + std::to_string(c.dialog));
    SetUp();
    setenv("OS2_SCREEN", c.screen, 1);
    Start({});
    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, c.dialog, nullptr);
    SWP desktop, pos;
    ASSERT_TRUE(WinQueryWindowPos(HWND_DESKTOP, &desktop));
    ASSERT_TRUE(WinQueryWindowPos(dialog, &pos));
    EXPECT_EQ(desktop.cx, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
    EXPECT_EQ(desktop.cy, WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
    ASSERT_TRUE(WinSetWindowPos(dialog, HWND_TOP, (desktop.cx - pos.cx) / 2, (desktop.cy - pos.cy) / 2, 0, 0,
                                SWP_MOVE));
    ASSERT_TRUE(WinQueryWindowPos(dialog, &pos));
    EXPECT_EQ(pos.x, c.x);
    EXPECT_EQ(pos.y, c.y);
    PmWindowView view;
    ASSERT_TRUE(PmQueryView(dialog, &view));
    EXPECT_EQ(view.x, c.x);
    EXPECT_EQ(view.cx, pos.cx);  // the move left the size alone
    WinDestroyWindow(dialog);
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

// The task-list entry: created for the first dialog, pointed at each window
// that comes to the front.
struct SwitchSeen {
  HSWITCH handle = 0;
  HWND main = 0, nested = 0;
  HWND ledToWhileNestedUp = 0;
};
SwitchSeen Switch;

void PointEntry(HWND window) {
  SWCNTRL entry{};
  ASSERT_TRUE(PmQuerySwitchEntry(Switch.handle, &entry));
  entry.hwnd = window;
  EXPECT_EQ(WinChangeSwitchEntry(Switch.handle, &entry), 0u);
}

HWND LedTo() {
  SWCNTRL entry{};
  return PmQuerySwitchEntry(Switch.handle, &entry) ? entry.hwnd : 0;
}

MRESULT NestedDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    Switch.nested = hwnd;
    PointEntry(hwnd);
    return 0;
  }
  if (msg == WM_COMMAND) Switch.ledToWhileNestedUp = LedTo();
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT OuterDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    Switch.main = hwnd;
    SWCNTRL entry{};
    entry.hwnd = hwnd;
    entry.uchVisibility = SWL_VISIBLE;
    entry.fbJump = SWL_JUMPABLE;
    std::snprintf(entry.szSwtitle, sizeof entry.szSwtitle, "Tervalo/2 - Installation");
    Switch.handle = WinAddSwitchEntry(&entry);
    return 0;
  }
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 605) {
    WinDlgBox(HWND_DESKTOP, hwnd, NestedDlgProc, NULLHANDLE, OPTIONS_LIKE, nullptr);
    PointEntry(hwnd);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class SwitchList : public PmFixture {};

TEST_F(SwitchList, EntryFollowsTheWindowInFront) {
  Switch = SwitchSeen{};
  Start({"click 605", "click 601", "key Escape"});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, OuterDlgProc, NULLHANDLE, MAIN_LIKE, nullptr), DID_CANCEL);
  ASSERT_NE(Switch.handle, NULLHANDLE);
  EXPECT_EQ(Switch.ledToWhileNestedUp, Switch.nested);
  EXPECT_NE(Switch.nested, Switch.main);
  EXPECT_EQ(LedTo(), Switch.main);
  SWCNTRL entry{};
  ASSERT_TRUE(PmQuerySwitchEntry(Switch.handle, &entry));
  EXPECT_STREQ(entry.szSwtitle, "Tervalo/2 - Installation");
  // An entry that does not exist cannot be changed, and says so.
  EXPECT_NE(WinChangeSwitchEntry(NULLHANDLE, &entry), 0u);
}

TEST_F(SwitchList, OwnerTakesNoInputWhileItsModalChildRuns) {
  Switch = SwitchSeen{};
  struct Probe {
    static MRESULT Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_COMMAND) {
        PmWindowView v;
        EXPECT_TRUE(PmQueryView(Switch.main, &v));
        EXPECT_FALSE(v.enabled);
        EXPECT_EQ(PmQueryActiveFrame(), hwnd);
      }
      return NestedDlgProc(hwnd, msg, mp1, mp2);
    }
  };
  struct Outer {
    static MRESULT Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 605) {
        WinDlgBox(HWND_DESKTOP, hwnd, Probe::Proc, NULLHANDLE, OPTIONS_LIKE, nullptr);
        PmWindowView v;
        EXPECT_TRUE(PmQueryView(hwnd, &v));
        EXPECT_TRUE(v.enabled);
        return 0;
      }
      return OuterDlgProc(hwnd, msg, mp1, mp2);
    }
  };
  Start({"click 605", "click 601", "key Escape"});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, Outer::Proc, NULLHANDLE, MAIN_LIKE, nullptr), DID_CANCEL);
  EXPECT_NE(Switch.nested, NULLHANDLE);
}

}  // namespace
}  // namespace pmtest
