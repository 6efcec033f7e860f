// The one way a run is stopped from outside: SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, and a backend that lost its display or terminal, all end up in
// Os2RequestStop.
//
// Why a thread of its own: a signal may come on any thread at any moment and
// its handler may only do async-signal-safe things, and the X I/O error
// handler runs inside Xlib, which ends the process if the handler returns.
// Neither can clean up where it stands. Both only record why and write one
// byte to a pipe; the stop thread, started with the signal handlers, reads it
// and runs the program's stop handler there (Os2SetStopHandler): it stops the
// program's work at its next safe point and removes what the run would leave
// half done. The thread then puts the terminal back (DosExitHook), writes
// the program's stop line (Os2SetStopLine) and ends the process through
// DosExit, so every exit hook runs as on a normal end. While it runs, a
// DosExit on any other thread waits for it: one stop, one exit code.
//
// A stop always ends: a second thread, the watchdog, wakes with the first
// request and ends the process itself, with the line and exit code 2, when
// the stop has not ended it within STOP_BOUND_MS (the handler, the trace or
// the counts file may block on a FIFO nobody reads) or at once when a second
// signal comes (a second Ctrl+C). It writes only with write(2) and puts the
// terminal back only through the async-signal-safe hook, since the thread
// it cuts short may hold any lock.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os2/dos/dos.h"
#include "os2/dos/syscalls.h"

void (*DosExitSignalSafeHook)() = nullptr;
void (*DosStopWaitHook)() = nullptr;

namespace {

constexpr int STOP_BOUND_MS = 5000;

int StopPipe[2] = {-1, -1};   // the stop thread's
int WatchPipe[2] = {-1, -1};  // the watchdog's: one byte for each request
std::atomic<bool> Stopping{false};
std::atomic<bool> LineWritten{false};
std::atomic<const char *> StopReason{nullptr};
std::atomic<ULONG (*)(const char *)> StopHandler{nullptr};
std::atomic<std::size_t (*)(const char *, const char *, char *, std::size_t)> StopLine{nullptr};
thread_local bool OnStopPath = false;

void WriteAllRaw(const char *text, std::size_t n) {
  while (n > 0) {
    const ssize_t done = write(STDERR_FILENO, text, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    n -= static_cast<std::size_t>(done);
  }
}

// The stop line, once: the program's, or the layer's own. `cut` is null on
// the stop's own path, else why the stop was cut short.
void WriteStopLine(const char *why, const char *cut) {
  if (LineWritten.exchange(true)) return;
  char line[1024];
  std::size_t n = 0;
  if (auto describe = StopLine.load()) n = describe(why, cut, line, sizeof line);
  if (n == 0 || n >= sizeof line) {
    const int k = std::snprintf(line, sizeof line, "%s: the run ends as cancelled%s%s\n", why ? why : "stopped",
                                cut ? "; " : "", cut ? cut : "");
    n = k > 0 ? std::min(static_cast<std::size_t>(k), sizeof line - 1) : 0;
  }
  WriteAllRaw(line, n);
}

[[noreturn]] void RunStop() {
  OnStopPath = true;
  const char *why = StopReason.load();
  ULONG (*handler)(const char *) = StopHandler.load();
  const ULONG code = handler ? handler(why) : 2;
  // The terminal first, so that the line is seen on the screen the user
  // returns to, not on the one that is put away.
  if (DosExitHook) DosExitHook();
  WriteStopLine(why, nullptr);
  DosExit(EXIT_PROCESS, code);
}

void *StopThread(void *) {
  char byte;
  while (read(StopPipe[0], &byte, 1) != 1) {
    if (errno != EINTR) return nullptr;
  }
  RunStop();
}

// Ends the process now, from the watchdog: whatever the stop thread holds
// (the trace's lock, the standard error stream's, curses) is not touched.
[[noreturn]] void CutStopShort(const char *cut) {
  if (DosExitSignalSafeHook) DosExitSignalSafeHook();
  WriteStopLine(StopReason.load(), cut);
  _exit(2);
}

void *WatchThread(void *) {
  char byte;
  for (;;) {
    const ssize_t got = read(WatchPipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return nullptr;
  }
  pollfd second{WatchPipe[0], POLLIN, 0};
  int ready;
  while ((ready = poll(&second, 1, STOP_BOUND_MS)) < 0 && errno == EINTR) {
  }
  CutStopShort(ready > 0 ? "a second stop request ended the run at once"
                         : "the stop did not end the run within 5 seconds and was cut short");
}

const char *SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

// Every stop request reaches the watchdog once: the first starts its clock.
// A signal after it ends the run at once, except a second SIGHUP: a hang-up
// comes twice (from the kernel and from the shell that passes it on), and a
// lost terminal asks again through its backend.
void Watch() {
  if (WatchPipe[1] < 0) return;
  const char byte = 'w';
  while (write(WatchPipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void OnStopSignal(int signal) {
  const int saved = errno;
  if (Stopping.load() && signal != SIGHUP) Watch();
  Os2RequestStop(SignalName(signal));
  errno = saved;
}

void ClosePipe(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) close(ends[i]);
    ends[i] = -1;
  }
}

}  // namespace

void Os2SetStopHandler(ULONG (*handler)(const char *why)) { StopHandler.store(handler); }

void Os2SetStopLine(std::size_t (*describe)(const char *why, const char *cut, char *line, std::size_t size)) {
  StopLine.store(describe);
}

bool Os2CatchStopSignals() {
  if (StopPipe[0] >= 0) return true;
  if (SysPipe2(StopPipe, O_CLOEXEC) != 0) return false;
  pthread_t thread;
  if (SysPthreadCreate(&thread, nullptr, StopThread, nullptr) != 0) {
    // No thread to read it: without the pipe, a stop runs on the thread
    // that asks for it (Os2StopRun), and the signals keep their defaults.
    ClosePipe(StopPipe);
    return false;
  }
  pthread_detach(thread);
  // The watchdog is a bound, not the stop: without it the stop still runs.
  // Its pipe never blocks a writer (a full one holds requests enough).
  if (SysPipe2(WatchPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    const int flags = fcntl(WatchPipe[0], F_GETFL);
    fcntl(WatchPipe[0], F_SETFL, flags & ~O_NONBLOCK);
    pthread_t watchdog;
    if (SysPthreadCreate(&watchdog, nullptr, WatchThread, nullptr) == 0)
      pthread_detach(watchdog);
    else
      ClosePipe(WatchPipe);
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A signal ignored at start (nohup, a shell's background job for SIGINT)
  // stays ignored, as the one who started the program asked.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &action, nullptr);
  }
  return true;
}

void Os2RequestStop(const char *why) {
  if (Stopping.exchange(true)) return;
  StopReason.store(why);
  Watch();
  if (StopPipe[1] >= 0) {
    const char byte = 's';
    while (write(StopPipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

bool Os2StopRequested() { return Stopping.load(); }

bool Os2OnStopPath() { return OnStopPath; }

[[noreturn]] void Os2StopRun(const char *why) {
  const bool first = !Stopping.load();
  Os2RequestStop(why);
  // Without a stop thread (a program that never caught the signals, or
  // one whose thread could not be started) the stop runs here.
  if (first && StopPipe[1] < 0) RunStop();
  Os2AwaitStop();
}

[[noreturn]] void Os2AwaitStop() {
  if (DosStopWaitHook) DosStopWaitHook();
  for (;;) pause();
}
