// Boot drive, threads, process exit, beep and sleep.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "os2/dos/dos.h"
#include "os2/dos/fault.h"
#include "os2/dos/newfile.h"
#include "os2/dos/syscalls.h"
#include "os2/sanitized.h"
#include "os2/trace.h"

void (*DosBeepSound)(ULONG hz, ULONG ms) = nullptr;
void (*DosExitHook)() = nullptr;
void (*DosExitCodeHook)(ULONG) = nullptr;

namespace {

#ifdef SANITIZED_BUILD
constexpr std::size_t SANITIZER_STACK = 256 * 1024;
#else
constexpr std::size_t SANITIZER_STACK = 0;
#endif

// A thread the system makes with a stack of OS/2 size (16 KiB for the unpack
// worker) gets its static TLS and guard page taken out of that on this host,
// and the C library's formatted output alone can use several KiB; 64 KiB is
// the floor below which no caller is served.
constexpr std::size_t MINIMUM_STACK = 64 * 1024;

std::atomic<TID> NextThreadId{2};  // 1 is the main thread, as on OS/2

struct ThreadStart {
  PFNTHREAD procedure;
  ULONG parameter;
};

void *RunThread(void *raw) {
  ThreadStart start = *static_cast<ThreadStart *>(raw);
  delete static_cast<ThreadStart *>(raw);
  start.procedure(start.parameter);
  return nullptr;
}

bool OnMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

// DosQuerySysInfo -> QSV_BOOT_DRIVE from OS2_BOOTDRIVE (one letter, "D" or
// "d:", default C); any other value or ordinal -> ERROR_INVALID_PARAMETER.
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
  if (Os2ForcedFailure("DosQuerySysInfo")) return ERROR_INVALID_PARAMETER;
  if (iStart != QSV_BOOT_DRIVE || iLast != QSV_BOOT_DRIVE) return ERROR_INVALID_PARAMETER;
  if (!pBuf || cbBuf < sizeof(ULONG)) return ERROR_BUFFER_OVERFLOW;
  const char *value = std::getenv("OS2_BOOTDRIVE");
  ULONG drive = 3;
  if (value && *value) {
    const char letter = static_cast<char>(value[0] & ~0x20);
    const bool oneLetter = value[1] == '\0' || (value[1] == ':' && value[2] == '\0');
    if (letter < 'A' || letter > 'Z' || !oneLetter) return ERROR_INVALID_PARAMETER;
    drive = static_cast<ULONG>(letter - 'A' + 1);
  }
  std::memcpy(pBuf, &drive, sizeof drive);
  return NO_ERROR;
}

// DosCreateThread -> pthread_create, detached, started at once; the stack is
// the one asked for, raised to the host's minimum (64 KiB here, 256 KiB under
// the address and thread sanitizers) and rounded up to whole pages.
// CREATE_SUSPENDED is not offered (nothing here resumes a thread) ->
// ERROR_INVALID_PARAMETER; a refused thread -> ERROR_MAX_THRDS_REACHED.
APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack) {
  if (!ptid || !pfn || (flag & CREATE_SUSPENDED)) return ERROR_INVALID_PARAMETER;
  if (Os2ForcedFailure("DosCreateThread")) return ERROR_MAX_THRDS_REACHED;
  std::size_t stack = cbStack;
  const long systemMinimum = sysconf(_SC_THREAD_STACK_MIN);
  if (systemMinimum > 0 && stack < static_cast<std::size_t>(systemMinimum)) stack = systemMinimum;
  if (stack < MINIMUM_STACK) stack = MINIMUM_STACK;
  if (stack < SANITIZER_STACK) stack = SANITIZER_STACK;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  stack = (stack + page - 1) / page * page;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_attr_setstacksize(&attr, stack);
  auto *start = new (std::nothrow) ThreadStart{pfn, param};
  pthread_t thread;
  if (rc == 0 && start) rc = SysPthreadCreate(&thread, &attr, RunThread, start);
  pthread_attr_destroy(&attr);
  if (!start) return ERROR_NOT_ENOUGH_MEMORY;
  if (rc != 0) {
    delete start;
    return rc == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_MAX_THRDS_REACHED;
  }
  *ptid = NextThreadId.fetch_add(1);
  return NO_ERROR;
}

// DosExit(EXIT_PROCESS) -> (waits instead while a stop runs on another thread:
// the stop ends the process) trace "exit CODE", DosExitCodeHook, DosExitHook, fflush of every stdio stream,
// _exit(2): every thread ends at once and no static destructor runs while the
// worker may still use what it would destroy. EXIT_THREAD -> pthread_exit,
// or the process exit when called on the main thread (thread 1 ending ends
// an OS/2 process too).
[[noreturn]] void DosExit(ULONG action, ULONG result) {
  if (action == EXIT_THREAD && !OnMainThread()) pthread_exit(nullptr);
  // A stop under way ends the process itself, with its own exit code.
  if (Os2StopRequested() && !Os2OnStopPath()) Os2AwaitStop();
  TraceFormat("exit %lu", static_cast<unsigned long>(result));
  Os2EndIntentRecords();
  WriteSyscallCounts();
  if (DosExitCodeHook) DosExitCodeHook(result);
  if (DosExitHook) DosExitHook();
  std::fflush(nullptr);
  _exit(static_cast<int>(result & 0xFF));
}

// DosBeep -> trace "beep HZ MS", the backend's DosBeepSound when one is set,
// then a sleep for what is left of the duration; 37-32767 Hz as on OS/2, else
// ERROR_INVALID_FREQUENCY.
APIRET DosBeep(ULONG frequency, ULONG duration) {
  if (frequency < 37 || frequency > 32767) return ERROR_INVALID_FREQUENCY;
  const auto begin = std::chrono::steady_clock::now();
  TraceFormat("beep %lu %lu", static_cast<unsigned long>(frequency),
              static_cast<unsigned long>(duration));
  if (DosBeepSound) DosBeepSound(frequency, duration);
  const auto end = begin + std::chrono::milliseconds(duration);
  std::this_thread::sleep_until(end);
  return NO_ERROR;
}

// DosSleep -> a sleep of msec milliseconds; 0 gives up the time slice.
APIRET DosSleep(ULONG msec) {
  if (msec == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(msec));
  return NO_ERROR;
}
