// What the kernel half of the layer offers beyond the Dos* calls of os2/os2.h:
// the hooks of the backends, files replaced whole, folder locks between
// processes.
#pragma once

#include <cstddef>

#include "os2/os2.h"

// Set by the user-interface backend that can sound a tone (null by default:
// the beep is only traced). Called on the calling thread of DosBeep; DosBeep
// itself sleeps whatever part of the duration the hook did not take, so the
// hook may return at once.
extern void (*DosBeepSound)(ULONG hz, ULONG ms);

// Set by the user-interface backend that changed the terminal's modes (null
// by default). DosExit(EXIT_PROCESS) calls it before the process ends, so a
// run that ends anywhere leaves the terminal as it found it.
extern void (*DosExitHook)();
// The same for a stop cut short (os2/dos/stop.cc): async-signal-safe, since
// the thread it cuts short may hold any lock (only precomputed bytes
// written, modes put back with tcsetattr).
extern void (*DosExitSignalSafeHook)();
// Set by the backend whose thread must go on serving while it waits for a
// stop to end the process (the terminal's: curses stays on that thread, and
// the stop asks it to put the terminal back). Os2AwaitStop calls it; it
// never returns.
extern void (*DosStopWaitHook)();

// Set by the program that reports how its run ended (null by default).
// DosExit(EXIT_PROCESS) calls it with the exit code once, before DosExitHook,
// on whichever thread ends the process: the stop thread included.
extern void (*DosExitCodeHook)(ULONG code);

// DosCopy option of this layer: a symbolic link at the target is replaced by
// the copy instead of having the file it leads to replaced. For a file the
// program makes itself (a backup), where a planted link must never lead the
// copy to another file.
constexpr ULONG DCPY_REPLACELINK = 0x100;

// Whether `name` can take a new file now, checked without changing anything:
// NO_ERROR for a missing name, a symbolic link (a replacement replaces the
// link) and a regular file that opens for writing; ERROR_ACCESS_DENIED for a
// folder, a read-only file, a FIFO, a device; ERROR_SHARING_VIOLATION for a
// program being run; the drive map's errors for a name that does not resolve.
APIRET Os2CheckReplaceable(PCSZ name);

// Os2CheckReplaceable of a name the drive map resolved already (its host
// path, Os2ToHostPath with mayCreate), for a caller that goes on to use that
// path: the same checks, without resolving the name again.
APIRET Os2CheckReplaceableHost(const char *host);

// Renames the finished file `from` over `to` in the same folder in one step:
// `to` is the old file until it is the whole new one. A link at `to` is
// replaced, not followed; a folder there is ERROR_ACCESS_DENIED.
APIRET Os2ReplaceFile(PCSZ from, PCSZ to);

// Removes from `folder` what a killed run left there: the temporaries
// (".NAME.TAG-N", of Os2FopenReplacement and DosCopy) that an intent record
// of an ended run proves the layer made (os2/dos/newfile.h). Nothing else is
// ever removed, whatever its name; a live run's temporaries stay, in any PID
// namespace. Done under the folder's lock, and not at all while another
// process holds it. Regular files only.
void Os2RemoveStaleTemporaries(PCSZ folder);

// An exclusive lock between processes on a folder (flock(2) of the folder
// itself: no lock file). NO_ERROR with *lock set while this process holds it,
// ERROR_LOCK_VIOLATION while another process does (the call never waits).
// The same folder locked again by this process, under any name, is the same
// lock, counted. The lock ends with Os2UnlockFolder or with the process.
APIRET Os2LockFolder(PCSZ folder, HFILE *lock);
void Os2UnlockFolder(HFILE lock);

// Stopping a run from outside: the one path for SIGTERM, SIGINT, SIGHUP and a
// lost display or terminal (os2/dos/stop.cc says how it works).
//
// The program's stop handler runs once, on the layer's stop thread, with why
// ("SIGTERM", "the display was lost" ...): it brings the program's work to an
// end at its next safe point, removes what the run would leave half done and
// returns the exit code, with which the thread then ends the process through
// DosExit.
void Os2SetStopHandler(ULONG (*handler)(const char *why));
// The program's one line for standard error on a stop, written into line
// (at most size bytes, '\n' included; its length returned, 0 for the
// layer's own line): what the run had done when it stopped. Called once,
// after the handler (cut null), or instead, by the watchdog that ends a stop
// that does not end in time or a run stopped a second time (cut says which);
// then on a thread that may hold no lock of the program's, never in a signal
// handler.
void Os2SetStopLine(std::size_t (*describe)(const char *why, const char *cut, char *line, std::size_t size));
// Catches SIGTERM, SIGINT, SIGHUP and SIGQUIT and starts the stop thread and
// its watchdog; the run-time's start-up calls it before the program's main.
// A backend that installs signal handlers of its own leaves these alone.
// False when the stop thread cannot be started: the signals keep their
// defaults and Os2StopRun runs the stop on its caller's thread.
bool Os2CatchStopSignals();
// Asks for the stop. Safe from any thread and from a signal handler (it
// records why and writes one byte to a pipe); only the first call counts.
void Os2RequestStop(const char *why);
// The hook of a backend that cannot go on (an X I/O error: Xlib ends the
// process when its handler returns): asks for the stop and never returns,
// the stop thread ending the process meanwhile. Where no stop thread runs,
// the stop runs on the calling thread.
[[noreturn]] void Os2StopRun(const char *why);
// The calling thread waits for the stop under way to end the process,
// serving the backend meanwhile (DosStopWaitHook). Never returns.
[[noreturn]] void Os2AwaitStop();
// True once a stop was asked for. Loops that wait (for a lock, for room in a
// queue) end when it is.
bool Os2StopRequested();
// True on the thread that runs the stop handler. DosExit on any other thread
// waits, once a stop was asked for, for that thread to end the process.
bool Os2OnStopPath();
