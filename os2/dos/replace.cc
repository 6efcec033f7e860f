// Files replaced whole and folder locks between processes: what a program
// that must never leave a half-written file under its real name needs beyond
// the OS/2 calls. New files and their temporaries are newfile.cc's.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "os2/dos/dos.h"
#include "os2/dos/dosint.h"
#include "os2/dos/drives.h"
#include "os2/dos/newfile.h"
#include "os2/dos/syscalls.h"

namespace {

// Folder locks held by this process, by the folder's identity, so that one
// folder reached by two names (a drive link into another drive's folder) is
// one lock and never waits for itself.
struct HeldLock {
  dev_t device;
  ino_t inode;
  int fd;
  unsigned count;
};
std::mutex HeldLocksLock;
HeldLock HeldLocks[8];

}  // namespace

// Os2CheckReplaceable -> lstat(2), and for a regular file an open(2) for
// writing that neither follows a link nor waits, closed at once. A missing
// name and a symbolic link (the replacement replaces the link itself) can
// take a new file; a folder, a FIFO, a device, a read-only file ->
// ERROR_ACCESS_DENIED, a program being run (ETXTBSY) ->
// ERROR_SHARING_VIOLATION, as OS/2 refuses to open a running program.
APIRET Os2CheckReplaceable(PCSZ name) {
  std::string host;
  if (APIRET rc = Os2ToHostPath(name, true, &host)) return rc;
  return Os2CheckReplaceableHost(host.c_str());
}

APIRET Os2CheckReplaceableHost(const char *host) {
  struct stat st;
  if (lstat(host, &st) != 0) return errno == ENOENT ? NO_ERROR : Os2ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  if (S_ISLNK(st.st_mode)) return NO_ERROR;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
  const int fd = SysOpen(host, O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return Os2ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  SysClose(fd);
  return regular ? NO_ERROR : ERROR_ACCESS_DENIED;
}

// Os2ReplaceFile -> rename(2) of a finished file over another name in the
// same folder: the name holds the old file until the new one is whole. A
// symbolic link at `to` is replaced, never followed; a folder at `to` ->
// ERROR_ACCESS_DENIED.
APIRET Os2ReplaceFile(PCSZ from, PCSZ to) {
  std::string source, target;
  if (APIRET rc = Os2ToHostPath(from, false, &source)) return rc;
  if (APIRET rc = Os2ToHostPath(to, true, &target)) return rc;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (SysRename(source.c_str(), target.c_str()) != 0) return Os2ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  return NO_ERROR;
}

// Os2LockFolder -> flock(2) LOCK_EX | LOCK_NB on a descriptor of the folder
// itself, so no lock file is ever made or left. The lock ends with
// Os2UnlockFolder or with the process (also after SIGKILL).
APIRET Os2LockFolder(PCSZ folder, HFILE *lock) {
  if (!lock) return ERROR_INVALID_PARAMETER;
  std::string host;
  if (APIRET rc = Os2ToHostPath(folder, false, &host)) return rc;
  const int fd = SysOpen(host.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (fd < 0) return Os2ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SysClose(fd);
    return ERROR_ACCESS_DENIED;
  }
  std::lock_guard<std::mutex> hold(HeldLocksLock);
  for (HeldLock &held : HeldLocks) {
    if (held.count > 0 && held.device == st.st_dev && held.inode == st.st_ino) {
      SysClose(fd);
      ++held.count;
      *lock = static_cast<HFILE>(held.fd);
      return NO_ERROR;
    }
  }
  for (HeldLock &held : HeldLocks) {
    if (held.count != 0) continue;
    if (SysFlock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      SysClose(fd);
      return err == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : Os2ErrorFromErrno(err, ERROR_ACCESS_DENIED);
    }
    held = {st.st_dev, st.st_ino, fd, 1};
    *lock = static_cast<HFILE>(fd);
    return NO_ERROR;
  }
  SysClose(fd);
  return ERROR_TOO_MANY_OPEN_FILES;
}

void Os2UnlockFolder(HFILE lock) {
  std::lock_guard<std::mutex> hold(HeldLocksLock);
  for (HeldLock &held : HeldLocks) {
    if (held.count > 0 && held.fd == static_cast<int>(lock)) {
      if (--held.count == 0) SysClose(held.fd);  // the close ends the flock
      return;
    }
  }
}
