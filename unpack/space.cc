// The space check: before the target directory is made, what the selected
// entries expand to, and the largest of them once more (its temporary stands
// beside the old file until the rename), against the space the target's file
// system gives this user. The boot drive is checked for the CONFIG.SYS step
// the same way: CONFIG.TMP, CONFIG.BAK and the copy renamed over CONFIG.SYS.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/record.h"
#include "os2/dos/codepage.h"
#include "os2/dos/drives.h"
#include "state/INSTALL.H"
#include "state/result.h"
#include "state/state.h"
#include "unpack/unpack.h"

UCHAR SpaceCheckOff = 0;

namespace {

// The host folder that holds os2Path or would hold it: the path itself when it
// resolves, else its nearest existing parent.
bool NearestHostFolder(const char *os2Path, std::string *host) {
  std::string path = os2Path;
  for (;;) {
    if (Os2ToHostPath(path.c_str(), false, host) == NO_ERROR) return true;
    // "Q:\" that does not resolve (no such drive) ends it.
    const std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos || slash < 2 || path.size() <= 3) return false;
    path.resize(slash == 2 ? 3 : slash);  // "C:\" keeps its backslash
  }
}

struct FreeSpace {
  bool known = false;
  unsigned long long bytes = 0;
  unsigned long device = 0;
};

FreeSpace FreeSpaceAt(const char *os2Path) {
  FreeSpace space;
  std::string host;
  struct statvfs fs;
  if (!NearestHostFolder(os2Path, &host) || statvfs(host.c_str(), &fs) != 0) return space;
  space.known = true;
  space.bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  space.device = fs.f_fsid;
  return space;
}

bool Selected(char component) { return component != '\0' && std::strchr(SelectedComponents, component) != nullptr; }

}  // namespace

bool CheckTargetSpace() {
  if (SpaceCheckOff) return true;
  unsigned long long needed = 0, largest = 0;
  if (RecordPresent) {
    for (ULONG k = 0; k < RecordCount; ++k) {
      if (!Selected(RecordEntryComponents[k])) continue;
      needed += RecordLines[k].expanded;
      if (RecordLines[k].expanded > largest) largest = RecordLines[k].expanded;
    }
  } else {
    // No record: the header scan's packed sizes, which the expansion is
    // seldom below (a packed stream holds at least 8 bits of every 9).
    for (int c = 0; c < 10; ++c) {
      if (!Selected(static_cast<char>('0' + c))) continue;
      needed += ScannedPacked[c];
      if (ScannedLargest[c] > largest) largest = ScannedLargest[c];
    }
  }
  needed += largest;

  const FreeSpace target = FreeSpaceAt(InstallPath);
  unsigned long long configNeeded = 0;
  char config[] = "$:\\CONFIG.SYS";
  config[0] = BootDriveLetter;
  FreeSpace boot;
  if (BootDrive > 2) {
    std::string host;
    struct stat st;
    if (Os2ToHostPath(config, false, &host) == NO_ERROR && stat(host.c_str(), &st) == 0) {
      configNeeded = 3ull * static_cast<unsigned long long>(st.st_size);
      boot = FreeSpaceAt(config);
    }
  }
  // One file system for both: the two needs add up.
  if (target.known && boot.known && target.device == boot.device) {
    needed += configNeeded;
    configNeeded = 0;
  }
  auto tooLittle = [](const char *where, unsigned long long need, const FreeSpace &space) {
    std::fprintf(stderr,
                 "INSTALL: %s needs %llu bytes and its file system has %llu free for this user; nothing was "
                 "written (OS2_NO_SPACE_CHECK=1 skips this check)\n",
                 where, need, space.bytes);
    std::fflush(stderr);
  };
  if (target.known && target.bytes < needed) {
    tooLittle(Cp437ToUtf8(InstallPath).c_str(), needed, target);
    ResultDiskFull.store(true);
    return false;
  }
  if (boot.known && configNeeded > 0 && boot.bytes < configNeeded) {
    tooLittle("the CONFIG.SYS step", configNeeded, boot);
    ResultDiskFull.store(true);
    return false;
  }
  return true;
}
