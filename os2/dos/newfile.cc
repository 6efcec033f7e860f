// New files linked in only when whole, the intent records that prove who
// made a temporary, and the cleanup that removes a killed run's temporaries
// and nothing else (newfile.h, KERNEL.md "New files and their temporaries").
#include "os2/dos/newfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/syscalls.h"

namespace {

constexpr char RECORD_MAGIC[] = "os2 intent record 1";
constexpr std::size_t TAG_DIGITS = 8;
constexpr unsigned SERIAL_LIMIT = 0xFFFFFFFFu;

std::string FolderOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int SyncFolder(const std::string &folder) {
  const int fd = SysOpen(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  const int rc = SysFsync(fd) == 0 ? 0 : errno;
  SysClose(fd);
  return rc;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The run's intent record for one folder: its file in the prefix, held open
// and locked for the life of the process.
struct IntentRecord {
  std::string prefix;  // the prefix it lives in (a test may switch prefixes)
  dev_t device;
  ino_t inode;
  std::string path;
  int fd;
  char tag[TAG_DIGITS + 1];
  unsigned serial;
  unsigned named;  // temporaries of it that exist now
};
std::mutex RecordsLock;
std::vector<IntentRecord> Records;

// A tag no other record in the folder has (the record is made exclusively
// under it): the process, the time and a counter mixed.
std::string NextTag() {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = (static_cast<unsigned long long>(getpid()) << 32) ^
                         static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(now.tv_sec) << 20) ^ (++counter * 0x9E3779B97F4A7C15ull);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  char text[TAG_DIGITS + 1];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(x));
  return text;
}

// Makes the record for the folder (device, inode) at host path `folder`:
// created exclusively, locked at once, written and synced with its folder,
// before any temporary it announces exists. A cleaner that opens it in the
// moment between its creation and its lock finds it empty and leaves it;
// the maker whose lock then fails removes it and takes another tag.
int MakeRecord(const std::string &folder, const struct stat &st, IntentRecord *record) {
  const std::string prefix = Os2Prefix();
  const std::string dir = prefix + "/temporaries";
  if (SysMkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string tag = NextTag();
    const std::string path = dir + "/" + tag;
    const int fd = SysOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int err = 0;
    if (SysFlock(fd, LOCK_EX | LOCK_NB) != 0) err = errno;
    const std::string text = std::string(RECORD_MAGIC) + "\n" + tag + "\n" +
                             std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                             std::to_string(static_cast<unsigned long long>(st.st_ino)) + "\n" + folder + "\n";
    if (!err && SysWriteAll(fd, text.data(), text.size()) != 0) err = errno;
    if (!err && SysFsync(fd) != 0) err = errno;
    if (!err) err = SyncFolder(dir);
    if (err) {
      SysUnlink(path.c_str());
      SysClose(fd);
      if (err == EWOULDBLOCK) continue;
      return err;
    }
    record->prefix = prefix;
    record->device = st.st_dev;
    record->inode = st.st_ino;
    record->path = path;
    record->fd = fd;
    std::memcpy(record->tag, tag.c_str(), TAG_DIGITS + 1);
    record->serial = 0;
    record->named = 0;
    return 0;
  }
  return EEXIST;
}

// A new temporary name for target, announced by the run's record for its
// folder (made now if the run has none there yet). 0 or the errno.
int AnnounceTemporary(const std::string &target, std::string *temporary) {
  const std::string folder = FolderOf(target);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return errno;
  std::lock_guard<std::mutex> hold(RecordsLock);
  IntentRecord *record = nullptr;
  const std::string &prefix = Os2Prefix();
  for (IntentRecord &r : Records)
    if (r.device == st.st_dev && r.inode == st.st_ino && r.prefix == prefix && r.serial < SERIAL_LIMIT)
      record = &r;
  if (!record) {
    IntentRecord made;
    if (int err = MakeRecord(folder, st, &made)) return err;
    Records.push_back(made);
    record = &Records.back();
  }
  char serial[16];
  std::snprintf(serial, sizeof serial, "%x", record->serial++);
  *temporary = folder + "/." + NameOf(target) + "." + record->tag + "-" + serial;
  ++record->named;
  return 0;
}

// The temporary is gone (renamed over its name, or removed).
void RetireTemporary(const std::string &temporary) {
  const std::size_t dash = temporary.rfind('-');
  if (dash == std::string::npos || dash < TAG_DIGITS) return;
  const std::string tag = temporary.substr(dash - TAG_DIGITS, TAG_DIGITS);
  std::lock_guard<std::mutex> hold(RecordsLock);
  for (IntentRecord &r : Records)
    if (tag == r.tag && r.named > 0) --r.named;
}

// Whether the folder's file system makes unnamed files, asked once: an
// unnamed file is named through /proc/self/fd, so without /proc it could
// not be linked in at all.
bool ProcPresent() {
  static const bool present = access("/proc/self/fd", F_OK) == 0;
  return present;
}

// Removes a temporary, tried again after a failure: it must not outlive
// the call that made it.
void RemoveTemporary(const std::string &temporary) {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (SysUnlink(temporary.c_str()) == 0 || errno == ENOENT) break;
  RetireTemporary(temporary);
}

// ".NAME.TAG-N": the TAG of a temporary so named, or empty.
std::string TagOfTemporary(const std::string &name) {
  if (name.size() < 1 + 1 + 1 + TAG_DIGITS + 2 || name[0] != '.') return {};
  const std::size_t dash = name.rfind('-');
  if (dash == std::string::npos || dash + 1 == name.size() || name.size() - dash - 1 > 8) return {};
  for (std::size_t i = dash + 1; i < name.size(); ++i)
    if (!IsHex(name[i])) return {};
  if (dash < 2 + TAG_DIGITS + 1) return {};
  const std::size_t tag = dash - TAG_DIGITS;
  if (name[tag - 1] != '.') return {};
  for (std::size_t i = tag; i < dash; ++i)
    if (!IsHex(name[i])) return {};
  return name.substr(tag, TAG_DIGITS);
}

}  // namespace

// Os2CreateNewFile -> open(2) of the folder with O_TMPFILE; where the file
// system refuses it (EOPNOTSUPP, or EISDIR / EINVAL of a kernel or file
// system without it), the run's intent record for the folder, then open(2)
// O_CREAT | O_EXCL of the temporary name it announces.
int Os2CreateNewFile(const std::string &target, mode_t mode, Os2NewFile *file) {
  *file = Os2NewFile{};
  file->target = target;
  if (ProcPresent()) {
    const int fd = SysOpenTmpfile(FolderOf(target).c_str(), O_WRONLY, mode);
    if (fd >= 0) {
      file->fd = fd;
      file->unnamed = true;
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary;
    if (int err = AnnounceTemporary(target, &temporary)) return err;
    const int fd = SysOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0) {
      file->fd = fd;
      file->temporary = temporary;
      return 0;
    }
    const int err = errno;
    RetireTemporary(temporary);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// Os2NameNewFile -> fsync(2), then Os2LinkNewFile.
int Os2NameNewFile(Os2NewFile *file, bool syncFolder) {
  if (SysFsync(file->fd) != 0) {
    const int err = errno;
    Os2DropNewFile(file);
    return err;
  }
  return Os2LinkNewFile(file, syncFolder);
}

// Os2SyncNewFiles -> sync_file_range(2) SYNC_FILE_RANGE_WRITE of each file
// (a failure there is only a lost head start: the sync reports what
// matters), then fsync(2) of each in turn.
int Os2SyncNewFiles(Os2NewFile *const *files, std::size_t count, std::size_t *failed) {
  for (std::size_t i = 0; i < count; ++i) (void)SysStartWriteBack(files[i]->fd);
  for (std::size_t i = 0; i < count; ++i) {
    if (SysFsync(files[i]->fd) != 0) {
      *failed = i;
      return errno;
    }
  }
  return 0;
}

// Os2LinkNewFile -> for an unnamed file linkat(2) of /proc/self/fd/N
// straight to the name (which fails with EEXIST where the name is taken),
// else to an announced temporary name; rename(2) of the temporary over the
// name; fsync(2) of the folder; close(2).
int Os2LinkNewFile(Os2NewFile *file, bool syncFolder) {
  int err = 0;
  if (file->unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(file->fd);
    bool linked = false;
    if (SysLinkat(AT_FDCWD, self.c_str(), AT_FDCWD, file->target.c_str(), AT_SYMLINK_FOLLOW) == 0)
      linked = true;
    else if (errno != EEXIST)
      err = errno;  // EEXIST: the name is taken (a file, a link, a folder), and is replaced below
    for (int attempt = 0; !err && !linked && file->temporary.empty() && attempt < 100; ++attempt) {
      std::string temporary;
      if ((err = AnnounceTemporary(file->target, &temporary)) != 0) break;
      if (SysLinkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        file->temporary = temporary;
      } else {
        err = errno;
        RetireTemporary(temporary);
        if (err == EEXIST) err = 0;
      }
    }
    if (!err && !linked && file->temporary.empty()) err = EEXIST;
    if (linked) file->unnamed = false;
  }
  if (!err && !file->temporary.empty()) {
    if (SysRename(file->temporary.c_str(), file->target.c_str()) == 0) {
      RetireTemporary(file->temporary);
      file->temporary.clear();
    } else {
      err = errno;
    }
  }
  if (err) {
    Os2DropNewFile(file);
    return err;
  }
  // Synced and named: a close that reports an error now changes nothing.
  file->unnamed = false;
  SysClose(file->fd);
  file->fd = -1;
  if (!err && syncFolder) err = SyncFolder(FolderOf(file->target));
  return err;
}

void Os2DropNewFile(Os2NewFile *file) {
  if (file->fd >= 0) SysClose(file->fd);
  file->fd = -1;
  if (!file->temporary.empty()) RemoveTemporary(file->temporary);
  file->temporary.clear();
  file->unnamed = false;
}

void Os2EndIntentRecords() {
  std::lock_guard<std::mutex> hold(RecordsLock);
  std::vector<IntentRecord> kept;
  for (IntentRecord &r : Records) {
    if (r.named != 0) {  // a temporary outlives the run: its record must too
      kept.push_back(r);
      continue;
    }
    SysUnlink(r.path.c_str());
    SysClose(r.fd);
  }
  Records.swap(kept);
}

// Os2RemoveStaleTemporaries -> under the folder's lock (Os2LockFolder; held
// elsewhere: nothing is done), every intent record of the prefix that
// nobody holds (flock(2) LOCK_NB) and that names this folder: unlink(2) of
// each regular file ".NAME.TAG-N" of the folder bearing its tag, then of the
// record.
void Os2RemoveStaleTemporaries(PCSZ folder) {
  std::string host;
  if (Os2ToHostPath(folder, false, &host) != NO_ERROR) return;
  HFILE lock = 0;
  if (Os2LockFolder(folder, &lock) != NO_ERROR) return;
  struct stat self;
  const std::string dir = Os2Prefix() + "/temporaries";
  DIR *records = stat(host.c_str(), &self) == 0 ? opendir(dir.c_str()) : nullptr;
  while (records) {
    const dirent *entry = readdir(records);
    if (!entry) break;
    const std::string name = entry->d_name;
    if (name.size() != TAG_DIGITS) continue;
    const std::string path = dir + "/" + name;
    const int fd = SysOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    char text[4096];
    ssize_t length = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && SysFlock(fd, LOCK_EX | LOCK_NB) == 0)
      length = SysRead(fd, text, sizeof text - 1);
    unsigned long long device = 0, inode = 0;
    char tag[TAG_DIGITS + 1] = {};
    if (length > 0) {
      text[length] = '\0';
      const std::string magic = std::string(RECORD_MAGIC) + "\n%8[0-9a-f]\n%llu %llu\n";
      if (std::strncmp(text, RECORD_MAGIC, sizeof RECORD_MAGIC - 1) != 0 ||
          std::sscanf(text, magic.c_str(), tag, &device, &inode) != 3 || name != tag)
        length = 0;
    }
    if (length > 0 && device == static_cast<unsigned long long>(self.st_dev) &&
        inode == static_cast<unsigned long long>(self.st_ino)) {
      // The record's run has ended (its lock is free) and it names this
      // folder: its temporaries here are what that run left.
      bool left = false;
      if (DIR *files = opendir(host.c_str())) {
        while (const dirent *file = readdir(files)) {
          const std::string fileName = file->d_name;
          if (TagOfTemporary(fileName) != tag) continue;
          const std::string filePath = host + "/" + fileName;
          struct stat fileStatus;
          if (lstat(filePath.c_str(), &fileStatus) == 0 && S_ISREG(fileStatus.st_mode) &&
              SysUnlink(filePath.c_str()) != 0)
            left = true;
        }
        closedir(files);
      } else {
        left = true;
      }
      if (!left) SysUnlink(path.c_str());
    }
    SysClose(fd);
  }
  if (records) closedir(records);
  Os2UnlockFolder(lock);
}
