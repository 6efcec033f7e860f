// The install record's file: read whole, begun and rewritten by new file,
// sync and rename, appended one whole line at a time (RECORD.md, section 3).
// Every call goes through the layer's system-call table, so the fault tests
// reach each one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "os2/dos/drives.h"
#include "os2/dos/syscalls.h"
#include "state/instrecord.h"

namespace {

// The open record and its target. Guarded by RecordLock: the worker, the
// main thread and the stop thread append in turn (instrecord.h, Owners).
std::mutex RecordLock;
int RecordFd = -1;
std::string RecordTarget;

std::string RecordFolder() { return Os2Prefix() + "/records"; }

bool SyncFolder(const std::string &folder) {
  const int fd = SysOpen(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool synced = SysFsync(fd) == 0;
  SysClose(fd);
  return synced;
}

// text whole into a new file beside path, synced, renamed over path, the
// folder synced. Nothing at path changes unless the rename is reached.
bool ReplaceWhole(const std::string &path, std::string_view text) {
  const std::string folder = RecordFolder();
  if (SysMkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  const std::size_t slash = path.rfind('/');
  const std::string temporary =
      path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".new-" + std::to_string(getpid());
  const int fd = SysOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool written = SysWriteAll(fd, text.data(), text.size()) == 0 && SysFsync(fd) == 0;
  if (SysClose(fd) != 0) written = false;
  if (!written || SysRename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    SysUnlink(temporary.c_str());
    errno = saved;
    return false;
  }
  // The rename is made; a folder that cannot be synced leaves it to the
  // system's next write-back, which is no reason to call the record lost.
  SyncFolder(folder);
  return true;
}

int OpenForAppend(const std::string &path) {
  return SysOpen(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
}

void CloseLocked() {
  if (RecordFd >= 0) SysClose(RecordFd);
  RecordFd = -1;
}

}  // namespace

std::string InstallRecordPath(std::string_view target) { return RecordFolder() + "/" + RecordFileName(target); }

RecordRead ReadInstallRecord(std::string_view target, InstallRecord *record, std::string *error) {
  const std::string path = InstallRecordPath(target);
  const int fd = SysOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return RECORD_READ_NONE;
    *error = path + ": " + std::strerror(errno);
    return RECORD_READ_BAD;
  }
  std::string text;
  char block[16384];
  for (;;) {
    const ssize_t got = SysRead(fd, block, sizeof block);
    if (got < 0) {
      *error = path + ": " + std::strerror(errno);
      SysClose(fd);
      return RECORD_READ_BAD;
    }
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  SysClose(fd);
  std::string why;
  if (!ParseInstallRecord(text, record, &why)) {
    *error = path + ": " + why;
    return RECORD_READ_BAD;
  }
  if (record->target != NormalRecordTarget(target)) return RECORD_READ_NONE;
  return RECORD_READ_OK;
}

bool StartInstallRecord(const InstallRecord &header, std::string_view carried) {
  std::lock_guard<std::mutex> hold(RecordLock);
  CloseLocked();
  const std::string path = InstallRecordPath(header.target);
  if (!ReplaceWhole(path, RecordHeaderText(header) + std::string(carried))) return false;
  RecordFd = OpenForAppend(path);
  RecordTarget = NormalRecordTarget(header.target);
  return RecordFd >= 0;
}

bool ReopenInstallRecord(std::string_view target) {
  std::lock_guard<std::mutex> hold(RecordLock);
  CloseLocked();
  RecordFd = OpenForAppend(InstallRecordPath(target));
  RecordTarget = NormalRecordTarget(target);
  return RecordFd >= 0;
}

bool AppendInstallRecord(std::string_view line) {
  std::lock_guard<std::mutex> hold(RecordLock);
  if (RecordFd < 0 || line.empty()) return false;
  // One write of the whole line: a kill leaves it whole or absent. A short
  // write (a full disk) leaves a line without its LF, which a reader passes
  // over; the next line must not be glued to it, so the record is closed.
  const ssize_t wrote = SysWrite(RecordFd, line.data(), line.size());
  if (wrote == static_cast<ssize_t>(line.size())) return true;
  if (wrote > 0) {
    static constexpr char LF = '\n';
    SysWrite(RecordFd, &LF, 1);
  }
  CloseLocked();
  return false;
}

bool SyncInstallRecord() {
  std::lock_guard<std::mutex> hold(RecordLock);
  return RecordFd >= 0 && SysFsync(RecordFd) == 0;
}

bool FinishInstallRecord(const InstallRecord &record) {
  std::lock_guard<std::mutex> hold(RecordLock);
  CloseLocked();
  return ReplaceWhole(InstallRecordPath(record.target), InstallRecordText(record));
}

void CloseInstallRecord() {
  std::lock_guard<std::mutex> hold(RecordLock);
  CloseLocked();
}

bool RemoveInstallRecord(std::string_view target) {
  std::lock_guard<std::mutex> hold(RecordLock);
  if (NormalRecordTarget(target) == RecordTarget) CloseLocked();
  if (SysUnlink(InstallRecordPath(target).c_str()) != 0 && errno != ENOENT) return false;
  SyncFolder(RecordFolder());
  return true;
}
