// The run-time start-up: hands Os2Main the OS/2 name of the running program
// file as argv[0], whichever way the program was started (a relative or an
// absolute path, a search of PATH, a symbolic link): /proc/self/exe is the
// file itself with every link resolved, and the drive map names it.
#include <unistd.h>

#include <climits>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/drives.h"

int main(int argc, char **argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || argc < 1) return Os2Main(argc, argv);
  self[n] = '\0';
  // Room for "X:\" in front of the host path; the name is never cut, so an
  // over-long one reaches the program whole and the program decides.
  std::vector<char> os2(static_cast<std::size_t>(n) + 4);
  if (HostToOs2Path(self, os2.data(), os2.size())) argv[0] = os2.data();
  return Os2Main(argc, argv);
}
