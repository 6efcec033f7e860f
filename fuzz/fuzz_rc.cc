// Any bytes as a resource script: the compiler either names the file and
// line it stopped at or gives a program whose tables it can write, the same
// each time; nothing it reads can crash it. The script sees the installer's
// own headers and templates (state/, resources/) on its include path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_common.h"
#include "tools/rc/compiler.h"

namespace {

std::string Folder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(Folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_rc.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fuzz::Fail("mkdtemp");
  Folder = pattern;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string script = Folder + "/FUZZ.RC";
  {
    FILE *f = std::fopen(script.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fuzz::Fail("writing the script");
  }
  const std::vector<std::string> include{RC_STATE_DIR, RC_RESOURCES_DIR};
  rc::Program first, second;
  std::string why, whyAgain;
  const bool ok = rc::CompileScript(script, include, &first, &why);
  const bool okAgain = rc::CompileScript(script, include, &second, &whyAgain);
  if (ok != okAgain || why != whyAgain) fuzz::Fail("two compiles of one script differ");
  if (!ok) {
    // "FILE:LINE: message"
    const std::size_t colon = why.find(':');
    if (why.empty() || colon == std::string::npos || colon == 0) fuzz::Fail("a failure without its place");
    return 0;
  }
  for (const rc::Dialog &d : first.dialogs)
    for (const rc::Control &c : d.controls)
      if (c.id > 0xFFFF) fuzz::Fail("a control id wider than 16 bits");
  if (rc::EmitTables(first, "FUZZ.RC") != rc::EmitTables(second, "FUZZ.RC")) fuzz::Fail("the tables differ");
  return 0;
}
