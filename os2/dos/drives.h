// The drive map: OS/2 names (X:\DIR\NAME) onto host paths and back.
//
// Each drive letter is an entry of $OS2_PREFIX/drives: "c:" is a folder or a
// link to one, and so on for each letter (lower case; an upper-case "C:" is
// taken when no "c:" exists). A letter without an entry is no drive.
// OS2_PREFIX defaults to $XDG_DATA_HOME/os2, then ~/.local/share/os2. A prefix
// without a drives folder is given one, holding c: -> ../drive_c (the folder
// drive_c is made) and z: -> /.
//
// Names resolve case-insensitively, one component at a time, as on FAT and
// HPFS: an entry of exactly the given case wins, else the case-insensitive
// match whose name is lowest byte-wise. '\' and '/' both separate; "." is
// skipped and ".." goes up, never above the drive's root. A folder looked
// into without finding the exact case is listed once and watched (inotify),
// so the next looks, a new name each as an install makes them, cost a few
// calls rather than a listing; the watch sees every change, this layer's own
// and other processes', and what it cannot vouch for is listed afresh. A name without a
// drive ("CONFIG.SYS", "\OS2") is taken relative to the current directory of
// the process, seen through the map; "C:NAME" relative to it when the current
// directory is on C:, else to C:'s root.
#pragma once

#include <cstddef>
#include <string>

#include "os2/os2.h"

// Resolves an OS/2 name to the host path of the file or folder it names.
// mayCreate: the last component may be missing (the name of a new file or
// folder); it then keeps the case given. Errors: ERROR_INVALID_DRIVE (no such
// letter, or its entry leads nowhere), ERROR_PATH_NOT_FOUND (a missing or
// non-folder middle component, a network name), ERROR_FILE_NOT_FOUND (a missing
// last component without mayCreate), ERROR_INVALID_NAME (a component holding
// one of < > : " | ? * or a control character), ERROR_ACCESS_DENIED (a folder
// that cannot be listed). The root of a drive ("C:\") resolves to its folder.
APIRET Os2ToHostPath(const char *os2Path, bool mayCreate, std::string *host);

// Tells the drive map which host file is the running program (its path with
// every link resolved), so that an OS/2 name matching several host names
// case-insensitively (INSTALL.EXE beside install.exe) resolves to the
// program's own file when it is one of them. Called once by the run-time
// start-up, before any other thread runs.
void SetProgramFile(const char *hostPath);

// The OS/2 name of a host path: the drive whose folder holds it (the deepest
// such folder when several do), else Z:. The path is made absolute and its
// links resolved first when it exists. Writes "C:\DIR\NAME" with an upper-case
// letter and the host's case of every component. False, with out holding the
// empty text, when the name does not fit in size bytes with its zero.
bool HostToOs2Path(const char *hostPath, char *out, std::size_t size);

// The prefix folder in use (absolute, no trailing '/'), created with its
// default drives when it has none (c: -> drive_c, z: -> /; a drive_c made
// then gets C:\CONFIG.SYS with a LIBPATH line and the folders it names).
// Follows OS2_PREFIX / XDG_DATA_HOME as they stand at the call, so a test may
// switch prefixes between calls; the reference stays valid until the next
// call that sees a different prefix.
const std::string &Os2Prefix();

// Whether the prefix in use is a machine: a folder holding drives/ (made as
// Os2Prefix makes it). False, with one line for standard error in *error
// (when given), when the prefix is a file or cannot be made.
bool CheckPrefix(std::string *error);

// The host folder of a drive letter (either case), links resolved; false when
// the letter is no drive.
bool DriveFolder(char letter, std::string *folder);
