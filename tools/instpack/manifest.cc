#include "tools/instpack/manifest.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "os2/dos/codepage.h"
#include "os2/dos/newfile.h"
#include "tools/instpack/files.h"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Fields separated by blanks; "..." keeps blanks; # at a field's start begins
// a comment. False when a quote is not closed.
bool SplitFields(std::string_view line, std::vector<std::string> &fields) {
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A # inside a field is an ordinary character, so A#B.TXT stays whole, while "a.txt # note"
    // ends after a.txt.
    if (i >= line.size() || line[i] == '#') return true;
    std::string field;
    if (line[i] == '"') {
      // The next quote closes the field, as there is no escape for one inside. "" gives an empty
      // field, which still counts as one of the four.
      std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      field.assign(line.substr(i + 1, close - i - 1));
      i = close + 1;
      // A closing quote must stand before a blank or the line's end: "A"B is refused, not joined
      // to AB.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') field.push_back(line[i++]);
    }
    fields.push_back(std::move(field));
  }
}

bool IsDigit(const std::string &field) { return field.size() == 1 && field[0] >= '0' && field[0] <= '9'; }

}  // namespace

std::string EntryNameFault(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.find('\0') != std::string_view::npos) return "the name holds a NUL byte";
  if (name.find_first_of("\\/:") != std::string_view::npos) return "the name holds '\\', '/' or ':'";
  if (name == "." || name == "..") return "the name is \".\" or \"..\"";
  // What no file system of OS/2's takes in a name: the wild cards, the
  // quote, the redirection and pipe characters and the control characters.
  for (unsigned char c : name) {
    if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", c);
      return std::string("the name holds the control character ") + code + ", which no OS/2 file system takes";
    }
    if (c == 0x7F) return "the name holds the control character 0x7F (DEL), which no OS/2 file system takes";
    if (std::strchr("*?\"<>|", c) != nullptr)
      return std::string("the name holds '") + static_cast<char>(c) + "', which no OS/2 file system takes";
  }
  if (name.find_first_not_of(' ') == std::string_view::npos) return "the name is all blanks";
  if (name.back() == '.' || name.back() == ' ')
    return std::string("the name ends in ") + (name.back() == '.' ? "a dot" : "a blank") +
           ", which OS/2 file systems drop: the file would not have the name the archive gives";
  // The host's limit, for the name as the installer creates it (code page
  // 437 as UTF-8) and for its temporary, OS2_TEMPORARY_EXTRA bytes longer.
  const std::size_t host = Cp437ToUtf8(name).size();
  if (host + OS2_TEMPORARY_EXTRA > HOST_NAME_MAX_BYTES)
    return "the name is " + std::to_string(host) + " bytes on the host and its temporary " +
           std::to_string(host + OS2_TEMPORARY_EXTRA) + ", more than the " + std::to_string(HOST_NAME_MAX_BYTES) +
           " a Linux file name may have";
  if (name.size() > ENTRY_NAME_MAX)
    return "the name is " + std::to_string(name.size()) + " bytes, longer than the " + std::to_string(ENTRY_NAME_MAX) +
           " that fit behind the default target $:\\TVL2\\ in the installer's 200-byte path";
  return {};
}

bool ParseManifestLine(std::string_view line, bool first, ManifestEntry &entry, bool &found, std::string &why) {
  found = false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // An editor's byte-order mark opens the file; anywhere else it would end
  // up invisibly in a name or a digit.
  if (line.starts_with(BYTE_ORDER_MARK)) {
    if (!first) {
      why = "the line starts with a UTF-8 byte-order mark (EF BB BF); only the manifest's first line may";
      return false;
    }
    line.remove_prefix(BYTE_ORDER_MARK.size());
  }
  std::vector<std::string> fields;
  if (!SplitFields(line, fields)) {
    why = "a quoted field is not closed, or runs into the next one";
    return false;
  }
  if (fields.empty()) return true;
  if (fields.size() != 4) {
    why = "expected COMPONENT PREREQUISITE NAME SOURCE, found " + std::to_string(fields.size()) + " fields";
    return false;
  }
  const std::string prefix = "entry \"" + HostTextForTerminal(fields[2]) + "\": ";
  if (!IsDigit(fields[0])) {
    why = prefix + "the component '" + fields[0] + "' is not one digit 0-9";
    return false;
  }
  if (!IsDigit(fields[1])) {
    why = prefix + "the prerequisite '" + fields[1] + "' is not one digit 0-9";
    return false;
  }
  // The manifest is UTF-8; the installer's names are code page 437, which
  // the drive map turns back into the same UTF-8 on the host ("üBER" is
  // 0x81 "BER" in the archive and the file üBER in the target).
  std::string name;
  if (!Utf8ToCp437Exact(fields[2], &name)) {
    std::size_t offset = 0, place = 0;
    std::string shown;
    char32_t cp = 0;
    FindCharacterOutsideCp437(fields[2], &offset, &place, &shown, &cp);
    char code[16] = "";
    if (cp != 0) std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(cp));
    why = prefix + (cp != 0 ? "the character " + shown + code : "the byte " + shown + ", which is no UTF-8,") +
          " at character " + std::to_string(place) +
          " of the name has no code page 437 form, so the installer could not name the file";
    return false;
  }
  if (std::string fault = EntryNameFault(name); !fault.empty()) {
    why = prefix + fault;
    return false;
  }
  entry.component = fields[0][0];
  entry.prerequisite = fields[1][0];
  entry.name = std::move(name);
  entry.source = std::move(fields[3]);
  found = true;
  return true;
}

bool ManifestReader::NextLine(std::string &line, bool &last, std::string &why) {
  for (;;) {
    const char *begin = block_.get() + at_;
    if (const void *end = std::memchr(begin, '\n', have_ - at_)) {
      const std::size_t size = static_cast<std::size_t>(static_cast<const char *>(end) - begin);
      line.assign(begin, size);
      at_ += size + 1;
      last = false;
      return true;
    }
    if (ended_) {
      line.assign(begin, have_ - at_);
      at_ = have_;
      last = true;
      return true;
    }
    // Moves the unread tail to the block's front to make room behind it. The two ranges can
    // overlap, hence memmove.
    std::memmove(block_.get(), begin, have_ - at_);
    have_ -= at_;
    at_ = 0;
    // A full block without a line feed cannot grow. Without this stop the read below would ask for
    // no bytes and the loop would get no further.
    if (have_ == MANIFEST_LINE_MAX) {
      why = std::to_string(number_ + 1) + ": the line is longer than " + std::to_string(MANIFEST_LINE_MAX) + " bytes";
      return false;
    }
    const std::ptrdiff_t got = file_.Read(block_.get() + have_, MANIFEST_LINE_MAX - have_, why);
    if (got < 0) return false;
    // A short read is the end: InputFile reads until the size asked for.
    if (static_cast<std::size_t>(got) < MANIFEST_LINE_MAX - have_) ended_ = true;
    have_ += static_cast<std::size_t>(got);
  }
}

ManifestReader::Result ManifestReader::Next(ManifestEntry &entry, std::string &why) {
  for (;;) {
    if (ended_ && at_ == have_) return END;
    std::string line;
    bool last = false;
    if (!NextLine(line, last, why)) return FAULT;
    if (last && line.empty()) return END;
    ++number_;
    bool found = false;
    if (!ParseManifestLine(line, number_ == 1, entry, found, why)) {
      why = std::to_string(number_) + ": " + why;
      return FAULT;
    }
    if (found) {
      entry.line = number_;
      // Names equal but for case are one file to the installer: the second
      // would replace the first.
      std::string folded = entry.name;
      for (char &c : folded) c = static_cast<char>(Cp437Upper(static_cast<unsigned char>(c)));
      const auto [seen, fresh] = names_.emplace(folded, SeenName{number_, entry.name});
      if (!fresh) {
        why = std::to_string(number_) + ": entry \"" + Cp437ToTerminalText(entry.name) + "\": the same name as line " +
              std::to_string(seen->second.line) + "'s \"" + Cp437ToTerminalText(seen->second.name) +
              "\" when case is ignored, as the installer's file systems ignore it: the second would replace the first";
        return FAULT;
      }
      return ENTRY;
    }
  }
}

// "-" gets no special treatment here and would become a path like any other, so ask Deletes()
// first.
std::string SourcePath(const std::string &manifestPath, const std::string &source) {
  if (source.starts_with('/')) return source;
  const std::size_t slash = manifestPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : manifestPath.substr(0, slash == 0 ? 1 : slash);
  return folder + "/" + source;
}
