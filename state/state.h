// The installer's shared state: every noun that more than one part of the
// program reads or writes, the rules that define the path nouns, and the
// hand-over of the words the unpack worker shares with the main thread.
//
// This layer is the bottom of the installer. dialogs/ and sysconfig/ know
// only it and os2/, the unpack worker (unpack/) the archive library besides;
// the run's flow in shell/ (start-up, the main dialog, install completion)
// is the only code that calls across them. It takes nothing from os2/ but its types, and from
// the archive library (archive/, which stands on os2/ alone) only the
// context's sizes, words and buffers (archive/context.h).
//
// Two threads. The main thread runs start-up, every dialog and message box
// and install completion; the unpack worker (unpack/unpack.cc) does all
// archive reading and product-file writing. Each noun below says which of
// them owns it, and when ownership passes. The passes happen at three
// moments, in this order:
//   A. the worker starts (start-up, DosCreateThread): everything start-up
//      filled is complete; the worker only reads it from here on;
//   B. the progress dialog publishes ProgressWindow: the main thread stops
//      writing InstallPath and SelectedComponents (the dialog is modal, so
//      nothing else of the main thread can act), and the worker takes them;
//   C. the worker stores UNPACK_DONE and posts its final notice: it writes
//      nothing more, and the main thread owns everything again.
// HANDOVER.md holds what makes the words safe between B and C.
#pragma once

#include <atomic>
#include <cstddef>

#include "archive/context.h"
#include "os2/os2.h"

// ---------------------------------------------------------------------------
// Sizes the rest of the program relies on
// ---------------------------------------------------------------------------
constexpr std::size_t PATH_BUFFER = 200;      // 199 characters and the terminating zero
constexpr std::size_t TEXT_BUFFER = 600;      // TextBuffer
constexpr std::size_t TITLE_BUFFER = 256;     // TitleBuffer
constexpr std::size_t MESSAGE_LIMIT = 256;    // load limit of a message text or title
// InstallPath is the buffer the archive reader puts entry names in.
static_assert(PATH_BUFFER == NAME_BUFFER);

// ---------------------------------------------------------------------------
// Filled by start-up, read by everyone (owner: the main thread until A; read
// only after it, by both threads)
// ---------------------------------------------------------------------------

// Boot drive number as the system reports it (1 = A:, 3 = C:); 3 when the
// query fails. BootDriveLetter is 64 + BootDrive and stands for every '$'.
extern ULONG BootDrive;
extern char BootDriveLetter;

// The main thread's anchor block and its 50-message queue. Main thread only.
extern HAB AnchorBlock;
extern HMQ MessageQueue;

// The installer's own program file: argument 0, upper-cased, ".EXE" appended
// when that text occurs nowhere in it. Empty when argument 0 would not fit,
// which leaves the archive unopenable (321). The worker opens it and, after
// 321-323, copies it into InstallPath for the error dialog.
extern char ExePath[PATH_BUFFER];
// ".EXE" was appended: argument 0 did not hold it (a copy renamed INSTALL),
// so the program looks for a file of another name than its own. Set with
// ExePath (start-up); read when 321 is reported.
extern bool ExePathAppended;

// Product strings loaded at start-up (strings 302, 303, 313).
extern char ProductName[100];
extern char ProductShortName[20];
extern char InstallTitle[64];

// The fixed last-write stamp of every installed file; the worker stamps with
// it.
struct FileStampFields {
  USHORT years;    // since 1980
  USHORT month;    // 1-12
  USHORT day;      // 1-31
  USHORT hours;
  USHORT minutes;
  USHORT twosecs;  // seconds / 2
};
extern FileStampFields FileStamp;

// 1 when the command line gave a valid target: no main dialog, and
// ShowMessage answers every question itself. Main thread only: install
// completion clears it before the last message and the error dialog.
extern USHORT SilentMode;

// ---------------------------------------------------------------------------
// The target and the selection (owner: the main thread until B, the worker
// from B to C, the main thread after C)
// ---------------------------------------------------------------------------

// The target directory. Start-up and the main dialog fill it; from B the
// worker holds in it the directory, a backslash and the current entry's name
// (the reader writes the name at EntryNamePos); after 321-323, from C on, a
// copy of ExePath. The progress dialog never reads it: it reads the copy
// QueryProgressPath hands out.
extern char InstallPath[PATH_BUFFER];

// The component selection: position i holds the digit i while component i
// is selected, '-' while it is not. Only the options dialog changes it
// (before B); the worker tests each entry's component against it (after B).
extern char SelectedComponents[11];
// Position i: the component that component i needs (strings 701-705). Main
// thread only, like PrereqsAdded: 1 when the options dialog had to re-select
// a prerequisite, read by the main dialog to warn (309).
extern char ComponentPrereqs[11];
extern USHORT PrereqsAdded;

// ---------------------------------------------------------------------------
// The words the worker shares with the main thread
// ---------------------------------------------------------------------------

// UnpackStatus values besides the count 1..1001.
// The archive library's walk counts in it and its decoder tests it for the
// cancel request (archive/context.h), so the count's limit and the request
// are the library's values.
constexpr USHORT UNPACK_NOT_BEGUN = ARCHIVE_COUNT_HELD;
constexpr USHORT UNPACK_DONE = 1002;
constexpr USHORT UNPACK_CANCEL = ARCHIVE_CANCEL;
static_assert(UNPACK_NOT_BEGUN == 1001 && UNPACK_CANCEL == 1003);

// WM_UNPACK_PROGRESS: posted (never sent) to ProgressWindow, both parameters
// 0; the dialog reads UnpackStatus and the path when it handles it.
constexpr ULONG WM_UNPACK_PROGRESS = WM_USER + 1;

// The string id of the first failure (321-327), 0 while none. Written by code
// on the worker's thread only (the reader, the decoder, the worker: always
// through RecordError or while it is still 0); read by the main thread after
// C. The archive tool and the fuzz targets run that code on their one thread.
extern std::atomic<USHORT> InstallError;
// 1001 before the install, 0 at its start (install completion, before B),
// then the count of written entries (the worker), 1002 at C (the worker);
// 1003 is a cancel request from the progress dialog, which the worker and
// the decoder test. The only word with two writers at once: see CountEntry
// and RequestCancel.
extern std::atomic<USHORT> UnpackStatus;
// The progress dialog's handle, published as the last act of its
// initialisation (moment B); the worker waits for it, then posts to it.
extern std::atomic<HWND> ProgressWindow;
// Set by the progress dialog when a notice finds 1002 (QueryUnpackDone); the
// worker clears it as it starts. The dialog closes at that notice, which need
// not be the final one: a notice posted before 1002 and handled after it
// closes it as well, and the final notice then has no window to go to.
extern std::atomic<bool> FinalNoticeSeen;

// Latches a failure: the first id stays, a later one is dropped.
void RecordError(USHORT id);
// The system's reason for InstallError: the errno of the call that failed,
// 0 when the failure is none of a call (a damaged archive, a cancel, a path
// too long). Written with the failure on the worker's thread; read by the
// main thread after C, for the line on standard error.
extern std::atomic<int> InstallErrorReason;
// RecordError with the failed call's errno: the reason is kept when this
// call latched the failure, or for 326 latched already without one (the
// decoder stores it itself).
void RecordSystemError(USHORT id, int reason);

// The worker's count after an entry, from the value `tested` it found when it
// tested UnpackStatus for 1003: one compare-and-swap from tested to tested + 1,
// held at 1001. 0 when UnpackStatus no longer holds `tested`, which only a
// cancel request can have changed; the request then stays in place.
USHORT CountEntry(USHORT tested);

// Copies InstallPath whole, under a lock, as the path the next notice
// announces. The worker calls it before each post.
void PublishProgressPath();

// The progress dialog's side of the hand-over.
//
// RequestCancel stores 1003 unless the worker has already stored 1002, so a
// late Cancel can never keep the dialog from recognising the final notice.
void RequestCancel();
// 1 once the worker has stored 1002: the notice being handled closes the
// dialog, whether it is the final one or an earlier one handled late. The
// worker then stops retrying a final notice that a full queue held back.
USHORT QueryUnpackDone();
// The path the worker announced last, copied whole under a lock: the worker
// may be rewriting InstallPath for the next entry while the dialog reads.
void QueryProgressPath(char *buffer, std::size_t size);

// ---------------------------------------------------------------------------
// Shared buffers
// ---------------------------------------------------------------------------

// Message texts (ShowMessage), the error dialog's text. Main thread only.
extern char TextBuffer[TEXT_BUFFER];
extern char TitleBuffer[TITLE_BUFFER];

// The decoder's two 16384-byte buffers, InputBuffer and OutputBuffer, are
// the archive library's (archive/context.h): the worker's from B to C. The
// CONFIG.SYS rewrite borrows them on the main thread as its line buffers
// once unpacking has ended (after C).

// ---------------------------------------------------------------------------
// Install completion and the CONFIG.SYS step (main thread only, after C)
// ---------------------------------------------------------------------------

// "$:\CONFIG.SYS" and friends; RewriteLibpath writes the boot drive's letter
// over the '$'.
extern char ConfigSysPath[14];
extern char ConfigBakPath[14];
extern char ConfigTmpPath[14];

// What RewriteLibpath got to. At LIBPATH_REWRITTEN, CONFIG.TMP is always a
// complete copy.
constexpr USHORT LIBPATH_NOT_OPENED = 0;    // CONFIG.SYS not opened (the value at program start)
constexpr USHORT LIBPATH_NO_TEMP = 1;       // CONFIG.TMP not created
constexpr USHORT LIBPATH_COPYING = 2;       // copying; at the end: no LIBPATH line
constexpr USHORT LIBPATH_PRESENT = 3;       // the LIBPATH line already starts with ".;"
constexpr USHORT LIBPATH_REWRITTEN = 4;     // ".;" put in front; CONFIG.TMP complete
constexpr USHORT LIBPATH_WRITE_FAILED = 5;  // a write failed, or CONFIG.SYS could not be read to
                                            // its end or holds a NUL byte, or CONFIG.TMP was
                                            // not closed whole
extern USHORT LibpathState;

// The desktop object's id, "<TVL2-" InstallPath ">", and its setup string
// "EXENAME=...;OBJECTID=<TVL2-...>". Sized for the longest InstallPath and
// ProductShortName, so neither is ever cut.
constexpr std::size_t OBJECT_ID_BUFFER = sizeof "<TVL2->" + PATH_BUFFER - 1;
constexpr std::size_t OBJECT_SETUP_BUFFER =
    sizeof "EXENAME=.EXE;STARTUPDIR=;CCVIEW=NO;ICON=.ICO;OBJECTID=<TVL2->" +
    4 * (PATH_BUFFER - 1) + 2 * (sizeof ProductShortName - 1);
extern char DesktopObjectId[OBJECT_ID_BUFFER];
extern char ObjectSetup[OBJECT_SETUP_BUFFER];

// 1 once install completion has shown the error dialog (the unpack failed or
// was cancelled); start-up then ends the process with exit code 2.
extern USHORT InstallFailed;
// 1 once the CONFIG.SYS step reached message 328 (after a failed replacement
// CONFIG.SYS holds neither the old text nor the new one); start-up then ends
// with exit code 4. Main thread.
extern USHORT ConfigSysDamaged;

// ---------------------------------------------------------------------------
// The path rules: pure text work on the nouns above
// ---------------------------------------------------------------------------

// Results of ValidateInstallPath.
constexpr USHORT PATH_VALID = 0;
constexpr USHORT PATH_REJECTED = 1;   // no drive, "..", a "." or empty component, A: or B:,
                                      // no backslash behind the colon
constexpr USHORT PATH_TOO_SHORT = 2;  // three characters or fewer: empty, a bare drive, a drive root

// Install path rules. Works on InstallPath in place.
USHORT ValidateInstallPath();
// Why the last ValidateInstallPath refused its text, as a clause ("it holds
// \"..\", ..."); empty after a valid one.
const char *QueryPathRuleBroken();
// Removes leading and trailing blanks (code 32 only) in place.
void TrimBlanks(char *text);

// Copies a program path into ExePath with the ExePath rule. Returns 0 when
// the result would not fit (ExePath is left empty).
USHORT SetExePath(const char *programPath);

// Copies command-line argument 1 into InstallPath; one too long for it is
// stored so that it validates as PATH_REJECTED. Never writes past the buffer.
USHORT SetInstallPathFromArgument(const char *argument);

// Fills FileStamp from the stamp text "1994-02-16,01:01:00".
void ParseFileStamp();

// Copies a zero-terminated text into a buffer of `size` bytes (at least 1),
// cut to fit.
void CopyText(char *to, const char *from, std::size_t size);
