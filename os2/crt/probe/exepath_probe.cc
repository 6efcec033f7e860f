// Prints the program path the run-time start-up hands over, one line, and
// the arguments after it, one a line.
#include <cstdio>

#include "os2/crt/crt.h"

int Os2Main(int argc, char **argv) {
  for (int i = 0; i < argc; ++i) std::printf("%s\n", argv[i]);
  return 0;
}
