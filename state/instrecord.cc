// The install record's text: its words, its lines, the place's key and the
// file hash. The format is RECORD.md's; this file follows it section by
// section and touches no file.
#include "state/instrecord.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

// The hash is compiled in from its header alone, as the archive's checksum
// is: the installer gains no library to load.
#define XXH_INLINE_ALL
#include <xxhash.h>

// Hash() below treats the opaque bytes as an XXH3 state, so a larger state in another xxhash
// release would be written past their end. This stops the build instead.
static_assert(sizeof(XXH3_state_t) <= sizeof(FileHashState::opaque), "FileHashState holds an XXH3 state");
static_assert(alignof(XXH3_state_t) <= alignof(FileHashState), "FileHashState is aligned for an XXH3 state");

namespace {

// The cast is the only link between the public FileHashState and xxhash, which keeps the library's
// header out of the callers. The const overload serves the digest, which leaves the state as it
// is.
XXH3_state_t *Hash(FileHashState &state) { return reinterpret_cast<XXH3_state_t *>(state.opaque); }
const XXH3_state_t *Hash(const FileHashState &state) { return reinterpret_cast<const XXH3_state_t *>(state.opaque); }

constexpr char HEX[] = "0123456789abcdef";

// A raw space would split a word and a raw LF would end its line; '%' must be escaped because it
// begins an escape. Bytes from 0x7F up are escaped too, so a record is plain ASCII whatever the
// code page of its names.
bool NeedsEscape(unsigned char c) { return c <= 0x20 || c == '%' || c >= 0x7F; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The words of one line (without its LF), split at single spaces.
std::vector<std::string_view> SplitWords(std::string_view line) {
  // There is at least one word, even for an empty line, so the parser may read words[0] untested.
  // Two spaces in a row give an empty word between them, which DecodeRecordWord refuses.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return words;
    start = space + 1;
  }
}

// Takes plain decimal digits without a sign; *value is written only on success. The largest 64-bit
// number, 18446744073709551615, has 20 digits, so a longer word is refused at once, leading zeros
// or not.
bool ParseNumber(std::string_view word, std::uint64_t *value) {
  if (word.empty() || word.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before the multiplication, which would wrap silently. With v at 1844674407370955161,
    // a digit 5 is still allowed and gives the maximum; for a digit 6 the quotient is
    // 1844674407370955160, less than v, and the number is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;  // more than 64 bits
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Puts the words down as they are, so free text must have gone through EncodeRecordWord first. The
// separator depends on the line not being empty, hence a keyword comes first.
std::string Line(std::initializer_list<std::string_view> words) {
  std::string line;
  for (std::string_view word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  line += '\n';
  return line;
}

// The record's files while its lines are read: each name's place in
// record.files, found in constant time (a record lists every file of the
// product, and each line names one). A dropped file is marked and left in
// place until the end (Finish), so that no line moves the others.
class FileIndex {
 public:
  explicit FileIndex(InstallRecord &record) : record_(record) {}
  FileIndex(const FileIndex &) = delete;
  FileIndex &operator=(const FileIndex &) = delete;
  // The parser returns from many places; doing this in the destructor makes each of them leave
  // record.files without dropped entries.
  ~FileIndex() { Finish(); }

  // The entry for name, made at the end when missing.
  RecordedFile &Entry(const std::string &name) {
    // The size taken here is the index the new entry is about to get. A name already present keeps
    // its place and its entry is returned for overwriting. The reference Entry returns holds only
    // until the next new entry, which may move the vector's storage.
    const auto [at, made] = places_.try_emplace(name, record_.files.size());
    if (made) {
      record_.files.push_back(RecordedFile{});
      record_.files.back().name = name;
      dropped_.push_back(false);
    }
    return record_.files[at->second];
  }
  RecordedFile *Find(const std::string &name) {
    const auto at = places_.find(name);
    return at == places_.end() ? nullptr : &record_.files[at->second];
  }
  // Forgetting the place lets a later line for the same name make a fresh entry: after "file A",
  // "deleted A", "file A", index 0 is marked dropped and index 1 is the live one. An unknown name
  // is ignored.
  void Drop(const std::string &name) {
    const auto at = places_.find(name);
    if (at == places_.end()) return;
    dropped_[at->second] = true;
    places_.erase(at);
  }
  // The dropped files leave record.files; the others keep their order.
  // Once a record is read, at the end of the parse however it ends.
  void Finish() {
    // kept is where the next surviving entry goes and can't overtake i. Of a, b, c with b dropped,
    // a stays, c moves from 2 to 1, and the resize cuts the list to two.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < record_.files.size(); ++i)
      if (i >= dropped_.size() || !dropped_[i]) {
        // An entry already in its place is skipped, since moving a string onto itself may lose its
        // text.
        if (kept != i) record_.files[kept] = std::move(record_.files[i]);
        ++kept;
      }
    record_.files.resize(kept);
    // With the marks reset to the new length, a second Finish changes nothing.
    dropped_.assign(kept, false);
    places_.clear();
  }

 private:
  InstallRecord &record_;
  std::unordered_map<std::string, std::size_t> places_;
  std::vector<bool> dropped_;
};

}  // namespace

// Gives one spelling to paths that differ in slashes, ASCII case or trailing backslashes:
// "c:/app/" becomes "C:\APP", and a root "C:\" becomes "C:". Letters outside a to z stay as they
// are.
std::string NormalRecordTarget(std::string_view target) {
  std::string normal(target);
  for (char &c : normal) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  while (!normal.empty() && normal.back() == '\\') normal.pop_back();
  return normal;
}

// The readable part loses detail: "C:\A-B" and "C:\A_B" both give "C__A_B", and long targets are
// cut at 64 characters. The hash covers the whole normal form and keeps such names apart. A change
// to the normal form or to the hash would change the name under which an existing record is found.
std::string RecordFileName(std::string_view target) {
  const std::string normal = NormalRecordTarget(target);
  std::string name;
  for (char c : normal) {
    if (name.size() == 64) break;
    name += (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  // Sixteen digits and the closing NUL; the zero padding keeps the length constant.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(XXH3_64bits(normal.data(), normal.size())));
  return name + "-" + hash + ".rec";
}

// The result is never empty, so the words of a line can be counted on reading. Empty text becomes
// "-", and therefore a real "-" has to be written "%2D"; "A B" becomes "A%20B".
std::string EncodeRecordWord(std::string_view text) {
  if (text.empty()) return "-";
  if (text == "-") return "%2D";
  std::string word;
  // The byte must be unsigned: a negative char would fail the range tests and index before the
  // digit string.
  for (unsigned char c : text) {
    if (NeedsEscape(c)) {
      word += '%';
      word += "0123456789ABCDEF"[c >> 4];
      word += "0123456789ABCDEF"[c & 15];
    } else {
      word += static_cast<char>(c);
    }
  }
  return word;
}

// The inverse of EncodeRecordWord. On failure *text may hold the part decoded so far.
bool DecodeRecordWord(std::string_view word, std::string *text) {
  text->clear();
  if (word == "-") return true;
  if (word.empty()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    // A byte that should have been escaped shows that the word was not written by
    // EncodeRecordWord.
    if (c != '%' && NeedsEscape(c)) return false;
    if (c != '%') {
      *text += static_cast<char>(c);
      continue;
    }
    // Both digits must lie inside the word: "%2D" passes with i + 2 = 2 below size 3, while "%2"
    // is refused.
    if (i + 2 >= word.size()) return false;
    const int high = HexValue(word[i + 1]), low = HexValue(word[i + 2]);
    if (high < 0 || low < 0) return false;
    *text += static_cast<char>(high * 16 + low);
    // The loop's own increment takes the third character of the escape.
    i += 2;
  }
  return true;
}

std::string HashHex(const FileHash &hash) {
  std::string hex;
  for (std::uint8_t b : hash) {
    hex += HEX[b >> 4];
    hex += HEX[b & 15];
  }
  return hex;
}

// HexValue also takes capitals, so they are refused separately: a hash has one spelling, the one
// HashHex writes. *hash may be partly written when this returns false.
bool ParseHashHex(std::string_view hex, FileHash *hash) {
  if (hex.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0 || (hex[2 * i] >= 'A' && hex[2 * i] <= 'F') ||
        (hex[2 * i + 1] >= 'A' && hex[2 * i + 1] <= 'F'))
      return false;
    (*hash)[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

void FileHashStart(FileHashState &state) {
  // xxhash asks for this before the first reset of a state it did not allocate itself, as here,
  // where the state lives in the caller's variable.
  XXH3_INITSTATE(Hash(state));
  XXH3_128bits_reset(Hash(state));
}

// The result depends on the bytes and their order, not on how they are divided into calls, so a
// file read in blocks and a text added whole can be compared.
void FileHashAdd(FileHashState &state, const void *bytes, std::size_t count) {
  XXH3_128bits_update(Hash(state), bytes, count);
}

// The digest does not end the state; more bytes may be added afterwards.
FileHash FileHashValue(const FileHashState &state) {
  const XXH128_hash_t value = XXH3_128bits_digest(Hash(state));
  FileHash hash;
  for (int i = 0; i < 8; ++i) {
    // Most significant byte first, the high half before the low: the shift is 56 for i = 0 and 0
    // for i = 7. The recorded hash is thus the same on machines of either byte order.
    hash[i] = static_cast<std::uint8_t>(value.high64 >> (56 - 8 * i));
    hash[8 + i] = static_cast<std::uint8_t>(value.low64 >> (56 - 8 * i));
  }
  return hash;
}

std::string RecordHeaderText(const InstallRecord &record) {
  char version[32];
  std::snprintf(version, sizeof version, "%d", INSTALL_RECORD_VERSION);
  return Line({INSTALL_RECORD_MAGIC, version}) + Line({"installer", EncodeRecordWord(record.installer)}) +
         Line({"product", EncodeRecordWord(record.product)}) +
         Line({"version", EncodeRecordWord(record.versionText)}) +
         Line({"target", EncodeRecordWord(NormalRecordTarget(record.target))}) +
         Line({"components", EncodeRecordWord(record.components)}) +
         Line({"signer", EncodeRecordWord(record.signer)}) +
         (record.signerKey.empty() ? std::string() : Line({"signer-key", EncodeRecordWord(record.signerKey)})) +
         Line({"run", "install"});
}

// The earlier mark takes precedence: such a line has no "changed" word, and the parser ignores one
// there.
std::string RecordFileLine(const RecordedFile &file) {
  const std::string size = std::to_string(file.size);
  const std::string name = EncodeRecordWord(file.name);
  const std::string hash = HashHex(file.hash);
  const char *before = file.replaced ? "replaced" : "new";
  if (file.earlier) return Line({"earlier", name, size, hash, before});
  if (file.changed) return Line({"file", name, size, hash, before, "changed"});
  return Line({"file", name, size, hash, before});
}

std::string RecordDeletionLine(const RecordedDeletion &deletion) {
  return Line({"deleted", EncodeRecordWord(deletion.name), deletion.existed ? "existed" : "absent"});
}

// No outcome gives empty text rather than an empty line, so the result can be appended without a
// test. The object and end lines work the same way.
std::string RecordConfigLine(const InstallRecord &record) {
  switch (record.config) {
    case RECORD_CONFIG_NONE:
      return "";
    case RECORD_CONFIG_ADDED:
      return Line({"config", "added", EncodeRecordWord(record.configBefore), EncodeRecordWord(record.configAfter)});
    case RECORD_CONFIG_PRESENT:
      return Line({"config", "present"});
    case RECORD_CONFIG_DECLINED:
      return Line({"config", "declined"});
    case RECORD_CONFIG_FAILED:
      return Line({"config", "failed", std::to_string(record.configMessageId), EncodeRecordWord(record.configMessage)});
    case RECORD_CONFIG_REMOVED:
      return Line({"config", "removed"});
  }
  return "";
}

std::string RecordObjectLine(const InstallRecord &record) {
  switch (record.object) {
    case RECORD_OBJECT_NONE:
      return "";
    case RECORD_OBJECT_MADE:
      // The hash is an optional fourth word; without it the shorter line is written and is read
      // back with an empty hash.
      if (!record.objectHash.empty())
        return Line({"object", "made", EncodeRecordWord(record.objectId), EncodeRecordWord(record.objectHash)});
      return Line({"object", "made", EncodeRecordWord(record.objectId)});
    case RECORD_OBJECT_EXISTED:
      return Line({"object", "existed", EncodeRecordWord(record.objectId)});
    case RECORD_OBJECT_DECLINED:
      return Line({"object", "declined"});
    case RECORD_OBJECT_REMOVED:
      return Line({"object", "removed"});
  }
  return "";
}

// Only a failed end carries a number, the message's id, which the parser then requires.
std::string RecordEndLine(const InstallRecord &record) {
  switch (record.end) {
    case RECORD_END_NONE:
      return "";
    case RECORD_END_COMPLETE:
      return Line({"end", "complete"});
    case RECORD_END_FAILED:
      return Line({"end", "failed", std::to_string(record.endMessageId)});
    case RECORD_END_CANCELLED:
      return Line({"end", "cancelled"});
    case RECORD_END_STOPPED:
      return Line({"end", "stopped"});
  }
  return "";
}

std::string RecordNameLine(std::string_view keyword, std::string_view name) {
  return Line({keyword, EncodeRecordWord(name)});
}

// The order matters on reading. A deletion drops a file of the same name read before it, so a name
// in both lists comes back only as a deletion.
std::string InstallRecordText(const InstallRecord &record) {
  std::string text = RecordHeaderText(record);
  for (const RecordedFile &file : record.files) text += RecordFileLine(file);
  for (const RecordedDeletion &deletion : record.deletions) text += RecordDeletionLine(deletion);
  text += RecordConfigLine(record);
  if (!record.backup.empty()) text += Line({"backup", EncodeRecordWord(record.backup)});
  text += RecordObjectLine(record);
  if (record.uninstallBegun) text += Line({"uninstall", "begun"});
  // These follow the file lines because the parser marks a file as kept only when it already has
  // its entry.
  for (const RecordedFile &file : record.files)
    if (file.kept) text += RecordNameLine("kept", file.name);
  text += RecordEndLine(record);
  return text;
}

// Compares names exactly, case included, and returns null when there is none. The pointer holds
// until record.files is changed.
RecordedFile *FindRecordedFile(InstallRecord &record, std::string_view name) {
  for (RecordedFile &file : record.files)
    if (file.name == name) return &file;
  return nullptr;
}

// Works as a replay: each line changes what the lines before it built, so the last word on a file,
// the config, the object or the end is the one that stands. On false, *error names the line and
// *record holds what was read up to there.
bool ParseInstallRecord(std::string_view text, InstallRecord *record, std::string *error) {
  *record = InstallRecord{};
  // Emptied so that the end of the parse can tell whether a line supplied a text, whatever a new
  // InstallRecord starts with.
  record->installer.clear();
  record->signer.clear();
  // A last line without its LF was cut off while it was written.
  const std::size_t whole = text.rfind('\n');
  // The last LF is kept, so each search for a line's end in the loop below finds one. Text without
  // any LF becomes empty.
  text = whole == std::string_view::npos ? std::string_view{} : text.substr(0, whole + 1);

  FileIndex files(*record);
  std::size_t lineNumber = 0;
  auto bad = [&](const char *why) {
    *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    const std::vector<std::string_view> words = SplitWords(line);
    const std::string_view key = words[0];
    // False both for a word that is not there and for one that is malformed; callers give one
    // message for the two.
    auto word = [&](std::size_t i, std::string *out) { return i < words.size() && DecodeRecordWord(words[i], out); };

    if (lineNumber == 1) {
      std::uint64_t version = 0;
      if (words.size() != 2 || key != INSTALL_RECORD_MAGIC || !ParseNumber(words[1], &version))
        return bad("not an install record");
      // Versions from 1 up to the installer's own are read; a newer one is refused before any of
      // its lines is interpreted.
      if (version > static_cast<std::uint64_t>(INSTALL_RECORD_VERSION) || version == 0)
        return bad("an install record of a version this installer does not read");
      record->version = static_cast<int>(version);
      continue;
    }

    if (key == "installer" || key == "product" || key == "version" || key == "target" || key == "components" ||
        key == "signer" || key == "signer-key") {
      std::string value;
      // Decoded into a local first, so a malformed line leaves the field as it was.
      if (!word(1, &value)) return bad("a header line without its text");
      if (key == "installer") record->installer = value;
      else if (key == "product") record->product = value;
      else if (key == "version") record->versionText = value;
      else if (key == "target") record->target = NormalRecordTarget(value);
      else if (key == "components") record->components = value;
      else if (key == "signer-key") record->signerKey = value;
      else record->signer = value;
    } else if (key == "file" || key == "earlier") {
      std::string name;
      std::uint64_t size = 0;
      FileHash hash{};
      // The count is tested first because words 2 to 4 are indexed directly.
      if (words.size() < 5 || !word(1, &name) || !ParseNumber(words[2], &size) || !ParseHashHex(words[3], &hash))
        return bad("a file line without its name, size or hash");
      if (words[4] != "new" && words[4] != "replaced") return bad("a file line whose name was neither new nor replaced");
      const bool changed = words.size() > 5 && words[5] == "changed";
      // Made only after every check, so a bad line leaves no half-filled entry. A second line for
      // a name replaces the first one's values in full, also turning an "earlier" file into a
      // current one.
      RecordedFile &file = files.Entry(name);
      file.size = size;
      file.hash = hash;
      file.replaced = words[4] == "replaced";
      file.changed = key == "file" && changed;
      file.earlier = key == "earlier";
      // A file recorded again after an uninstall kept it belongs to the product once more.
      file.kept = false;
    } else if (key == "deleted") {
      std::string name;
      if (!word(1, &name) || words.size() < 3 || (words[2] != "existed" && words[2] != "absent"))
        return bad("a deletion line without its name or outcome");
      // The name leaves the files, but the deletion itself is remembered along with whether there
      // was anything to delete.
      files.Drop(name);
      record->deletions.push_back({name, words[2] == "existed"});
    } else if (key == "removed" || key == "kept") {
      std::string name;
      if (!word(1, &name)) return bad("an uninstall line without its name");
      if (key == "removed") {
        // Unlike a deletion, a removal leaves no trace beyond the missing entry.
        files.Drop(name);
      } else if (RecordedFile *file = files.Find(name)) {
        file->kept = true;
      }
    } else if (key == "config") {
      if (words.size() < 2) return bad("a config line without its outcome");
      if (words[1] == "added") {
        if (!word(2, &record->configBefore) || !word(3, &record->configAfter))
          return bad("a config line without the lines before and after");
        // Set after both texts are decoded, so this outcome does not stand without them.
        record->config = RECORD_CONFIG_ADDED;
      } else if (words[1] == "present") {
        record->config = RECORD_CONFIG_PRESENT;
      } else if (words[1] == "declined") {
        record->config = RECORD_CONFIG_DECLINED;
      } else if (words[1] == "failed") {
        std::uint64_t id = 0;
        if (words.size() < 4 || !ParseNumber(words[2], &id) || !word(3, &record->configMessage))
          return bad("a config line without its message");
        record->configMessageId = static_cast<unsigned>(id);
        record->config = RECORD_CONFIG_FAILED;
      } else if (words[1] == "removed") {
        record->config = RECORD_CONFIG_REMOVED;
      } else {
        return bad("a config line of an unknown outcome");
      }
    } else if (key == "backup") {
      if (!word(1, &record->backup)) return bad("a backup line without its path");
    } else if (key == "object") {
      if (words.size() < 2) return bad("an object line without its outcome");
      if (words[1] == "made" || words[1] == "existed") {
        if (!word(2, &record->objectId)) return bad("an object line without its id");
        // An earlier object line may have left its hash, which must not be taken for this
        // object's.
        record->objectHash.clear();
        if (words[1] == "made" && words.size() > 3 && !word(3, &record->objectHash))
          return bad("an object line with a malformed hash");
        record->object = words[1] == "made" ? RECORD_OBJECT_MADE : RECORD_OBJECT_EXISTED;
      } else if (words[1] == "declined") {
        record->object = RECORD_OBJECT_DECLINED;
      } else if (words[1] == "removed") {
        record->object = RECORD_OBJECT_REMOVED;
      } else {
        return bad("an object line of an unknown outcome");
      }
    } else if (key == "end") {
      if (words.size() < 2) return bad("an end line without its outcome");
      if (words[1] == "complete") {
        // An end line does not stop the loop: lines appended later, such as an uninstall's, are
        // still applied, and a later end replaces this one.
        record->end = RECORD_END_COMPLETE;
      } else if (words[1] == "failed") {
        std::uint64_t id = 0;
        if (words.size() < 3 || !ParseNumber(words[2], &id)) return bad("an end line without its message");
        record->end = RECORD_END_FAILED;
        record->endMessageId = static_cast<unsigned>(id);
      } else if (words[1] == "cancelled") {
        record->end = RECORD_END_CANCELLED;
      } else if (words[1] == "stopped") {
        record->end = RECORD_END_STOPPED;
      } else {
        return bad("an end line of an unknown outcome");
      }
    } else if (key == "uninstall") {
      record->uninstallBegun = true;
    }
    // Any other first word: a line of a later release of version 1, passed over.
  }
  // Reached also when the only line was cut off before its LF.
  if (lineNumber == 0) {
    *error = "an empty file";
    return false;
  }
  // Covers both a line that is absent and one whose text was written as "-".
  if (record->installer.empty()) record->installer = "none";
  if (record->signer.empty()) record->signer = "none";
  return true;
}
