// CompleteInstall: the install itself once the target and the selection are
// settled: unpacking behind the progress dialog, then either the error dialog
// or the CONFIG.SYS update, the desktop object, the beeps and the last word.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "dialogs/dialogs.h"
#include "os2/dos/codepage.h"
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/wps/wps.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/instrecord.h"
#include "state/result.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"
#include "unpack/unpack.h"

namespace {

// The run's later lines of the install record (state/RECORD.md), added by the
// main thread once the worker has ended; nothing when the worker began no
// record.
void AddRecordLine(const std::string &line) {
  if (RunRecordBegun && !line.empty()) AppendInstallRecord(line);
}

void RecordConfigOutcome(RecordConfig outcome, ULONG messageId = 0) {
  InstallRecord record;
  record.config = outcome;
  if (outcome == RECORD_CONFIG_ADDED) {
    record.configBefore = LibpathLineBefore();
    record.configAfter = LibpathLineAfter();
  }
  if (outcome == RECORD_CONFIG_FAILED) {
    char text[MESSAGE_LIMIT];
    WinLoadString(AnchorBlock, NULLHANDLE, messageId, sizeof text, text);
    for (char *dollar = std::strchr(text, '$'); dollar; dollar = std::strchr(dollar, '$')) *dollar = BootDriveLetter;
    record.configMessageId = messageId;
    record.configMessage = text;
  }
  AddRecordLine(RecordConfigLine(record));
}

// The end line, then the record written again whole and synced: a run counts
// only once its record is on disk.
void FinishRunRecord(RecordEnd end, unsigned messageId = 0) {
  if (!RunRecordBegun) return;
  InstallRecord record;
  record.end = end;
  record.endMessageId = messageId;
  AddRecordLine(RecordEndLine(record));
  std::string error;
  if (ReadInstallRecord(RunRecordTarget, &record, &error) != RECORD_READ_OK || !FinishInstallRecord(record)) {
    SyncInstallRecord();
    CloseInstallRecord();
  }
  RunRecordBegun = false;
}

// Held by the main thread around each step that changes files outside the
// target (the rewrite into CONFIG.TMP, each copy, the delete of CONFIG.TMP,
// the desktop object), never while a question or notice is shown. A stop
// takes it and never gives it back (StopInstall): the step under way ends
// whole, and no later one begins.
std::mutex SystemSteps;

// Takes SystemSteps for a step about to begin. A stop asked for before the
// lock was had finds no step under way, so none may begin now: the lock goes
// back to the stop thread, which waits for it and ends the run (a mutex
// promises no order among its waiters: without this the main thread could
// take it again first and begin a step after the stop).
void BeginSystemStep(std::unique_lock<std::mutex> &step) {
  step.lock();
  if (!Os2StopRequested()) return;
  step.unlock();
  for (;;) DosSleep(1000);
}

// How far the run came, for a stop's line (DescribeStop): set by the main
// thread as the install moves on, read by the stop thread.
enum class RunPhase { ASKING, UNPACKING, FAILED, SYSTEM_STEPS, COMPLETED };
std::atomic<RunPhase> Phase{RunPhase::ASKING};

// True while this run's CONFIG.TMP exists (from the rewrite that made it
// until its delete), so that a stop removes it and nothing else.
std::atomic<bool> ConfigTmpMade{false};

void DeleteConfigTmp() {
  // Tried again after a failure: CONFIG.TMP must not outlive the run.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const APIRET rc = DosDelete(ConfigTmpPath);
    if (rc == NO_ERROR || rc == ERROR_FILE_NOT_FOUND) break;
  }
}

// A notice of the CONFIG.SYS step. A silent run shows none of them, so the
// one that would have been shown goes to standard error as one line: the
// script that ran the install learns what became of CONFIG.SYS. 328 also
// marks the run, whatever its mode, for exit code 4.
void ReportConfigStep(ULONG textId, ULONG titleId, HWND owner) {
  if (textId == IDS_CONFIG_DAMAGED) ConfigSysDamaged = 1;
  ResultConfigMessage = textId;
  if (SilentMode) {
    char text[MESSAGE_LIMIT];
    WinLoadString(AnchorBlock, NULLHANDLE, textId, sizeof text, text);
    for (char *dollar = std::strchr(text, '$'); dollar; dollar = std::strchr(dollar, '$'))
      *dollar = BootDriveLetter;
    std::fprintf(stderr, "INSTALL: %s\n", text);
    std::fflush(stderr);
  }
  ShowMessage(textId, titleId, owner);
}


// 1 when the two files hold the same bytes, 0 when they differ or either
// cannot be read to its end. Uses the decoder's buffers, idle once the
// worker has finished.
}  // namespace

// What the error dialog showed, as one line on standard error: with no
// display the dialog is seen by nobody, and the exit code alone (2) does not
// say what failed or where. The system's reason follows in parentheses when
// a call failed ("INSTALL: C:\LOCKED\TVL2: Unable to create directory.
// (Permission denied)"): an administrator acts on it. A copy renamed without
// its ".EXE" looks for a file of another name than its own: a second line
// says which and why.
void ReportInstallError() {
  char text[MESSAGE_LIMIT];
  const USHORT error = InstallError.load();
  WinLoadString(AnchorBlock, NULLHANDLE, error, sizeof text, text);
  const int reason = InstallErrorReason.load();
  const std::string path = Cp437ToTerminalText(InstallPath);
  if (reason != 0)
    std::fprintf(stderr, "INSTALL: %s: %s (%s)\n", path.c_str(), text, std::strerror(reason));
  else
    std::fprintf(stderr, "INSTALL: %s: %s\n", path.c_str(), text);
  if (error == IDS_ERR_NOT_FOUND && ExePathAppended && ExePath[0] != '\0') {
    const std::string started = Cp437ToTerminalText(std::string_view(ExePath, std::strlen(ExePath) - 4));
    std::fprintf(stderr,
                 "INSTALL: the archive is read from the program's own file under its name with \".EXE\" "
                 "appended, %s; this copy was started as %s, which has no \".EXE\": rename it %s\n",
                 Cp437ToTerminalText(ExePath).c_str(), started.c_str(), Cp437ToTerminalText(ExePath).c_str());
  }
  std::fflush(stderr);
}

namespace {

USHORT SameFileBytes(const char *one, const char *other) {
  FILE *a = Os2Fopen(one, "rb");
  FILE *b = a ? Os2Fopen(other, "rb") : nullptr;
  USHORT same = a && b ? 1 : 0;
  while (same) {
    const std::size_t n = std::fread(InputBuffer, 1, sizeof InputBuffer, a);
    const std::size_t m = std::fread(OutputBuffer, 1, sizeof OutputBuffer, b);
    if (n != m || std::memcmp(InputBuffer, OutputBuffer, n) != 0 || std::ferror(a) || std::ferror(b))
      same = 0;
    else if (n < sizeof InputBuffer)
      break;
  }
  if (b) std::fclose(b);
  if (a) std::fclose(a);
  return same;
}

// The message after a replacement of CONFIG.SYS that DosCopy reported as
// failed, chosen by what CONFIG.SYS now holds. DosCopy writes a new file
// beside it and renames that over it, so almost every failure leaves the old
// file: then CONFIG.SYS was simply not updated (331 when the copy was refused
// for a read-only file or folder, else 330). A failure after the rename (the
// folder's sync) leaves the complete new file, which is an update (306). Only
// a CONFIG.SYS that matches neither, or cannot be read back, may be damaged
// (328).
ULONG ReplacementOutcome(APIRET rc) {
  if (SameFileBytes(ConfigSysPath, ConfigTmpPath)) return IDS_CONFIG_UPDATED;
  if (SameFileBytes(ConfigSysPath, ConfigBakPath))
    return rc == ERROR_ACCESS_DENIED || rc == ERROR_WRITE_PROTECT ? IDS_CONFIG_READONLY : IDS_CONFIG_NO_TEMP;
  return IDS_CONFIG_DAMAGED;
}

// Offers the LIBPATH change and carries it out with CONFIG.BAK as the
// backup. CONFIG.SYS is never deleted: DosCopy replaces it in one rename, so
// at every moment it is the old file or the complete new one, and every
// operation of the step names the same host file even where the folder holds
// case variants of the name (config.sys beside Config.Sys). A failed backup
// copy leaves the previous CONFIG.BAK as it was, for the same reason.
void UpdateConfigSys(HWND owner) {
  // The LIBPATH line before and after, for the run's result; read alone,
  // before the rewrite reads it again.
  PlanLibpath();
  std::unique_lock<std::mutex> step(SystemSteps, std::defer_lock);
  BeginSystemStep(step);
  const USHORT rewritten = RewriteLibpath();
  // Only a CONFIG.TMP this run made is ever deleted: one that could not be
  // made (a FIFO, a folder, a read-only file there) or that the run never
  // came to (no CONFIG.SYS) is the user's and stays.
  ConfigTmpMade.store(LibpathState >= LIBPATH_COPYING);
  step.unlock();
  if (rewritten == 0) {
    // already ".;": nothing to ask
    RecordConfigOutcome(RECORD_CONFIG_PRESENT);
    ResultConfigSys = ConfigSysAction::present;
  } else if (LibpathState != LIBPATH_REWRITTEN) {
    RecordConfigOutcome(RECORD_CONFIG_FAILED, IDS_CONFIG_NO_TEMP);
    ResultConfigSys = LibpathState == LIBPATH_COPYING ? ConfigSysAction::noLibpath : ConfigSysAction::failed;
    ReportConfigStep(IDS_CONFIG_NO_TEMP, IDS_TITLE_WARNING, owner);
  } else if (!AskUnattended(IDS_ASK_CONFIG, IDS_TITLE_OPTION, owner)) {
    RecordConfigOutcome(RECORD_CONFIG_DECLINED);
    ResultConfigSys = ConfigSysAction::declined;
  } else {
    // CONFIG.BAK is the program's own file: a link planted there is
    // replaced by the backup, never followed to another file.
    BeginSystemStep(step);
    const APIRET backup = DosCopy(ConfigSysPath, ConfigBakPath, DCPY_EXISTING | DCPY_REPLACELINK);
    step.unlock();
    if (backup != NO_ERROR) {
      RecordConfigOutcome(RECORD_CONFIG_FAILED, IDS_CONFIG_NO_BACKUP);
      ResultConfigSys = ConfigSysAction::failed;
      ReportConfigStep(IDS_CONFIG_NO_BACKUP, IDS_TITLE_WARNING, owner);
    } else {
      CopyText(ResultConfigBackup, ConfigBakPath, sizeof ResultConfigBackup);
      // A read-only CONFIG.SYS is refused by DosCopy before anything is
      // written (ERROR_ACCESS_DENIED), which is 331 as before.
      BeginSystemStep(step);
      const APIRET rc = DosCopy(ConfigTmpPath, ConfigSysPath, DCPY_EXISTING);
      const ULONG outcome = rc == NO_ERROR ? IDS_CONFIG_UPDATED : ReplacementOutcome(rc);
      step.unlock();
      if (outcome == IDS_CONFIG_UPDATED) RecordConfigOutcome(RECORD_CONFIG_ADDED);
      else RecordConfigOutcome(RECORD_CONFIG_FAILED, outcome);
      AddRecordLine(RecordNameLine("backup", ConfigBakPath));
      ResultConfigSys = outcome == IDS_CONFIG_UPDATED ? ConfigSysAction::added : ConfigSysAction::failed;
      ReportConfigStep(outcome, outcome == IDS_CONFIG_UPDATED ? IDS_TITLE_INFO
                                : outcome == IDS_CONFIG_DAMAGED ? IDS_TITLE_ERROR
                                                               : IDS_TITLE_WARNING,
                       owner);
    }
  }
  step.lock();
  if (ConfigTmpMade.load()) DeleteConfigTmp();
  ConfigTmpMade.store(false);
}

// The CONFIG.SYS step under the lock of the boot drive's root, so that two
// installers never read, ask and replace at the same time (the later one
// would replace the earlier one's change with a copy of the older text).
// The lock spans the whole step, the question included; a second installer
// waits, saying so in one line on standard error. Held by nobody else, the
// root's temporaries of a killed run are removed first. A root that cannot
// be locked at all is left to the step, which then fails on its own.
void UpdateConfigSysAlone(HWND owner) {
  char root[] = "$:\\";
  root[0] = BootDriveLetter;
  // A boot drive the machine lacks (OS2_BOOTDRIVE=Q without a q:): the step
  // fails with 330 as for any CONFIG.SYS that cannot be read, and this line
  // says which drive is missing, which 330 cannot.
  if (std::string folder; !DriveFolder(BootDriveLetter, &folder)) {
    std::fprintf(stderr, "INSTALL: the boot drive %c: is no drive of this machine (no %c: in %s/drives)\n",
                 BootDriveLetter, static_cast<char>(BootDriveLetter - 'A' + 'a'), Os2Prefix().c_str());
    std::fflush(stderr);
  }
  HFILE lock = 0;
  bool locked = false;
  // Counted for the result from the first refusal, as the target's wait.
  auto begin = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    const APIRET rc = Os2LockFolder(root, &lock);
    if (rc == NO_ERROR) {
      locked = true;
      break;
    }
    if (rc != ERROR_LOCK_VIOLATION) break;
    if (Os2StopRequested()) return;
    if (!told) {
      std::fprintf(stderr, "INSTALL: another install is changing %sCONFIG.SYS; waiting for it to end\n", root);
      std::fflush(stderr);
      told = true;
      begin = std::chrono::steady_clock::now();
    }
    DosSleep(100);
  }
  if (told)
    LockWaitMilliseconds += static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
  if (locked) Os2RemoveStaleTemporaries(root);
  UpdateConfigSys(owner);
  if (locked) Os2UnlockFolder(lock);
}

// Creates the program object unless one with this directory's id exists.
// Returns 0 when the user declined it, else 1 (also when creation failed:
// the object was asked for, and the last message says so).
USHORT CreateDesktopObject(HWND owner) {
  std::snprintf(DesktopObjectId, sizeof DesktopObjectId, "<TVL2-%s>", InstallPath);
  InstallRecord record;
  record.objectId = DesktopObjectId;
  if (WinQueryObject(DesktopObjectId) != NULLHANDLE) {
    record.object = RECORD_OBJECT_EXISTED;
    AddRecordLine(RecordObjectLine(record));
    ResultDesktop = DesktopAction::exists;
    return 1;
  }
  if (!AskUnattended(IDS_ASK_ICON, IDS_TITLE_OPTION, owner)) {
    record.object = RECORD_OBJECT_DECLINED;
    AddRecordLine(RecordObjectLine(record));
    ResultDesktop = DesktopAction::declined;
    return 0;
  }
  // InstallPath ends in '\' here (C:\TVL2\), so plain concatenation names the
  // program and its icon: EXENAME=C:\TVL2\TVL.EXE;STARTUPDIR=C:\TVL2\;...
  std::snprintf(ObjectSetup, sizeof ObjectSetup,
                "EXENAME=%s%s.EXE;STARTUPDIR=%s;CCVIEW=NO;ICON=%s%s.ICO;OBJECTID=<TVL2-%s>",
                InstallPath, ProductShortName, InstallPath, InstallPath, ProductShortName,
                InstallPath);
  std::unique_lock<std::mutex> step(SystemSteps, std::defer_lock);
  BeginSystemStep(step);
  if (WinCreateObject("WPProgram", ProductName, ObjectSetup, "<WP_DESKTOP>", CO_REPLACEIFEXISTS) != NULLHANDLE) {
    record.object = RECORD_OBJECT_MADE;
    // What it made, so that an uninstall removes only an unchanged object.
    std::string entry;
    if (WpsEntryText(DesktopObjectId, &entry)) {
      FileHashState hash;
      FileHashStart(hash);
      FileHashAdd(hash, entry.data(), entry.size());
      record.objectHash = HashHex(FileHashValue(hash));
    }
    AddRecordLine(RecordObjectLine(record));
    ResultDesktop = DesktopAction::created;
  } else {
    ResultDesktop = DesktopAction::failed;
  }
  return 1;
}

}  // namespace

void CompleteInstall(HWND owner) {
  Phase.store(RunPhase::UNPACKING);
  CopyText(ResultTarget, InstallPath, sizeof ResultTarget);
  if (const std::size_t n = std::strlen(ResultTarget); n > 3 && ResultTarget[n - 1] == '\\') ResultTarget[n - 1] = '\0';
  UnpackStatus = 0;
  SetWaitPointer(1);
  // Returns only after the worker's final notice, so InstallError and
  // InstallPath are final from here on.
  WinDlgBox(HWND_DESKTOP, owner, ProgressDlgProc, NULLHANDLE, IDD_PROGRESS, nullptr);

  // A stop cancelled the worker: the stop thread ends the run with its own
  // line, and the error dialog of that Cancel is not shown.
  if (Os2StopRequested()) Os2AwaitStop();

  if (InstallError != 0) {
    Phase.store(RunPhase::FAILED);
    SetWaitPointer(1);
    SilentMode = 0;
    InstallFailed = 1;
    if (InstallError == IDS_ERR_CANCELED) FinishRunRecord(RECORD_END_CANCELLED);
    else FinishRunRecord(RECORD_END_FAILED, InstallError);
    ReleaseTargetDirectory();
    WinDlgBox(HWND_DESKTOP, owner, ErrorDlgProc, NULLHANDLE, IDD_ERROR, nullptr);
    ReportInstallError();
    return;
  }

  // A system started from A: or B: has no CONFIG.SYS of its own to change.
  Phase.store(RunPhase::SYSTEM_STEPS);
  if (BootDrive > 2) UpdateConfigSysAlone(owner);

  USHORT objectWanted = CreateDesktopObject(owner);
  FinishRunRecord(RECORD_END_COMPLETE);
  Phase.store(RunPhase::COMPLETED);
  ReleaseTargetDirectory();

  SilentMode = 0;
  DosBeep(2640, 55);
  DosBeep(1760, 55);
  DosBeep(2640, 55);
  ResultMessageId = objectWanted ? IDS_DONE_ICON : IDS_DONE_NO_ICON;
  ShowMessage(ResultMessageId, IDS_TITLE_INFO, owner);
}

ULONG StopInstall(const char *why) {
  ResultStopReason.store(why ? why : "on request");
  // The result says so at once, with what is written so far, in case the
  // watchdog has to end the run before the worker or the step under way
  // lets go; the end writes it again, whole.
  WriteRunResultNow(2);
  StopUnpack();
  SystemSteps.lock();  // kept: the step under way ends whole, no later one begins
  if (ConfigTmpMade.load()) DeleteConfigTmp();
  // The record says the run was stopped; written through the open record,
  // as every later line, and synced.
  if (RunRecordBegun) {
    InstallRecord record;
    record.end = RECORD_END_STOPPED;
    AppendInstallRecord(RecordEndLine(record));
    SyncInstallRecord();
  }
  return 2;
}

std::size_t DescribeStop(const char *why, const char *cut, char *line, std::size_t size) {
  RunPhase phase = Phase.load();
  char name[PATH_BUFFER];
  // A stop cut short does not wait for the worker's lock: the name is then
  // left out.
  UnpackReach reach = QueryUnpackReach(name, sizeof name, cut == nullptr);
  if (phase == RunPhase::UNPACKING && reach == UnpackReach::ALL_WRITTEN) phase = RunPhase::SYSTEM_STEPS;
  const std::string shown = name[0] ? Cp437ToTerminalText(name) : std::string("an entry");
  // Only the worker's reach says whether a file was written: the phase is
  // UNPACKING from the moment install completion begins.
  std::string what;
  if (phase == RunPhase::ASKING || (phase == RunPhase::UNPACKING && reach == UnpackReach::NOTHING)) {
    what = " before anything was written; nothing was installed";
  } else if (phase == RunPhase::UNPACKING && reach == UnpackReach::DIRECTORY) {
    what = " before any file was written; nothing was installed";
  } else if (phase == RunPhase::UNPACKING && reach == UnpackReach::IN_ENTRY) {
    what = ": cancelled while writing " + shown +
           ", which was not installed; the files before it stay, no later one was written, and CONFIG.SYS and the "
           "desktop were left alone";
  } else if (phase == RunPhase::UNPACKING) {
    what = ": cancelled after writing " + shown +
           "; the files up to it stay, no later one was written, and CONFIG.SYS and the desktop were left alone";
  } else if (phase == RunPhase::FAILED) {
    what = " after the install failed; nothing more was changed";
  } else if (phase == RunPhase::SYSTEM_STEPS) {
    what = " after the product's files were written: the CONFIG.SYS or desktop step under way ended whole and no "
           "later one was taken";
  } else {
    what = " after the install completed";
  }
  if (cut)
    what += std::string("; ") + cut + " (the next run removes what it left)";
  else if (phase == RunPhase::UNPACKING && reach == UnpackReach::IN_ENTRY)
    what += "; no partial file or temporary was left";
  const int n = std::snprintf(line, size, "INSTALL: stopped (%s)%s\n", why ? why : "on request", what.c_str());
  return n > 0 && static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : 0;
}
