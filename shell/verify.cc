// INSTALL.EXE --verify TARGET: the target compared with its install record,
// one line on standard output for each thing that is not as installed, in the
// manner of a package manager's verify; nothing for what is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os2/dos/codepage.h"
#include "os2/dos/drives.h"
#include "os2/dos/syscalls.h"
#include "os2/wps/wps.h"
#include "shell/shell.h"
#include "state/instrecord.h"
#include "state/result.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

// Tests run from cheap to costly and the first difference is the answer: a file of another size is
// reported as such and its bytes are not read.
FileState CompareWithRecord(const std::string &target, const RecordedFile &file) {
  std::string host;
  const std::string os2 = target + "\\" + file.name;
  if (Os2ToHostPath(os2.c_str(), false, &host) != NO_ERROR) return FILE_MISSING;
  struct stat st;
  // lstat looks at the name itself, so a symbolic link in the file's place is another type, even
  // when it leads to the right bytes. An error other than ENOENT does not prove the file absent
  // and counts as unreadable.
  if (lstat(host.c_str(), &st) != 0) return errno == ENOENT ? FILE_MISSING : FILE_UNREADABLE;
  if (!S_ISREG(st.st_mode)) return FILE_OTHER_TYPE;
  if (static_cast<std::uint64_t>(st.st_size) != file.size) return FILE_OTHER_SIZE;
  // The name may have changed since lstat: O_NOFOLLOW refuses a link put there meanwhile, and
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = SysOpen(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return FILE_UNREADABLE;
  FileHashState state;
  FileHashStart(state);
  ssize_t got;
  while ((got = SysRead(fd, OutputBuffer, sizeof OutputBuffer)) > 0)
    FileHashAdd(state, OutputBuffer, static_cast<std::size_t>(got));
  SysClose(fd);
  // A failed read ends the loop just as the end of the file does; the sign of got tells them apart
  // before the hash of a partly read file is compared.
  if (got < 0) return FILE_UNREADABLE;
  return FileHashValue(state) == file.hash ? FILE_AS_INSTALLED : FILE_OTHER_CONTENT;
}

// The argument goes by way of InstallPath; *target is written only when every test passes.
bool TargetFromArgument(const char *argument, std::string *target) {
  if (!argument || SetInstallPathFromArgument(argument) == 0 || ValidateInstallPath() != PATH_VALID) {
    std::fprintf(stderr, "INSTALL: \"%s\" is not a target an install can have: %s\n",
                 argument ? Cp437ToTerminalText(argument).c_str() : "", argument ? QueryPathRuleBroken() : "none was given");
    return false;
  }
  *target = NormalRecordTarget(InstallPath);
  return true;
}

bool ReadRecordOrSay(const std::string &target, InstallRecord *record) {
  std::string error;
  switch (ReadInstallRecord(target, record, &error)) {
    case RECORD_READ_OK:
      ResultRecordFound = true;
      return true;
    case RECORD_READ_NONE:
      std::fprintf(stderr, "INSTALL: nothing is recorded as installed in %s (no install record %s)\n",
                   Cp437ToTerminalText(target).c_str(), InstallRecordPath(target).c_str());
      return false;
    case RECORD_READ_BAD:
      std::fprintf(stderr, "INSTALL: the install record of %s cannot be read: %s\n", Cp437ToTerminalText(target).c_str(),
                   error.c_str());
      return false;
  }
  return false;
}

bool ObjectIsTheOneMade(const InstallRecord &record) {
  std::string text;
  if (!WpsEntryText(record.objectId, &text)) return false;
  // A record without a hash can vouch only for the id, so any object under it is enough.
  if (record.objectHash.empty()) return true;
  FileHashState state;
  FileHashStart(state);
  FileHashAdd(state, text.data(), text.size());
  return HashHex(FileHashValue(state)) == record.objectHash;
}

ULONG VerifyInstall(const char *argument) {
  std::string target;
  InstallRecord record;
  // No record is looked for when the target is refused. Either failure gives 2, distinct from 5
  // for deviations and 0 for none.
  if (!TargetFromArgument(argument, &target) || !ReadRecordOrSay(target, &record)) return 2;
  unsigned deviations = 0;
  auto deviation = [&](const char *what, const std::string &name) {
    std::printf("%-10s %s\n", what, Cp437ToTerminalText(name).c_str());
    ++deviations;
  };
  // An install that failed, was cancelled or has no end line is a deviation in itself; the
  // comparison still goes on with what it recorded.
  if (record.end != RECORD_END_COMPLETE)
    deviation("unfinished", target);
  for (const RecordedFile &file : record.files) {
    if (file.kept) continue;  // an uninstall left it: no longer the product's
    switch (CompareWithRecord(target, file)) {
      case FILE_AS_INSTALLED: break;
      case FILE_MISSING: deviation("missing", target + "\\" + file.name); break;
      case FILE_OTHER_TYPE: deviation("type", target + "\\" + file.name); break;
      case FILE_OTHER_SIZE: deviation("size", target + "\\" + file.name); break;
      case FILE_OTHER_CONTENT: deviation("content", target + "\\" + file.name); break;
      case FILE_UNREADABLE: deviation("unreadable", target + "\\" + file.name); break;
    }
  }
  // The other outcomes leave no LIBPATH entry to expect.
  if (record.config == RECORD_CONFIG_ADDED || record.config == RECORD_CONFIG_PRESENT) {
    if (!LibpathBeginsWithDot()) {
      char config[] = "$:\\CONFIG.SYS";
      config[0] = BootDriveLetter;
      deviation("libpath", config);
    }
  }
  // The object is looked for by id alone; its recorded hash is not compared.
  if (record.object == RECORD_OBJECT_MADE || record.object == RECORD_OBJECT_EXISTED) {
    std::string text;
    if (!WpsEntryText(record.objectId, &text)) deviation("object", record.objectId);
  }
  std::fflush(stdout);
  return deviations ? 5 : 0;
}
