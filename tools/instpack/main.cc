// instpack: see tool.h, or run `instpack --help`.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os2/crt/standard_fds.h"
#include "tools/instpack/files.h"
#include "tools/instpack/tool.h"

int main(int argc, char **argv) {
  OpenNullOntoClosedStandardDescriptors();
  // Every buffer of an entry being packed (4 bytes for each of its bytes) is
  // its own mapping, given back whole when the entry is done, so that a build
  // of many entries holds what its largest entry needs and no more.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  RemoveTemporaryOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  InstpackOptions options;
  options.progress = true;
  const int code = RunInstpack(args, out, err, options);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}
