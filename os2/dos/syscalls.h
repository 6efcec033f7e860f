// The system calls the layer makes, as one table of function pointers, so a
// test can make the n-th call of one fail with a chosen errno without a mock
// framework (the idea of SQLite's aSyscall table).
//
// Every file operation of os2/dos and every stream of Os2Fopen goes through the
// Sys* wrappers below. A wrapper first consults its fault counter, then calls
// the table entry. Tests may also replace an entry (a short write, a slow read)
// and must put the real one back with ResetSyscalls.
//
// End-to-end tests of the built program use the environment instead:
//   OS2_FAULT=write:3:ENOSPC          the 3rd write fails with ENOSPC, once
//   OS2_FAULT=write:3+:ENOSPC         the 3rd and every later write fail
//   OS2_FAULT=open:2:EACCES,fsync:1:EIO
//   OS2_FAULT=write:3:delay=2000      the 3rd write waits 2 s, then goes through
// Call names are those of enum Syscall in lower case without SYS_; the errno
// is a name from the list in syscalls.cc or a decimal number. Calls are
// counted from the program's first call through the layer, in all threads.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include <string>

enum Syscall {
  SYS_OPEN,
  SYS_READ,
  SYS_WRITE,
  SYS_CLOSE,
  SYS_LSEEK,
  SYS_RENAME,
  SYS_FSYNC,
  SYS_UNLINK,
  SYS_MKDIR,
  SYS_DLOPEN,
  SYS_RMDIR,
  SYS_TMPFILE,
  SYS_LINKAT,
  SYS_FLOCK,
  SYS_FUTIMENS,
  SYS_FCHMOD,
  SYS_FTRUNCATE,
  SYS_STATX,
  SYS_LINK,
  SYS_SYMLINK,
  SYS_PIPE2,
  SYS_PTHREAD_CREATE,
  SYS_INOTIFY_INIT1,
  SYS_INOTIFY_ADD_WATCH,
  SYS_INOTIFY_READ,
  SYS_SYNC_FILE_RANGE,
  SYS_COUNT
};

struct SyscallTable {
  int (*open)(const char *path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void *buf, size_t size);
  ssize_t (*write)(int fd, const void *buf, size_t size);
  int (*close)(int fd);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*rename)(const char *from, const char *to);
  int (*fsync)(int fd);
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, mode_t mode);
  void *(*dlopen)(const char *file, int flags);
  int (*rmdir)(const char *path);
  // open(2) of a folder with O_TMPFILE: a file without a name in it. Its own
  // entry, so that a test can refuse unnamed files alone (EOPNOTSUPP, as a
  // file system without them does) and leave every other open alone.
  int (*tmpfile)(const char *folder, int flags, mode_t mode);
  int (*linkat)(int fromDir, const char *from, int toDir, const char *to, int flags);
  int (*flock)(int fd, int operation);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*fchmod)(int fd, mode_t mode);
  int (*ftruncate)(int fd, off_t length);
  int (*statx)(int dirfd, const char *path, int flags, unsigned mask, struct statx *buf);
  int (*link)(const char *from, const char *to);
  int (*symlink)(const char *target, const char *path);
  int (*pipe2)(int ends[2], int flags);
  int (*pthread_create)(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);
  // The drive map's watch on the folders it keeps listings of: read(2) of
  // the watch's descriptor has its own entry, so that the reads of files
  // keep their count.
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int fd, const char *path, uint32_t mask);
  ssize_t (*inotify_read)(int fd, void *buf, size_t size);
  // sync_file_range(2): starts the write-back of a file's bytes without
  // waiting, so that the syncs of many files that follow share one journal
  // commit.
  int (*sync_file_range)(int fd, off64_t offset, off64_t count, unsigned flags);
  // pread(2): a read at an offset that leaves the descriptor's own offset
  // alone. Counted and failed as a read ("read" in a fault list).
  ssize_t (*pread)(int fd, void *buf, size_t size, off_t offset);
};

// The live table. Entries start as the real calls.
extern SyscallTable Syscalls;

// Makes the n-th call of `which` from now on (n = 1: the very next) fail with
// err, without calling the entry. persist: that call and every later one fail.
// One pending fault per call name; a new one replaces it.
void FailNthSyscall(Syscall which, unsigned n, int err, bool persist = false);

// Clears every pending fault and restores the real entries.
void ResetSyscalls();

// How many calls of `which` went through the wrappers since the last reset
// (failed ones included). Lets a test find n for FailNthSyscall by a dry run.
unsigned long SyscallCount(Syscall which);

// Applies a fault list written as for OS2_FAULT. False (nothing applied) when
// an item does not parse.
bool ApplyFaultList(const char *list);

// Whether OS2_FAULT, applied at the first call through the table (or now),
// could be used. False, with one line naming the item and its fault in
// *error, when an item was malformed; nothing of the list is in force then.
bool CheckEnvironmentFaults(std::string *error);

// The wrappers. Same contract as the POSIX calls: -1 with errno on failure.
// SysRead and SysWrite retry on EINTR; SysWrite does not loop on short writes.
int SysOpen(const char *path, int flags, mode_t mode = 0);
ssize_t SysRead(int fd, void *buf, size_t size);
// SysPread: pread(2), counted and failed as SysRead (SYS_READ), retried on EINTR.
ssize_t SysPread(int fd, void *buf, size_t size, off_t offset);
ssize_t SysWrite(int fd, const void *buf, size_t size);
int SysClose(int fd);
off_t SysLseek(int fd, off_t offset, int whence);
int SysRename(const char *from, const char *to);
int SysFsync(int fd);
int SysUnlink(const char *path);
int SysMkdir(const char *path, mode_t mode);
// dlopen(3): null on failure. A planted fault sets errno and leaves dlerror()
// alone; the caller reports strerror(errno) then.
void *SysDlopen(const char *file, int flags);
int SysRmdir(const char *path);
// open(folder, O_TMPFILE | flags, mode); O_CLOEXEC is added as for SysOpen.
int SysOpenTmpfile(const char *folder, int flags, mode_t mode);
int SysLinkat(int fromDir, const char *from, int toDir, const char *to, int flags);
// Retries on EINTR.
int SysFlock(int fd, int operation);
int SysFutimens(int fd, const struct timespec times[2]);
int SysFchmod(int fd, mode_t mode);
int SysFtruncate(int fd, off_t length);
int SysStatx(int dirfd, const char *path, int flags, unsigned mask, struct statx *buf);
int SysLink(const char *from, const char *to);
int SysSymlink(const char *target, const char *path);
// sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE): the whole file's write-back begun.
int SysStartWriteBack(int fd);
int SysPipe2(int ends[2], int flags);
// As pthread_create: 0, or the error number (errno is not the result).
int SysPthreadCreate(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);
// inotify_init1(2), inotify_add_watch(2), and read(2) of an inotify
// descriptor (retried on EINTR).
int SysInotifyInit1(int flags);
int SysInotifyAddWatch(int fd, const char *path, uint32_t mask);
ssize_t SysInotifyRead(int fd, void *buf, size_t size);

// Writes all of buf, looping over short writes. -1 with errno on failure.
int SysWriteAll(int fd, const void *buf, size_t size);

// Writes how many calls of each kind went through the wrappers, one "NAME
// COUNT" line each, to the file OS2_SYSCALL_COUNTS names (nothing when it is
// unset). DosExit(EXIT_PROCESS) calls it, so a fault sweep learns from one
// clean run how many calls of each kind there are to fail in turn.
void WriteSyscallCounts();
// Opens the file a setting names (OS2_TRACE, OS2_SYSCALL_COUNTS) for
// writing, never waiting: a FIFO opens only while a process reads it (a user
// may pipe the trace), and the descriptor then blocks as any pipe does; a
// folder, a FIFO nobody reads, or a device that refuses writes (the probe is
// a write of no bytes, which a full device refuses) is -1 with the reason in
// *why. flags: O_APPEND or O_TRUNC.
int OpenSettingOutput(const char *name, int flags, std::string *why);

// Opens that file at start-up, never waiting (OpenSettingOutput): false with
// the line for standard error when it is a folder, a FIFO nobody reads, a
// device that refuses writes or cannot be written.
bool OpenSyscallCounts(std::string *error);
