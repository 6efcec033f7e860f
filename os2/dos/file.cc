// Directory, delete, copy and the handle calls that stamp a file.
//
// The read-only attribute of OS/2 is a file without any write permission bit
// (mode & 0222 == 0). It is tested here rather than left to the host, because
// a program running as root could otherwise replace or delete a read-only
// file, which no OS/2 program can.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "os2/dos/dos.h"
#include "os2/dos/dosint.h"
#include "os2/dos/drives.h"
#include "os2/dos/fault.h"
#include "os2/dos/newfile.h"
#include "os2/dos/syscalls.h"

namespace {

constexpr std::size_t COPY_CHUNK = 64 * 1024;

bool IsReadOnly(const struct stat &st) { return (st.st_mode & 0222) == 0; }

// Copies what remains of `from` onto the end of `to`. 0, or the errno with
// *writing telling which side failed.
int CopyBytes(int from, int to, char *buf, bool *writing) {
  for (;;) {
    const ssize_t n = SysRead(from, buf, COPY_CHUNK);
    if (n < 0) {
      *writing = false;
      return errno;
    }
    if (n == 0) return 0;
    if (SysWriteAll(to, buf, static_cast<size_t>(n)) != 0) {
      *writing = true;
      return errno;
    }
  }
}

}  // namespace

// DosCreateDir -> mkdir(2) of the last component only; an existing name ->
// ERROR_ACCESS_DENIED; a missing parent -> ERROR_PATH_NOT_FOUND; no drive ->
// ERROR_INVALID_DRIVE; any other refusal -> ERROR_CANNOT_MAKE, so that
// ERROR_ACCESS_DENIED always means "it is there already".
APIRET DosCreateDir(PCSZ pszDirName, PEAOP2) {
  if (Os2ForcedFailure("DosCreateDir")) return ERROR_PATH_NOT_FOUND;
  std::string host;
  if (APIRET rc = Os2ToHostPath(pszDirName, true, &host)) return rc;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) return ERROR_ACCESS_DENIED;
  if (SysMkdir(host.c_str(), 0777) == 0) return NO_ERROR;
  switch (errno) {
    case EEXIST: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_CANNOT_MAKE;
  }
}

// DosDelete -> unlink(2) of a file (a symbolic link at the name: the link);
// folders, read-only files and anything that is no file (a FIFO, a device,
// a socket) -> ERROR_ACCESS_DENIED, as OS/2's DosDelete deletes files only.
APIRET DosDelete(PCSZ pszFile) {
  if (Os2ForcedFailure("DosDelete")) return ERROR_ACCESS_DENIED;
  std::string host;
  if (APIRET rc = Os2ToHostPath(pszFile, false, &host)) return rc;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnly(st)))
    return ERROR_ACCESS_DENIED;
  if (SysUnlink(host.c_str()) == 0) return NO_ERROR;
  return Os2ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

// DosDeleteDir -> rmdir(2) of an empty folder; a folder that is not empty or
// not a folder -> ERROR_ACCESS_DENIED, as OS/2 answers "directory not empty".
APIRET DosDeleteDir(PCSZ pszDir) {
  std::string host;
  if (APIRET rc = Os2ToHostPath(pszDir, false, &host)) return rc;
  if (SysRmdir(host.c_str()) == 0) return NO_ERROR;
  return Os2ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

// DosCopy -> copy into a new file for the target (Os2CreateNewFile: without a
// name where the folder allows), fsync, linked in or renamed over the
// target, fsync of its folder: the target is the old file or the whole
// copy, and NO_ERROR means the copy is on disk. The copy keeps the source's
// permission bits and last-write time. DCPY_EXISTING replaces a target,
// DCPY_APPEND adds the source to its end (through the same new file); without
// either an existing target is ERROR_ACCESS_DENIED. Files only: a folder as
// source or target is ERROR_ACCESS_DENIED, and so is anything else that is
// not a regular file (a FIFO, a device), which is never opened. A target that
// is a link has the file it leads to replaced, the link stays; with this
// layer's DCPY_REPLACELINK the link itself is replaced by the copy.
APIRET DosCopy(PCSZ pszSrc, PCSZ pszDst, ULONG option) {
  if (Os2ForcedFailure("DosCopy")) return ERROR_ACCESS_DENIED;
  if (option & ~(DCPY_EXISTING | DCPY_APPEND | DCPY_FAILEAS | DCPY_REPLACELINK)) return ERROR_INVALID_PARAMETER;
  std::string source, target;
  if (APIRET rc = Os2ToHostPath(pszSrc, false, &source)) return rc;
  if (APIRET rc = Os2ToHostPath(pszDst, true, &target)) return rc;

  struct stat from;
  if (stat(source.c_str(), &from) != 0) return Os2ErrorFromErrno(errno, ERROR_READ_FAULT);
  if (!S_ISREG(from.st_mode)) return ERROR_ACCESS_DENIED;
  struct stat to;
  const bool replaceLink = (option & DCPY_REPLACELINK) && lstat(target.c_str(), &to) == 0 && S_ISLNK(to.st_mode);
  const bool targetExists = !replaceLink && stat(target.c_str(), &to) == 0;
  const bool append = targetExists && (option & DCPY_APPEND);
  if (replaceLink && !(option & (DCPY_EXISTING | DCPY_APPEND))) return ERROR_ACCESS_DENIED;
  if (targetExists) {
    if (!(option & (DCPY_EXISTING | DCPY_APPEND))) return ERROR_ACCESS_DENIED;
    if (!S_ISREG(to.st_mode) || IsReadOnly(to)) return ERROR_ACCESS_DENIED;
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved)) target = resolved;
  }

  // The source is a regular file by the stat above; the open neither waits
  // nor takes anything else put there in between.
  const int in = SysOpen(source.c_str(), O_RDONLY | O_NONBLOCK);
  if (in < 0) return Os2ErrorFromErrno(errno, ERROR_READ_FAULT);
  struct stat opened;
  if (fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    SysClose(in);
    return ERROR_ACCESS_DENIED;
  }
  Os2NewFile copy;
  if (int created = Os2CreateNewFile(target, 0600, &copy)) {
    SysClose(in);
    return Os2ErrorFromErrno(created, ERROR_WRITE_FAULT);
  }
  const int out = copy.fd;

  std::unique_ptr<char[]> buf(new char[COPY_CHUNK]);
  bool writing = true;
  int err = 0;
  if (append) {
    const int old = SysOpen(target.c_str(), O_RDONLY);
    if (old < 0) {
      err = errno;
      writing = false;
    } else {
      err = CopyBytes(old, out, buf.get(), &writing);
      SysClose(old);
    }
  }
  if (!err) err = CopyBytes(in, out, buf.get(), &writing);
  SysClose(in);
  if (err) {
    Os2DropNewFile(&copy);
    return Os2ErrorFromErrno(err, writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
  }
  SysFchmod(out, from.st_mode & 07777);
  if (!append) {
    const timespec times[2] = {{0, UTIME_OMIT}, from.st_mtim};
    SysFutimens(out, times);
  }
  // Synced, named (the old target replaced in one rename), the folder
  // synced: a failure of any step leaves the old target and no temporary,
  // except one of the folder's sync, which comes after the rename.
  if (int named = Os2NameNewFile(&copy, true)) return Os2ErrorFromErrno(named, ERROR_WRITE_FAULT);
  return NO_ERROR;
}

// DosOpen -> open(2); the handle is the descriptor. Open flags: low nibble
// for an existing file (fail, open, replace), high nibble for a missing one
// (fail, create) -> ERROR_OPEN_FAILED when the action is "fail". Sharing modes
// are accepted and not enforced (the host has no mandatory locks). Write
// access to a read-only file, any access to a folder or to anything else that
// is not a regular file (FIFO, device: never opened, the open never waits)
// -> ERROR_ACCESS_DENIED.
APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2) {
  if (!pHf || !pulAction) return ERROR_INVALID_PARAMETER;
  if (Os2ForcedFailure("DosOpen")) return ERROR_OPEN_FAILED;
  const ULONG ifExists = fsOpenFlags & 0x0F;
  const ULONG ifNew = (fsOpenFlags >> 4) & 0x0F;
  const ULONG access = fsOpenMode & 0x07;
  const ULONG share = fsOpenMode & 0x70;
  if (ifExists > OPEN_ACTION_REPLACE_IF_EXISTS || ifNew > 1 || access > OPEN_ACCESS_READWRITE ||
      share < OPEN_SHARE_DENYREADWRITE || share > OPEN_SHARE_DENYNONE ||
      (ifExists == OPEN_ACTION_FAIL_IF_EXISTS && ifNew == 0))
    return ERROR_INVALID_PARAMETER;

  std::string host;
  if (APIRET rc = Os2ToHostPath(pszFileName, ifNew != 0, &host)) {
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_OPEN_FAILED : rc;
  }
  int flags = access == OPEN_ACCESS_READONLY  ? O_RDONLY
              : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                : O_RDWR;
  struct stat st;
  ULONG action;
  if (stat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;  // a folder, a FIFO, a device
    if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    const bool replace = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
    if ((access != OPEN_ACCESS_READONLY || replace) && IsReadOnly(st)) return ERROR_ACCESS_DENIED;
    if (replace) {
      flags |= O_TRUNC;
      action = FILE_TRUNCATED;
    } else {
      action = FILE_EXISTED;
    }
  } else {
    if (ifNew == 0) return ERROR_OPEN_FAILED;
    flags |= O_CREAT | O_EXCL;
    action = FILE_CREATED;
  }
  const mode_t mode = (ulAttribute & FILE_READONLY) ? 0444 : 0666;
  // Never waits and never takes a FIFO or device put there since the stat.
  const int fd = SysOpen(host.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) {
    return errno == EEXIST ? ERROR_OPEN_FAILED : Os2ErrorFromErrno(errno, ERROR_OPEN_FAILED);
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    SysClose(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (action != FILE_EXISTED && cbFile > 0 && SysFtruncate(fd, cbFile) != 0) {
    const int err = errno;
    SysClose(fd);
    return Os2ErrorFromErrno(err, ERROR_WRITE_FAULT);
  }
  *pHf = static_cast<HFILE>(fd);
  *pulAction = action;
  return NO_ERROR;
}

namespace {

// FIL_STANDARD from what statx(2) reports: times as local date and time words
// (creation from the birth time where the file system keeps one, else the
// modification time), size, blocks, read-only and folder attributes.
FILESTATUS3 StandardInfo(const struct statx &sx) {
  FILESTATUS3 info{};
  const std::time_t born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  PackStamp(born, &info.fdateCreation, &info.ftimeCreation);
  PackStamp(sx.stx_atime.tv_sec, &info.fdateLastAccess, &info.ftimeLastAccess);
  PackStamp(sx.stx_mtime.tv_sec, &info.fdateLastWrite, &info.ftimeLastWrite);
  info.cbFile = sx.stx_size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(sx.stx_size);
  const unsigned long long allocated = sx.stx_blocks * 512ull;
  info.cbFileAlloc = allocated > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(allocated);
  info.attrFile = FILE_NORMAL;
  if ((sx.stx_mode & 0222) == 0) info.attrFile |= FILE_READONLY;
  if (S_ISDIR(sx.stx_mode)) info.attrFile |= FILE_DIRECTORY;
  return info;
}

}  // namespace

// DosQueryFileInfo(FIL_STANDARD) -> fstat(2), as StandardInfo packs it.
APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (!pInfo || cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  if (Os2ForcedFailure("DosQueryFileInfo")) return ERROR_INVALID_HANDLE;
  const int fd = static_cast<int>(hf);
  struct statx sx;
  if (SysStatx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return Os2ErrorFromErrno(errno, ERROR_INVALID_HANDLE);
  const FILESTATUS3 info = StandardInfo(sx);
  std::memcpy(pInfo, &info, sizeof info);
  return NO_ERROR;
}

// DosQueryPathInfo(FIL_STANDARD) -> stat(2) of the name through the drive
// map, links followed, as StandardInfo packs it. A link that leads nowhere
// or round in a loop (ELOOP) -> ERROR_PATH_NOT_FOUND: there is no file or
// folder behind the name.
APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (!pInfoBuf || cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  if (Os2ForcedFailure("DosQueryPathInfo")) return ERROR_FILE_NOT_FOUND;
  std::string host;
  if (APIRET rc = Os2ToHostPath(pszPathName, false, &host)) return rc;
  struct statx sx;
  if (SysStatx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return errno == ELOOP ? ERROR_PATH_NOT_FOUND : Os2ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND);
  const FILESTATUS3 info = StandardInfo(sx);
  std::memcpy(pInfoBuf, &info, sizeof info);
  return NO_ERROR;
}

// DosSetFileInfo(FIL_STANDARD) -> futimens(2) of the modification time only
// (UTIME_OMIT for the access time), from the last-write words read as local
// time; both words zero leave it. Creation and last-access words are not
// applied: the host cannot set a birth time, and the access time is left as
// the host keeps it. FILE_READONLY in the attributes sets or clears every
// write permission bit.
APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (!pInfoBuf || cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_INVALID_PARAMETER;
  if (Os2ForcedFailure("DosSetFileInfo")) return ERROR_ACCESS_DENIED;
  const int fd = static_cast<int>(hf);
  FILESTATUS3 info;
  std::memcpy(&info, pInfoBuf, sizeof info);
  struct stat st;
  if (fstat(fd, &st) != 0) return Os2ErrorFromErrno(errno, ERROR_INVALID_HANDLE);

  USHORT dateWord, timeWord;
  std::memcpy(&dateWord, &info.fdateLastWrite, sizeof dateWord);
  std::memcpy(&timeWord, &info.ftimeLastWrite, sizeof timeWord);
  if (dateWord != 0 || timeWord != 0) {
    std::time_t when;
    if (!UnpackStamp(info.fdateLastWrite, info.ftimeLastWrite, &when)) return ERROR_INVALID_PARAMETER;
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    if (SysFutimens(fd, times) != 0) return Os2ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  }
  const bool wantReadOnly = (info.attrFile & FILE_READONLY) != 0;
  if (wantReadOnly != IsReadOnly(st)) {
    const mode_t mode = wantReadOnly ? (st.st_mode & 07777 & ~0222) : ((st.st_mode & 07777) | 0200);
    if (SysFchmod(fd, mode) != 0) return Os2ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  }
  return NO_ERROR;
}

// DosClose -> close(2).
APIRET DosClose(HFILE hFile) {
  if (SysClose(static_cast<int>(hFile)) == 0) return NO_ERROR;
  return errno == EBADF ? ERROR_INVALID_HANDLE : Os2ErrorFromErrno(errno, ERROR_WRITE_FAULT);
}
