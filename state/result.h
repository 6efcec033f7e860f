// What one run did, for a program that drives the installer (OS2_RESULT),
// and the answers such a program gives in advance (OS2_COMPONENTS,
// OS2_CONFIGSYS, OS2_DESKTOP). shell/RESULT.md is the contract: the JSON
// document, its vocabulary and a worked example; shell/result.schema.json its
// schema.
//
// Owners. The answers: the main thread, written once at start-up before the
// worker starts (moment A), read only after. The file lists: the unpack
// worker appends between B and C (or the dry run, on the main thread, with
// no worker writing); they sit behind a lock of their own because the end of
// the run (DosExit, on whichever thread ends it) reads them, and a stop or a
// script that does not fit may end the run while the worker still writes.
// Everything else: the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "os2/os2.h"

// ---------------------------------------------------------------------------
// The unattended answers (start-up, main thread)
// ---------------------------------------------------------------------------

// An answer that was not given: the run asks, or a silent run says yes.
constexpr int ANSWER_UNSET = -1;
// OS2_CONFIGSYS (question 305) and OS2_DESKTOP (question 314): 0 no, 1 yes.
extern int AnswerConfigSys;
extern int AnswerDesktop;
// OS2_COMPONENTS as given, and the components (digits, in ascending order)
// that had to be added to it because a chosen one needs them (309).
extern char AnswerComponents[11];  // the selection it asks for, as SelectedComponents; empty: unset
extern char ComponentsAdded[11];

// ---------------------------------------------------------------------------
// The run's outcome (main thread; the stop thread at a stop)
// ---------------------------------------------------------------------------

// What kind of run this is; start-up sets it from the command line.
enum class RunKind { install, dryRun, verify, uninstall };
extern RunKind ResultKind;

// The target as the run used it ("C:\TVL2"), empty until start-up has one.
extern char ResultTarget[200];

// The message the run ended with: its string id (0: none) and, for an end
// that has no string (a stop, a refused target, a start-up setting), the line
// standard error got (in the host's encoding). At most one of the two.
extern ULONG ResultMessageId;
extern std::string ResultMessageText;

// Set when the run ended by a stop, with its reason ("SIGTERM" ...).
extern std::atomic<const char *> ResultStopReason;
// Set when the run ended with nothing to do because the record showed the
// same install (OS2_UNCHANGED=skip).
extern bool ResultSkipped;
// Set by --verify and --uninstall once they have read the target's record:
// an exit code 2 then means a step failed, not that nothing was recorded.
extern bool ResultRecordFound;
// Set when a write failed for lack of space (ENOSPC, EDQUOT), so that 326 is
// told apart as a full disk. Worker.
extern std::atomic<bool> ResultDiskFull;
// 1 when the run left the main dialog without installing.
extern bool ResultLeft;

// ---------------------------------------------------------------------------
// What was or would be changed
// ---------------------------------------------------------------------------

enum class FileAction { created, replaced, unchanged, deleted };

// Appends the OS/2 path of one file to its list (the lock is taken inside).
void NoteFile(FileAction action, const char *path);
// A copy of one list, taken under the lock.
std::vector<std::string> NotedFiles(FileAction action);
// Empties every list (tests run several runs in one process).
void ForgetNotedFiles();

// The CONFIG.SYS step: what became of the LIBPATH line. "none" while the
// step has not run (or cannot: no boot drive of its own).
enum class ConfigSysAction { none, added, present, declined, noLibpath, failed, wouldAdd, removed };
extern ConfigSysAction ResultConfigSys;
// The LIBPATH line before and after, without its line end; empty when there
// is none. Written by the dry run's plan and by install completion before the
// rewrite (PlanLibpath).
constexpr std::size_t LIBPATH_LINE_BUFFER = 16384;
extern char ResultLibpathBefore[LIBPATH_LINE_BUFFER];
extern char ResultLibpathAfter[LIBPATH_LINE_BUFFER];
// The backup made of CONFIG.SYS (its OS/2 path), empty when none was made.
extern char ResultConfigBackup[16];

enum class DesktopAction { none, created, exists, declined, failed, wouldCreate, removed };
extern DesktopAction ResultDesktop;

// Milliseconds spent waiting for another install's lock (the target's, the
// boot drive root's). Worker and main thread add to it.
extern std::atomic<unsigned long> LockWaitMilliseconds;

// The dry run's space line: bytes the selected entries need, and what the
// target's file system gives this user; -1 while unknown.
extern long long ResultSpaceNeeded;
extern long long ResultSpaceFree;

// OS2_UNCHANGED=skip: an install the record shows as done, the same build
// and answers and a clean verify, writes nothing.
extern bool UnchangedSkip;

// Set by the worker when its directory step made the target folder.
extern std::atomic<bool> ResultTargetCreated;
// The notice of the CONFIG.SYS step (306, 328-331), 0 when none was given.
extern ULONG ResultConfigMessage;
