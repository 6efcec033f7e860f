// The dry run: INSTALL.EXE --dry-run TARGET (or /DRYRUN TARGET). It reads
// the archive and the machine as an install would and prints what the
// install would do, one line per action, on standard output; it writes
// nothing at all (no folder, no lock, no temporary, no CONFIG.TMP or
// CONFIG.BAK). Every check the install makes before it writes runs here in
// the install's own code (the path rules at start-up, OpenProgramArchive's
// record check, the longest name, the space check, the directory step's rules, each name's
// Os2CheckReplaceable, each entry decoded in full against the record), and a
// plan that fails ends with the install's message and exit code.
//
// The plan's lines (OS/2 paths in the host's encoding):
//   mkdir C:\TVL2                     the target folder would be made
//   create|replace|unchanged C:\TVL2\TVL.EXE
//                                     unchanged: the file holds the entry's
//                                     bytes and the install's stamp already
//   delete C:\TVL2\OLD.DLL            a deletion entry whose file is there
//   libpath before|after LINE         the LIBPATH line the install would change
//   libpath unchanged|declined LINE   it already begins with ".;", or
//                                     OS2_CONFIGSYS=no
//   libpath none|failed               no LIBPATH line (or no CONFIG.SYS); a
//                                     CONFIG.SYS the rewrite cannot copy (330)
//   backup C:\CONFIG.BAK
//   desktop create|exists|declined <TVL2-C:\TVL2\>
//   space needed BYTES free BYTES
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/record.h"
#include "os2/dos/codepage.h"
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/instrecord.h"
#include "state/result.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"
#include "unpack/trust.h"
#include "unpack/unpack.h"

namespace {

std::string Plan;

void PlanLine(const char *action, const char *os2Text) {
  Plan += action;
  if (os2Text) {
    Plan += ' ';
    Plan += Cp437ToTerminalText(os2Text);
  }
  Plan += '\n';
}

// The file an entry would replace, read alongside the decoder's output to
// tell an unchanged file from a replaced one.
FILE *Existing = nullptr;
bool SameBytes = false;
unsigned long long EntryBytes = 0;
unsigned long long NeededBytes = 0;
unsigned long long LargestEntry = 0;
bool TargetExists = false;
char CompareBuffer[ARCHIVE_BLOCK];

// The sink of an entry the dry run decodes.
bool CompareWrite(void *, const unsigned char *data, std::size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  EntryBytes += size;
  for (std::size_t done = 0; SameBytes && done < size;) {
    const std::size_t piece = std::min(size - done, sizeof CompareBuffer);
    if (std::fread(CompareBuffer, 1, piece, Existing) != piece ||
        std::memcmp(CompareBuffer, bytes + done, piece) != 0)
      SameBytes = false;
    done += piece;
  }
  return true;
}

bool HasInstallStamp(const FILESTATUS3 &status) {
  return status.fdateLastWrite.day == (FileStamp.day & 0x1F) &&
         status.fdateLastWrite.month == (FileStamp.month & 0x0F) &&
         status.fdateLastWrite.year == (FileStamp.years & 0x7F) &&
         status.ftimeLastWrite.twosecs == (FileStamp.twosecs & 0x1F) &&
         status.ftimeLastWrite.minutes == (FileStamp.minutes & 0x3F) &&
         status.ftimeLastWrite.hours == (FileStamp.hours & 0x1F);
}

// A deletion entry: its file goes if it is there (a folder of that name is
// left, as DosDelete leaves it).
void PlanDeletion() {
  FILESTATUS3 status;
  if (DosQueryPathInfo(InstallPath, FIL_STANDARD, &status, sizeof status) != NO_ERROR ||
      (status.attrFile & FILE_DIRECTORY) != 0)
    return;
  PlanLine("delete", InstallPath);
  NoteFile(FileAction::deleted, InstallPath);
}

// An entry with data: the name's check that ExtractEntry makes before its
// temporary (325), then the entry decoded in full (the record's check of its
// bytes and length runs as for the install) into a sink that compares it
// with the file there.
void PlanExtraction() {
  FILESTATUS3 status;
  const bool present =
      TargetExists && DosQueryPathInfo(InstallPath, FIL_STANDARD, &status, sizeof status) == NO_ERROR;
  if (TargetExists && Os2CheckReplaceable(InstallPath) != NO_ERROR) {
    RecordError(IDS_ERR_OPEN_WRITE);
    return;
  }
  Existing = present && (status.attrFile & FILE_DIRECTORY) == 0 ? Os2Fopen(InstallPath, "rb") : nullptr;
  SameBytes = Existing != nullptr;
  EntryBytes = 0;
  Archive.write = CompareWrite;
  Archive.cookie = nullptr;
  DecodeEntry();
  FlushOutput();
  CheckEntryAgainstRecord();
  const bool unchanged = SameBytes && std::fgetc(Existing) == EOF && HasInstallStamp(status);
  if (Existing) std::fclose(Existing);
  Existing = nullptr;
  if (InstallError.load() != 0) return;
  NeededBytes += EntryBytes;
  if (EntryBytes > LargestEntry) LargestEntry = EntryBytes;
  const FileAction action = unchanged ? FileAction::unchanged : present ? FileAction::replaced : FileAction::created;
  PlanLine(action == FileAction::unchanged ? "unchanged" : action == FileAction::replaced ? "replace" : "create",
           InstallPath);
  NoteFile(action, InstallPath);
}

constexpr EntryActions PLAN_ACTIONS = {nullptr, PlanDeletion, PlanExtraction};

// The directory step's rules without the step: an existing folder (or a
// link to one) is used; anything else of that name, or a parent that is no
// folder, is a directory that cannot be created (327).
bool PlanTargetDirectory() {
  FILESTATUS3 status;
  if (DosQueryPathInfo(InstallPath, FIL_STANDARD, &status, sizeof status) == NO_ERROR) {
    TargetExists = true;
    return (status.attrFile & FILE_DIRECTORY) != 0;
  }
  std::string host;
  if (Os2ToHostPath(InstallPath, true, &host) != NO_ERROR) return false;
  const std::size_t slash = host.rfind('/');
  const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
  if (access(parent.c_str(), W_OK | X_OK) != 0) return false;
  PlanLine("mkdir", InstallPath);
  ResultTargetCreated.store(true);
  return true;
}

// What the file system holding the target gives this user.
long long FreeBytes() {
  std::string host;
  char folder[PATH_BUFFER];
  CopyText(folder, InstallPath, sizeof folder);
  // The target itself, or the folder it would be made in.
  if (Os2ToHostPath(folder, true, &host) != NO_ERROR) return -1;
  struct statvfs fs {};
  if (statvfs(host.c_str(), &fs) != 0) {
    const std::size_t slash = host.rfind('/');
    if (slash == std::string::npos || statvfs(slash == 0 ? "/" : host.substr(0, slash).c_str(), &fs) != 0)
      return -1;
  }
  return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

void PlanConfigSys() {
  if (BootDrive <= 2) return;
  const USHORT state = PlanLibpath();
  switch (state) {
    case LIBPATH_PRESENT:
      ResultConfigSys = ConfigSysAction::present;
      PlanLine("libpath unchanged", ResultLibpathBefore);
      break;
    case LIBPATH_REWRITTEN:
      if (AnswerConfigSys == 0) {
        ResultConfigSys = ConfigSysAction::declined;
        PlanLine("libpath declined", ResultLibpathBefore);
      } else {
        ResultConfigSys = ConfigSysAction::wouldAdd;
        PlanLine("libpath before", ResultLibpathBefore);
        PlanLine("libpath after", ResultLibpathAfter);
        ConfigBakPath[0] = BootDriveLetter;
        CopyText(ResultConfigBackup, ConfigBakPath, sizeof ResultConfigBackup);
        PlanLine("backup", ConfigBakPath);
      }
      break;
    case LIBPATH_COPYING:
      ResultConfigSys = ConfigSysAction::noLibpath;
      ResultConfigMessage = IDS_CONFIG_NO_TEMP;
      PlanLine("libpath none", nullptr);
      break;
    default:
      // No CONFIG.SYS to read counts as no line, as the install's notice
      // (330) does; one that cannot be copied whole is a failed step.
      ResultConfigSys = state == LIBPATH_NOT_OPENED ? ConfigSysAction::noLibpath : ConfigSysAction::failed;
      ResultConfigMessage = IDS_CONFIG_NO_TEMP;
      PlanLine(state == LIBPATH_NOT_OPENED ? "libpath none" : "libpath failed", nullptr);
      break;
  }
}

void PlanDesktopObject() {
  std::snprintf(DesktopObjectId, sizeof DesktopObjectId, "<TVL2-%s>", InstallPath);
  if (WinQueryObject(DesktopObjectId) != NULLHANDLE) {
    ResultDesktop = DesktopAction::exists;
    PlanLine("desktop exists", DesktopObjectId);
  } else if (AnswerDesktop == 0) {
    ResultDesktop = DesktopAction::declined;
    PlanLine("desktop declined", DesktopObjectId);
  } else {
    ResultDesktop = DesktopAction::wouldCreate;
    PlanLine("desktop create", DesktopObjectId);
  }
}

// The install's end for a failure found by the plan: its message on
// standard error (the program's path for 321-323, else the target or the
// file), exit code 2.
ULONG EndPlanAsInstallWould() {
  if (ArchiveStream) {
    std::fclose(ArchiveStream);
    ArchiveStream = nullptr;
  }
  const USHORT error = InstallError.load();
  if (error == IDS_ERR_NOT_FOUND || error == IDS_ERR_NO_HEADER || error == IDS_ERR_DAMAGED)
    CopyText(InstallPath, ExePath, PATH_BUFFER);
  ReportInstallError();
  return 2;
}

}  // namespace

ULONG PlanInstall() {
  Plan.clear();
  NeededBytes = LargestEntry = 0;
  TargetExists = false;
  // OS2_UNCHANGED=skip and the record shows this install: the install would
  // write nothing, and the plan says so in one line.
  if (UnchangedSkip && InstallIsUnchanged()) {
    PlanLine("unchanged", ResultTarget);
    std::fputs(Plan.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  const std::size_t longest = OpenProgramArchive();
  if (InstallError.load() != 0) return EndPlanAsInstallWould();

  std::size_t length = std::strlen(InstallPath);
  if (length > 0 && InstallPath[length - 1] == '\\') InstallPath[--length] = '\0';
  // In the worker's order: the names, the space (the install's own check,
  // 326 with its line), the directory.
  if (length + 1 + longest > PATH_BUFFER - 1) {
    RecordError(IDS_ERR_MKDIR);
    return EndPlanAsInstallWould();
  }
  if (!CheckTargetSpace()) {
    RecordError(IDS_ERR_WRITE);
    return EndPlanAsInstallWould();
  }
  if (!PlanTargetDirectory()) {
    RecordError(IDS_ERR_MKDIR);
    return EndPlanAsInstallWould();
  }
  // The signer the target's install record pins, as the install checks it
  // once the directory is locked.
  InstallRecord earlier;
  std::string unread;
  if (ReadInstallRecord(NormalRecordTarget(InstallPath), &earlier, &unread) == RECORD_READ_OK) {
    CheckPinnedSigner(earlier);
    if (InstallError.load() != 0) return EndPlanAsInstallWould();
  }
  InstallPath[length] = '\\';
  InstallPath[length + 1] = '\0';
  EntryNamePos = InstallPath + length + 1;
  UnpackStatus.store(0);
  WalkEntries(PLAN_ACTIONS);
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  if (InstallError.load() != 0) return EndPlanAsInstallWould();

  InstallPath[length + 1] = '\0';
  PlanConfigSys();
  PlanDesktopObject();
  InstallPath[length] = '\0';
  ResultSpaceNeeded = static_cast<long long>(NeededBytes + LargestEntry);
  ResultSpaceFree = FreeBytes();
  char space[96];
  std::snprintf(space, sizeof space, "space needed %lld free %lld", ResultSpaceNeeded, ResultSpaceFree);
  PlanLine(space, nullptr);
  std::fputs(Plan.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}
