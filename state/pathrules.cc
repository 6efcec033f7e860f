// The install path rules, the ExePath rule and the file stamp: pure text work
// on the shared buffers, nothing from the platform but BootDriveLetter.
#include <cstdlib>
#include <cstring>

#include "state/state.h"

namespace {

// The last-write stamp every installed file gets, read field by field from
// fixed positions: year at 0, month at 5, day at 8, hours at 11, minutes at
// 14, seconds at 17.
const char FileStampText[] = "1994-02-16,01:01:00";

// Drive letters a target may name; A: and B: are diskette drives.
const char TargetDrives[] = "CDEFGHIJKLMNOPQRSTUVWXYZ";

// Stands in InstallPath for an argument 1 too long to hold. It has more than
// three characters and holds "..", so it validates as rejected, never as
// too short, whatever the boot drive.
const char RejectedTarget[] = "..\\..";

void UpperCase(char *text) {
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

// A "." component or an empty one ("C:\.", "C:\\", "C:\A\.\B") is a relative
// or missing directory reference, as ".." is: each would put the files
// somewhere other than the folder the text seems to name, "C:\." into the
// drive's root. One trailing backslash is no component ("C:\TVL2\" is fine).
bool HasDotOrEmptyComponent(const char *afterRoot) {
  for (const char *part = afterRoot;;) {
    const char *end = std::strchr(part, '\\');
    const std::size_t length = end ? static_cast<std::size_t>(end - part) : std::strlen(part);
    if (length == 0 && (end || part == afterRoot)) return true;
    if (length == 1 && part[0] == '.') return true;
    if (!end) return false;
    part = end + 1;
  }
}

// The rule the last validation found broken, for a caller that must say why
// a target was refused; main thread only, as ValidateInstallPath is.
const char *PathRuleBroken = "";

USHORT Classify(const char *rule, USHORT result) {
  PathRuleBroken = rule;
  return result;
}

}  // namespace

void TrimBlanks(char *text) {
  std::size_t lead = 0;
  while (text[lead] == ' ') ++lead;
  if (lead) std::memmove(text, text + lead, std::strlen(text + lead) + 1);
  std::size_t length = std::strlen(text);
  if (length == 0) return;
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = '\0';
}

// The order matters: the '$' is replaced before blanks go, so " $:\TVL2"
// keeps its '$' and is rejected; the length test comes before every other,
// so "C:\" is too short, not rejected.
USHORT ValidateInstallPath() {
  if (InstallPath[0] == '$') InstallPath[0] = BootDriveLetter;
  TrimBlanks(InstallPath);
  UpperCase(InstallPath);
  if (std::strlen(InstallPath) <= 3)
    return Classify("it is too short: a bare drive or a drive's root is no directory to install into",
                    PATH_TOO_SHORT);
  if (std::strstr(InstallPath, ".."))
    return Classify("it holds \"..\", a relative directory reference", PATH_REJECTED);
  if (InstallPath[1] != ':')
    return Classify("it does not begin with a drive letter and a colon", PATH_REJECTED);
  if (InstallPath[2] != '\\')
    return Classify("it has no backslash behind the drive's colon", PATH_REJECTED);
  if (!std::strchr(TargetDrives, InstallPath[0]))
    return Classify("it names no drive from C: to Z: (A: and B: are not allowed)", PATH_REJECTED);
  if (HasDotOrEmptyComponent(InstallPath + 3))
    return Classify("it holds a \".\" or an empty component, a relative or missing directory reference",
                    PATH_REJECTED);
  // No OS/2 name holds a '?', and it also stands for a character that code
  // page 437 lacks (the start-up's conversion of "C:\T€ST"): such a target
  // is refused here, never made or shown as "T?ST".
  if (std::strchr(InstallPath, '?'))
    return Classify("it holds '?', which no OS/2 name may hold (it also stands for a character that code page "
                    "437 lacks)",
                    PATH_REJECTED);
  return Classify("", PATH_VALID);
}

const char *QueryPathRuleBroken() { return PathRuleBroken; }

// "c:\setup\install" -> "C:\SETUP\INSTALL.EXE"; "C:\A.EXE.D\INSTALL" stays,
// since ".EXE" occurs in it. A result of more than 199 characters leaves
// ExePath empty: the worker then cannot open the program file (321).
USHORT SetExePath(const char *programPath) {
  ExePath[0] = '\0';
  ExePathAppended = false;
  if (!programPath) return 0;
  const std::size_t length = strnlen(programPath, PATH_BUFFER);
  if (length >= PATH_BUFFER) return 0;
  char path[PATH_BUFFER];
  std::memcpy(path, programPath, length + 1);
  UpperCase(path);
  const bool append = !std::strstr(path, ".EXE");
  if (append && length + 4 >= PATH_BUFFER) return 0;
  std::memcpy(ExePath, path, length + 1);
  if (append) std::memcpy(ExePath + length, ".EXE", 5);
  ExePathAppended = append;
  return 1;
}

// 1: the argument is in InstallPath as given. 0: it had more than 199
// characters and InstallPath holds RejectedTarget instead.
USHORT SetInstallPathFromArgument(const char *argument) {
  const std::size_t length = argument ? strnlen(argument, PATH_BUFFER) : 0;
  if (length >= PATH_BUFFER) {
    std::memcpy(InstallPath, RejectedTarget, sizeof RejectedTarget);
    return 0;
  }
  if (argument) std::memcpy(InstallPath, argument, length + 1);
  else InstallPath[0] = '\0';
  return 1;
}

void CopyText(char *to, const char *from, std::size_t size) {
  const std::size_t n = strnlen(from, size - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// atoi at each position, as the stamp's fields are read: 14, 2, 16, 1, 1, 0.
void ParseFileStamp() {
  FileStamp.years = static_cast<USHORT>(std::atoi(FileStampText + 0) - 1980);
  FileStamp.month = static_cast<USHORT>(std::atoi(FileStampText + 5));
  FileStamp.day = static_cast<USHORT>(std::atoi(FileStampText + 8));
  FileStamp.hours = static_cast<USHORT>(std::atoi(FileStampText + 11));
  FileStamp.minutes = static_cast<USHORT>(std::atoi(FileStampText + 14));
  FileStamp.twosecs = static_cast<USHORT>(std::atoi(FileStampText + 17) / 2);
}
