// Start-up: the spine of one installer run. Everything the unpack worker
// reads without a lock (ExePath, FileStamp, BootDriveLetter, the product
// strings, InstallPath, SilentMode) is complete before the worker starts.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/dialogs.h"
#include "os2/dos/codepage.h"
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/pm/pmext.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/result.h"
#include "state/state.h"
#include "unpack/trust.h"
#include "unpack/unpack.h"

namespace {

constexpr ULONG WORKER_STACK = 16384;
constexpr LONG QUEUE_SIZE = 50;
// The dialog with the large picture needs a desktop wider than this.
constexpr LONG SMALL_DESKTOP_WIDTH = 800;

// A run with nobody to ask: no valid target on the command line, no display
// to show the main dialog on, and no script standing in for the user.
bool CannotAsk() {
  const char *script = std::getenv("OS2_UI_SCRIPT");
  return !PmHasDisplay() && !(script && *script);
}

// A start-up failure ends with one beep and no window; standard error says
// which call it was, since the beep cannot.
void ReportStartupFailure(const char *what) {
  std::fprintf(stderr, "INSTALL: %s; the installer cannot start\n", what);
  std::fflush(stderr);
}

// A target given on the command line and refused, with nobody to ask for
// another: the caller learns which text and which rule, and that nothing
// was installed.
[[noreturn]] void EndForRefusedTarget(const char *argument, bool fitted) {
  char line[PATH_BUFFER * 4 + 256];
  // A '?' that stands for a character the code page lacks is named as
  // that character, which is what the user gave.
  const std::string lost = Os2FirstArgumentLost();
  const bool lacking = std::strchr(argument, '?') && !lost.empty();
  const std::string rule = lacking ? "it holds " + lost + ", which code page 437 lacks, so no OS/2 name can hold it"
                                   : std::string(QueryPathRuleBroken());
  const std::string shown = lacking ? std::string(Os2FirstArgumentAsGiven()) : Cp437ToTerminalText(argument);
  if (fitted)
    std::snprintf(line, sizeof line,
                  "INSTALL: the target \"%s\" given as argument 1 is refused: %s; nothing was installed",
                  shown.c_str(), rule.c_str());
  else
    std::snprintf(line, sizeof line,
                 "INSTALL: the target given as argument 1 is refused: it has %zu characters, more than the %zu "
                 "a target may have; nothing was installed",
                 std::strlen(argument), PATH_BUFFER - 1);
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
  ResultMessageText = line + sizeof "INSTALL: " - 1;
  CopyText(ResultTarget, argument, sizeof ResultTarget);
  WinDestroyMsgQueue(MessageQueue);
  WinTerminate(AnchorBlock);
  DosExit(EXIT_PROCESS, 2);
}

// "--dry-run" or OS/2's "/DRYRUN" (in any case) as argument 1.
bool IsSwitch(const char *argument, const char *dashed, const char *slashed) {
  return std::strcmp(argument, dashed) == 0 || strcasecmp(argument, slashed) == 0;
}

// A setting of the unattended run that cannot be used ends the run before
// anything else, as the layer's settings do.
[[noreturn]] void EndForSetting(const std::string &error) {
  Os2ErrorLine(error);
  ResultMessageText = error;
  DosExit(EXIT_PROCESS, 1);
}

}  // namespace

// No box is shown: the beep is all the user gets. The queue is left to the
// process's end; AnchorBlock is null when WinInitialize itself failed.
void FatalExit() {
  DosBeep(1800, 55);
  WinTerminate(AnchorBlock);
  DosExit(EXIT_PROCESS, 1);
}

namespace {

// "--verify", "/VERIFY" (any case, as OS/2 users type switches).
bool IsSwitch(const char *argument, const char *name) {
  if (argument[0] == '-' && argument[1] == '-') return std::strcmp(argument + 2, name) == 0;
  return argument[0] == '/' && strcasecmp(argument + 1, name) == 0;
}

}  // namespace

int Os2Main(int argc, char **argv) {
  Os2SetStopHandler(StopInstall);
  Os2SetStopLine(DescribeStop);
  if (std::string error; !ReadResultSetting(&error) || !ReadUnattendedAnswers(&error)) EndForSetting(error);
  // --dry-run TARGET: the target is argument 2, and the plan replaces the run.
  const bool dryRun = argc > 1 && IsSwitch(argv[1], "--dry-run", "/DRYRUN");
  char *dryRunArguments[3] = {argv[0], nullptr, nullptr};
  if (dryRun) {
    ResultKind = RunKind::dryRun;
    if (argc < 3) EndForSetting("INSTALL: --dry-run needs the target directory: INSTALL.EXE --dry-run 'C:\\TVL2'");
    dryRunArguments[1] = argv[2];
    argv = dryRunArguments;
    argc = 2;
  }
  // BootDrive is a 4-byte buffer for the one value; 1 is A:.
  if (DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &BootDrive, sizeof BootDrive) != NO_ERROR)
    BootDrive = 3;
  BootDriveLetter = static_cast<char>(64 + BootDrive);

  // OS2_NO_SPACE_CHECK=1 for file systems that report no free space.
  if (const char *skip = std::getenv("OS2_NO_SPACE_CHECK"); skip && *skip) {
    if (std::strcmp(skip, "1") != 0 && std::strcmp(skip, "0") != 0) {
      std::fprintf(stderr, "INSTALL: OS2_NO_SPACE_CHECK: \"%s\" is neither 1 nor 0; the installer cannot start\n",
                   Cp437ToUtf8(skip).c_str());
      DosExit(EXIT_PROCESS, 1);
    }
    SpaceCheckOff = skip[0] == '1' ? 1 : 0;
  }

  // OS2_NO_PICTURE=1: the terminal leaves the main dialog's picture out (a
  // braille line full of half blocks is noise); the window layer reads it.
  if (const char *noPicture = std::getenv("OS2_NO_PICTURE"); noPicture && *noPicture) {
    if (std::strcmp(noPicture, "1") != 0 && std::strcmp(noPicture, "0") != 0) {
      std::fprintf(stderr, "INSTALL: OS2_NO_PICTURE: \"%s\" is neither 1 nor 0; the installer cannot start\n",
                   Cp437ToUtf8(noPicture).c_str());
      DosExit(EXIT_PROCESS, 1);
    }
  }

  // Verify needs no display and asks nothing: no window layer at all.
  const bool verify = argc > 1 && IsSwitch(argv[1], "verify");
  const bool uninstall = argc > 1 && IsSwitch(argv[1], "uninstall");
  if (verify || uninstall) {
    ResultKind = verify ? RunKind::verify : RunKind::uninstall;
    if (argc > 2) CopyText(ResultTarget, argv[2], sizeof ResultTarget);
  }
  if (verify) DosExit(EXIT_PROCESS, VerifyInstall(argc > 2 ? argv[2] : nullptr));

  AnchorBlock = WinInitialize(0);
  if (!AnchorBlock) FatalExit();
  MessageQueue = WinCreateMsgQueue(AnchorBlock, QUEUE_SIZE);
  if (!MessageQueue) {
    ReportStartupFailure("WinCreateMsgQueue failed");
    FatalExit();
  }

  SetWaitPointer(1);
  // A program path too long for ExePath leaves it empty, and the worker ends
  // in 321 with no path to show: standard error says why.
  if (!SetExePath(argv[0]))
    std::fprintf(stderr, "INSTALL: the program's own path does not fit in %zu characters; the install file "
                         "cannot be found\n", PATH_BUFFER - 1);

  // The limits count the terminating zero: "Tervalo/2" fits in 99, "TVL" in
  // 19, "Tervalo/2 - Installation" in 60.
  WinLoadString(AnchorBlock, NULLHANDLE, IDS_PRODUCT_NAME, 99, ProductName);
  WinLoadString(AnchorBlock, NULLHANDLE, IDS_PRODUCT_SHORT, 19, ProductShortName);
  WinLoadString(AnchorBlock, NULLHANDLE, IDS_INSTALL_TITLE, 60, InstallTitle);

  // The keys a signed installer must be signed by, when any; read before the
  // worker starts, which checks the signer against them.
  if (char why[PATH_BUFFER + 160]; !LoadTrustedKeys(why, sizeof why)) {
    ReportStartupFailure(why);
    FatalExit();
  }

  if (uninstall) {
    const ULONG code = UninstallProduct(argc > 2 ? argv[2] : nullptr, !CannotAsk());
    WinDestroyMsgQueue(MessageQueue);
    WinTerminate(AnchorBlock);
    DosExit(EXIT_PROCESS, code);
  }

  // Further arguments are ignored. An argument 1 too long for InstallPath
  // is stored so that it validates as rejected.
  const bool argumentFitted = argc > 1 && SetInstallPathFromArgument(argv[1]) != 0;
  ParseFileStamp();

  if (dryRun) {
    // With nobody to ask: a refused target ends as the unattended install's.
    if (ValidateInstallPath() != PATH_VALID) EndForRefusedTarget(argv[1], argumentFitted);
    CopyText(ResultTarget, InstallPath, sizeof ResultTarget);
    if (const std::size_t n = std::strlen(ResultTarget); n > 3 && ResultTarget[n - 1] == '\\')
      ResultTarget[n - 1] = '\0';
    ApplyComponentAnswer();
    const ULONG code = PlanInstall();
    WinDestroyMsgQueue(MessageQueue);
    WinTerminate(AnchorBlock);
    DosExit(EXIT_PROCESS, code);
  }

  // A rejected or too short target on the command line is replaced by the
  // default without a word; the second validation turns "$:\TVL2" into
  // "C:\TVL2" so that the main dialog shows the real drive.
  if (ValidateInstallPath() == PATH_VALID) {
    SilentMode = 1;
    ApplyComponentAnswer();
    // Nothing to do: nothing runs, not even the worker.
    if (UnchangedSkip && InstallIsUnchanged()) {
      CopyText(ResultTarget, InstallPath, sizeof ResultTarget);
      WinDestroyMsgQueue(MessageQueue);
      WinTerminate(AnchorBlock);
      DosExit(EXIT_PROCESS, 0);
    }
  } else {
    // With a display or a script the main dialog asks for another target;
    // with neither, the refusal is final.
    if (argc > 1 && CannotAsk()) EndForRefusedTarget(argv[1], argumentFitted);
    WinLoadString(AnchorBlock, NULLHANDLE, IDS_DEFAULT_PATH, PATH_BUFFER - 1, InstallPath);
    ValidateInstallPath();
  }

  // The worker finds the archive while the user is still in the main
  // dialog; it is never waited for, DosExit ends it wherever it stands.
  TID worker = 0;
  if (const APIRET rc = DosCreateThread(&worker, UnpackThread, 0, CREATE_READY, WORKER_STACK); rc != NO_ERROR) {
    char what[96];
    std::snprintf(what, sizeof what, "the unpack worker cannot be started (DosCreateThread %lu)",
                  static_cast<unsigned long>(rc));
    ReportStartupFailure(what);
    FatalExit();
  }

  if (SilentMode) {
    CompleteInstall(NULLHANDLE);
  } else if (CannotAsk()) {
    // Leaving without installing, as a cancelled main dialog does.
    std::fprintf(stderr,
                 "INSTALL: no display to ask for the target directory on; give it as argument 1 "
                 "(for example INSTALL.EXE 'C:\\TVL2') or answer through a script in OS2_UI_SCRIPT\n");
  } else {
    ULONG dialog = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) > SMALL_DESKTOP_WIDTH ? IDD_MAIN_LARGE
                                                                                      : IDD_MAIN_SMALL;
    WinDlgBox(HWND_DESKTOP, NULLHANDLE, MainDlgProc, NULLHANDLE, dialog, nullptr);
  }

  WinDestroyMsgQueue(MessageQueue);
  WinTerminate(AnchorBlock);
  // Leaving the main dialog without installing is a normal end; an install
  // that showed the error dialog is not, and one that left CONFIG.SYS
  // possibly damaged (message 328) must not pass for a clean one.
  DosExit(EXIT_PROCESS, InstallFailed ? 2 : ConfigSysDamaged ? 4 : 0);
}
