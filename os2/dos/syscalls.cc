/*
 * Puts a thin layer over the system calls so that chosen calls can be made to fail or wait, and so
 * that calls can be counted. A Sys wrapper first asks ShouldFail, which counts the call and
 * consults the fault slot for it, and only then goes through the replaceable table Syscalls.
 * Faults come from OS2_FAULT, applied once before the first counted call, or from FailNthSyscall
 * and ApplyFaultList at run time. The slots are atomics, so wrappers may run on several threads at
 * once. At the end WriteSyscallCounts prints the counters to the file named by OS2_SYSCALL_COUNTS,
 * which OpenSyscallCounts can open early.
 */
#include "os2/dos/syscalls.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>

namespace {

// open(2) is declared variadic, so its address does not fit a pointer type with a fixed mode
// argument; this gives it one.
int RealOpen(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Filled by position, so the order must follow the members of SyscallTable. Open and read stand
// here twice because unnamed files and inotify reads have entries, counters and faults of their
// own.
constexpr SyscallTable RealSyscalls = {
    RealOpen, ::read, ::write, ::close, ::lseek, ::rename, ::fsync, ::unlink, ::mkdir, ::dlopen, ::rmdir,
    RealOpen, ::linkat, ::flock, ::futimens, ::fchmod, ::ftruncate, ::statx, ::link, ::symlink,
    ::pipe2, ::pthread_create, ::inotify_init1, ::inotify_add_watch, ::read, ::sync_file_range,
    ::pread,
};

// One pending fault per call. `remaining` counts down to the failing call;
// `tripped` stays set after it when the fault persists.
struct Fault {
  // Counts requests to the wrapper, including those made to fail; a retry after EINTR inside a
  // wrapper is not counted again.
  std::atomic<unsigned long> calls{0};
  // 1 means the next call is the one to hit; 0 means no countdown is running.
  std::atomic<unsigned> remaining{0};
  // Positive is the errno to report; negative is a delay, so -250 waits 250 milliseconds and lets
  // the call through.
  std::atomic<int> error{0};
  std::atomic<bool> persist{false};
  std::atomic<bool> tripped{false};
};
Fault Faults[SYS_COUNT];

// Indexed by Syscall: ParseFaultItem casts the index it finds to that type, and WriteSyscallCounts
// pairs name i with Faults[i]. A new call needs its name at the matching place, since a missing
// one would leave a null pointer for strlen to read.
constexpr const char *SyscallNames[SYS_COUNT] = {
    "open", "read", "write", "close", "lseek", "rename", "fsync", "unlink", "mkdir", "dlopen", "rmdir",
    "tmpfile", "linkat", "flock", "futimens", "fchmod", "ftruncate", "statx", "link", "symlink",
    "pipe2", "pthread_create", "inotify_init1", "inotify_add_watch", "inotify_read", "sync_file_range",
};

struct ErrnoName {
  const char *name;
  int value;
};
constexpr ErrnoName ErrnoNames[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EPERM", EPERM},
    {"EROFS", EROFS},   {"EDQUOT", EDQUOT}, {"ENOENT", ENOENT}, {"EEXIST", EEXIST},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EBUSY", EBUSY},
    {"EINTR", EINTR},   {"EFBIG", EFBIG},   {"EXDEV", EXDEV},   {"EISDIR", EISDIR},
    {"ENOTDIR", ENOTDIR}, {"EAGAIN", EAGAIN}, {"ENAMETOOLONG", ENAMETOOLONG},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTSUP", ENOTSUP}, {"EWOULDBLOCK", EWOULDBLOCK},
};

std::once_flag EnvironmentFaults;

// Replaces whatever was pending for this call. The countdown is stored last, so a thread that sees
// the new count also finds the error and persistence that belong to it.
void SetFault(Syscall which, unsigned n, int err, bool persist) {
  Fault &fault = Faults[which];
  fault.tripped.store(false);
  fault.error.store(err);
  fault.persist.store(persist);
  fault.remaining.store(n);
}

bool ParseAndSetFaults(const char *list, std::string *error);

// What became of OS2_FAULT; written once, inside the once-only set-up.
bool EnvironmentFaultsUsable = true;
std::string EnvironmentFaultsError;

// OS2_FAULT is applied before the first call goes through, and never again:
// a test's ResetSyscalls must not bring it back.
void ApplyEnvironmentFaults() {
  // Wrappers can race to be first; call_once makes the others wait until the faults are in place,
  // so no early call slips past them. An empty OS2_FAULT counts as unset.
  std::call_once(EnvironmentFaults, [] {
    const char *list = std::getenv("OS2_FAULT");
    if (list && *list) EnvironmentFaultsUsable = ParseAndSetFaults(list, &EnvironmentFaultsError);
  });
}

// True when this call of `which` is to fail; errno is then set.
bool ShouldFail(Syscall which) {
  ApplyEnvironmentFaults();
  Fault &fault = Faults[which];
  fault.calls.fetch_add(1, std::memory_order_relaxed);
  // A persistent fault that has been reached no longer looks at the countdown: each later call
  // fails, or waits, until SetFault or ResetSyscalls clears it.
  if (fault.tripped.load()) {
    const int err = fault.error.load();
    if (err < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(-err));
      return false;
    }
    errno = err;
    return true;
  }
  // Each call takes one distinct step of the countdown, even across threads, because a failed
  // exchange reloads `left`. On success `left` keeps the value before the decrement: with N = 3
  // the calls see 3, 2 and 1, and the one that sees 1 is hit.
  unsigned left = fault.remaining.load();
  while (left > 0 && !fault.remaining.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    if (fault.persist.load()) fault.tripped.store(true);
    const int err = fault.error.load();
    if (err < 0) {
      // "delay=MS": this call waits, then goes through.
      std::this_thread::sleep_for(std::chrono::milliseconds(-err));
      return false;
    }
    errno = err;
    return true;
  }
  return false;
}

// Accepts decimal digits only, with no sign or blank, and rejects an empty range.
bool ParseUnsigned(const char *first, const char *last, unsigned long *value) {
  if (first == last) return false;
  unsigned long v = 0;
  for (const char *p = first; p < last; ++p) {
    // The limit is tested before multiplying, so the largest result is 100000000 * 10 + 9 =
    // 1000000009. That fits in 32 bits, and ParseFaultItem can narrow the count to unsigned
    // without loss.
    if (*p < '0' || *p > '9' || v > 100000000) return false;
    v = v * 10 + static_cast<unsigned long>(*p - '0');
  }
  *value = v;
  return true;
}

// One item "write:3:ENOSPC" or "write:3+:ENOSPC" between first and last.
// Returns why it is no fault, or nullptr.
const char *ParseFaultItem(const char *first, const char *last, Syscall *which, unsigned *n, int *err,
                           bool *persist) {
  // The searches stop at `last`, so a colon in a later item is never taken for one of this item.
  // In "write:3+:delay=250" they split off "write", "3+" and "delay=250", which gives N = 3,
  // persist and an error of -250.
  const char *colon1 = static_cast<const char *>(std::memchr(first, ':', last - first));
  const char *colon2 =
      colon1 ? static_cast<const char *>(std::memchr(colon1 + 1, ':', last - colon1 - 1)) : nullptr;
  if (!colon2) return "an item is CALL:N:ERROR (for example write:3:ENOSPC)";
  int found = -1;
  // Lengths are compared as well as bytes, or "link" would also match the start of "linkat".
  for (int i = 0; i < SYS_COUNT; ++i) {
    if (std::strlen(SyscallNames[i]) == static_cast<std::size_t>(colon1 - first) &&
        std::memcmp(SyscallNames[i], first, colon1 - first) == 0)
      found = i;
  }
  // The list in this message is written by hand and has to be kept in step with SyscallNames.
  if (found < 0)
    return "no such call (open, read, write, close, lseek, rename, fsync, unlink, mkdir, dlopen, rmdir, tmpfile, "
           "linkat, flock, futimens, fchmod, ftruncate, statx, link, symlink, pipe2, pthread_create, inotify_init1, "
           "inotify_add_watch, inotify_read, sync_file_range)";
  const char *countEnd = colon2;
  *persist = countEnd > colon1 + 1 && countEnd[-1] == '+';
  // The plus sign is dropped before the digits are parsed; a lone "+" then leaves an empty range,
  // which ParseUnsigned refuses.
  if (*persist) --countEnd;
  unsigned long count;
  if (!ParseUnsigned(colon1 + 1, countEnd, &count) || count == 0)
    return "N counts the calls from 1 (\"3\" the third, \"3+\" the third and every later one)";
  const char *name = colon2 + 1;
  const std::size_t nameLength = static_cast<std::size_t>(last - name);
  unsigned long number;
  constexpr char DELAY[] = "delay=";
  // sizeof DELAY includes the terminating zero, hence the - 1. At least one character must follow
  // "delay="; the bare word falls through to the errno names and is refused there.
  if (nameLength > sizeof DELAY - 1 && std::memcmp(name, DELAY, sizeof DELAY - 1) == 0) {
    if (!ParseUnsigned(name + sizeof DELAY - 1, last, &number) || number == 0 || number > 600000)
      return "delay=MS waits 1 to 600000 milliseconds";
    *err = -static_cast<int>(number);
  } else if (ParseUnsigned(name, last, &number) && number > 0 && number < 4096) {
    *err = static_cast<int>(number);
  } else {
    *err = 0;
    // 0 can mark "not found" because errno values are positive.
    for (const ErrnoName &e : ErrnoNames) {
      if (std::strlen(e.name) == nameLength && std::memcmp(e.name, name, nameLength) == 0)
        *err = e.value;
    }
    if (*err == 0) return "ERROR is an errno name (ENOSPC, EIO, EACCES ...), a number or delay=MS";
  }
  *which = static_cast<Syscall>(found);
  *n = static_cast<unsigned>(count);
  return nullptr;
}

}  // namespace

// The wrappers call through this table, so replacing an entry redirects that call while counting
// and faults still apply. It is a plain struct without a lock: change it only while no other
// thread is inside a wrapper.
SyscallTable Syscalls = RealSyscalls;

// Counts from now, not from the start of the process: n = 1 hits the next call, and n = 0 just
// clears the slot. The environment goes first, or its later set-up could overwrite this fault.
void FailNthSyscall(Syscall which, unsigned n, int err, bool persist) {
  ApplyEnvironmentFaults();
  SetFault(which, n, err, persist);
}

void ResetSyscalls() {
  // Uses up the once-only set-up before clearing; otherwise the first call after a reset would
  // still bring in OS2_FAULT.
  ApplyEnvironmentFaults();
  for (Fault &fault : Faults) {
    fault.remaining.store(0);
    fault.tripped.store(false);
    fault.persist.store(false);
    fault.error.store(0);
    fault.calls.store(0);
  }
  Syscalls = RealSyscalls;
}

unsigned long SyscallCount(Syscall which) { return Faults[which].calls.load(); }

// Adds to the faults already set and replaces only those of the calls it names. The list must not
// be null; an empty one succeeds and changes nothing.
bool ApplyFaultList(const char *list) {
  ApplyEnvironmentFaults();
  return ParseAndSetFaults(list, nullptr);
}

// True also when OS2_FAULT is unset; `error` may be null and is written only on failure.
bool CheckEnvironmentFaults(std::string *error) {
  ApplyEnvironmentFaults();
  if (!EnvironmentFaultsUsable && error) *error = EnvironmentFaultsError;
  return EnvironmentFaultsUsable;
}

namespace {

// Runs inside the once-only set-up as well, so it must not call back into it.
bool ParseAndSetFaults(const char *list, std::string *error) {
  // Items are collected first and applied only when the whole list has parsed, so a bad item
  // leaves the existing faults as they were. If a call is named twice the later item wins:
  // "write:3:EIO,write:5:EIO" fails only the fifth write.
  struct Parsed {
    Syscall which;
    unsigned n;
    int err;
    bool persist;
  };
  Parsed parsed[SYS_COUNT * 2];
  std::size_t count = 0;
  for (const char *item = list; *item;) {
    const char *end = std::strchr(item, ',');
    if (!end) end = item + std::strlen(item);
    // Empty items, as from a trailing comma, are skipped and do not count towards the limit.
    if (end > item) {
      // Must come before parsed[count] is touched, as count may already equal the array size.
      const char *why = count == sizeof parsed / sizeof parsed[0] ? "too many items" : nullptr;
      if (!why) {
        Parsed &p = parsed[count];
        why = ParseFaultItem(item, end, &p.which, &p.n, &p.err, &p.persist);
      }
      if (why) {
        if (error) *error = "OS2_FAULT: \"" + std::string(item, end) + "\": " + why;
        return false;
      }
      ++count;
    }
    item = *end ? end + 1 : end;
  }
  for (std::size_t i = 0; i < count; ++i)
    SetFault(parsed[i].which, parsed[i].n, parsed[i].err, parsed[i].persist);
  return true;
}

}  // namespace

int SysOpen(const char *path, int flags, mode_t mode) {
  if (ShouldFail(SYS_OPEN)) return -1;
  // Descriptors of the layer never leak into programs it starts.
  return Syscalls.open(path, flags | O_CLOEXEC, mode);
}

// The fault is checked once, ahead of the retry loop, so an injected EINTR reaches the caller
// while a real one is retried.
ssize_t SysRead(int fd, void *buf, size_t size) {
  if (ShouldFail(SYS_READ)) return -1;
  ssize_t n;
  do n = Syscalls.read(fd, buf, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// Shares the slot of SysRead: "read:2:EIO" hits the second call of either kind, and the "read"
// count is their sum.
ssize_t SysPread(int fd, void *buf, size_t size, off_t offset) {
  if (ShouldFail(SYS_READ)) return -1;
  ssize_t n;
  do n = Syscalls.pread(fd, buf, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SysWrite(int fd, const void *buf, size_t size) {
  if (ShouldFail(SYS_WRITE)) return -1;
  ssize_t n;
  do n = Syscalls.write(fd, buf, size);
  while (n < 0 && errno == EINTR);
  return n;
}

int SysClose(int fd) {
  if (ShouldFail(SYS_CLOSE)) {
    // The descriptor is released all the same, as close(2) releases it even
    // when it reports an error; a test sees the error, not a leaked fd.
    const int saved = errno;
    Syscalls.close(fd);
    errno = saved;
    return -1;
  }
  return Syscalls.close(fd);
}

off_t SysLseek(int fd, off_t offset, int whence) {
  if (ShouldFail(SYS_LSEEK)) return -1;
  return Syscalls.lseek(fd, offset, whence);
}

int SysRename(const char *from, const char *to) {
  if (ShouldFail(SYS_RENAME)) return -1;
  return Syscalls.rename(from, to);
}

int SysFsync(int fd) {
  if (ShouldFail(SYS_FSYNC)) return -1;
  return Syscalls.fsync(fd);
}

int SysUnlink(const char *path) {
  if (ShouldFail(SYS_UNLINK)) return -1;
  return Syscalls.unlink(path);
}

int SysMkdir(const char *path, mode_t mode) {
  if (ShouldFail(SYS_MKDIR)) return -1;
  return Syscalls.mkdir(path, mode);
}

// An injected failure sets errno only; dlerror knows nothing of it.
void *SysDlopen(const char *file, int flags) {
  if (ShouldFail(SYS_DLOPEN)) return nullptr;
  return Syscalls.dlopen(file, flags);
}

int SysRmdir(const char *path) {
  if (ShouldFail(SYS_RMDIR)) return -1;
  return Syscalls.rmdir(path);
}

// Makes a file without a name in `folder`; it vanishes when closed unless it is linked into place
// first, for example through SysLinkat.
int SysOpenTmpfile(const char *folder, int flags, mode_t mode) {
  if (ShouldFail(SYS_TMPFILE)) return -1;
  return Syscalls.tmpfile(folder, flags | O_TMPFILE | O_CLOEXEC, mode);
}

int SysLinkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
  if (ShouldFail(SYS_LINKAT)) return -1;
  return Syscalls.linkat(fromDir, from, toDir, to, flags);
}

// A blocking wait for the lock resumes after a signal, so a signal handler cannot be used to break
// it off.
int SysFlock(int fd, int operation) {
  if (ShouldFail(SYS_FLOCK)) return -1;
  int rc;
  do rc = Syscalls.flock(fd, operation);
  while (rc < 0 && errno == EINTR);
  return rc;
}

int SysFutimens(int fd, const struct timespec times[2]) {
  if (ShouldFail(SYS_FUTIMENS)) return -1;
  return Syscalls.futimens(fd, times);
}

int SysFchmod(int fd, mode_t mode) {
  if (ShouldFail(SYS_FCHMOD)) return -1;
  return Syscalls.fchmod(fd, mode);
}

int SysFtruncate(int fd, off_t length) {
  if (ShouldFail(SYS_FTRUNCATE)) return -1;
  return Syscalls.ftruncate(fd, length);
}

int SysStatx(int dirfd, const char *path, int flags, unsigned mask, struct statx *buf) {
  if (ShouldFail(SYS_STATX)) return -1;
  return Syscalls.statx(dirfd, path, flags, mask, buf);
}

int SysLink(const char *from, const char *to) {
  if (ShouldFail(SYS_LINK)) return -1;
  return Syscalls.link(from, to);
}

int SysSymlink(const char *target, const char *path) {
  if (ShouldFail(SYS_SYMLINK)) return -1;
  return Syscalls.symlink(target, path);
}

// Passes flags on unchanged, unlike SysOpen: a caller that wants close-on-exec asks for it, as
// Os2CatchStopSignals does.
int SysPipe2(int ends[2], int flags) {
  if (ShouldFail(SYS_PIPE2)) return -1;
  return Syscalls.pipe2(ends, flags);
}

// pthread_create returns its error number instead of -1, so an injected fault is handed back the
// same way.
int SysPthreadCreate(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
  if (ShouldFail(SYS_PTHREAD_CREATE)) return errno;
  return Syscalls.pthread_create(thread, attr, start, arg);
}

int SysInotifyInit1(int flags) {
  if (ShouldFail(SYS_INOTIFY_INIT1)) return -1;
  return Syscalls.inotify_init1(flags | IN_CLOEXEC);
}

int SysInotifyAddWatch(int fd, const char *path, uint32_t mask) {
  if (ShouldFail(SYS_INOTIFY_ADD_WATCH)) return -1;
  return Syscalls.inotify_add_watch(fd, path, mask);
}

ssize_t SysInotifyRead(int fd, void *buf, size_t size) {
  if (ShouldFail(SYS_INOTIFY_READ)) return -1;
  ssize_t got;
  do got = Syscalls.inotify_read(fd, buf, size);
  while (got < 0 && errno == EINTR);
  return got;
}

// Offset 0 with length 0 means the whole file. This only starts writing dirty pages out and
// promises nothing about data being on disk; that takes SysFsync.
int SysStartWriteBack(int fd) {
  if (ShouldFail(SYS_SYNC_FILE_RANGE)) return -1;
  return Syscalls.sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Returns 0 only when all bytes are written; on -1 part of them may already be in the file. Each
// partial write is a SysWrite of its own for counts and faults, and size 0 makes no call at all.
int SysWriteAll(int fd, const void *buf, size_t size) {
  const char *p = static_cast<const char *>(buf);
  while (size > 0) {
    const ssize_t n = SysWrite(fd, p, size);
    if (n < 0) return -1;
    // Without progress the loop would never end, and errno would hold nothing useful, so it is
    // reported as EIO.
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Returns a descriptor the caller must close, or -1 with the reason in `why`, which must not be
// null. Its calls go straight to the system, so they are neither counted nor subject to faults.
int OpenSettingOutput(const char *name, int flags, std::string *why) {
  // A folder opens for reading, and nothing could be created there anyway:
  // it is refused by name rather than by a later write.
  struct stat st;
  if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = "it is a folder";
    return -1;
  }
  // O_NONBLOCK makes a FIFO without a reader fail with ENXIO, where a plain open for writing would
  // hang.
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0666);
  if (fd < 0) {
    *why = errno == ENXIO && stat(name, &st) == 0 && S_ISFIFO(st.st_mode) ? "it is a FIFO that no process reads"
                                                                          : std::strerror(errno);
    return -1;
  }
  // Writing zero bytes gives the descriptor a chance to report an error without adding data.
  if (write(fd, "", 0) < 0) {
    *why = std::string("it refuses writes: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  // Only the open had to avoid waiting; left non-blocking, later writes to a full pipe would fail
  // with EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// A name in a line for standard error, its control bytes as \xNN.
std::string Shown(const char *name) {
  std::string out;
  for (const char *p = name; *p; ++p) {
    // With a signed char, bytes from 0x80 up would compare below 0x20; as unsigned they pass
    // through, so UTF-8 names stay readable. A tab becomes \x09.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The counts file, opened at start-up (OpenSyscallCounts) so that one that
// cannot take them ends the run before it begins rather than hanging its
// end; -1 until then.
int CountsFd = -1;

}  // namespace

bool OpenSyscallCounts(std::string *error) {
  const char *file = std::getenv("OS2_SYSCALL_COUNTS");
  // Nothing to do is success too, so callers cannot take true to mean that CountsFd is open.
  if (!file || !*file || CountsFd >= 0) return true;
  std::string why;
  CountsFd = OpenSettingOutput(file, O_TRUNC, &why);
  if (CountsFd >= 0) return true;
  if (error) *error = std::string("OS2_SYSCALL_COUNTS: cannot write \"") + Shown(file) + "\": " + why;
  return false;
}

void WriteSyscallCounts() {
  // A process whose start-up did not open it (a test) opens it now, never
  // waiting.
  if (CountsFd < 0 && !OpenSyscallCounts(nullptr)) return;
  // Still -1 here when OS2_SYSCALL_COUNTS is unset or empty.
  if (CountsFd < 0) return;
  FILE *out = fdopen(CountsFd, "w");
  if (!out) return;
  // The stream owns the descriptor from here and fclose closes it. Forgetting the number lets a
  // later call open the file afresh, truncate it and write newer counts.
  CountsFd = -1;
  for (int i = 0; i < SYS_COUNT; ++i) std::fprintf(out, "%s %lu\n", SyscallNames[i], Faults[i].calls.load());
  std::fclose(out);
}
