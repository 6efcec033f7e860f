// dynlib_probe MODE: loads the probe library's stub set (or not) and calls
// through it, printing what came back; the test runs it with the library
// that its LD_LIBRARY_PATH finds.
//   before  calls a stub before anything is loaded
//   calls   loads, then add, a variadic mean and eight arguments
//   later   loads, then the function only the newer library has
#include <cstdio>
#include <cstring>
#include <string>

#include "os2/crt/dynlib.h"
#include "tests/dynlib/probe.h"

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "before") == 0) {
    std::printf("%d\n", ProbeAdd(2, 3));
    return 0;
  }
  std::string error;
  if (!LoadDynamicLibraries(ProbeLibraries, &error)) {
    std::printf("not loaded: %s\n", error.c_str());
    std::fflush(stdout);
    if (std::strcmp(mode, "calls") == 0) std::printf("%d\n", ProbeAdd(2, 3));
    return 1;
  }
  std::string again;
  if (!LoadDynamicLibraries(ProbeLibraries, &again) || !again.empty()) return 3;
  if (std::strcmp(mode, "calls") == 0) {
    std::printf("add %d\nmean %.3f\nweigh %ld\n", ProbeAdd(40, 2), ProbeMean3(1.5, 2.5, 5.0), ProbeWeigh());
  } else if (std::strcmp(mode, "later") == 0) {
    std::fflush(stdout);
    std::printf("later %d\n", ProbeLater());
  }
  return 0;
}
