// The progress dialog on its real template (403) with the real unpack worker
// on a second thread: cancel requests, the final notice against a full queue
// and a late cancel, the status line, and many runs cancelled at random
// moments under queue pressure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os2/pm/core.h"
#include "state/INSTALL.H"
#include "unpack/unpack_testing.h"

namespace {

using namespace unpack_testing;
using namespace std::chrono_literals;

constexpr ULONG WM_FILLER = WM_USER + 50;  // nothing handles it; it takes a queue entry

const std::string A = Pattern(40000, 11);  // three output blocks
const std::string B = Pattern(600, 12);

class ProgressRun : public testing::Test {
 protected:
  void SetUp() override {
    setenv("OS2_UI_SCRIPT_TIMEOUT_MS", "10000", 1);
    unsetenv("OS2_UI_SCRIPT");
    SwitchHandle = NULLHANDLE;
  }
  void TearDown() override {
    ForgetRun();
    installer_testing::EndSession();
  }

  // The layer with these script lines (none: no script).
  void Start(const std::vector<std::string> &script = {}) { installer_testing::StartSession(script); }

  void Install(const std::vector<TestEntry> &entries, const char *exePath = "C:\\INSTALL.EXE") {
    prefix.Make("c", "INSTALL.EXE", BuildInstaller(entries));
    PrepareRun(exePath, "C:\\TVL2");
  }

  TestPrefix prefix;
};

// ProgressDlgProc under a procedure of the test that looks at what the
// status line shows after its set-up and after every notice.

struct Watch {
  std::set<std::string> names;  // every text the status line may show
  int shown = 0;                // notices after which it showed a name
  std::vector<std::string> wrong;
  int cancels = 0;              // cancel requests the dialog handled
  std::string textAtStart = "unset";  // the status line after WM_INITDLG
};
Watch Watched;

MRESULT WatchedProgressDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if ((msg == WM_COMMAND && (SHORT1FROMMP(mp1) == IDC_CANCEL || SHORT1FROMMP(mp1) == DID_CANCEL)) || msg == WM_CLOSE)
    ++Watched.cancels;
  MRESULT result = ProgressDlgProc(hwnd, msg, mp1, mp2);
  if (msg == WM_INITDLG) {
    char text[PATH_BUFFER + 8] = {};
    WinQueryWindowText(WinWindowFromID(hwnd, IDC_STATUS), sizeof text, text);
    Watched.textAtStart = text;
  }
  if (msg == WM_UNPACK_PROGRESS) {
    char text[PATH_BUFFER + 8] = {};
    WinQueryWindowText(WinWindowFromID(hwnd, IDC_STATUS), sizeof text, text);
    if (*text) {
      ++Watched.shown;
      if (!Watched.names.count(text) && Watched.wrong.size() < 5) Watched.wrong.push_back(text);
    }
  }
  return result;
}

// A write of the worker's that holds the first block of the first file until
// the dialog has stored a cancel request, so the request always arrives
// while that file is being written.
SyscallTable RealCalls;
std::atomic<unsigned> WorkerWrites;
ssize_t WriteAfterCancel(int fd, const void *buf, size_t size) {
  if (WorkerWrites.fetch_add(1) == 0) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (UnpackStatus.load() != UNPACK_CANCEL && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }
  return RealCalls.write(fd, buf, size);
}

TEST_F(ProgressRun, EveryWayToCancelLeavesItOpenUntilTheFinalNotice) {
  // Enter presses Cancel, the default (and only) push button; Escape is the
  // dialog manager's DID_CANCEL; close is the task list's request.
  for (const char *action : {"click 603", "key Enter", "key Escape", "close"}) {
    SCOPED_TRACE(action);
    Start({action});
    Watched = Watch{};
    Watched.names = {"C:\\TVL2\\A.DAT"};
    std::filesystem::remove_all(prefix.Host("c", "TVL2"));
    Install({{'0', "A.DAT", A}, {'0', "B.DAT", B}});
    RealCalls = Syscalls;
    WorkerWrites = 0;
    Syscalls.write = WriteAfterCancel;
    std::atomic<bool> finished{false};
    std::thread worker([&finished] {
      UnpackThread(0);
      finished = true;
    });
    Watchdog watchdog(20s);
    const ULONG result =
        WinDlgBox(HWND_DESKTOP, NULLHANDLE, WatchedProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);
    EXPECT_FALSE(watchdog.Stop());
    ASSERT_TRUE(JoinWithin(worker, finished, 5s));
    Syscalls = RealCalls;

    // Dismissed by the final notice (1), not by the cancel (2 or 603).
    EXPECT_EQ(result, 1u);
    EXPECT_GT(Watched.cancels, 0);
    EXPECT_EQ(UnpackStatus.load(), UNPACK_DONE);
    EXPECT_EQ(InstallError.load(), IDS_ERR_CANCELED);
    EXPECT_STREQ(InstallPath, "C:\\TVL2\\A.DAT");
    EXPECT_EQ(FilesIn(prefix.Host("c", "TVL2")), (std::vector<std::pair<std::string, std::string>>{}));
    // The status line is empty until the first entry is announced, and then
    // names only it.
    EXPECT_EQ(Watched.textAtStart, "");
    EXPECT_EQ(Watched.wrong, std::vector<std::string>{});
    TearDown();
  }
}

// The worker on its thread while the dialog's window exists already; the
// result of WinProcessDlg, or Watchdog::FIRED when it had to be ended.
struct Started {
  std::thread thread;
  std::atomic<bool> finished{false};
};
void StartWorker(Started &worker) {
  worker.thread = std::thread([&worker] {
    UnpackThread(0);
    worker.finished = true;
  });
}

TEST_F(ProgressRun, ACancelAfterTheEndNeverKeepsItOpen) {
  // The worker has stored 1002 and posted its final notice; the cancel
  // request reaches the dialog before the notice does.
  struct Request {
    const char *what;
    ULONG msg;
    USHORT command;
  };
  const Request requests[] = {
      {"Cancel", WM_COMMAND, IDC_CANCEL}, {"Escape", WM_COMMAND, DID_CANCEL}, {"close", WM_CLOSE, 0}};
  Start();
  for (const Request &r : requests) {
    SCOPED_TRACE(r.what);
    Install({{'0', "B.DAT", B}}, "C:\\MISSING.EXE");
    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, ProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    ASSERT_EQ(ProgressWindow.load(), dialog);
    Started worker;
    StartWorker(worker);
    ASSERT_TRUE(JoinWithin(worker.thread, worker.finished, 5s));
    WinSendMsg(dialog, r.msg, MPFROMSHORT(r.command), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    EXPECT_EQ(UnpackStatus.load(), UNPACK_DONE);
    Watchdog watchdog(10s);
    EXPECT_EQ(WinProcessDlg(dialog), 1u);
    EXPECT_FALSE(watchdog.Stop());
    WinDestroyWindow(dialog);
    EXPECT_EQ(InstallError.load(), IDS_ERR_NOT_FOUND);
  }
}

// Fills the main queue with n posts to the dialog; true when all went in.
bool FillQueue(HWND dialog, int n) {
  for (int i = 0; i < n; ++i)
    if (!WinPostMsg(dialog, WM_FILLER, 0, 0)) return false;
  return true;
}

// Until the worker has stored its end and then found the full queue refuse
// its final notice twice (so it is retrying, not giving up); the test fails
// when that does not happen within 5 s.
void WaitForTheEnd() {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (UnpackStatus.load() != UNPACK_DONE && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(UnpackStatus.load(), UNPACK_DONE) << "the worker did not end";
  const unsigned long refused = PmQueueRefusals();
  while (PmQueueRefusals() < refused + 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_GE(PmQueueRefusals(), refused + 2) << "the worker did not meet the full queue twice";
}

// Runs the worker to its end while the dialog's window waits behind the
// queue the test filled, then the dialog: a notice, not the watchdog, must
// dismiss it with 1, and the worker must end though the queue was full.
void RunWorkerThenDialog(HWND dialog) {
  Started worker;
  StartWorker(worker);
  WaitForTheEnd();
  Watchdog watchdog(10s);
  EXPECT_EQ(WinProcessDlg(dialog), 1u);
  EXPECT_FALSE(watchdog.Stop());
  WinDestroyWindow(dialog);
  EXPECT_TRUE(JoinWithin(worker.thread, worker.finished, 5s));
}

TEST_F(ProgressRun, TheFinalNoticeWaitsForRoomInAFullQueue) {
  Start();
  Install({{'0', "B.DAT", B}}, "C:\\MISSING.EXE");
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, ProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  ASSERT_TRUE(FillQueue(dialog, 50));
  ASSERT_FALSE(WinPostMsg(dialog, WM_FILLER, 0, 0));
  RunWorkerThenDialog(dialog);
}

TEST_F(ProgressRun, AnEarlierNoticeThatFindsTheEndClosesItAndTheWorkerStillEnds) {
  // 49 posts and the entry's first notice fill the queue: the second notice
  // is lost, and the final one waits. The first notice, handled after the
  // worker stored 1002, closes the dialog; the final notice then has no
  // window to go to, and the worker must not go on offering it.
  Start();
  Install({{'0', "B.DAT", B}});
  HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, ProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  ASSERT_TRUE(FillQueue(dialog, 49));
  RunWorkerThenDialog(dialog);
  EXPECT_EQ(InstallError.load(), 0);
  EXPECT_EQ(FilesIn(prefix.Host("c", "TVL2")), (std::vector<std::pair<std::string, std::string>>{{"B.DAT", B}}));
}

TEST_F(ProgressRun, TheStatusLineAlwaysShowsACompleteName) {
  // Long and short names in turn, some of them not selected: the worker
  // rewrites the name in InstallPath byte by byte while the dialog reads.
  std::vector<TestEntry> entries;
  Watched = Watch{};
  for (int i = 0; i < 48; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i % 2 ? "S%02d" : "A_LONGER_NAME_%02d.DATA", i);
    entries.push_back({i % 3 == 2 ? '5' : '0', name, Pattern(64 + i, i)});
    if (i % 3 != 2) Watched.names.insert(std::string("C:\\TVL2\\") + name);
  }
  Start();
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    std::filesystem::remove_all(prefix.Host("c", "TVL2"));
    prefix.Make("c", "INSTALL.EXE", BuildInstaller(entries));
    PrepareRun("C:\\INSTALL.EXE", "C:\\TVL2", "01234-6789");
    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, WatchedProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    Started worker;
    StartWorker(worker);
    Watchdog watchdog(20s);
    EXPECT_EQ(WinProcessDlg(dialog), 1u);
    EXPECT_FALSE(watchdog.Stop());
    WinDestroyWindow(dialog);
    ASSERT_TRUE(JoinWithin(worker.thread, worker.finished, 5s));
    EXPECT_EQ(InstallError.load(), 0);
  }
  EXPECT_GT(Watched.shown, 0);
  EXPECT_EQ(Watched.wrong, std::vector<std::string>{});
}

// One entry of the stress archive, in archive order.
struct StressEntry {
  char component;
  const char *name;
  std::size_t size;  // 0: a deletion entry
};
const StressEntry StressEntries[] = {
    {'0', "A1.DAT", 60000}, {'0', "S1.DAT", 300}, {'3', "U1.DAT", 20000}, {'0', "OLD.DAT", 0},
    {'1', "A2.DAT", 120000}, {'0', "S2.DAT", 10}, {'2', "A3.DAT", 50000},
};
constexpr const char *STRESS_SELECTED = "012-456789";
const std::string StressOld = "installed before";

int EnvInt(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What one run left, checked against what a run may leave: the target of a
// cancel is the entry being processed when it was seen; everything before it
// is complete and stamped, everything after it untouched, and the entry
// itself gone or (the request seen after its last token) complete.
void CheckStressRun(const TestPrefix &prefix, const std::vector<std::string> &data, int *kind) {
  const USHORT error = InstallError.load();
  ASSERT_TRUE(error == 0 || error == IDS_ERR_CANCELED) << error;
  std::size_t stop = std::size(StressEntries);  // index of the entry the cancel was seen at
  if (error == IDS_ERR_CANCELED) {
    for (std::size_t i = 0; i < std::size(StressEntries); ++i)
      if (std::string("C:\\TVL2\\") + StressEntries[i].name == InstallPath) stop = i;
    ASSERT_LT(stop, std::size(StressEntries)) << InstallPath;
    ASSERT_NE(StressEntries[stop].size, 0u) << "a deletion entry is never tested for a cancel";
  } else {
    EXPECT_STREQ(InstallPath, "C:\\TVL2\\");
  }
  *kind = 0;
  for (std::size_t i = 0; i < std::size(StressEntries); ++i) {
    const StressEntry &e = StressEntries[i];
    SCOPED_TRACE(e.name);
    const std::string host = prefix.Host("c", std::string("TVL2/") + e.name);
    const bool selected = std::strchr(STRESS_SELECTED, e.component) != nullptr;
    const bool present = std::filesystem::exists(host);
    if (e.size == 0) {
      EXPECT_EQ(present, i > stop);
      if (present) {
        EXPECT_EQ(TestPrefix::Read(host), StressOld);
      }
      continue;
    }
    if (present) {
      EXPECT_EQ(TestPrefix::Read(host), data[i]);
      EXPECT_TRUE(HasInstallStamp(host));
    }
    if (i == stop) {
      if (!selected) {
        EXPECT_FALSE(present);
      }
      *kind = !selected ? 3 : present ? 2 : 1;
    } else {
      EXPECT_EQ(present, selected && i < stop);
    }
  }
}

TEST_F(ProgressRun, StressRandomCancelsUnderQueuePressureKeepTheInvariants) {
  const int runs = EnvInt("STRESS_RUNS", 200);
  const unsigned seed = static_cast<unsigned>(EnvInt("STRESS_SEED", static_cast<int>(std::random_device{}() & 0x7FFFFFFF)));
  std::printf("stress: %d runs, STRESS_SEED=%u\n", runs, seed);
  std::mt19937 random(seed);

  std::vector<TestEntry> entries;
  std::vector<std::string> data;
  Watched = Watch{};
  for (const StressEntry &e : StressEntries) {
    data.push_back(e.size ? Pattern(e.size, static_cast<unsigned>(data.size()) + 40) : std::string());
    entries.push_back({e.component, e.name, e.size ? std::optional<std::string>(data.back()) : std::nullopt});
    // A selected deletion entry is announced too.
    if (std::strchr(STRESS_SELECTED, e.component)) Watched.names.insert(std::string("C:\\TVL2\\") + e.name);
  }
  prefix.Make("c", "INSTALL.EXE", BuildInstaller(entries));
  Start();

  // Outcomes: 0 completed, 1 cancelled in a file (deleted), 2 cancelled
  // after a file's last token (kept), 3 cancelled while skipping; and
  // requests that came too late to change anything.
  int outcomes[4] = {}, late = 0;
  double delayUs = 0;  // the cancel delay's upper bound, adapted so that about half the runs are cancelled
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " of STRESS_SEED=" + std::to_string(seed));
    std::filesystem::remove_all(prefix.Host("c", "TVL2"));
    prefix.Make("c", "TVL2/OLD.DAT", StressOld);
    PrepareRun("C:\\INSTALL.EXE", "C:\\TVL2", STRESS_SELECTED);
    Watched.cancels = 0;

    const bool calibrate = run == 0;
    const bool cancel = !calibrate && random() % 8 != 0;
    const bool pressure = !calibrate && random() % 2 == 0;
    const bool workerFirst = !calibrate && random() % 10 == 0;  // waits for the dialog, as at start-up
    const auto delay = std::chrono::microseconds(static_cast<long>(delayUs * (random() % 1001) / 1000.0));
    const ULONG cancelMsg = random() % 3 == 0 ? WM_CLOSE : WM_COMMAND;
    const USHORT cancelCommand = random() % 2 ? IDC_CANCEL : DID_CANCEL;
    const unsigned pressureSeed = random();

    std::atomic<bool> over{false};
    Started worker;
    if (workerFirst) StartWorker(worker);
    const auto began = std::chrono::steady_clock::now();
    HWND dialog = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, WatchedProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    if (!workerFirst) StartWorker(worker);

    // The person: one cancel request after the delay, as the button posts it.
    std::thread person([&] {
      if (!cancel) return;
      std::this_thread::sleep_for(delay);
      while (!over.load() && !WinPostMsg(dialog, cancelMsg, MPFROMSHORT(cancelCommand), 0))
        std::this_thread::sleep_for(100us);
    });
    // Bursts that fill the queue at random moments, so that notices are
    // lost, and the final one and the cancel request find it full. A bounded
    // number, so that the final notice is never starved for good.
    std::thread filler([&] {
      if (!pressure) return;
      std::mt19937 local(pressureSeed);
      for (int burst = 0; burst < 20 && !over.load(); ++burst) {
        std::this_thread::sleep_for(std::chrono::microseconds(local() % 2000));
        while (!over.load() && WinPostMsg(dialog, WM_FILLER, 0, 0)) {
        }
      }
    });

    Watchdog watchdog(20s);
    const ULONG result = WinProcessDlg(dialog);
    const USHORT statusAtClose = UnpackStatus.load();
    const bool fired = watchdog.Stop();
    const double tookUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    over = true;
    person.join();
    filler.join();
    const bool ended = JoinWithin(worker.thread, worker.finished, 5s);
    WinDestroyWindow(dialog);
    ASSERT_FALSE(fired) << "the dialog did not close: UnpackStatus " << statusAtClose;
    ASSERT_TRUE(ended) << "the worker did not end";
    ASSERT_EQ(result, 1u);
    ASSERT_EQ(statusAtClose, UNPACK_DONE);

    int kind = 0;
    CheckStressRun(prefix, data, &kind);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
    if (InstallError.load() == IDS_ERR_CANCELED) {
      EXPECT_GT(Watched.cancels, 0) << "324 without a request";
      ++outcomes[kind];
    } else {
      ++outcomes[0];
      if (Watched.cancels > 0) ++late;
    }
    if (calibrate) delayUs = tookUs * 1.2;
    else if (cancel) delayUs *= InstallError.load() == IDS_ERR_CANCELED ? 1.05 : 0.95;
  }
  std::printf("stress: %d completed (%d with a late request), %d cancelled in a file, %d after a file's last token, "
              "%d while skipping; status line showed a name %d times\n",
              outcomes[0], late, outcomes[1], outcomes[2], outcomes[3], Watched.shown);
  EXPECT_EQ(Watched.wrong, std::vector<std::string>{});
  if (runs >= 50) {
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1] + outcomes[2] + outcomes[3], 0);
  }
}

}  // namespace
