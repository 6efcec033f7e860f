// rc: compiles an OS/2 resource script into a C++ source defining the
// program's `Resources`.
//
//   rc [-I DIR]... [--def FILE.DEF] -o OUT.cc SCRIPT.RC
//
// Exit code 0 on success; 1 with "FILE:LINE: error: ..." on standard error
// when the script is wrong, 2 for a wrong command line. OUT.cc is written only
// after the whole script compiled, so a failed run leaves no half table.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/rc/compiler.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: rc [-I DIR]... [--def FILE.DEF] -o OUT.cc SCRIPT.RC\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> includeDirs;
  std::string def, out, script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-I" && i + 1 < argc) includeDirs.push_back(argv[++i]);
    else if (a.rfind("-I", 0) == 0 && a.size() > 2) includeDirs.push_back(a.substr(2));
    else if (a == "--def" && i + 1 < argc) def = argv[++i];
    else if (a == "-o" && i + 1 < argc) out = argv[++i];
    else if (!a.empty() && a[0] == '-') return Usage();
    else if (script.empty()) script = a;
    else return Usage();
  }
  if (script.empty() || out.empty()) return Usage();

  rc::Program program;
  std::string error;
  if (!def.empty() && !rc::ReadModuleDefinition(def, &program, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!rc::CompileScript(script, includeDirs, &program, &error)) {
    // "FILE:LINE: message" -> "FILE:LINE: error: message", as compilers say it
    std::size_t at = error.find(": ");
    if (at != std::string::npos) error.insert(at + 2, "error: ");
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (program.moduleName.empty()) {
    std::string base = script.substr(script.find_last_of('/') + 1);
    program.moduleName = base.substr(0, base.find('.'));
  }
  std::string name = script.substr(script.find_last_of('/') + 1);
  std::string text = rc::EmitTables(program, name);
  std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) {
      std::fprintf(stderr, "%s: cannot write\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write\n", out.c_str());
    return 1;
  }
  return 0;
}
