// Start-up of the layer, the string table, the message queue and pointers.
#include <unistd.h>

#include <cstring>
#include <thread>

#include "os2/pm/pm_testing.h"

namespace pmtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives start-up, string loading, the message queue and the pointer through the Win* calls, with
// the no-display backend wherever start-up succeeds. The suites are empty classes that only give
// each group its own name; all of them take their clean environment and reset Seen from PmFixture.
// Most tests call Start, which fills hab_ and hmq_. Tests about start-up itself set the
// environment and call WinInitialize directly, because the settings are read there. Dialog tests
// let RecordingDlgProc collect what arrives in Seen and compare that after the modal loop ends.
class Initialize : public PmFixture {};

TEST_F(Initialize, FailsWhereTheEnvironmentSaysAndExplains) {
  struct Case {
    const char *ui;
    const char *fail;
    bool hab;
    bool hmq;
    const char *message;  // on standard error, "" for none
  };
  // In the third row only the queue fails: WinCreateMsgQueue returns null without printing, so hab
  // is true and the message empty. "WinInitializeX" shows that a forced name must match whole.
  const Case cases[] = {
      {"none", "", true, true, ""},
      {"none", "WinInitialize", false, false, "WinInitialize: made to fail by OS2_FAIL"},
      {"none", "DosCreateThread,WinCreateMsgQueue", true, false, ""},
      {"none", "WinInitializeX", true, true, ""},
      // This test program's gui backend (a fake) does not open unless a
      // test lets it: asked for by name that is an error, left to the
      // default it quietly becomes none.
      {"gui", "", false, false, "OS2_UI=gui, but no window can be opened: no display in this test"},
      {"", "", true, true, ""},
      // Nor is the terminal backend linked into this test program.
      {"tty", "", false, false, "OS2_UI=tty, but this program was built without the terminal backend"},
      {"text", "", false, false, "OS2_UI=text, but this program was built without the line backend"},
      {"curses", "", false, false, "OS2_UI must be gui, tty, text or none, not \"curses\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("OS2_UI=") + c.ui + " OS2_FAIL=" + c.fail);
    setenv("OS2_UI", c.ui, 1);
    setenv("OS2_FAIL", c.fail, 1);
    Os2LoadForcedFailures(nullptr);
    ::testing::internal::CaptureStderr();
    HAB hab = WinInitialize(0);
    // Without an anchor block no queue is requested, so rows whose start-up fails expect hmq false
    // too.
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 50) : NULLHANDLE;
    std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hab != NULLHANDLE, c.hab);
    EXPECT_EQ(hmq != NULLHANDLE, c.hmq);
    if (*c.message) {
      // One line, which begins with the program's name like every start-up
      // error line.
      std::string message = c.message;
      // The forced-failure row already carries the prefix, which rfind accepts only at position 0.
      // The other messages get it here.
      if (message.rfind("WinInitialize: ", 0) != 0) message = "WinInitialize: " + message;
      EXPECT_EQ(error, "INSTALL: " + message + "\n");
    } else {
      EXPECT_EQ(error, "");
    }
    if (hab) {
      EXPECT_FALSE(PmHasDisplay());
    }
    if (hmq) {
      EXPECT_TRUE(WinDestroyMsgQueue(hmq));
    }
    if (hab) {
      // Clears the initialized state. Otherwise the next row's WinInitialize would return the
      // existing anchor block without choosing a backend.
      EXPECT_TRUE(WinTerminate(hab));
    }
  }
}

TEST_F(Initialize, OneQueueAThread) {
  Start({});
  EXPECT_EQ(WinCreateMsgQueue(hab_, 50), NULLHANDLE);
  EXPECT_TRUE(WinDestroyMsgQueue(hmq_));
  EXPECT_FALSE(WinDestroyMsgQueue(hmq_));
  // The new queue goes back into hmq_ because TearDown closes whatever that field holds.
  hmq_ = WinCreateMsgQueue(hab_, 50);
  EXPECT_NE(hmq_, NULLHANDLE);
}

TEST_F(Initialize, ScreenComesFromTheEnvironment) {
  struct Case {
    const char *screen;
    bool starts;
    LONG cx, cy;
  };
  // "800" yields one conversion and "800x600x24" three, as the second x lands in the tail
  // character; exactly two are required. "0x600" is read as decimal 0 by 600 and fails the
  // positive check. The sizes in refused rows are never compared.
  const Case cases[] = {
      {"", true, 1024, 768},
      {"800x600", true, 800, 600},
      {"801x600", true, 801, 600},
      {"800", false, 0, 0},
      {"800x600x24", false, 0, 0},
      {"0x600", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.screen);
    setenv("OS2_SCREEN", c.screen, 1);
    ::testing::internal::CaptureStderr();
    HAB hab = WinInitialize(0);
    std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hab != NULLHANDLE, c.starts);
    if (!hab) {
      EXPECT_THAT(error, HasSubstr("OS2_SCREEN"));
      continue;
    }
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), c.cx);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), c.cy);
    WinTerminate(hab);
  }
}

class LoadString : public PmFixture {};

TEST_F(LoadString, CutsToTheLimitLessOne) {
  struct Case {
    ULONG id;
    LONG limit;
    const char *text;
    LONG length;
  };
  // The limit counts the terminating null: 10 holds all nine characters of "Tervalo/2", 9 cuts it
  // to eight, and 1 leaves only the null. An unknown id gives an empty string.
  const Case cases[] = {
      {302, 256, "Tervalo/2", 9},
      {302, 10, "Tervalo/2", 9},
      {302, 9, "Tervalo/", 8},
      {302, 4, "Ter", 3},
      {701, 2, "0", 1},
      {304, 199, "$:\\TVL2", 7},
      {302, 1, "", 0},
      {999, 256, "", 0},
  };
  Start({});
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " limit " + std::to_string(c.limit));
    char buffer[300];
    // The fill makes a stray write visible. The buffer must stay larger than the largest limit,
    // 256, since buffer[c.limit] is read below.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(WinLoadString(hab_, NULLHANDLE, c.id, c.limit, buffer), c.length);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.limit], '#');  // nothing written past the limit
  }
  // A limit of 0 has no room even for the null, so the buffer must keep its old text.
  char untouched[4] = "abc";
  EXPECT_EQ(WinLoadString(hab_, NULLHANDLE, 302, 0, untouched), 0);
  EXPECT_STREQ(untouched, "abc");
}

class Queue : public PmFixture {};

TEST_F(Queue, RefusesThe51stPostAndDeliversTheRestInOrder) {
  Seen.expectsPosts = true;  // no close request once the script is out
  Seen.dismissAfterPosts = 50;
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  std::vector<BOOL> posted(51);
  std::thread worker([&] {
    for (ULONG i = 0; i < posted.size(); ++i) posted[i] = WinPostMsg(dialog, WM_USER, MPFROMLONG(i), 0);
  });
  // Joining before the modal loop starts means nothing is taken out while the worker posts, so
  // post 51 is certain to meet a full queue.
  worker.join();
  EXPECT_EQ(std::count(posted.begin(), posted.begin() + 50, TRUE), 50);
  EXPECT_FALSE(posted[50]);
  EXPECT_EQ(WinProcessDlg(dialog), 1u);
  std::vector<ULONG> expected(50);
  for (ULONG i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(Seen.posted, expected);
  // Once the queue has room again a post succeeds; a window that is gone
  // takes none.
  EXPECT_TRUE(WinPostMsg(dialog, WM_USER, 0, 0));
  // The handle is checked before the queue, so this post fails although there is room.
  WinDestroyWindow(dialog);
  EXPECT_FALSE(WinPostMsg(dialog, WM_USER, 0, 0));
}

TEST_F(Queue, PostsFromAWorkerWakeTheModalLoop) {
  // The dialog waits with nothing to do until the worker posts; each post
  // must wake it, or the test would hang on the last one.
  Seen.expectsPosts = true;
  Seen.dismissAfterPosts = 200;
  Start({});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  std::thread worker([dialog] {
    for (ULONG i = 0; i < 200; ++i) {
      while (!WinPostMsg(dialog, WM_USER, MPFROMLONG(i), 0)) std::this_thread::yield();
      // The ten short pauses give the main thread time to drain the queue and go back to waiting,
      // so later posts have to wake it.
      if (i % 20 == 0) usleep(2000);
    }
  });
  // The loop ends only at the 200th message, so the worker has queued everything by then and the
  // join cannot stall on a full queue.
  EXPECT_EQ(WinProcessDlg(dialog), 1u);
  worker.join();
  ASSERT_EQ(Seen.posted.size(), 200u);
  for (ULONG i = 0; i < 200; ++i) ASSERT_EQ(Seen.posted[i], i);
  WinDestroyWindow(dialog);
}

TEST_F(Queue, NoQueueNoPost) {
  setenv("OS2_UI", "none", 1);
  // Start is not used because it would also open a queue. A dialog can be created without one, but
  // posting to it fails until WinCreateMsgQueue runs.
  hab_ = WinInitialize(0);
  ASSERT_NE(hab_, NULLHANDLE);
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, RecordingDlgProc, NULLHANDLE, MAIN_LIKE, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  EXPECT_FALSE(WinPostMsg(dialog, WM_USER, 0, 0));
  hmq_ = WinCreateMsgQueue(hab_, 50);
  EXPECT_TRUE(WinPostMsg(dialog, WM_USER, 0, 0));
  EXPECT_FALSE(WinPostMsg(HWND_DESKTOP, WM_USER, 0, 0));
  WinDestroyWindow(dialog);
}

class Pointer : public PmFixture {};

TEST_F(Pointer, ChangesAreTraced) {
  Start({});
  HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
  HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  ASSERT_NE(wait, NULLHANDLE);
  ASSERT_NE(arrow, wait);
  EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, wait));
  EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, wait));
  EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, arrow));
  EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, arrow));
  EXPECT_FALSE(WinSetPointer(HWND_DESKTOP, 12345));
  // Four accepted calls leave two lines, since setting the current pointer again is not traced.
  // The unknown handle adds none.
  EXPECT_THAT(NewTraceLines(), ElementsAre("pointer wait", "pointer arrow"));
}

}  // namespace
}  // namespace pmtest
