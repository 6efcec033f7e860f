// The one way a run is stopped from outside: SIGTERM, SIGINT, SIGHUP, and a
// backend that lost its display or terminal, all end up in Os2RequestStop.
//
// Why a thread of its own: a signal may come on any thread at any moment and
// its handler may only do async-signal-safe things, and the X I/O error
// handler runs inside Xlib, which ends the process if the handler returns.
// Neither can clean up where it stands. Both only record why and write one
// byte to a pipe; the stop thread, started with the signal handlers, reads it
// and runs the program's stop handler there (Os2SetStopHandler): it stops the
// program's work at its next safe point and removes what the run would leave
// half done, then the thread ends the process through DosExit, so every exit
// hook (the terminal's modes) runs as on a normal end. While it runs, a
// DosExit on any other thread waits for it: one stop, one exit code.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "os2/dos/dos.h"

namespace {

int StopPipe[2] = {-1, -1};
std::atomic<bool> Stopping{false};
std::atomic<const char *> StopReason{nullptr};
std::atomic<ULONG (*)(const char *)> StopHandler{nullptr};
thread_local bool OnStopPath = false;

[[noreturn]] void RunStop() {
  OnStopPath = true;
  const char *why = StopReason.load();
  ULONG (*handler)(const char *) = StopHandler.load();
  ULONG code = 2;
  if (handler) {
    code = handler(why);
  } else {
    std::fprintf(stderr, "%s: the run ends as cancelled\n", why);
  }
  DosExit(EXIT_PROCESS, code);
}

void *StopThread(void *) {
  char byte;
  while (read(StopPipe[0], &byte, 1) != 1) {
    if (errno != EINTR) return nullptr;
  }
  RunStop();
}

void OnStopSignal(int signal) {
  Os2RequestStop(signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP");
}

}  // namespace

void Os2SetStopHandler(ULONG (*handler)(const char *why)) { StopHandler.store(handler); }

bool Os2CatchStopSignals() {
  if (StopPipe[0] >= 0) return true;
  if (pipe2(StopPipe, O_CLOEXEC) != 0) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, StopThread, nullptr) != 0) return false;
  pthread_detach(thread);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A signal ignored at start (nohup, a shell's background job for SIGINT)
  // stays ignored, as the one who started the program asked.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
  // Without a stop thread (a program that never caught the signals) the stop
  // runs here.
  if (first && StopPipe[1] < 0) RunStop();
  for (;;) pause();
}
