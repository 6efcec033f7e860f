// The installer shell: start-up, the install path rules, messages, and the
// nouns that start-up fills for everyone else.
#pragma once

#include "os2/os2.h"

// Buffer sizes, as the rest of the program relies on them.
constexpr std::size_t PATH_BUFFER = 200;    // 199 characters and the terminating zero
constexpr std::size_t TEXT_BUFFER = 600;    // TextBuffer
constexpr std::size_t TITLE_BUFFER = 256;   // TitleBuffer
constexpr std::size_t MESSAGE_LIMIT = 256;  // load limit of a message text or title

// Boot drive number as the system reports it (1 = A:, 3 = C:); 3 when the
// query fails. BootDriveLetter is 64 + BootDrive and stands for every '$'.
extern ULONG BootDrive;
extern char BootDriveLetter;

// The main thread's anchor block and its 50-message queue.
extern HAB AnchorBlock;
extern HMQ MessageQueue;

// The installer's own program file: argument 0, upper-cased, ".EXE" appended
// when that text occurs nowhere in it. Empty when argument 0 would not fit,
// which leaves the archive unopenable (321).
extern char ExePath[PATH_BUFFER];

// Product strings loaded at start-up (strings 302, 303, 313).
extern char ProductName[100];
extern char ProductShortName[20];
extern char InstallTitle[64];

// The target directory. Start-up and the main dialog fill it; the unpack
// worker owns it from the moment the progress dialog exists (then it holds
// the directory, a backslash and the current entry's name).
extern char InstallPath[PATH_BUFFER];

// 1 when the command line gave a valid target: no main dialog, and
// ShowMessage answers every question itself.
extern USHORT SilentMode;

// The fixed last-write stamp of every installed file.
struct FileStampFields {
  USHORT years;    // since 1980
  USHORT month;    // 1-12
  USHORT day;      // 1-31
  USHORT hours;
  USHORT minutes;
  USHORT twosecs;  // seconds / 2
};
extern FileStampFields FileStamp;

// Shared text buffers: message texts, the error dialog's text, the desktop
// object's id.
extern char TextBuffer[TEXT_BUFFER];
extern char TitleBuffer[TITLE_BUFFER];

// Install path rules. Works on InstallPath in place; 0 valid, 1 rejected,
// 2 too short.
USHORT ValidateInstallPath();
// Removes leading and trailing blanks (code 32 only) in place.
void TrimBlanks(char *text);

// Copies a program path into ExePath with the ExePath rule. Returns 0 when
// the result would not fit (ExePath is left empty).
USHORT SetExePath(const char *programPath);

// Copies command-line argument 1 into InstallPath; one too long for it is
// stored so that it validates as rejected (1). Never writes past the buffer.
USHORT SetInstallPathFromArgument(const char *argument);

// Fills FileStamp from the stamp text "1994-02-16,01:01:00".
void ParseFileStamp();

// Shows message textId under titleId, owned by owner. 0 for Cancel, else 1.
USHORT ShowMessage(ULONG textId, ULONG titleId, HWND owner);

// One beep, WinTerminate, exit code 1.
[[noreturn]] void FatalExit();

// Nonzero: the system wait pointer; zero: the arrow.
void SetWaitPointer(USHORT wait);
