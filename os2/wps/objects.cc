// Workplace Shell objects on the prefix's desktop folder, one freedesktop
// desktop entry each (see wps.h for the mapping).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "os2/dos/codepage.h"
#include "os2/dos/drives.h"
#include "os2/dos/syscalls.h"
#include "os2/os2.h"
#include "os2/trace.h"
#include "os2/wps/icon.h"
#include "os2/wps/wps.h"

namespace {

constexpr std::string_view OBJECT_ID_KEY = "X-OS2-ObjectId=";
constexpr std::size_t ENTRY_READ_LIMIT = 65536;  // our entries are a few hundred bytes

std::uint64_t HashId(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// A desktop entry string value: the file's escapes for '\' and the control
// characters, a leading blank kept as \s (the reader would drop it).
std::string EscapeString(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += '?';  // no escape exists for the others; they cannot be shown anyway
        } else {
          out += c;
        }
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    std::size_t more;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      unsigned char d = text[i + k];
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// The setup keywords a value can be followed by. A ';' ends a value only in
// front of one of these and its '=' (or at the end), so a directory named
// C:\A;B stays whole in "EXENAME=C:\A;B\TVL.EXE;STARTUPDIR=...".
bool StartsKeyword(std::string_view rest) {
  static constexpr std::string_view keywords[] = {
      "EXENAME=",   "PARAMETERS=", "STARTUPDIR=", "ICON=",       "ICONFILE=", "OBJECTID=",
      "TITLE=",     "CCVIEW=",     "PROGTYPE=",   "MINIMIZED=",  "MAXIMIZED=", "NOPRINT=",
      "NODELETE=",  "NOCOPY=",     "NOMOVE=",     "NOSHADOW=",   "NORENAME=",  "HELPPANEL=",
      "ASSOCTYPE=", "ASSOCFILTER=", "DEFAULTVIEW=", "ICONPOS=",   "SET ",       "TEMPLATE=",
  };
  for (std::string_view k : keywords)
    if (rest.substr(0, k.size()) == k) return true;
  return false;
}

// The value of a keyword in a setup string; the last one wins, as each
// keyword is applied in turn.
bool SetupValue(std::string_view setup, std::string_view keyword, std::string *value) {
  bool found = false;
  std::size_t at = 0;
  while (at < setup.size()) {
    std::size_t end = at;
    for (;;) {
      end = setup.find(';', end);
      if (end == std::string_view::npos) {
        end = setup.size();
        break;
      }
      if (end + 1 == setup.size() || StartsKeyword(setup.substr(end + 1))) break;
      ++end;
    }
    std::string_view item = setup.substr(at, end - at);
    std::size_t equals = item.find('=');
    if (equals != std::string_view::npos && item.substr(0, equals) == keyword) {
      *value = std::string(item.substr(equals + 1));
      found = true;
    }
    at = end + 1;
  }
  return found;
}

// An OS/2 file or directory name as a host path. "C:\TVL2\" names the folder
// C:\TVL2; the drive root keeps its backslash.
bool HostPathOf(const std::string &os2Name, std::string *host) {
  std::string name = os2Name;
  while (name.size() > 3 && name.back() == '\\') name.pop_back();
  // The program need not be there yet: only its folder has to resolve.
  return Os2ToHostPath(name.c_str(), true, host) == NO_ERROR;
}

bool ReadSmallFile(const std::string &path, std::string *text) {
  int fd = SysOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char block[4096];
  for (;;) {
    ssize_t got = SysRead(fd, block, sizeof block);
    if (got < 0) {
      SysClose(fd);
      return false;
    }
    if (got == 0) break;
    text->append(block, static_cast<std::size_t>(got));
    if (text->size() > ENTRY_READ_LIMIT) break;
  }
  SysClose(fd);
  return true;
}

// The object id an entry carries in its [Desktop Entry] group, as written.
bool EntryObjectId(const std::string &path, std::string *encodedId) {
  std::string text;
  if (!ReadSmallFile(path, &text)) return false;
  bool inMainGroup = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
    } else if (inMainGroup && line.substr(0, OBJECT_ID_KEY.size()) == OBJECT_ID_KEY) {
      *encodedId = std::string(line.substr(OBJECT_ID_KEY.size()));
      return true;
    }
    at = end + 1;
  }
  return false;
}

// The file name of the entry that carries this id, "" when none does. Entries
// are found by their key, not their name, so one written under another name
// still counts.
std::string FindEntry(std::string_view objectId) {
  std::string folder = WpsDesktopFolder();
  std::string wanted = EscapeString(Cp437ToUtf8(objectId));
  DIR *dir = ::opendir(folder.c_str());
  if (!dir) return "";
  std::string found;
  // The derived name is the likely one; look at it first.
  std::string likely = WpsEntryName(objectId);
  std::string id;
  if (EntryObjectId(folder + "/" + likely, &id) && id == wanted) found = likely;
  while (found.empty()) {
    dirent *item = ::readdir(dir);
    if (!item) break;
    std::string_view name = item->d_name;
    if (name.size() <= 8 || name.substr(name.size() - 8) != ".desktop" || name.front() == '.') continue;
    if (EntryObjectId(folder + "/" + std::string(name), &id) && id == wanted) found = std::string(name);
  }
  ::closedir(dir);
  return found;
}

HOBJECT HandleOf(std::string_view objectId) {
  auto handle = static_cast<HOBJECT>(HashId(objectId) & 0x7FFFFFFF);
  return handle ? handle : 1;
}

// Puts the bytes at folder/name whole or not at all: a new temporary file
// beside it, flushed to disk, then renamed over the old one. Goes through the
// layer's system call table, so a test can fail any step of it.
bool ReplaceFile(const std::string &folder, const std::string &name, std::string_view bytes) {
  static std::atomic<unsigned> serial{0};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%ld-%u", static_cast<long>(::getpid()), serial++);
  std::string temporary = folder + "/.tmp-" + name + suffix;
  int fd = SysOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = SysWriteAll(fd, bytes.data(), bytes.size()) == 0;
  if (ok && SysFsync(fd) != 0) ok = false;
  if (SysClose(fd) != 0) ok = false;
  if (ok && SysRename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) ok = false;
  if (!ok) SysUnlink(temporary.c_str());
  return ok;
}

bool MakeFolder(const std::string &folder) {
  if (SysMkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat info;
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  return false;
}

}  // namespace

std::string WpsDesktopFolder() { return Os2Prefix() + "/desktop"; }

std::string WpsEntryName(std::string_view objectId) {
  std::string name;
  for (unsigned char c : objectId) {
    if (name.size() >= 48) break;
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain)
      name += static_cast<char>(c);
    else if (!name.empty() && name.back() != '-')
      name += '-';
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashId(objectId)));
  if (!name.empty() && name.back() != '-') name += '-';
  return name + hash + ".desktop";
}

bool WpsQuoteExecArgument(std::string_view hostPath, std::string *out) {
  if (!IsUtf8(hostPath)) return false;
  // Inside the double quotes of an Exec argument '"', '`', '$' and '\' take
  // a backslash; '%' is doubled so it can never start a field code. The
  // whole line is then a string value, whose reader turns "\\" into "\".
  std::string quoted = "\"";
  for (char c : hostPath) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  out->clear();
  for (char c : quoted) {
    if (c == '\\') *out += '\\';
    *out += c;
  }
  return true;
}

// WinQueryObject -> the entry in $OS2_PREFIX/desktop whose X-OS2-ObjectId is
// the id; a handle derived from the id, or 0 when there is none.
bool WpsEntryText(std::string_view objectId, std::string *text) {
  const std::string name = FindEntry(objectId);
  if (name.empty()) return false;
  const std::string path = WpsDesktopFolder() + "/" + name;
  const int fd = SysOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  text->clear();
  char block[4096];
  ssize_t got;
  while ((got = SysRead(fd, block, sizeof block)) > 0) text->append(block, static_cast<std::size_t>(got));
  SysClose(fd);
  return got == 0;
}

bool WpsRemoveEntry(std::string_view objectId) {
  const std::string name = FindEntry(objectId);
  if (name.empty()) return true;
  const std::string folder = WpsDesktopFolder() + "/";
  if (SysUnlink((folder + name).c_str()) != 0 && errno != ENOENT) return false;
  // The icon converted beside it, "NAME.png" for "NAME.desktop".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) SysUnlink((folder + name.substr(0, dot) + ".png").c_str());
  TraceLine("object destroy " + TraceQuote(objectId));
  return true;
}

HOBJECT WinQueryObject(PCSZ pszObjectID) {
  if (!pszObjectID || !*pszObjectID) return NULLHANDLE;
  if (FindEntry(pszObjectID).empty()) return NULLHANDLE;
  TraceLine("object exists " + TraceQuote(pszObjectID));
  return HandleOf(pszObjectID);
}

// An object that was not made: the trace gets `object failed "ID" REASON`,
// standard error one line. The program asking may well ignore the result (the
// installer does, as it always has), so this is where a script or a support
// person learns why the promised icon is missing.
namespace {

HOBJECT ObjectFailed(std::string_view objectId, const std::string &reason) {
  TraceLine("object failed " + TraceQuote(objectId) + " " + reason);
  std::fprintf(stderr, "WinCreateObject: %s: %s\n", Cp437ToUtf8(objectId).c_str(), reason.c_str());
  std::fflush(stderr);
  return NULLHANDLE;
}

}  // namespace

// WinCreateObject -> a desktop entry in $OS2_PREFIX/desktop (written to a
// temporary file and renamed), for class WPProgram on <WP_DESKTOP> only; an
// existing entry with the same id is replaced only with CO_REPLACEIFEXISTS
// (CO_UPDATEIFEXISTS replaces it too: the entry holds nothing else to keep).
// Every refusal is reported by ObjectFailed.
HOBJECT WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ pszSetupString, PCSZ pszLocation,
                        ULONG ulFlags) {
  std::string_view setup = pszSetupString ? pszSetupString : "";
  std::string objectId, exeName, startupDir, iconName;
  SetupValue(setup, "OBJECTID", &objectId);
  if (!pszClassName || std::strcmp(pszClassName, "WPProgram") != 0)
    return ObjectFailed(objectId, "only class WPProgram can be made");
  if (!pszLocation || std::strcmp(pszLocation, "<WP_DESKTOP>") != 0)
    return ObjectFailed(objectId, "only <WP_DESKTOP> can hold an object");
  if (objectId.empty()) return ObjectFailed(objectId, "the setup string names no OBJECTID");
  if (!SetupValue(setup, "EXENAME", &exeName) || exeName.empty())
    return ObjectFailed(objectId, "the setup string names no EXENAME");
  SetupValue(setup, "STARTUPDIR", &startupDir);
  SetupValue(setup, "ICON", &iconName);

  std::string existing = FindEntry(objectId);
  if (!existing.empty() && ulFlags == CO_FAILIFEXISTS)
    return ObjectFailed(objectId, "an object with this id exists");

  std::string exeHost, exec;
  if (!HostPathOf(exeName, &exeHost))
    return ObjectFailed(objectId, "EXENAME " + Cp437ToUtf8(exeName) + " is on no drive");
  if (!WpsQuoteExecArgument(exeHost, &exec))
    return ObjectFailed(objectId, "the program's path cannot go on an Exec line (a control character or not UTF-8)");

  std::string folder = WpsDesktopFolder();
  if (!MakeFolder(folder)) {
    const int error = errno;
    return ObjectFailed(objectId, "the desktop " + folder + " is no folder that can be made (" +
                                      std::strerror(error == EEXIST ? ENOTDIR : error) + ")");
  }
  std::string name = existing.empty() ? WpsEntryName(objectId) : existing;

  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  std::string title = Cp437ToUtf8(pszTitle && *pszTitle ? pszTitle : objectId.c_str());
  entry += "Name=" + EscapeString(title) + "\n";
  entry += "Exec=" + exec + "\n";
  std::string startupHost;
  if (!startupDir.empty() && HostPathOf(startupDir, &startupHost) && IsUtf8(startupHost))
    entry += "Path=" + EscapeString(startupHost) + "\n";
  std::string iconHost;
  if (!iconName.empty() && HostPathOf(iconName, &iconHost)) {
    // Without a readable icon the entry goes without one: the launcher then
    // shows its default.
    std::string png = folder + "/" + name.substr(0, name.size() - 8) + ".png";
    if (IsUtf8(png) && ConvertIconToPng(iconHost, png)) entry += "Icon=" + EscapeString(png) + "\n";
  }
  entry += "Terminal=false\n";
  entry += std::string(OBJECT_ID_KEY) + EscapeString(Cp437ToUtf8(objectId)) + "\n";

  if (!ReplaceFile(folder, name, entry)) {
    const int error = errno;
    return ObjectFailed(objectId, "cannot write " + folder + "/" + name + " (" + std::strerror(error) + ")");
  }
  TraceLine("object create " + TraceQuote(objectId));
  return HandleOf(objectId);
}
