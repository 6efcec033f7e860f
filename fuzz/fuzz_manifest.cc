// Any bytes as a manifest, a line at a time: the parser either names why a
// line is refused or gives an entry that meets the installer's rules, and
// the entry written back as a line parses to the same entry.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "os2/dos/codepage.h"
#include "tools/instpack/manifest.h"

namespace {

bool Same(const ManifestEntry &a, const ManifestEntry &b) {
  return a.component == b.component && a.prerequisite == b.prerequisite && a.name == b.name && a.source == b.source;
}

void CheckEntry(const ManifestEntry &e) {
  if (e.component < '0' || e.component > '9' || e.prerequisite < '0' || e.prerequisite > '9')
    fuzz::Fail("a component or prerequisite that is no digit");
  if (!EntryNameFault(e.name).empty()) fuzz::Fail("an entry whose name the rules refuse");
  if (e.name.empty() || e.name.size() > ENTRY_NAME_MAX) fuzz::Fail("a name of a length the installer cannot take");
  for (unsigned char c : e.name)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') fuzz::Fail("a control byte or separator in a name");
  if (e.name == "." || e.name == "..") fuzz::Fail("a name that is a folder reference");
  // The archive holds code page 437; the manifest said it in UTF-8.
  std::string back;
  if (!Utf8ToCp437Exact(Cp437ToUtf8(e.name), &back) || back != e.name) fuzz::Fail("a name that does not round trip");
}

void CheckLine(std::string_view line, bool first) {
  ManifestEntry entry;
  bool found = true;
  std::string why;
  if (!ParseManifestLine(line, first, entry, found, why)) {
    if (why.empty()) fuzz::Fail("a refused line without a reason");
    if (found) fuzz::Fail("a refused line that found an entry");
    return;
  }
  if (!why.empty()) fuzz::Fail("a reason for a line that was taken");
  if (!found) return;
  CheckEntry(entry);
  // Written back with both fields quoted: the same entry.
  if (entry.source.find('"') != std::string::npos) return;
  const std::string again = std::string{entry.component, ' ', entry.prerequisite, ' ', '"'} +
                            Cp437ToUtf8(entry.name) + "\" \"" + entry.source + "\"";
  ManifestEntry reread;
  bool refound = false;
  if (!ParseManifestLine(again, false, reread, refound, why) || !refound || !Same(entry, reread))
    fuzz::Fail("an entry written back as a line parses to another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  bool first = true;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    CheckLine(text.substr(at, end - at), first);
    first = false;
    at = end + 1;
  }
  // The same bytes as one name, as the archive would hold it.
  if (EntryNameFault(text).empty()) {
    ManifestEntry e;
    e.name.assign(text);
    for (unsigned char c : e.name)
      if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
          c == '>' || c == '|')
        fuzz::Fail("EntryNameFault passed a name holding a byte OS/2 refuses");
    if (e.name.size() > ENTRY_NAME_MAX) fuzz::Fail("EntryNameFault passed a name too long");
  }
  return 0;
}
