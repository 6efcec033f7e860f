// INSTALL.EXE --uninstall TARGET: the install taken back by its record
// (state/RECORD.md). Only what the record lists goes, and only while it is
// what the install made: a file whose bytes changed is kept and named, the
// ".;" of LIBPATH goes only where this install put it and the line still
// begins with it, the desktop object only if this install made it and it is
// unchanged. Each step ends whole and is added to the record as it is done,
// so an uninstall stopped or killed anywhere can be run again to finish; the
// record goes last.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "dialogs/dialogs.h"
#include "os2/dos/codepage.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/pm/pmext.h"
#include "os2/wps/wps.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/instrecord.h"
#include "state/result.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

namespace {

// Held around each step (a file's delete and its line, the CONFIG.SYS
// replacement, the object's removal); a stop takes it and keeps it, so the
// step under way ends whole and no later one begins.
std::mutex UninstallSteps;

ULONG StopUninstall(const char *why) {
  ResultStopReason.store(why ? why : "on request");
  // Written now as well as at the end, in case the watchdog ends the run
  // before the step under way lets go.
  WriteRunResultNow(2);
  UninstallSteps.lock();  // kept
  return 2;
}

// The stop's line (Os2SetStopLine), written by the stop path after the
// handler, or by its watchdog for a stop cut short.
std::size_t DescribeUninstallStop(const char *why, const char *cut, char *line, std::size_t size) {
  const int n = std::snprintf(line, size,
                              "INSTALL: stopped (%s): the uninstall ends; what it removed is noted in the install "
                              "record, and running it again finishes it%s%s\n",
                              why ? why : "on request", cut ? "; " : "", cut ? cut : "");
  return n > 0 && static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : 0;
}

void Say(const std::string &line) {
  std::fprintf(stderr, "INSTALL: %s\n", line.c_str());
  std::fflush(stderr);
}

// The confirmation box: what will go, what stays. The names are listed
// while they fit in the box's text.
bool Confirm(const std::string &target, const std::vector<const RecordedFile *> &removed,
             const std::vector<const RecordedFile *> &kept, const InstallRecord &record) {
  constexpr std::size_t TEXT_ROOM = TEXT_BUFFER - 120;
  std::string text = "Remove " + std::string(ProductName) + " from " + target + "?  ";
  auto list = [&](const std::vector<const RecordedFile *> &files) {
    std::size_t shown = 0;
    for (const RecordedFile *file : files) {
      if (text.size() + file->name.size() + 2 > TEXT_ROOM) break;
      text += (shown ? ", " : "") + file->name;
      ++shown;
    }
    if (shown < files.size()) text += " and " + std::to_string(files.size() - shown) + " more";
    text += ".  ";
  };
  if (!removed.empty()) {
    text += "These files will be removed: ";
    list(removed);
  }
  if (!kept.empty()) {
    text += "These files were changed since and are kept: ";
    list(kept);
  }
  if (record.config == RECORD_CONFIG_ADDED) text += "The period and semicolon in front of LIBPATH is taken back.  ";
  if (record.object == RECORD_OBJECT_MADE) text += "The desktop icon is removed.";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  WinLoadString(AnchorBlock, NULLHANDLE, IDS_TITLE_OPTION, sizeof TitleBuffer, TitleBuffer);
  return WinMessageBox(HWND_DESKTOP, NULLHANDLE, text.c_str(), TitleBuffer, 0, MB_OKCANCEL | MB_QUERY) == MBID_OK;
}

// The LIBPATH take-back through the install's own path: CONFIG.TMP, the
// question, CONFIG.BAK of what is there now, one rename over CONFIG.SYS.
// False when it failed (the record keeps its config line for a next run).
bool TakeBackConfigSys(const InstallRecord &record) {
  char root[] = "$:\\";
  root[0] = BootDriveLetter;
  HFILE lock = 0;
  const bool locked = Os2LockFolder(root, &lock) == NO_ERROR;
  bool done = false;
  const TakeBack rewritten = TakeBackLibpath(record.configBefore, record.configAfter);
  if (rewritten == TAKEBACK_NOTHING) {
    done = true;  // no ".;" in front any more: nothing of the install's is left there
  } else if (rewritten == TAKEBACK_FAILED) {
    Say(std::string(ConfigSysPath) + " could not be read or copied to " + ConfigTmpPath +
        "; LIBPATH keeps its period and semicolon");
  } else if (!ShowMessage(IDS_ASK_CONFIG_UNDO, IDS_TITLE_OPTION, NULLHANDLE)) {
    Say(std::string("LIBPATH keeps its period and semicolon, as asked"));
    done = true;
  } else {
    std::lock_guard<std::mutex> step(UninstallSteps);
    if (DosCopy(ConfigSysPath, ConfigBakPath, DCPY_EXISTING | DCPY_REPLACELINK) != NO_ERROR) {
      Say(std::string(ConfigSysPath) + " was not changed: no backup could be made as " + ConfigBakPath);
    } else if (DosCopy(ConfigTmpPath, ConfigSysPath, DCPY_EXISTING) != NO_ERROR) {
      Say(std::string(ConfigSysPath) + " could not be replaced; " + ConfigBakPath + " holds it as it was");
    } else {
      Say(std::string("the period and semicolon in front of LIBPATH in ") + ConfigSysPath +
          " was taken back; the file as it was is " + ConfigBakPath);
      AppendInstallRecord(RecordConfigLine([] {
        InstallRecord removed;
        removed.config = RECORD_CONFIG_REMOVED;
        return removed;
      }()));
      done = true;
    }
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const APIRET rc = DosDelete(ConfigTmpPath);
    if (rc == NO_ERROR || rc == ERROR_FILE_NOT_FOUND) break;
  }
  if (locked) Os2UnlockFolder(lock);
  return done;
}

// True when the target is a folder with nothing in it.
bool TargetFolderEmpty(const std::string &target) {
  std::string host;
  if (Os2ToHostPath(target.c_str(), false, &host) != NO_ERROR) return false;
  // opendir(3), not std::filesystem: the shipped program links no locale
  // machinery, which the library's paths would bring.
  DIR *dir = opendir(host.c_str());
  if (!dir) return false;
  bool empty = true;
  while (const dirent *entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  closedir(dir);
  return empty;
}

}  // namespace

ULONG UninstallProduct(const char *argument, bool canAsk) {
  std::string target;
  InstallRecord record;
  if (!TargetFromArgument(argument, &target) || !ReadRecordOrSay(target, &record)) return 2;
  const std::string shown = Cp437ToTerminalText(target);
  Os2SetStopHandler(StopUninstall);
  Os2SetStopLine(DescribeUninstallStop);

  HFILE lock = 0;
  bool locked = false;
  if (const APIRET rc = Os2LockFolder(target.c_str(), &lock); rc == NO_ERROR) {
    locked = true;
    // A killed install's file under way, under its temporary name: the
    // install's, never the user's.
    Os2RemoveStaleTemporaries(target.c_str());
  } else if (rc == ERROR_LOCK_VIOLATION) {
    Say("another install or uninstall of " + shown + " is running; nothing was removed");
    return 2;
  }

  // A file that cannot be read now is neither kept nor removed: it is tried
  // again, and the record stays for that.
  std::vector<const RecordedFile *> removed, kept;
  bool unreadable = false;
  for (const RecordedFile &file : record.files) {
    const FileState state = CompareWithRecord(target, file);
    if (state == FILE_UNREADABLE) {
      Say(Cp437ToTerminalText(target + "\\" + file.name) + " cannot be read to compare it; it stays, run the uninstall again");
      unreadable = true;
      continue;
    }
    (state == FILE_AS_INSTALLED || state == FILE_MISSING ? removed : kept).push_back(&file);
  }
  SilentMode = canAsk ? 0 : 1;
  if (canAsk && !Confirm(target, removed, kept, record)) {
    Say("the uninstall of " + shown + " was cancelled; nothing was removed");
    if (locked) Os2UnlockFolder(lock);
    return 2;
  }

  // Nothing goes unless the record can say so as it goes.
  const bool writable =
      ReopenInstallRecord(target) && (record.uninstallBegun || AppendInstallRecord("uninstall begun\n"));
  if (!writable) Say("the install record of " + shown + " cannot be written to; nothing was removed");
  bool failed = !writable || unreadable;
  const std::vector<const RecordedFile *> none;

  unsigned removedCount = 0;
  for (const RecordedFile *file : writable ? removed : none) {
    const std::string name = target + "\\" + file->name;
    std::lock_guard<std::mutex> step(UninstallSteps);
    // Checked again right before the delete: changed meanwhile, it stays.
    const FileState state = CompareWithRecord(target, *file);
    if (state == FILE_UNREADABLE) {
      Say(Cp437ToTerminalText(name) + " cannot be read to compare it; it stays, run the uninstall again");
      failed = true;
      continue;
    }
    if (state != FILE_AS_INSTALLED && state != FILE_MISSING) {
      kept.push_back(file);
      continue;
    }
    const APIRET rc = state == FILE_MISSING ? ERROR_FILE_NOT_FOUND : DosDelete(name.c_str());
    if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) {
      Say(Cp437ToTerminalText(name) + " could not be removed (error " + std::to_string(rc) + "); run the uninstall again");
      failed = true;
      continue;
    }
    if (!AppendInstallRecord(RecordNameLine("removed", file->name))) failed = true;
    if (rc == NO_ERROR) {
      ++removedCount;
      NoteFile(FileAction::deleted, name.c_str());
    }
  }
  for (const RecordedFile *file : writable ? kept : none) {
    Say(Cp437ToTerminalText(target + "\\" + file->name) + " was changed since it was installed; it is kept");
    if (!file->kept && !AppendInstallRecord(RecordNameLine("kept", file->name))) failed = true;
  }

  if (writable && record.config == RECORD_CONFIG_ADDED) {
    if (TakeBackConfigSys(record)) ResultConfigSys = ConfigSysAction::removed;
    else failed = true;
  }

  if (writable && record.object == RECORD_OBJECT_MADE) {
    std::lock_guard<std::mutex> step(UninstallSteps);
    bool objectFailed = false, objectKept = false;
    std::string text;
    if (WpsEntryText(record.objectId, &text) && !ObjectIsTheOneMade(record)) {
      Say("the desktop object " + Cp437ToTerminalText(record.objectId) + " was changed since it was made; it is kept");
      objectKept = true;
    } else if (!WpsRemoveEntry(record.objectId)) {
      Say("the desktop object " + Cp437ToTerminalText(record.objectId) + " could not be removed");
      objectFailed = true;
    }
    InstallRecord gone;
    gone.object = RECORD_OBJECT_REMOVED;
    if (objectFailed || !AppendInstallRecord(RecordObjectLine(gone))) failed = true;
    else if (!objectKept) ResultDesktop = DesktopAction::removed;
  }

  if (locked) Os2UnlockFolder(lock);
  if (!failed) {
    std::lock_guard<std::mutex> step(UninstallSteps);
    // Only an empty folder goes: whatever else is in it is the user's. An
    // empty one that cannot be removed keeps the record, for a next run.
    if (DosDeleteDir(target.c_str()) != NO_ERROR && TargetFolderEmpty(target)) {
      Say("the empty folder " + shown + " could not be removed; run the uninstall again");
      failed = true;
    } else if (!RemoveInstallRecord(target)) {
      Say("the install record " + InstallRecordPath(target) + " could not be removed");
      failed = true;
    }
  }
  CloseInstallRecord();
  std::printf("INSTALL: %u files removed from %s, %zu kept%s\n", removedCount, shown.c_str(), kept.size(),
              failed ? "; the uninstall is not finished: run it again" : "");
  std::fflush(stdout);
  if (failed) return 2;
  return kept.empty() ? 0 : 5;
}
