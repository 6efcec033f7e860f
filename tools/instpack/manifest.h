// The build manifest: one entry a line, COMPONENT PREREQUISITE NAME SOURCE
// (tools/instpack/README.md), and the rules an entry's name must meet.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class InputFile;

// The default target directory with its backslash in front of an entry's
// name: "$:\TVL2\" ($ the drive letter). The name, this and the zero must
// fit the installer's 200-byte path.
constexpr std::size_t DEFAULT_TARGET_PREFIX = 8;
constexpr std::size_t ENTRY_NAME_MAX = 200 - DEFAULT_TARGET_PREFIX - 1;  // 191
// The longest file name the host takes (Linux's NAME_MAX on its common
// file systems), for a name's UTF-8 form and its temporary.
constexpr std::size_t HOST_NAME_MAX_BYTES = 255;
// Longest manifest line taken.
constexpr std::size_t MANIFEST_LINE_MAX = 65536;

struct ManifestEntry {
  unsigned line = 0;
  char component = '0', prerequisite = '0';
  std::string name;    // code page 437, as the archive holds it (the manifest's UTF-8 converted)
  std::string source;  // as written; "-" for an entry that deletes NAME
  bool Deletes() const { return source == "-"; }
};

// Why a name cannot be an entry's, or empty when it can: the installer
// creates the file as the target directory, a backslash and the name, on a
// file system of OS/2's.
std::string EntryNameFault(std::string_view name);

// One line without its line end (a CR before it is taken off here). True
// with `found` false for a blank or comment line; false with the reason,
// which names the entry once its name is known. `first`: the manifest's
// first line, which may open with a UTF-8 byte-order mark.
bool ParseManifestLine(std::string_view line, bool first, ManifestEntry &entry, bool &found, std::string &why);

// A manifest read a line at a time.
class ManifestReader {
 public:
  explicit ManifestReader(InputFile &file) : file_(file) {}
  enum Result { ENTRY, END, FAULT };
  // The next entry; for FAULT why is "LINE: reason" (a read error: "reason").
  Result Next(ManifestEntry &entry, std::string &why);

 private:
  bool NextLine(std::string &line, bool &last, std::string &why);

  InputFile &file_;
  std::unique_ptr<char[]> block_{new char[MANIFEST_LINE_MAX]};
  std::size_t have_ = 0, at_ = 0;
  bool ended_ = false;
  unsigned number_ = 0;
  struct SeenName {
    unsigned line;
    std::string name;
  };
  std::map<std::string, SeenName> names_;  // by the name with case folded
};

// The source's path: relative ones are taken from the manifest's folder.
std::string SourcePath(const std::string &manifestPath, const std::string &source);
