// Message boxes, the script's waiting and its end, and what an unattended
// run does once the script is out. A fake display backend stands in for the
// gui one where a test needs a backend that draws (and so answers nothing
// by itself) or wants to see the windows as a backend sees them.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "os2/pm/core.h"
#include "os2/pm/pm_testing.h"

namespace pmtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fake display: a 6 x 12 font, so dialog units convert differently
// from the no-display backend's; it opens only when a test allows it.
struct FakeDisplay {
  bool opens = false;
  std::function<void(HWND)> onFrameCreated;
  std::vector<HWND> created, destroyed;
  std::vector<LONG> pointers;
  std::mutex lock;
  std::condition_variable signal;
  bool woken = false;
};
FakeDisplay Fake;

void ResetFake(bool opens) {
  Fake.opens = opens;
  Fake.onFrameCreated = nullptr;
  Fake.created.clear();
  Fake.destroyed.clear();
  Fake.pointers.clear();
  Fake.woken = false;
  setenv("OS2_UI", "gui", 1);
}

const PmBackend FakeBackend = {
    "fake",
    [](std::string *error) {
      if (!Fake.opens) *error = "no display in this test";
      return Fake.opens;
    },
    [](LONG *cx, LONG *cy) {
      *cx = 1024;
      *cy = 768;
    },
    [](LONG *w, LONG *h) {
      *w = 6;
      *h = 12;
    },
    [](std::string_view text) { return static_cast<LONG>(text.size()) * 6; },
    [](HWND frame) {
      Fake.created.push_back(frame);
      if (Fake.onFrameCreated) Fake.onFrameCreated(frame);
    },
    [](HWND frame) { Fake.destroyed.push_back(frame); },
    [](HWND) {},
    [](int timeoutMs) {
      std::unique_lock<std::mutex> hold(Fake.lock);
      auto woken = [] { return Fake.woken; };
      if (timeoutMs < 0)
        Fake.signal.wait(hold, woken);
      else
        Fake.signal.wait_for(hold, std::chrono::milliseconds(timeoutMs), woken);
      Fake.woken = false;
    },
    [] {
      {
        std::lock_guard<std::mutex> hold(Fake.lock);
        Fake.woken = true;
      }
      Fake.signal.notify_one();
    },
    [](LONG pointer) { Fake.pointers.push_back(pointer); },
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace pmtest

// This test program's "gui": the fake display.
const PmBackend *PmGuiBackendEntry() { return &pmtest::FakeBackend; }

namespace pmtest {
namespace {

class MessageBox : public PmFixture {};

TEST_F(MessageBox, StylesGiveTheirButtonsAndAnswers) {
  struct Case {
    const char *name;
    ULONG style;
    std::vector<std::string> script;
    ULONG result;
    const char *traced;  // buttons and answer
  };
  const Case cases[] = {
      {"InformationOkByDefault", MB_OK | MB_INFORMATION, {}, MBID_OK, "OK OK"},
      {"QuestionTakesItsFirstButtonByDefault", MB_OKCANCEL | MB_QUERY, {}, MBID_OK, "OK/Cancel OK"},
      {"QuestionAnsweredCancel", MB_OKCANCEL | MB_QUERY, {"answer Cancel"}, MBID_CANCEL, "OK/Cancel Cancel"},
      {"QuestionAnsweredOk", MB_OKCANCEL | MB_QUERY, {"answer OK"}, MBID_OK, "OK/Cancel OK"},
      {"EscapeIsCancel", MB_OKCANCEL | MB_QUERY, {"key Escape"}, MBID_CANCEL, "OK/Cancel Cancel"},
      {"TabThenEnterPressesCancel", MB_OKCANCEL, {"key Tab", "key Enter"}, MBID_CANCEL, "OK/Cancel Cancel"},
      {"EnterPressesTheDefault", MB_OKCANCEL | MB_WARNING, {"key Enter"}, MBID_OK, "OK/Cancel OK"},
      {"EscapeInAnOkBoxIsOk", MB_OK | MB_ERROR, {"key Escape"}, MBID_OK, "OK OK"},
      {"CloseInAnOkBoxIsOk", MB_OK | MB_WARNING, {"close"}, MBID_OK, "OK OK"},
      {"SecondDefaultButton", MB_OKCANCEL | MB_DEFBUTTON2, {"key Enter"}, MBID_CANCEL, "OK/Cancel Cancel"},
      {"AnswerIgnoresCase", MB_YESNO, {"answer no"}, MBID_NO, "Yes/No No"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start(c.script);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, NULLHANDLE, "Your '$:\\CONFIG.SYS'  file", "Title", 0, c.style),
              c.result);
    EXPECT_THAT(NewTraceLines(),
                ElementsAre(std::string("box \"Title\" \"Your '$:\\\\CONFIG.SYS'  file\" ") + c.traced));
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

TEST_F(MessageBox, CannotShowBeforeInitialize) {
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, NULLHANDLE, "text", "title", 0, MB_OK), MBID_ERROR);
}

TEST_F(MessageBox, IsLaidOutWithIconTextAndCentredButtons) {
  struct Case {
    ULONG style;
    ULONG icon;
    int buttons;
  };
  const Case cases[] = {
      {MB_OK | MB_INFORMATION, MB_INFORMATION, 1},
      {MB_OKCANCEL | MB_QUERY, MB_QUERY, 2},
      {MB_OK | MB_WARNING, MB_WARNING, 1},
      {MB_OK | MB_ERROR, MB_ERROR, 1},
      {MB_OKCANCEL, 0, 2},
  };
  const std::string words =
      "The installation path must include an explicit drive identifier and no relative directory "
      "references (such as '..').  You can't install to the A: or B: drives or to the root directory.";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    SetUp();
    ResetFake(true);
    HWND owner = 0;
    Fake.onFrameCreated = [&](HWND frame) {
      PmWindowView f;
      ASSERT_TRUE(PmQueryView(frame, &f));
      if (f.id == MAIN_LIKE) return;
      HWND children[8];
      int n = PmQueryChildren(frame, children, 8);
      ASSERT_EQ(n, (c.icon ? 1 : 0) + 1 + c.buttons);
      std::vector<PmWindowView> v(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) ASSERT_TRUE(PmQueryView(children[i], &v[i]));
      int at = 0;
      LONG textLeft = 12;  // the margin: two average characters
      if (c.icon) {
        EXPECT_EQ(v[0].style & 0xF, SS_ICON);
        EXPECT_EQ(v[0].messageBoxIcon, c.icon);
        EXPECT_EQ(v[0].x, 12);
        textLeft = 12 + 32 + 12;
        ++at;
      }
      const PmWindowView &t = v[at++];
      EXPECT_EQ(t.windowClass, WC_STATIC);
      EXPECT_EQ(t.text, words);
      EXPECT_EQ(t.x, textLeft);
      EXPECT_LE(t.cx, 50 * 6);   // wrapped at fifty characters
      EXPECT_EQ(t.cy % 12, 0);   // whole lines of the font
      EXPECT_GE(t.cy, 3 * 12);   // the text needs at least three
      EXPECT_LE(t.y + t.cy, f.cy - 12 - 15);  // below the title bar
      const PmWindowView &first = v[at];
      const PmWindowView &last = v[static_cast<std::size_t>(n) - 1];
      EXPECT_TRUE(first.isDefault);
      EXPECT_EQ(first.text, "OK");
      EXPECT_LE(first.x - (f.cx - (last.x + last.cx)), 1);  // centred
      EXPECT_GE(first.x - (f.cx - (last.x + last.cx)), -1);
      EXPECT_EQ(first.y, 12);
      EXPECT_EQ(f.owner, owner);
      EXPECT_EQ(f.x, (1024 - f.cx) / 2);
      EXPECT_EQ(f.y, (768 - f.cy) / 2);
      // The person presses the last button.
      PmInputClick(children[n - 1]);
    };
    Start({});
    owner = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
    ULONG answer = WinMessageBox(HWND_DESKTOP, owner, words.c_str(), "Title", 0, c.style);
    EXPECT_EQ(answer, c.buttons == 2 ? MBID_CANCEL : MBID_OK);
    EXPECT_EQ(Fake.created.size(), 2u);
    EXPECT_EQ(Fake.destroyed.size(), 1u);  // the box; the owner is still there
    WinDestroyWindow(owner);
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

TEST_F(MessageBox, FakeDisplayConvertsDialogUnitsByItsFont) {
  ResetFake(true);
  Start({});
  EXPECT_TRUE(PmHasDisplay());
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  SWP entry;
  ASSERT_TRUE(WinQueryWindowPos(WinWindowFromID(dialog, 501), &entry));
  // x units of 6 / 4 pels, y units of 12 / 8 pels: (74, 30, 123, 8).
  EXPECT_EQ((std::vector<LONG>{entry.x, entry.y, entry.cx, entry.cy}), (std::vector<LONG>{111, 45, 184, 12}));
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  EXPECT_THAT(Fake.pointers, ElementsAre(SPTR_WAIT));
  WinDestroyWindow(dialog);
}

class Script : public PmFixture {};

// Posts WM_USER to the dialog after a while, as a worker would.
MRESULT BoxLaterDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    std::thread([hwnd] {
      usleep(300 * 1000);
      WinPostMsg(hwnd, WM_USER, 0, 0);
    }).detach();
    return 0;
  }
  if (msg == WM_USER) {
    ULONG answer = WinMessageBox(HWND_DESKTOP, hwnd, "Go on?", "Question", 0, MB_OKCANCEL | MB_QUERY);
    WinDismissDlg(hwnd, answer == MBID_CANCEL ? 77 : 78);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(Script, ActionWaitsForAWindowItFits) {
  // "answer" fits no dialog: it waits until the box is up.
  Start({"answer Cancel"});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, BoxLaterDlgProc, NULLHANDLE, BARE_DIALOG, nullptr), 77u);
}

// The order of the box's and the script's events: whether a message of the
// program was handled while the script slept, whether the box was still
// waiting when the sleep ended, and when it was answered.
struct SleepEvents {
  std::atomic<bool> shown{false};
  bool shownWhileSleeping = false;
  bool sleepingWhenAnswered = true;
  std::chrono::steady_clock::time_point answeredAt;
} Events;

// A worker posts WM_USER every 20 ms until the box is up (for at most 5 s,
// then once more with mp1 1: the box comes up in any case).
MRESULT SleepingBoxDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    std::thread([hwnd] {
      for (int i = 0; i < 250 && !Events.shown.load(); ++i) {
        WinPostMsg(hwnd, WM_USER, 0, 0);
        usleep(20 * 1000);
      }
      WinPostMsg(hwnd, WM_USER, MPFROMLONG(1), 0);
    }).detach();
    return 0;
  }
  if (msg == WM_USER) {
    if (Events.shown.load() || (!PmScriptSleeping() && LONGFROMMP(mp1) != 1)) return 0;
    Events.shown = true;
    Events.shownWhileSleeping = PmScriptSleeping();
    ULONG answer = WinMessageBox(HWND_DESKTOP, hwnd, "Go on?", "Question", 0, MB_OKCANCEL | MB_QUERY);
    Events.sleepingWhenAnswered = PmScriptSleeping();
    Events.answeredAt = std::chrono::steady_clock::now();
    WinDismissDlg(hwnd, answer == MBID_CANCEL ? 77 : 78);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(Script, SleepLetsTheProgramRunOn) {
  // While the script sleeps the program runs on: a worker's message is
  // handled and the box comes up during the sleep, and waits, neither
  // answered by the next action nor given its default button, until the
  // sleep is over and "answer Cancel" is taken.
  using namespace std::chrono_literals;
  Start({"sleep 1500", "answer Cancel"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, SleepingBoxDlgProc, NULLHANDLE, BARE_DIALOG, nullptr), 77u);
  EXPECT_TRUE(Events.shownWhileSleeping) << "the program stood still while the script slept";
  EXPECT_FALSE(Events.sleepingWhenAnswered) << "the action after the sleep came early";
  EXPECT_GE(Events.answeredAt - start, 1500ms) << "the action after the sleep came early";
}

TEST_F(Script, ActionNoWindowFitsEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<std::string> script;
    const char *message;
  };
  const Case cases[] = {
      {{"answer OK"}, "line 1: no window fits \"answer OK\" within 300 ms; waiting: dialog 900"},
      {{"click 604", "click 701"}, "line 2: no window fits \"click 701\" within 300 ms; waiting: dialog 900"},
      {{"type 604 text"}, "line 1: no window fits \"type 604 text\" within 300 ms; waiting: dialog 900"},
  };
  setenv("OS2_UI_SCRIPT_TIMEOUT_MS", "300", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(
        {
          Seen.ignoreClose = true;
          Start(c.script);
          // 604 reopens the dialog, so the second action meets dialog 900 again.
          for (;;) WinDlgBox(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
        },
        ::testing::ExitedWithCode(3), c.message);
  }
}

// The line as a death test's regular expression matches it literally.
std::string RegexQuoted(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

TEST_F(Script, LinesThatAreNoActionEndTheRunAtStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *lines[] = {"frobnicate", "click", "click 60x", "key Ctrl+C", "sleep -1", "answer", "close now"};
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EXIT(Start({"# a comment", "", line}), ::testing::ExitedWithCode(3),
                std::string("line 3: not an action: \"") + RegexQuoted(line) + "\"");
  }
}

// The file as written: line ends of either kind, a last line without one.
TEST_F(Script, LinesAreCountedAsWrittenInTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
  };
  const Case cases[] = {
      {"LastLineWithoutEnd", "# a comment\n\nframble", "line 3: not an action: \"framble\""},
      {"CarriageReturns", "answer OK\r\n\r\nclick 60x\r\n", "line 3: not an action: \"click 60x\""},
      {"IndentedAfterManyLines", std::string(5000, '\n') + "  \tbogus\n", "line 5001: not an action: \"bogus\""},
  };
  const std::string name = session_testing::SessionFolderPath() + "os2_raw_script_" + std::to_string(::getpid()) + ".txt";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    setenv("OS2_UI_SCRIPT", name.c_str(), 1);
    EXPECT_EXIT(session_testing::OpenQueue(hab_, hmq_), ::testing::ExitedWithCode(3), c.message);
  }
  std::remove(name.c_str());
}

TEST_F(Script, ScriptThatCannotBeReadEndsTheRunAtStart) {
  // A threadsafe death test runs the test again in a new process: names hold
  // no process id, and the folder is one that is there already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = ::testing::TempDir();
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {folder + "os2_no_such_folder/script", "cannot read " + RegexQuoted(folder) + "os2_no_such_folder/script: No such file"},
      {folder, "cannot read " + RegexQuoted(folder) + ": Is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setenv("OS2_UI_SCRIPT", c.name.c_str(), 1);
    EXPECT_EXIT(session_testing::OpenQueue(hab_, hmq_), ::testing::ExitedWithCode(3), "INSTALL: OS2_UI_SCRIPT: " + c.message);
  }
}

// A byte-order mark elsewhere is no blank: the message shows it byte by byte.
TEST_F(Script, ByteOrderMarkOnALaterLineShowsInTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Start({"click 604", "\xEF\xBB\xBF" "click 604"}), ::testing::ExitedWithCode(3),
              "line 2: not an action: \"\\\\xEF\\\\xBB\\\\xBFclick 604\"");
}

TEST_F(Script, ByteOrderMarkBeforeTheFirstLineIsNoPartOfTheAction) {
  Start({"\xEF\xBB\xBF" "type 501 abc"});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr), DID_CANCEL);
  EXPECT_EQ(Seen.entryText, "abc");
}

TEST_F(Script, ATimeoutThatIsNoNumberIsASettingThatCannotBeUsed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char *value : {"abc", "0", "10s", "-5"}) {
    SCOPED_TRACE(value);
    setenv("OS2_UI_SCRIPT_TIMEOUT_MS", value, 1);
    EXPECT_EXIT(Start({}), ::testing::ExitedWithCode(1), "OS2_UI_SCRIPT_TIMEOUT_MS: \"" + RegexQuoted(value) + "\"");
  }
}

TEST_F(Script, UnattendedRunAnswersForItselfOnceTheScriptIsOut) {
  struct Case {
    const char *name;
    std::vector<std::string> script;
    ULONG result;
    std::vector<USHORT> commands;
    const char *entry;
  };
  const Case cases[] = {
      {"CloseRequestWithoutScript", {}, DID_CANCEL, {DID_CANCEL}, ""},
      {"CloseRequestAfterTheLastAction", {"type 501 abc"}, DID_CANCEL, {DID_CANCEL}, "abc"},
      {"ScriptEndsTheDialogItself", {"click 605"}, 605, {605}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start(c.script);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr), c.result);
    EXPECT_EQ(Seen.commands, c.commands);
    EXPECT_EQ(Seen.entryText, c.entry);
    TearDown();
    hab_ = hmq_ = NULLHANDLE;
  }
}

TEST_F(Script, DialogThatExpectsPostsRunsToItsEnd) {
  Seen.expectsPosts = true;
  Seen.dismissAfterPosts = 5;
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  std::thread worker([dialog] {
    for (ULONG i = 0; i < 5; ++i) {
      usleep(20 * 1000);
      WinPostMsg(dialog, WM_USER, MPFROMLONG(i), 0);
    }
  });
  EXPECT_EQ(WinProcessDlg(dialog), 1u);
  worker.join();
  EXPECT_TRUE(Seen.commands.empty());  // never asked to close
  EXPECT_EQ(Seen.posted.size(), 5u);
  WinDestroyWindow(dialog);
}

// Takes a worker's notices; the twentieth brings up a question.
MRESULT ProgressLikeDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    PmExpectsPosts(hwnd);
    std::thread([hwnd] {
      for (ULONG i = 1; i <= 20; ++i) {
        usleep(50 * 1000);
        WinPostMsg(hwnd, WM_USER, MPFROMLONG(i), 0);
      }
    }).detach();
    return 0;
  }
  if (msg == WM_USER && LONGFROMMP(mp1) == 20) {
    ULONG answer = WinMessageBox(HWND_DESKTOP, hwnd, "Done?", "Question", 0, MB_OKCANCEL | MB_QUERY);
    WinDismissDlg(hwnd, answer == MBID_CANCEL ? 77 : 78);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(Script, ProgressOfAPostDrivenDialogKeepsTheActionWaiting) {
  // A second of notices is longer than the 300 ms an action may wait, but
  // a dialog that keeps taking them is not a stuck program.
  setenv("OS2_UI_SCRIPT_TIMEOUT_MS", "300", 1);
  Start({"answer Cancel"});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, ProgressLikeDlgProc, NULLHANDLE, BARE_DIALOG, nullptr), 77u);
}

TEST_F(Script, DialogThatIgnoresTheCloseRequestEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OS2_UI_SCRIPT_TIMEOUT_MS", "300", 1);
  EXPECT_EXIT(
      {
        Seen.ignoreClose = true;
        Start({});
        WinDlgBox(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
      },
      ::testing::ExitedWithCode(3), "dialog 900 did not close within 300 ms of a close request");
}

TEST_F(Script, DisplayWithoutScriptLeavesThePersonToAct) {
  // Under a display nothing is answered for the person: the dialog stays
  // until input comes. A click on a hidden control is dropped.
  ResetFake(true);
  Fake.onFrameCreated = [](HWND frame) {
    HWND help = WinWindowFromID(frame, 602);
    WinShowWindow(help, FALSE);
    PmInputClick(help);
    PmInputText(WinWindowFromID(frame, 501), "typed");
    PmInputClick(WinWindowFromID(frame, 603));
  };
  Start({});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr), 603u);
  EXPECT_THAT(Seen.commands, ElementsAre(603));
  EXPECT_EQ(Seen.entryText, "typed");
}

}  // namespace
}  // namespace pmtest
