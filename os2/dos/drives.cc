#include "os2/dos/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os2/dos/codepage.h"
#include "os2/dos/dosint.h"
#include "os2/dos/syscalls.h"

namespace {

std::mutex PrefixLock;
std::string PrefixFolder;

// The running program's own file, as the run-time start-up found it; set
// before any other thread exists, read-only afterwards.
std::string ProgramFile;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// OS/2 names are code page 437 text; their case is the code page's: a-z and
// the letters outside ASCII it holds in both cases (u diaeresis and U
// diaeresis ...).
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Cp437Upper(static_cast<unsigned char>(a[i])) != Cp437Upper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Host names are UTF-8. A host name is seen from OS/2 as its code page 437
// form; one the code page cannot spell (a character outside it, bytes that
// are no UTF-8) is seen as its bytes unchanged, so that it can still be named.
std::string Os2NameOfHostName(std::string_view host) {
  std::string cp437;
  if (Utf8ToCp437Exact(host, &cp437)) return cp437;
  return std::string(host);
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

std::string JoinHost(const std::string &folder, std::string_view name) {
  std::string joined = folder;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined.append(name);
  return joined;
}

// The prefix named by the environment as it stands, made absolute.
std::string PrefixFromEnvironment() {
  std::string prefix;
  const char *os2 = std::getenv("OS2_PREFIX");
  const char *xdg = std::getenv("XDG_DATA_HOME");
  if (os2 && *os2) {
    prefix = os2;
  } else if (xdg && xdg[0] == '/') {  // a relative XDG_DATA_HOME is to be ignored
    prefix = JoinHost(xdg, "os2");
  } else {
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd *pw = getpwuid(getuid());
      home = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    prefix = JoinHost(home, ".local/share/os2");
  }
  if (prefix[0] != '/') prefix = JoinHost(CurrentDirectory(), prefix);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

void MakeFolders(const std::string &path) {
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    SysMkdir(path.substr(0, slash).c_str(), 0777);
    if (slash == std::string::npos) break;
  }
}

// What a new machine's boot drive holds: a CONFIG.SYS with the LIBPATH
// statement every OS/2 boot drive has, and the folders its lines name, so
// that the first install finds a system to update rather than no file. OS/2
// text: CR LF line ends.
constexpr const char *NewMachineFolders[] = {"OS2", "OS2/DLL", "MMOS2", "MMOS2/DLL"};
constexpr char NewMachineConfigSys[] =
    "REM CONFIG.SYS of a new machine\r\n"
    "LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n"
    "SET PATH=C:\\OS2;C:\\MMOS2;\r\n";

// Written under a name of its own and linked into place, so a second program
// starting at the same moment sees the whole file or none, and a CONFIG.SYS
// that exists by then is never replaced.
void MakeNewMachineConfigSys(const std::string &driveC) {
  for (const char *folder : NewMachineFolders) SysMkdir((driveC + '/' + folder).c_str(), 0777);
  const std::string final = driveC + "/CONFIG.SYS";
  const std::string draft = final + ".new-" + std::to_string(getpid());
  const int fd = SysOpen(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return;
  const bool written =
      SysWriteAll(fd, NewMachineConfigSys, sizeof NewMachineConfigSys - 1) == 0;
  if (SysClose(fd) == 0 && written) SysLink(draft.c_str(), final.c_str());
  SysUnlink(draft.c_str());
}

// A prefix without drives/ gets the default pair, and its drive C: the boot
// files above; a drive_c that was there already is left as it is. Two
// programs starting at once may both get here: every step tolerates the other
// having done it.
void CreateDefaultDrives(const std::string &prefix) {
  const std::string drives = prefix + "/drives";
  struct stat st;
  if (lstat(drives.c_str(), &st) == 0) return;
  MakeFolders(prefix);
  const std::string driveC = prefix + "/drive_c";
  if (SysMkdir(driveC.c_str(), 0777) == 0) MakeNewMachineConfigSys(driveC);
  SysMkdir(drives.c_str(), 0777);
  SysSymlink("../drive_c", (drives + "/c:").c_str());
  SysSymlink("/", (drives + "/z:").c_str());
}

// Components of an OS/2 name after its drive, "." and ".." applied.
// base: components the name is relative to (empty for a root-relative name).
APIRET SplitComponents(std::string_view rest, std::vector<std::string> *parts) {
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end == i) break;
    std::string_view part = rest.substr(i, end - i);
    if (part == ".") {
    } else if (part == "..") {
      if (!parts->empty()) parts->pop_back();
    } else {
      for (unsigned char c : part)
        if (c < 0x20 || std::strchr("<>:\"|?*", c)) return ERROR_INVALID_NAME;
      parts->emplace_back(part);
    }
    i = end;
  }
  return NO_ERROR;
}

// The case-insensitive key of an OS/2 name: each byte in code page 437's
// upper case.
std::string CaseKey(std::string_view os2Name) {
  std::string key(os2Name);
  for (char &c : key) c = static_cast<char>(Cp437Upper(static_cast<unsigned char>(c)));
  return key;
}

// What name resolution learnt of the folders it looked into without finding
// the exact case: each folder's listing, by case-insensitive key, kept up to
// date by an inotify watch on the folder. The kernel queues a folder's events
// before the call that changed it returns, whoever made it (this layer or
// another process), so a listing with its events applied is the folder as it
// stands; the queue is read before every answer. A queue that overflowed, a
// watch that ends (the folder removed, moved or unmounted), or a folder path
// that names another folder now (a parent renamed) drops what was kept, and
// the next look lists afresh. A hit in another case is also checked on disk
// (one lstat) before it is given. Where a watch cannot be had (no inotify, its
// limits reached, a call failing) the folder is listed at each look, as
// without the cache. A file system whose changes by other machines inotify
// does not see (a network one) is trusted as far as its own machine's changes.
class FolderListings;
FolderListings &Listings();

class FolderListings {
 public:
  // 0 found (*found the host name), ENOENT, or -1 when the cache cannot
  // answer (list the folder then). folder: its stat, for its identity.
  // errno is left as it was (the caller may report the exact look's).
  // Memory that runs out while a listing is kept (a folder of thousands of
  // names under a tight ulimit -v) drops every listing: what was kept is
  // given back, and the folder is listed plainly, as without the cache.
  int Find(const std::string &folder, const struct stat &folderStat, const std::string &name, std::string *found) {
    const int saved = errno;
    std::lock_guard<std::mutex> hold(lock_);
    int result = -1;
    try {
      result = FindLocked(folder, folderStat, name, found);
    } catch (const std::bad_alloc &) {
      Reset();
      result = -1;
    }
    errno = saved;
    return result;
  }

 private:
  int FindLocked(const std::string &folder, const struct stat &folderStat, const std::string &name,
                 std::string *found) {
    if (!Ready()) return -1;
    auto it = folders_.find(folder);
    if (it != folders_.end() && (it->second.dev != folderStat.st_dev || it->second.ino != folderStat.st_ino)) {
      Forget(it);
      it = folders_.end();
    }
    if (it == folders_.end()) {
      it = List(folder);
      if (it == folders_.end()) return -1;
    }
    const auto match = it->second.names.find(CaseKey(name));
    if (match == it->second.names.end() || match->second.empty()) return ENOENT;
    const std::string &candidate = *match->second.begin();
    struct stat st;
    if (lstat(JoinHost(folder, candidate).c_str(), &st) != 0) {  // not as the events said: list again
      Forget(it);
      return -1;
    }
    *found = candidate;
    return 0;
  }

  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    int watch = -1;
    std::unordered_map<std::string, std::set<std::string>> names;  // by CaseKey, host names in byte order
  };
  using Folders = std::unordered_map<std::string, Listing>;

  // Bounds on what is kept: folders, and names in one folder (a larger
  // folder is listed at each look, as without the cache).
  static constexpr std::size_t MaxFolders = 64;
  static constexpr std::size_t MaxNames = 8192;

  // The watch descriptor open and its queue applied; false when there is
  // none to be had.
  bool Ready() {
    if (forked_.exchange(false)) Reset();  // the parent's queue is not this process's to read
    if (fd_ < 0) {
      static std::once_flag registered;
      std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, [] { Listings().forked_.store(true); }); });
      fd_ = SysInotifyInit1(IN_NONBLOCK);
      if (fd_ < 0) return false;
    }
    char *const buffer = buffer_;
    for (;;) {
      const ssize_t got = SysInotifyRead(fd_, buffer, sizeof buffer_);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) {  // an error: nothing kept can be trusted
        Reset();
        return false;
      }
      for (ssize_t at = 0; at < got;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
        Apply(*event);
        if (fd_ < 0) return false;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
  }

  void Apply(const struct inotify_event &event) {
    if (event.mask & IN_Q_OVERFLOW) {
      Reset();
      return;
    }
    const auto paths = watched_.find(event.wd);
    if (paths == watched_.end()) return;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
      for (const std::string &path : paths->second) folders_.erase(path);
      watched_.erase(paths);
      return;
    }
    if (event.len == 0) return;
    const std::string name(event.name);  // zero-padded
    const std::string key = CaseKey(Os2NameOfHostName(name));
    for (const std::string &path : paths->second) {
      const auto folder = folders_.find(path);
      if (folder == folders_.end()) continue;
      auto &names = folder->second.names;
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        names[key].insert(name);
      } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        const auto same = names.find(key);
        if (same != names.end()) {
          same->second.erase(name);
          if (same->second.empty()) names.erase(same);
        }
      }
    }
  }

  // Watches, then lists the folder (events of changes made meanwhile are
  // queued, and applying them to the listing gives the folder as it then
  // stands). end() when it cannot be kept.
  Folders::iterator List(const std::string &folder) {
    if (folders_.size() >= MaxFolders) Reset();
    if (fd_ < 0 && !Ready()) return folders_.end();
    const int watch = SysInotifyAddWatch(
        fd_, folder.c_str(),
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch < 0) return folders_.end();
    Listing listing;
    listing.watch = watch;
    // Closed however the listing ends (an allocation may throw inside it).
    const std::unique_ptr<DIR, int (*)(DIR *)> open(opendir(folder.c_str()), closedir);
    DIR *const dir = open.get();
    if (!dir) return folders_.end();
    struct stat st;
    bool kept = fstat(dirfd(dir), &st) == 0;
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    std::size_t count = 0;
    while (kept) {
      const dirent *entry = readdir(dir);
      if (!entry) break;
      const std::string_view host = entry->d_name;
      if (host == "." || host == "..") continue;
      if (++count > MaxNames) kept = false;
      else listing.names[CaseKey(Os2NameOfHostName(host))].emplace(host);
    }
    if (!kept) return folders_.end();
    watched_[watch].push_back(folder);
    return folders_.insert_or_assign(folder, std::move(listing)).first;
  }

  void Forget(Folders::iterator it) {
    const auto paths = watched_.find(it->second.watch);
    if (paths != watched_.end()) {
      auto &list = paths->second;
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == it->first) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
    folders_.erase(it);
  }

  // Drops every listing and watch.
  void Reset() {
    folders_.clear();
    watched_.clear();
    if (fd_ >= 0) SysClose(fd_);
    fd_ = -1;
  }

  std::mutex lock_;
  int fd_ = -1;
  // Set in a child made by fork: it shares the parent's watch descriptor,
  // whose events only one of them may read; the child drops its copy.
  std::atomic<bool> forked_{false};
  // The events read at once (the mutex held), off the caller's stack.
  alignas(struct inotify_event) char buffer_[4096];
  Folders folders_;
  std::unordered_map<int, std::vector<std::string>> watched_;  // watch -> the folder paths it serves
};

FolderListings &Listings() {
  static FolderListings *listings = new FolderListings;  // never destroyed: other threads may still resolve
  return *listings;
}

// Finds the OS/2 name `name` (code page 437) in a host folder: the exact
// case first (its UTF-8 form, then its bytes as they are), else the lowest
// byte-wise of the host names equal to it ignoring case ("readme" with README
// and ReadMe on disk gives README; "t\x81v" finds "TÜV"). Returns 0 found,
// ENOENT, or the errno of the listing. folderStat: the folder's stat, when
// known, lets the kept listing answer. *exactStat, when given, gets the
// lstat of an exact-case hit and *exactHit says whether there was one (a
// match in another case leaves it false).
int FindEntry(const std::string &folder, const struct stat *folderStat, const std::string &name,
              std::string *found, struct stat *exactStat = nullptr, bool *exactHit = nullptr) {
  struct stat st;
  if (exactHit) *exactHit = false;
  const std::string utf8 = Cp437ToUtf8(name);
  for (const std::string *exact : {&utf8, &name}) {
    if (lstat(JoinHost(folder, *exact).c_str(), &st) == 0) {
      *found = *exact;
      if (exactStat) *exactStat = st;
      if (exactHit) *exactHit = true;
      return 0;
    }
    if (utf8 == name) break;
  }
  if (folderStat) {
    const int kept = Listings().Find(folder, *folderStat, name, found);
    if (kept >= 0) return kept;
  }
  DIR *dir = opendir(folder.c_str());
  if (!dir) return errno;
  bool any = false;
  while (const dirent *entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (!SameIgnoringCase(Os2NameOfHostName(candidate), name)) continue;
    if (!any || candidate < std::string_view(*found)) *found = std::string(candidate);
    any = true;
  }
  closedir(dir);
  return any ? 0 : ENOENT;
}

// "C:\A\B" -> 'C' and the components A, B; a name without drive letter is
// taken against the current directory.
APIRET ParseOs2Name(const char *os2Path, char *drive, std::vector<std::string> *parts) {
  std::string_view name = os2Path;
  const bool hasDrive =
      name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
  if (!hasDrive && name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1]))
    return ERROR_PATH_NOT_FOUND;  // "\\SERVER\SHARE": no network here

  // The current directory as an OS/2 name, for the relative forms.
  char currentDrive = 0;
  std::vector<std::string> current;
  if (!hasDrive || (name.size() == 2 || !IsSeparator(name[2]))) {
    const std::string cwd = CurrentDirectory();
    std::vector<char> os2Cwd(cwd.size() + 4);
    if (HostToOs2Path(cwd.c_str(), os2Cwd.data(), os2Cwd.size())) {
      currentDrive = os2Cwd[0];
      SplitComponents(std::string_view(os2Cwd.data() + 2), &current);
    }
  }

  if (hasDrive) {
    *drive = UpperAscii(name[0]);
    name.remove_prefix(2);
    if (!name.empty() && IsSeparator(name[0])) {
      parts->clear();
    } else if (currentDrive == *drive) {  // "C:NAME"
      *parts = current;
    }
  } else {
    if (!currentDrive) return ERROR_INVALID_DRIVE;
    *drive = currentDrive;
    if (!name.empty() && IsSeparator(name[0]))
      parts->clear();  // "\OS2": the current drive's root
    else
      *parts = current;
  }
  return SplitComponents(name, parts);
}

}  // namespace

namespace {

// The prefix as the environment names it, without making its drives.
const std::string &CurrentPrefix() {
  std::lock_guard<std::mutex> hold(PrefixLock);
  std::string wanted = PrefixFromEnvironment();
  if (wanted != PrefixFolder) PrefixFolder = wanted;
  return PrefixFolder;
}

}  // namespace

const std::string &Os2Prefix() {
  const std::string &prefix = CurrentPrefix();
  CreateDefaultDrives(prefix);
  return prefix;
}

bool CheckPrefix(std::string *error) {
  const std::string prefix = Os2Prefix();
  const char *os2 = std::getenv("OS2_PREFIX");
  const std::string named =
      os2 && *os2 ? std::string("OS2_PREFIX: \"") + os2 + "\"" : "OS2_PREFIX: the default \"" + prefix + "\"";
  struct stat st;
  if (stat(prefix.c_str(), &st) != 0) {
    if (error) *error = named + " cannot be made: " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = named + " is not a folder";
    return false;
  }
  if (stat((prefix + "/drives").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = named + " has no folder drives/ and none can be made in it";
    return false;
  }
  return true;
}

namespace {

// Drive entries as last resolved: the entry's path, the folder it led to and
// that folder's identity. A kept folder is given again when the entry still
// leads to that same folder and the path still names it (two stats in place
// of resolving every link of the path anew).
struct ResolvedDrive {
  std::string folder;
  dev_t dev;
  ino_t ino;
};
std::mutex DriveLock;
std::map<std::string, ResolvedDrive> ResolvedDrives;

bool SameFile(const struct stat &a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; }

// DriveFolder, and the folder's stat in *folderStat. The entry's stat
// comes first: where it leads to a folder, the entry is there and no lstat
// is needed; where it leads nowhere, an lstat tells a missing entry (the
// other case is tried) from one that leads nowhere (no drive). Where
// neither case is there, the prefix may have no drives folder yet: its
// default drives are made (Os2Prefix) and the entries looked at once more.
bool FindDriveFolder(char letter, std::string *folder, struct stat *folderStat) {
  letter = UpperAscii(letter);
  if (letter < 'A' || letter > 'Z') return false;
  for (int look = 0; look < 2; ++look) {
    const std::string drives = (look == 0 ? CurrentPrefix() : Os2Prefix()) + "/drives/";
    for (char form : {static_cast<char>(letter + ('a' - 'A')), letter}) {
      const std::string entry = drives + form + ':';
      struct stat led;
      const bool leads = stat(entry.c_str(), &led) == 0;
      struct stat st;
      if (!leads && lstat(entry.c_str(), &st) != 0) continue;
      if (leads) {
        std::lock_guard<std::mutex> hold(DriveLock);
        const auto kept = ResolvedDrives.find(entry);
        if (kept != ResolvedDrives.end()) {
          if (SameFile(led, kept->second.dev, kept->second.ino) &&
              stat(kept->second.folder.c_str(), folderStat) == 0 &&
              SameFile(*folderStat, kept->second.dev, kept->second.ino) && S_ISDIR(folderStat->st_mode)) {
            *folder = kept->second.folder;
            return true;
          }
          ResolvedDrives.erase(kept);
        }
      }
      char resolved[PATH_MAX];
      if (!realpath(entry.c_str(), resolved) || stat(resolved, folderStat) != 0 || !S_ISDIR(folderStat->st_mode))
        return false;
      *folder = resolved;
      std::lock_guard<std::mutex> hold(DriveLock);
      if (ResolvedDrives.size() >= 64) ResolvedDrives.clear();
      ResolvedDrives[entry] = {*folder, folderStat->st_dev, folderStat->st_ino};
      return true;
    }
    struct stat st;
    if (lstat((CurrentPrefix() + "/drives").c_str(), &st) == 0) return false;  // no such letter
  }
  return false;
}

}  // namespace

bool DriveFolder(char letter, std::string *folder) {
  struct stat st;
  return FindDriveFolder(letter, folder, &st);
}

APIRET Os2ToHostPath(const char *os2Path, bool mayCreate, std::string *host) {
  if (!os2Path || !host) return ERROR_INVALID_PARAMETER;
  char drive = 0;
  std::vector<std::string> parts;
  if (APIRET rc = ParseOs2Name(os2Path, &drive, &parts)) return rc;
  std::string path;
  struct stat folder;  // of path while it is a folder
  if (!FindDriveFolder(drive, &path, &folder)) return ERROR_INVALID_DRIVE;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string found;
    struct stat looked;
    bool exact = false;
    const int err = FindEntry(path, &folder, parts[i], &found, &looked, &exact);
    if (err == ENOENT || err == ENOTDIR) {
      if (!last) return ERROR_PATH_NOT_FOUND;
      if (!mayCreate) return ERROR_FILE_NOT_FOUND;
      found = Cp437ToUtf8(parts[i]);  // a new name keeps the case it was given
    } else if (err != 0) {
      // A folder that could not be read: EACCES is access denied, and a
      // process out of descriptors (EMFILE) or memory says so.
      return Os2ErrorFromErrno(err, ERROR_ACCESS_DENIED);
    }
    path = JoinHost(path, found);
    if (last) break;
    // A folder found in its exact case and no link is what a stat would
    // give; a link (or a match in another case) is followed by one.
    if (exact && S_ISDIR(looked.st_mode))
      folder = looked;
    else if (stat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
      return ERROR_PATH_NOT_FOUND;
  }
  // "C:\SETUP\INSTALL.EXE" resolves to INSTALL.EXE, the exact case, also when
  // the program running is install.exe beside it: the upper-cased program
  // path names both. Where one of the names it matches is the running
  // program's file, that is the file meant.
  if (!ProgramFile.empty() && path != ProgramFile &&
      SameIgnoringCase(Os2NameOfHostName(path), Os2NameOfHostName(ProgramFile))) {
    struct stat program, running;
    if (stat(ProgramFile.c_str(), &program) == 0 && stat("/proc/self/exe", &running) == 0 &&
        program.st_dev == running.st_dev && program.st_ino == running.st_ino)
      path = ProgramFile;
  }
  *host = path;
  return NO_ERROR;
}

void SetProgramFile(const char *hostPath) { ProgramFile = hostPath ? hostPath : ""; }

bool HostToOs2Path(const char *hostPath, char *out, std::size_t size) {
  if (size > 0) out[0] = '\0';
  if (!hostPath || !*hostPath) return false;
  std::string path = hostPath;
  if (path[0] != '/') path = JoinHost(CurrentDirectory(), path);
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) path = resolved;

  // The deepest drive folder holding the path; z: (or nothing) else.
  char bestLetter = 'Z';
  std::size_t bestLength = 0;
  bool matched = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string folder;
    if (!DriveFolder(letter, &folder)) continue;
    const bool holds = folder == "/" || path == folder ||
                       (path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
    if (holds && (!matched || folder.size() > bestLength)) {
      bestLetter = letter;
      bestLength = folder == "/" ? 0 : folder.size();
      matched = true;
    }
  }
  std::string os2(1, bestLetter);
  os2 += ":\\";
  std::string_view rest = std::string_view(path).substr(bestLength);
  while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t slash = rest.find('/', at);
    if (slash == std::string_view::npos) slash = rest.size();
    os2 += Os2NameOfHostName(rest.substr(at, slash - at));
    if (slash < rest.size()) os2 += '\\';
    at = slash + 1;
  }
  if (os2.size() + 1 > size) return false;
  std::memcpy(out, os2.c_str(), os2.size() + 1);
  return true;
}
