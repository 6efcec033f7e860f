// instpack: see tool.h, or run `instpack --help`.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/instpack/tool.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  const int code = RunInstpack(args, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}
