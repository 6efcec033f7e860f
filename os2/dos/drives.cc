#include "os2/dos/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "os2/crt/codepage.h"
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

// Finds the OS/2 name `name` (code page 437) in a host folder: the exact
// case first (its UTF-8 form, then its bytes as they are), else the lowest
// byte-wise of the host names equal to it ignoring case ("readme" with README
// and ReadMe on disk gives README; "t\x81v" finds "TÜV"). Returns 0 found,
// ENOENT, or the errno of the listing.
int FindEntry(const std::string &folder, const std::string &name, std::string *found) {
  struct stat st;
  const std::string utf8 = Cp437ToUtf8(name);
  for (const std::string *exact : {&utf8, &name}) {
    if (lstat(JoinHost(folder, *exact).c_str(), &st) == 0) {
      *found = *exact;
      return 0;
    }
    if (utf8 == name) break;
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

bool IsFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

const std::string &Os2Prefix() {
  std::lock_guard<std::mutex> hold(PrefixLock);
  std::string wanted = PrefixFromEnvironment();
  if (wanted != PrefixFolder) PrefixFolder = wanted;
  CreateDefaultDrives(PrefixFolder);
  return PrefixFolder;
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

bool DriveFolder(char letter, std::string *folder) {
  letter = UpperAscii(letter);
  if (letter < 'A' || letter > 'Z') return false;
  const std::string drives = Os2Prefix() + "/drives/";
  for (char form : {static_cast<char>(letter + ('a' - 'A')), letter}) {
    const std::string entry = drives + form + ':';
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0) continue;
    char resolved[PATH_MAX];
    if (!realpath(entry.c_str(), resolved) || !IsFolder(resolved)) return false;
    *folder = resolved;
    return true;
  }
  return false;
}

APIRET Os2ToHostPath(const char *os2Path, bool mayCreate, std::string *host) {
  if (!os2Path || !host) return ERROR_INVALID_PARAMETER;
  char drive = 0;
  std::vector<std::string> parts;
  if (APIRET rc = ParseOs2Name(os2Path, &drive, &parts)) return rc;
  std::string path;
  if (!DriveFolder(drive, &path)) return ERROR_INVALID_DRIVE;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string found;
    const int err = FindEntry(path, parts[i], &found);
    if (err == ENOENT || err == ENOTDIR) {
      if (!last) return ERROR_PATH_NOT_FOUND;
      if (!mayCreate) return ERROR_FILE_NOT_FOUND;
      found = Cp437ToUtf8(parts[i]);  // a new name keeps the case it was given
    } else if (err != 0) {
      return ERROR_ACCESS_DENIED;
    }
    path = JoinHost(path, found);
    if (!last && !IsFolder(path)) return ERROR_PATH_NOT_FOUND;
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
