// The run's flow: start-up, the main dialog and install completion, the only
// code that calls across the installer's folders (the archive worker, the
// dialogs, the CONFIG.SYS rewrite, the desktop object).
#pragma once

#include <string>

#include "os2/os2.h"
#include "state/state.h"

// The main dialog (401 or 402): the target, Options, Install.
MRESULT MainDlgProc(HWND, ULONG, MPARAM, MPARAM);

// The install once the target and the selection are settled: the progress
// dialog, then the error dialog or the CONFIG.SYS step, the desktop object
// and the last message. owner is the hidden main dialog, or NULLHANDLE in a
// silent run.
void CompleteInstall(HWND owner);

// The run's stop handler (Os2SetStopHandler): for a signal or a lost display,
// the install ends as a Cancel would, at the next safe point. The worker is
// cancelled and waited for (its file under way is removed), the main
// thread's file step under way ends whole and no later one begins, this
// run's CONFIG.TMP is removed. Returns the exit code, 2. Runs on the layer's
// stop thread.
ULONG StopInstall(const char *why);
// The stop's one line for standard error (Os2SetStopLine): what the run had
// done when it stopped. "INSTALL: stopped (SIGTERM) before anything was
// written; ...", "...: cancelled while writing C:\TVL2\BIG.DAT, ...",
// "... after the install completed"; a stop cut short says so.
std::size_t DescribeStop(const char *why, const char *cut, char *line, std::size_t size);

// --verify TARGET (verify.cc): one line on standard output for each thing
// that is not as the record says it was installed; 0 when all is, 5 when
// anything deviates, 2 when there is no record or it cannot be read. Needs
// no display, asks nothing.
ULONG VerifyInstall(const char *target);
// --uninstall TARGET (uninstall.cc): removes what the record lists and is
// still as installed; 0, 5 when changed files were kept, 2 when there is no
// record, it was cancelled, or a step failed (the record then says what is
// left, and a second run finishes). canAsk: one confirmation box first, and
// the CONFIG.SYS question; else nothing is asked.
ULONG UninstallProduct(const char *target, bool canAsk);

// What a file the record lists is now (verify.cc).
enum FileState { FILE_AS_INSTALLED, FILE_MISSING, FILE_OTHER_TYPE, FILE_OTHER_SIZE, FILE_OTHER_CONTENT, FILE_UNREADABLE };
struct RecordedFile;
struct InstallRecord;
FileState CompareWithRecord(const std::string &target, const RecordedFile &file);
// The target of a switch in its record form (validated as a command-line
// target is); false with one line on standard error when it is refused.
bool TargetFromArgument(const char *argument, std::string *target);
// The target's record; false with one line on standard error when there is
// none or it cannot be read.
bool ReadRecordOrSay(const std::string &target, InstallRecord *record);
// Whether the desktop object the record says was made is still the one made.
bool ObjectIsTheOneMade(const InstallRecord &record);

// One beep, WinTerminate, exit code 1.
[[noreturn]] void FatalExit();

// The unattended answers (shell/answers.cc). ReadUnattendedAnswers checks
// OS2_COMPONENTS, OS2_CONFIGSYS, OS2_DESKTOP and OS2_UNCHANGED at start-up:
// false with one line naming the variable in *error for a value that cannot
// be used. ApplyComponentAnswer puts the OS2_COMPONENTS selection in place
// for a silent run or a dry run, with every prerequisite a chosen component
// needs (309's text and the components added on standard error).
// AskUnattended is ShowMessage for questions 305 and 314, answered from
// OS2_CONFIGSYS and OS2_DESKTOP in a silent run when they are given.
bool ReadUnattendedAnswers(std::string *error);
void ApplyComponentAnswer();
USHORT AskUnattended(ULONG textId, ULONG titleId, HWND owner);

// The error dialog's message as one line on standard error ("INSTALL: PATH:
// MESSAGE", InstallError with InstallPath).
void ReportInstallError();

// OS2_RESULT (shell/result.cc, contract in shell/RESULT.md): checks the
// setting at start-up (false with one line naming it in *error) and, when it
// is given, has DosExit write the run's JSON document at every end.
bool ReadResultSetting(std::string *error);
// The document as it stands, written now (it is written again at the end):
// for a stop, whose end may be cut short by the stop's watchdog.
void WriteRunResultNow(ULONG code);
// The document for a run that ends with this exit code, from the result's
// nouns (state/result.h) as they stand.
std::string ComposeResult(ULONG code);

// The dry run (--dry-run TARGET, /DRYRUN TARGET) on a valid InstallPath:
// every check the install makes before it writes, the plan on standard
// output, one line per action, and nothing written at all. Returns the exit
// code: 0 for a plan, or the code the install would have ended with.
ULONG PlanInstall();

// OS2_UNCHANGED=skip (shell/unchanged.cc): true, with one line on standard
// error, when InstallPath's record shows a finished install by this build
// with this run's components and answers, and nothing of it deviates; the
// run then writes nothing. Main thread, before the worker starts.
bool InstallIsUnchanged();
