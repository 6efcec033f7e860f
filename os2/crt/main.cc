// The run-time start-up: checks the layer's settings, then hands Os2Main the
// OS/2 name of the running program file as argv[0], whichever way the program
// was started (a relative or an absolute path, a search of PATH, a symbolic
// link): /proc/self/exe is the file itself with every link resolved, and the
// drive map names it.
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "os2/dos/codepage.h"
#include "os2/crt/crt.h"
#include "os2/crt/standard_fds.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/fault.h"
#include "os2/dos/syscalls.h"
#include "os2/trace.h"

namespace {

// A setting that cannot be used ends the run before the program starts: a
// fault test that ran as if its fault were unset would pass for the wrong
// reason, and a trace nobody writes hides what the run did. The trace comes
// first, so that the other refusals reach it as "exit 1".
void CheckSettings() {
  std::string error;
  if (TraceOpen(&error) && OpenSyscallCounts(&error) && Os2LoadForcedFailures(&error) &&
      CheckEnvironmentFaults(&error) && CheckPrefix(&error))
    return;
  Os2ErrorLine(error);
  DosExit(EXIT_PROCESS, 1);
}

// The program file lies on no drive of the machine: the OS/2 name it gets
// (on Z:, meant for the host's root) opens nothing, and the program ends with
// 321. Which drive is missing is the one thing that message cannot say.
void ReportMissingDrive(const std::string &host, const char *os2) {
  std::string folder;
  const bool present = DriveFolder(os2[0], &folder);
  if (present && (folder == "/" || host.compare(0, folder.size() + 1, folder + "/") == 0)) return;
  Os2ErrorLine(HostTextForTerminal(host) + ": no drive of the machine holds the program's folder: drive " +
               std::string(1, os2[0]) + ": (the host's /) " +
               (present ? "is " + folder + ", not /" : "is not in " + Os2Prefix() + "/drives"));
}

// The program's text is code page 437; its arguments come in the locale's
// encoding ("C:\TüV" typed in a UTF-8 terminal is C3 BC for the u). The
// locale is asked without being set, so nothing else of the process changes.
void ConvertArguments(int argc, char **argv, std::vector<std::string> *store) {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  const char *codeset = locale ? nl_langinfo_l(CODESET, locale) : nullptr;
  store->reserve(static_cast<std::size_t>(argc));
  for (int i = 1; i < argc; ++i) {
    std::string lost;
    store->push_back(LocaleTextToCp437(argv[i], codeset, &lost));
    if (i == 1) Os2SetFirstArgumentLost(lost, argv[i]);
    argv[i] = store->back().data();
  }
  if (locale) freelocale(locale);
}

}  // namespace

int main(int argc, char **argv) {
  OpenNullOntoClosedStandardDescriptors();
  CheckSettings();
  Os2CatchStopSignals();
  std::vector<std::string> arguments;
  ConvertArguments(argc, argv, &arguments);
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || argc < 1) return Os2Main(argc, argv);
  self[n] = '\0';
  SetProgramFile(self);
  // Room for "X:\" in front of the host path; the name is never cut, so an
  // over-long one reaches the program whole and the program decides.
  std::vector<char> os2(static_cast<std::size_t>(n) + 4);
  if (HostToOs2Path(self, os2.data(), os2.size())) {
    ReportMissingDrive(self, os2.data());
    argv[0] = os2.data();
  }
  return Os2Main(argc, argv);
}
