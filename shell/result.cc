// OS2_RESULT: one JSON document at the end of every run, for the program
// that drove it. The contract (every field, the vocabulary of outcome and
// category, a worked example) is shell/RESULT.md; result.schema.json beside
// it is the schema the tests hold every document to.
//
// Written from DosExit (DosExitCodeHook), whichever thread ends the run and
// however: the end of start-up, the stop thread, the script engine's exit 3.
// The document goes to a temporary beside the file, is synced, and is renamed
// over it, so a reader finds the previous document or the whole new one;
// when it cannot be written, the file is removed rather than left holding an
// older run's document, and standard error says why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/dos/codepage.h"
#include "os2/dos/dos.h"
#include "os2/dos/syscalls.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/result.h"
#include "state/state.h"

namespace {

// Turns the state a run leaves in shared variables into one JSON text and puts it on disk.
// ReadResultSetting comes first: it checks the path, stores it in ResultFile and installs
// WriteResultAtExit as the exit hook; while ResultFile is empty, that function returns at once.
// ComposeResult settles outcome and category from the exit code and the shared state, then
// assembles the text through the Json helpers. WriteRunResultNow takes the same road without
// waiting for the exit.
std::string ResultFile;
// Set during static initialization, so the reported seconds include start-up; a steady clock keeps
// a change of the system time out of them.
const auto RunStart = std::chrono::steady_clock::now();

// A JSON string of a text in the host's encoding (UTF-8).
std::string JsonHostText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A JSON string of a text in the program's code page.
std::string JsonText(std::string_view cp437) { return JsonHostText(Cp437ToUtf8(cp437)); }

std::string JsonList(const std::vector<std::string> &names) {
  std::string out = "[";
  for (const std::string &name : names) {
    // The bracket alone makes the size 1, and even an empty name adds two quotes, so a size above
    // 1 means that a name precedes this one.
    if (out.size() > 1) out += ", ";
    out += JsonText(name);
  }
  return out + "]";
}

// An id without a case of its own counts as "failed". The write error is the one id that needs
// more state: ResultDiskFull tells a full disk from other failures.
const char *CategoryOfMessage(ULONG id) {
  switch (id) {
    case IDS_ERR_NOT_FOUND: return "installerMissing";
    case IDS_ERR_NO_HEADER: return "noArchive";
    case IDS_ERR_DAMAGED: return "damaged";
    case IDS_ERR_CANCELED: return "cancelled";
    case IDS_ERR_OPEN_WRITE: return "busy";
    case IDS_ERR_WRITE: return ResultDiskFull.load() ? "diskFull" : "writeFailed";
    case IDS_ERR_MKDIR: return "targetRefused";
    default: return "failed";
  }
}

// The strings are what readers of the document match on, so they must stay as they are even if an
// enumerator is renamed. An enumerator without a case comes out as "none".
const char *ConfigSysActionName(ConfigSysAction action) {
  switch (action) {
    case ConfigSysAction::added: return "added";
    case ConfigSysAction::present: return "present";
    case ConfigSysAction::declined: return "declined";
    case ConfigSysAction::noLibpath: return "noLibpath";
    case ConfigSysAction::failed: return "failed";
    case ConfigSysAction::wouldAdd: return "wouldAdd";
    case ConfigSysAction::removed: return "removed";
    default: return "none";
  }
}

const char *DesktopActionName(DesktopAction action) {
  switch (action) {
    case DesktopAction::created: return "created";
    case DesktopAction::exists: return "exists";
    case DesktopAction::declined: return "declined";
    case DesktopAction::failed: return "failed";
    case DesktopAction::wouldCreate: return "wouldCreate";
    case DesktopAction::removed: return "removed";
    default: return "none";
  }
}

// Also supplies the outcome of verify and uninstall runs, so a changed string here changes two
// fields.
const char *RunName(RunKind kind) {
  switch (kind) {
    case RunKind::dryRun: return "dryRun";
    case RunKind::verify: return "verify";
    case RunKind::uninstall: return "uninstall";
    default: return "install";
  }
}

std::string MessageText(ULONG id) {
  char text[MESSAGE_LIMIT] = "";
  if (id != 0) {
    WinLoadString(AnchorBlock, NULLHANDLE, id, sizeof text, text);
    // Each '$' becomes the boot drive's letter: with C, "$:\TVL2" reads "C:\TVL2". The search
    // resumes on the replaced character, which works because a drive letter is not itself a '$'.
    for (char *dollar = std::strchr(text, '$'); dollar; dollar = std::strchr(dollar, '$'))
      *dollar = BootDriveLetter;
  }
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Reads the shared state without changing it. An install that matches no branch below keeps the
// initial "complete" and "none".
std::string ComposeResult(ULONG code) {
  const char *outcome = "complete";
  const char *category = "none";
  ULONG messageId = ResultMessageId;
  const USHORT error = InstallError.load();
  const bool began = UnpackStatus.load() != UNPACK_NOT_BEGUN;
  // The first match wins, so the order is the precedence. A stop outranks every exit code, and a
  // recorded error outranks code 2: a cancelled run ending with 2 is "cancelled", not
  // "targetRefused".
  if (ResultStopReason.load()) {
    outcome = "stopped";
    category = "stopped";
    // With no id, the message text is taken from ResultMessageText instead of the string table.
    messageId = 0;
  } else if (code == 1) {
    outcome = "failed";
    category = "startup";
  } else if (code == 3) {
    outcome = "failed";
    category = "script";
  } else if (ResultKind == RunKind::verify || ResultKind == RunKind::uninstall) {
    outcome = RunName(ResultKind);
    // Code 5 means deviations for verify and kept files for uninstall. With any other nonzero
    // code, only an uninstall that found its record is "failed"; the rest are "notRecorded".
    category = code == 0   ? "none"
               : code == 5 ? (ResultKind == RunKind::verify ? "deviations" : "keptChanged")
               : ResultKind == RunKind::uninstall && ResultRecordFound ? "failed"
                                                                       : "notRecorded";
  } else if (error != 0) {
    outcome = error == IDS_ERR_CANCELED ? "cancelled" : "failed";
    category = CategoryOfMessage(error);
    // Replaces ResultMessageId so that id, text and category all describe the same error.
    messageId = error;
  } else if (code == 2) {
    outcome = "failed";
    category = "targetRefused";
  } else if (ResultKind == RunKind::dryRun) {
    outcome = "dryRun";
  } else if (ResultSkipped) {
    outcome = "unchanged";
  } else if (!began) {
    outcome = "left";
  } else if (code == 4) {
    // The outcome stays "complete"; only the category reports the problem.
    category = "configSysDamaged";
  }

  const std::vector<std::string> created = NotedFiles(FileAction::created);
  const std::vector<std::string> replaced = NotedFiles(FileAction::replaced);
  const std::vector<std::string> unchanged = NotedFiles(FileAction::unchanged);
  const std::vector<std::string> deleted = NotedFiles(FileAction::deleted);
  // The "would" actions count too, so a dry run can report true; files noted as unchanged do not.
  const bool changed = ResultTargetCreated.load() || !created.empty() || !replaced.empty() ||
                       !deleted.empty() || ResultConfigSys == ConfigSysAction::added ||
                       ResultConfigSys == ConfigSysAction::wouldAdd || ResultDesktop == DesktopAction::created ||
                       ResultDesktop == DesktopAction::wouldCreate ||
                       ResultConfigSys == ConfigSysAction::removed || ResultDesktop == DesktopAction::removed;

  // The string table's texts are the program's code page; the lines of
  // standard error kept in ResultMessageText are the host's already.
  const std::string text = messageId != 0 ? Cp437ToUtf8(MessageText(messageId)) : ResultMessageText;
  char number[64];
  std::string out = "{\n  \"version\": 1,\n";
  out += std::string("  \"run\": \"") + RunName(ResultKind) + "\",\n";
  out += std::string("  \"outcome\": \"") + outcome + "\",\n";
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  out += std::string("  \"exitCode\": ") + number + ",\n";
  if (messageId != 0) {
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(messageId));
    out += std::string("  \"messageId\": ") + number + ",\n";
  } else {
    out += "  \"messageId\": null,\n";
  }
  out += "  \"message\": " + (text.empty() ? std::string("null") : JsonHostText(text)) + ",\n";
  out += std::string("  \"category\": \"") + category + "\",\n";
  out += "  \"target\": " + (ResultTarget[0] ? JsonText(ResultTarget) : std::string("null")) + ",\n";
  out += std::string("  \"changed\": ") + (changed ? "true" : "false") + ",\n";
  out += "  \"componentsAdded\": [";
  // The characters go out unquoted, as JSON numbers: "013" becomes [0, 1, 3]. This relies on the
  // string holding digits only.
  for (const char *c = ComponentsAdded; *c; ++c) {
    if (c != ComponentsAdded) out += ", ";
    out += *c;
  }
  out += "],\n";
  out += "  \"files\": {\n";
  out += "    \"created\": " + JsonList(created) + ",\n";
  out += "    \"replaced\": " + JsonList(replaced) + ",\n";
  out += "    \"unchanged\": " + JsonList(unchanged) + ",\n";
  out += "    \"deleted\": " + JsonList(deleted) + "\n  },\n";
  out += std::string("  \"configSys\": {\n    \"action\": \"") + ConfigSysActionName(ResultConfigSys) + "\",\n";
  out += "    \"before\": " + (ResultLibpathBefore[0] ? JsonText(ResultLibpathBefore) : std::string("null")) + ",\n";
  out += "    \"after\": " + (ResultLibpathAfter[0] ? JsonText(ResultLibpathAfter) : std::string("null")) + ",\n";
  out += "    \"backup\": " + (ResultConfigBackup[0] ? JsonText(ResultConfigBackup) : std::string("null")) + ",\n";
  if (ResultConfigMessage != 0) {
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(ResultConfigMessage));
    out += std::string("    \"messageId\": ") + number + "\n  },\n";
  } else {
    out += "    \"messageId\": null\n  },\n";
  }
  out += std::string("  \"desktop\": {\n    \"action\": \"") + DesktopActionName(ResultDesktop) + "\",\n";
  out += "    \"id\": " + (DesktopObjectId[0] ? JsonText(DesktopObjectId) : std::string("null")) + "\n  },\n";
  // Null is written only when both figures are negative.
  if (ResultSpaceNeeded >= 0 || ResultSpaceFree >= 0) {
    out += "  \"space\": {\"needed\": " + std::to_string(ResultSpaceNeeded) +
           ", \"free\": " + std::to_string(ResultSpaceFree) + "},\n";
  } else {
    out += "  \"space\": null,\n";
  }
  std::snprintf(number, sizeof number, "%.3f", SecondsSince(RunStart));
  out += std::string("  \"seconds\": ") + number + ",\n";
  std::snprintf(number, sizeof number, "%.3f", LockWaitMilliseconds.load() / 1000.0);
  out += std::string("  \"lockWaitSeconds\": ") + number + "\n}\n";
  return out;
}

namespace {

bool WriteAll(int fd, const std::string &bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may take fewer bytes than offered: if 600 of 1000 are taken, the next call offers
    // the remaining 400 from offset 600.
    const ssize_t n = SysWrite(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void WriteResultAtExit(ULONG code) {
  if (ResultFile.empty()) return;
  const std::string document = ComposeResult(code);
  const std::size_t slash = ResultFile.rfind('/');
  // "out/r.json" gives the folder "out", a bare "r.json" gives ".", and "/r.json" keeps its slash,
  // since cutting at 0 would leave an empty name.
  const std::string folder = slash == std::string::npos ? "." : ResultFile.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? ResultFile : ResultFile.substr(slash + 1);
  // In the same folder as the target because a rename cannot cross file systems. For "out/r.json"
  // and process 42 this is "out/.r.json.tmp-42".
  const std::string temporary = folder + "/." + base + ".tmp-" + std::to_string(getpid());
  int fd = SysOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  // Saved right after the failing call, as the clean-up calls further down may overwrite errno
  // before it is printed.
  int why = fd >= 0 ? 0 : errno;
  // Synced before the rename, so that the final name does not come to stand for data that has not
  // reached the disk.
  if (written && !(WriteAll(fd, document) && SysFsync(fd) == 0)) {
    written = false;
    why = errno;
  }
  // Closes after a failed write as well, but then keeps the earlier reason.
  if (fd >= 0 && SysClose(fd) != 0 && written) {
    written = false;
    why = errno;
  }
  if (written && SysRename(temporary.c_str(), ResultFile.c_str()) != 0) {
    written = false;
    why = errno;
  }
  if (written) {
    // Syncing the folder makes the rename itself durable. Its result is ignored: the document is
    // already in place.
    const int dir = SysOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      SysFsync(dir);
      SysClose(dir);
    }
    return;
  }
  // Without a descriptor this call created no temporary, and a file already bearing that name is
  // left alone.
  if (fd >= 0) SysUnlink(temporary.c_str());
  // An older run's document must not pass for this run's.
  SysUnlink(ResultFile.c_str());
  std::fprintf(stderr, "OS2_RESULT: \"%s\": the result could not be written: %s\n", ResultFile.c_str(),
               std::strerror(why));
}

}  // namespace

// Leaves path and hook set, so a later exit through the hook writes the document again.
void WriteRunResultNow(ULONG code) { WriteResultAtExit(code); }

// An unset or empty variable is no error: nothing is installed and no document is written. On
// false, the error text is filled in and the hook is untouched.
bool ReadResultSetting(std::string *error) {
  const char *value = std::getenv("OS2_RESULT");
  if (!value || !*value) return true;
  std::string file = value;
  struct stat st {};
  // A file that does not exist yet passes, since stat then fails.
  if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "OS2_RESULT: \"" + file + "\": is a folder, not a file";
    return false;
  }
  const std::size_t slash = file.rfind('/');
  // Must split the path as WriteResultAtExit does, so that the folder checked is the one written
  // to.
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "OS2_RESULT: \"" + file + "\": the folder " + folder + " does not exist";
    return false;
  }
  // The folder's permission matters because the temporary is created and renamed there.
  if (access(folder.c_str(), W_OK) != 0) {
    *error = "OS2_RESULT: \"" + file + "\": the folder " + folder + " cannot be written to";
    return false;
  }
  ResultFile = file;
  DosExitCodeHook = WriteResultAtExit;
  return true;
}
