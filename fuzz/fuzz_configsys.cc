// Any bytes as the boot drive's CONFIG.SYS, rewritten as an install does:
// CONFIG.TMP must be what the LIBPATH rule makes of it, worked out here
// without the rewrite's code, every byte outside the one line kept; the
// outcome and the line before and after as the rule says; CONFIG.SYS itself
// untouched. The machine is a prefix of the fuzzer's own, removed at exit.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_common.h"
#include "os2/dos/testprefix.h"
#include "state/installer_testing.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

namespace {

std::unique_ptr<TestPrefix> Machine;

void RemoveMachine() { Machine.reset(); }

struct Model {
  USHORT result = 1;
  USHORT state = LIBPATH_COPYING;
  std::string temporary, before, after;
};

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The rule: the file is read as OS/2 text (CR LF as LF, a Ctrl-Z that is the
// last byte gone) in pieces of at most 16380 characters, each ending at its
// line end; in the first piece holding "LIBPATH=", unless it also holds
// "LIBPATH=.;", ".;" goes behind that key and the first ";.;" of the old list
// behind it becomes ";". Pieces are written back with LF as CR LF. A NUL
// byte anywhere ends the copy as a failure.
Model Expected(std::string raw) {
  Model m;
  if (!raw.empty() && raw.back() == '\x1A') raw.pop_back();
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  constexpr std::size_t PIECE = 16380;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    end = std::min(end, at + PIECE);
    std::string piece = text.substr(at, end - at);
    at = end;
    if (piece.find('\0') != std::string::npos) {
      m.state = LIBPATH_WRITE_FAILED;
      m.result = 1;
      return m;
    }
    const std::size_t key = piece.find("LIBPATH=");
    if (m.state == LIBPATH_COPYING && key != std::string::npos) {
      m.state = LIBPATH_PRESENT;
      if (piece.find("LIBPATH=.;") == std::string::npos) {
        m.state = LIBPATH_REWRITTEN;
        m.before = WithoutLineEnd(piece);
        std::string list = piece.substr(key + 8);
        if (const std::size_t dot = list.find(";.;"); dot != std::string::npos) list.erase(dot + 1, 2);
        piece = piece.substr(0, key + 8) + ".;" + list;
        m.after = WithoutLineEnd(piece);
      }
    }
    for (char c : piece) {
      if (c == '\n') m.temporary += '\r';
      m.temporary += c;
    }
  }
  m.result = m.state == LIBPATH_PRESENT ? 0 : 1;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Machine = std::make_unique<TestPrefix>();
  std::atexit(RemoveMachine);
  installer_testing::UseBootDrive('C');
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string config(reinterpret_cast<const char *>(data), size);
  const std::string sys = Machine->Host('c') + "/CONFIG.SYS", tmp = Machine->Host('c') + "/CONFIG.TMP";
  TestPrefix::Write(sys, config);
  installer_testing::ResetConfigNames();
  const USHORT result = RewriteLibpath();
  const Model want = Expected(config);
  if (TestPrefix::Read(sys) != config) fuzz::Fail("CONFIG.SYS was changed");
  if (result != want.result) fuzz::Fail("the result differs from the rule's");
  if (LibpathState != want.state) fuzz::Fail("the state differs from the rule's");
  if (want.state == LIBPATH_WRITE_FAILED) return 0;  // CONFIG.TMP is never used then
  if (TestPrefix::Read(tmp) != want.temporary) fuzz::Fail("CONFIG.TMP is not what the rule makes");
  if (want.state == LIBPATH_REWRITTEN &&
      (LibpathLineBefore() != want.before || LibpathLineAfter() != want.after))
    fuzz::Fail("the LIBPATH line before or after differs from the rule's");
  return 0;
}
