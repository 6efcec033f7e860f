// instpack: the commands. Layout of what it writes: archive/FORMAT.md.
#include "tools/instpack/tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "archive/archive.h"
#include "state/INSTALL.H"
#include "state/state.h"
#include "tools/instpack/compress.h"
#include "tools/instpack/record_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t END_BYTE = 0x00;

constexpr std::string_view USAGE =
    "usage: instpack build --stub STUB --manifest FILE -o OUT\n"
    "       instpack list FILE\n"
    "       instpack verify FILE\n"
    "       instpack pack IN OUT\n"
    "       instpack unpack IN OUT\n"
    "\n"
    "build   writes OUT: the stub, ten '-', the marker, one entry per manifest\n"
    "        line (packed as small as the stream allows) and the end byte.\n"
    "        A manifest line is COMPONENT PREREQUISITE NAME SOURCE: two digits,\n"
    "        the file name in the target directory, and the file to pack,\n"
    "        relative to the manifest's folder, or - for an entry that deletes\n"
    "        NAME. A NAME or SOURCE holding blanks is written in double quotes;\n"
    "        # starts a comment.\n"
    "list    prints each entry of an installer: component, prerequisite, name,\n"
    "        packed and expanded size.\n"
    "verify  walks the installer as the installer itself does and decodes every\n"
    "        entry in full.\n"
    "pack    packs one file into one stream; unpack expands one stream.\n"
    "\n"
    "exit codes: 0 done, 1 refused or failed, 2 wrong command line, 3 damaged\n"
    "installer or stream\n";

std::string Errno() { return std::strerror(errno); }

std::optional<Bytes> ReadWholeFile(const std::string &path, std::string &why) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    why = Errno();
    return std::nullopt;
  }
  Bytes bytes;
  std::uint8_t block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  const bool failed = std::ferror(file) != 0;
  if (failed) why = Errno();
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

// Writes a temporary file beside path and renames it over path, so that a
// reader never sees half an installer and a failure leaves the old one.
bool WriteFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, mode_t mode, std::string &why) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    why = Errno();
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ok = false;
    else done += static_cast<std::size_t>(wrote);
  }
  if (ok && fchmod(fd, mode) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
  if (!ok) why = Errno();
  if (close(fd) != 0 && ok) {
    why = Errno();
    ok = false;
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    why = Errno();
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}

mode_t DefaultMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::span<const std::uint8_t> Marker() {
  return {reinterpret_cast<const std::uint8_t *>(ArchiveMarker), MARKER_SIZE};
}

std::size_t CountMarkers(std::span<const std::uint8_t> bytes) {
  const auto marker = Marker();
  std::size_t count = 0;
  for (std::size_t i = 0; i + MARKER_SIZE <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, marker.data(), MARKER_SIZE) == 0) ++count;
  return count;
}

// Where the installer's marker scan puts the reading, or npos: it counts the
// markers it sees and stops behind the second, and after a 'Z' that does not
// start one it passes over the nine bytes read with it ("ZZIPZIPZIP\0" hides
// the marker behind the first 'Z').
constexpr std::size_t NOT_FOUND = ~std::size_t{0};
std::size_t ScanForArchive(std::span<const std::uint8_t> bytes) {
  const auto marker = Marker();
  unsigned seen = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] != marker[0]) {
      ++i;
      continue;
    }
    if (i + MARKER_SIZE > bytes.size()) return NOT_FOUND;
    if (std::memcmp(bytes.data() + i, marker.data(), MARKER_SIZE) == 0 && ++seen == 2) return i + MARKER_SIZE;
    i += MARKER_SIZE;
  }
  return NOT_FOUND;
}

// ---------------------------------------------------------------------------
// The installer's decoder and reader, driven over memory
// ---------------------------------------------------------------------------

// Output streams that keep what is written (or only count it).
struct Sink {
  Bytes *keep;
  std::uint64_t count = 0;
};

ssize_t SinkWrite(void *cookie, const char *data, size_t size) {
  Sink *sink = static_cast<Sink *>(cookie);
  if (sink->keep) sink->keep->insert(sink->keep->end(), data, data + size);
  sink->count += size;
  return static_cast<ssize_t>(size);
}

std::FILE *OpenSink(Sink &sink) {
  cookie_io_functions_t functions{};
  functions.write = SinkWrite;
  std::FILE *file = fopencookie(&sink, "wb", functions);
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Expands the entry at the reader's position (PackedRemaining set) into sink.
void DecodeCurrentEntry(Sink &sink) {
  OutputStream = OpenSink(sink);
  EntrySelected = 1;
  DecodeEntry();
  FlushOutput();
  std::fclose(OutputStream);
  OutputStream = nullptr;
}

std::string ErrorText(unsigned id) {
  switch (id) {
    case IDS_ERR_NO_HEADER: return "322 \"Install file header is missing.\"";
    case IDS_ERR_DAMAGED: return "323 \"Install file is damaged.\"";
    case IDS_ERR_CANCELED: return "324 \"Canceled - retry and let install complete.\"";
    case IDS_ERR_WRITE: return "326 \"Error writing output file.\"";
    default: return std::to_string(id);
  }
}

// ---------------------------------------------------------------------------
// The archive's structure, read by the tool itself (for list)
// ---------------------------------------------------------------------------

struct Entry {
  char component, prerequisite;
  std::string name;
  std::span<const std::uint8_t> packed;
};

// The entries behind the marker, or false with the reason.
bool ParseEntries(std::span<const std::uint8_t> file, std::vector<Entry> &entries, std::size_t &end, std::string &why) {
  std::size_t at = ScanForArchive(file);
  if (at == NOT_FOUND) {
    why = "no archive: the marker scan does not find a second marker";
    return false;
  }
  for (;;) {
    if (at >= file.size()) {
      why = "the file ends where an entry or the end byte should start";
      return false;
    }
    if (file[at] == END_BYTE) {
      end = at + 1;
      return true;
    }
    const std::size_t start = at;
    if (file.size() - at < 3) {
      why = "the file ends inside an entry header";
      return false;
    }
    Entry entry{static_cast<char>(file[at]), static_cast<char>(file[at + 1]), {}, {}};
    if (file[at + 2] != '.') {
      why = "entry at offset " + std::to_string(start) + ": separator is not '.'";
      return false;
    }
    at += 3;
    while (at < file.size() && file[at] != 0) entry.name.push_back(static_cast<char>(file[at++]));
    if (at >= file.size()) {
      why = "the file ends inside the name of the entry at offset " + std::to_string(start);
      return false;
    }
    ++at;
    if (entry.name.empty()) {
      why = "entry at offset " + std::to_string(start) + " has an empty name: the installer stops there";
      return false;
    }
    if (file.size() - at < 3) {
      why = "the file ends inside the size of entry " + entry.name;
      return false;
    }
    const std::uint32_t size = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16);
    at += 3;
    if (file.size() - at < size) {
      why = "the file ends inside the packed data of entry " + entry.name;
      return false;
    }
    entry.packed = file.subspan(at, size);
    at += size;
    entries.push_back(std::move(entry));
  }
}

// ---------------------------------------------------------------------------
// Manifest
// ---------------------------------------------------------------------------

struct ManifestLine {
  unsigned number;
  std::vector<std::string> fields;
};

// Fields separated by blanks; "..." keeps blanks; # at a field's start begins
// a comment. False when a quote is not closed.
bool SplitFields(std::string_view line, std::vector<std::string> &fields) {
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == '#') return true;
    std::string field;
    if (line[i] == '"') {
      std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      field.assign(line.substr(i + 1, close - i - 1));
      i = close + 1;
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') field.push_back(line[i++]);
    }
    fields.push_back(std::move(field));
  }
}

bool IsDigit(const std::string &field) { return field.size() == 1 && field[0] >= '0' && field[0] <= '9'; }

// Why a name cannot be an entry's, or empty when it can: the installer
// creates the file as the target directory, a backslash and the name.
std::string NameFault(const std::string &name) {
  if (name.empty()) return "the name is empty";
  if (name.find('\0') != std::string::npos) return "the name holds a NUL byte";
  if (name.find_first_of("\\/:") != std::string::npos) return "the name holds '\\', '/' or ':'";
  if (name == "." || name == "..") return "the name is \".\" or \"..\"";
  if (name.size() > ENTRY_NAME_MAX)
    return "the name is longer than " + std::to_string(ENTRY_NAME_MAX) + " bytes, more than any target directory leaves room for";
  return {};
}

std::string FolderOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

void AppendEntryHeader(Bytes &out, char component, char prerequisite, const std::string &name, std::uint32_t size) {
  out.push_back(static_cast<std::uint8_t>(component));
  out.push_back(static_cast<std::uint8_t>(prerequisite));
  out.push_back('.');
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(size));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size >> 16));
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

int Build(std::span<const std::string> args, std::string &out, std::string &err) {
  std::string stubPath, manifestPath, outPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string *target = args[i] == "--stub" ? &stubPath
                          : args[i] == "--manifest" ? &manifestPath
                          : args[i] == "-o" ? &outPath
                          : nullptr;
    if (!target || i + 1 >= args.size() || !target->empty()) {
      err += "instpack build: unexpected argument '" + args[i] + "'\n";
      err += USAGE;
      return INSTPACK_USAGE;
    }
    *target = args[++i];
  }
  if (stubPath.empty() || manifestPath.empty() || outPath.empty()) {
    err += "instpack build: --stub, --manifest and -o are all needed\n";
    err += USAGE;
    return INSTPACK_USAGE;
  }

  std::string why;
  std::optional<Bytes> stub = ReadWholeFile(stubPath, why);
  if (!stub) {
    err += "instpack: stub " + stubPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  if (std::size_t markers = CountMarkers(*stub); markers != 1) {
    err += "instpack: stub " + stubPath + ": holds the archive marker " + std::to_string(markers) +
           " times; an installer image holds it exactly once\n";
    return INSTPACK_FAILED;
  }
  struct stat stubStatus;
  const mode_t mode = stat(stubPath.c_str(), &stubStatus) == 0 ? (stubStatus.st_mode & 07777) : DefaultMode();

  std::optional<Bytes> manifest = ReadWholeFile(manifestPath, why);
  if (!manifest) {
    err += "instpack: manifest " + manifestPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  const std::string folder = FolderOf(manifestPath);

  Bytes installer = std::move(*stub);
  const std::size_t blockStart = installer.size();
  // The lead says that a record follows the end byte.
  installer.insert(installer.end(), RECORD_LEAD, RECORD_LEAD + RECORD_LEAD_SIZE);
  installer.insert(installer.end(), Marker().begin(), Marker().end());
  RecordWriter record;
  record.AddStub({installer.data(), blockStart});
  record.AddLead({installer.data() + blockStart, installer.size() - blockStart});
  if (ScanForArchive(installer) != installer.size()) {
    err += "instpack: stub " + stubPath + ": the installer's marker scan passes over the stub's own marker (a 'Z' in the nine bytes ahead of it), so it would never find the archive\n";
    return INSTPACK_FAILED;
  }

  std::string_view text(reinterpret_cast<const char *>(manifest->data()), manifest->size());
  unsigned lineNumber = 0, entries = 0, dataEntries = 0;
  std::uint64_t expanded = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = text.find('\n', at);
    std::string_view line = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    at = next == std::string_view::npos ? text.size() : next + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> fields;
    const std::string where = manifestPath + ":" + std::to_string(lineNumber) + ": ";
    if (!SplitFields(line, fields)) {
      err += "instpack: " + where + "a quoted field is not closed, or runs into the next one\n";
      return INSTPACK_FAILED;
    }
    if (fields.empty()) continue;
    if (fields.size() != 4) {
      err += "instpack: " + where + "expected COMPONENT PREREQUISITE NAME SOURCE, found " +
             std::to_string(fields.size()) + " fields\n";
      return INSTPACK_FAILED;
    }
    const std::string &name = fields[2];
    const std::string entry = "entry \"" + name + "\": ";
    if (!IsDigit(fields[0])) {
      err += "instpack: " + where + entry + "the component '" + fields[0] + "' is not one digit 0-9\n";
      return INSTPACK_FAILED;
    }
    if (!IsDigit(fields[1])) {
      err += "instpack: " + where + entry + "the prerequisite '" + fields[1] + "' is not one digit 0-9\n";
      return INSTPACK_FAILED;
    }
    if (std::string fault = NameFault(name); !fault.empty()) {
      err += "instpack: " + where + entry + fault + "\n";
      return INSTPACK_FAILED;
    }
    Bytes packed;
    std::uint64_t entryExpanded = 0;
    if (fields[3] != "-") {
      const std::string source = fields[3][0] == '/' ? fields[3] : folder + "/" + fields[3];
      struct stat sourceStatus;
      if (stat(source.c_str(), &sourceStatus) == 0 && !S_ISREG(sourceStatus.st_mode)) {
        err += "instpack: " + where + entry + "source " + source + " is not a plain file\n";
        return INSTPACK_FAILED;
      }
      std::optional<Bytes> content = ReadWholeFile(source, why);
      if (!content) {
        err += "instpack: " + where + entry + "source " + source + ": " + why + "\n";
        return INSTPACK_FAILED;
      }
      if (content->size() > PACK_INPUT_MAX || PackStream(*content, packed) == ~std::uint64_t{0}) {
        err += "instpack: " + where + entry + "source " + source + " is too large to pack\n";
        return INSTPACK_FAILED;
      }
      // An empty file still needs a packed byte: size 0 would delete it. A
      // zero byte decodes to nothing (a literal cut off by the end).
      if (packed.empty()) packed.push_back(0);
      if (packed.size() > ENTRY_PACKED_MAX) {
        err += "instpack: " + where + entry + "packs into " + std::to_string(packed.size()) +
               " bytes, more than the 16,777,215 an entry can hold\n";
        return INSTPACK_FAILED;
      }
      expanded += content->size();
      entryExpanded = content->size();
      // The installer counts written entries in the word that also holds
      // its "done" (1002) and "cancel" (1003) values.
      if (++dataEntries > ENTRY_DATA_MAX) {
        err += "instpack: " + where + entry + "more than " + std::to_string(ENTRY_DATA_MAX) +
               " entries with data, the most one installer can count\n";
        return INSTPACK_FAILED;
      }
    }
    if (entries == RECORD_ENTRY_MAX) {
      err += "instpack: " + where + entry + "more than " + std::to_string(RECORD_ENTRY_MAX) +
             " entries, the most the installer checks against its integrity record\n";
      return INSTPACK_FAILED;
    }
    const std::size_t headerAt = installer.size();
    AppendEntryHeader(installer, fields[0][0], fields[1][0], name, static_cast<std::uint32_t>(packed.size()));
    record.AddEntry({installer.data() + headerAt, installer.size() - headerAt}, packed, entryExpanded);
    installer.insert(installer.end(), packed.begin(), packed.end());
    ++entries;
  }
  installer.push_back(END_BYTE);
  const Bytes closing = record.Finish();
  installer.insert(installer.end(), closing.begin(), closing.end());

  if (!WriteFileAtomically(outPath, installer, mode, why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  out += outPath + ": " + std::to_string(entries) + " entries, " + std::to_string(expanded) + " bytes packed into " +
         std::to_string(installer.size() - blockStart) + " behind the stub\n";
  return INSTPACK_OK;
}

// One line on the record for list and verify.
std::string RecordSummary(const RecordReport &record) {
  if (!record.expected) return "record: none (the installer installs it unchecked)";
  if (!record.found || !record.faults.empty()) return "record: damaged (the installer refuses it with 323)";
  return "record: " + std::to_string(record.lines.size()) + " entries at offset " + std::to_string(record.at) +
         ", every checksum holds";
}

int List(const std::string &path, std::string &out, std::string &err) {
  std::string why;
  std::optional<Bytes> file = ReadWholeFile(path, why);
  if (!file) {
    err += "instpack: " + path + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  std::vector<Entry> entries;
  std::size_t end = 0;
  const bool whole = ParseEntries(*file, entries, end, why);
  char line[512];
  std::snprintf(line, sizeof line, "%-4s %-4s %-24s %10s %10s\n", "comp", "pre", "name", "packed", "expanded");
  out += line;
  bool damaged = !whole;
  std::uint64_t packedTotal = 0, expandedTotal = 0;
  for (const Entry &entry : entries) {
    std::string expanded = "delete";
    if (!entry.packed.empty()) {
      unsigned error = 0;
      const std::uint64_t size = DecodeWithInstaller(entry.packed, error).size();
      expanded = error ? "damaged" : std::to_string(size);
      damaged |= error != 0;
      expandedTotal += size;
    }
    packedTotal += entry.packed.size();
    std::snprintf(line, sizeof line, "%-4c %-4c %-24s %10zu %10s\n", entry.component, entry.prerequisite,
                  entry.name.c_str(), entry.packed.size(), expanded.c_str());
    out += line;
  }
  std::snprintf(line, sizeof line, "%zu entries, %llu bytes packed, %llu expanded\n", entries.size(),
                static_cast<unsigned long long>(packedTotal), static_cast<unsigned long long>(expandedTotal));
  out += line;
  if (!whole) err += "instpack: " + path + ": " + why + "\n";
  const std::size_t start = ScanForArchive(*file);
  if (start != NOT_FOUND) {
    const RecordReport record = ExamineRecord(*file, start);
    out += RecordSummary(record) + "\n";
    for (const std::string &fault : record.faults) err += "instpack: " + path + ": " + fault + "\n";
    damaged |= !record.faults.empty();
  }
  return damaged ? INSTPACK_DAMAGED : INSTPACK_OK;
}

// The installer's own walk: FindArchive and the record's check, then each
// header, its size bytes and a full decode, as the unpack worker does with
// every component selected; then the record line by line, naming each entry
// (or the stub) that does not match it.
int Verify(const std::string &path, std::string &out, std::string &err) {
  std::string why;
  std::optional<Bytes> file = ReadWholeFile(path, why);
  if (!file) {
    err += "instpack: " + path + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  ArchiveStream = std::fopen(path.c_str(), "rb");
  if (!ArchiveStream) {
    err += "instpack: " + path + ": " + Errno() + "\n";
    return INSTPACK_FAILED;
  }
  ResetArchiveReader();
  InstallError = 0;
  UnpackStatus = 0;
  unsigned entries = 0, deletions = 0;
  std::uint64_t expanded = 0;
  std::vector<std::uint64_t> expansions;
  bool recordRefused = false;
  if (FindArchive() == 0) {
    InstallError = IDS_ERR_NO_HEADER;
  } else {
    // The installer's check of the record; its verdict is reported below
    // with the record's faults, and the walk goes on so that those can be
    // named.
    recordRefused = CheckArchiveRecord() == 0;
    InstallError = 0;
    InstallPath[0] = '\0';
    EntryNamePos = InstallPath;
    while (ReadEntryHeader() != 0) {
      std::uint8_t size[3];
      if (ArchiveRead(size, 3) != 0) {
        InstallError = IDS_ERR_DAMAGED;
        break;
      }
      PackedRemaining = size[0] | (size[1] << 8) | (size[2] << 16);
      ++entries;
      if (PackedRemaining == 0) {
        ++deletions;
        expansions.push_back(0);
        continue;
      }
      Sink sink{nullptr};
      DecodeCurrentEntry(sink);
      expanded += sink.count;
      expansions.push_back(sink.count);
      if (InstallError != 0) {
        err += "instpack: " + path + ": entry \"" + std::string(EntryNamePos) + "\": ";
        break;
      }
    }
  }
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  const unsigned error = InstallError.load();
  InstallError = 0;
  if (error != 0) {
    if (err.empty() || err.back() == '\n') err += "instpack: " + path + ": ";
    err += "the installer would fail with " + ErrorText(error) + "\n";
  }
  if (error == IDS_ERR_NO_HEADER) return INSTPACK_DAMAGED;

  RecordReport record = ExamineRecord(*file, ScanForArchive(*file));
  if (record.found)
    for (std::size_t k = 0; k < expansions.size() && k < record.lines.size(); ++k)
      if (expansions[k] != record.lines[k].expanded && (error == 0 || k + 1 < expansions.size()))
        record.faults.push_back(EntryLabel(*file, record.lines[k].offset) + ": expands to " +
                                std::to_string(expansions[k]) + " bytes, the record says " +
                                std::to_string(record.lines[k].expanded));
  if (record.found && error == 0 && record.faults.empty() && expansions.size() != record.lines.size())
    record.faults.push_back("the record lists " + std::to_string(record.lines.size()) + " entries, the archive holds " +
                            std::to_string(expansions.size()));
  if (recordRefused && record.faults.empty()) record.faults.push_back("the installer's check refuses the record");
  for (const std::string &fault : record.faults) err += "instpack: " + path + ": " + fault + "\n";
  if (record.expected) {
    if (error != 0 || !record.faults.empty()) {
      err += "instpack: " + path + ": the installer would refuse it with " + ErrorText(IDS_ERR_DAMAGED) +
             " before writing anything\n";
      return INSTPACK_DAMAGED;
    }
  } else {
    if (error != 0) return INSTPACK_DAMAGED;
    // The walk ends at the end byte or at an empty name; only the first is an
    // archive the tool would write, and nothing may follow it.
    std::vector<Entry> parsed;
    std::size_t end = 0;
    if (!ParseEntries(*file, parsed, end, why) || parsed.size() != entries) {
      err += "instpack: " + path + ": " + (why.empty() ? "the entries do not end at the end byte" : why) + "\n";
      return INSTPACK_DAMAGED;
    }
    if (end != file->size()) {
      err += "instpack: " + path + ": " + std::to_string(file->size() - end) + " bytes follow the end byte\n";
      return INSTPACK_DAMAGED;
    }
  }
  out += path + ": " + std::to_string(entries) + " entries (" + std::to_string(deletions) + " deletions), " +
         std::to_string(expanded) + " bytes expanded, all decoded; " + RecordSummary(record) + "\n";
  return INSTPACK_OK;
}

int Pack(const std::string &in, const std::string &outPath, std::string &err) {
  std::string why;
  std::optional<Bytes> input = ReadWholeFile(in, why);
  if (!input) {
    err += "instpack: " + in + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  Bytes packed;
  if (PackStream(*input, packed) == ~std::uint64_t{0}) {
    err += "instpack: " + in + ": too large to pack\n";
    return INSTPACK_FAILED;
  }
  if (!WriteFileAtomically(outPath, packed, DefaultMode(), why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  return INSTPACK_OK;
}

int Unpack(const std::string &in, const std::string &outPath, std::string &err) {
  std::string why;
  std::optional<Bytes> packed = ReadWholeFile(in, why);
  if (!packed) {
    err += "instpack: " + in + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  if (packed->size() > 0x7FFFFFFF) {
    err += "instpack: " + in + ": too large for one stream\n";
    return INSTPACK_FAILED;
  }
  unsigned error = 0;
  Bytes expanded = DecodeWithInstaller(*packed, error);
  if (error != 0) {
    err += "instpack: " + in + ": " + ErrorText(error) + "\n";
    return error == IDS_ERR_DAMAGED ? INSTPACK_DAMAGED : INSTPACK_FAILED;
  }
  if (!WriteFileAtomically(outPath, expanded, DefaultMode(), why)) {
    err += "instpack: " + outPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  return INSTPACK_OK;
}

}  // namespace

std::vector<std::uint8_t> DecodeWithInstaller(std::span<const std::uint8_t> packed, unsigned &error) {
  Bytes expanded;
  error = 0;
  if (packed.empty()) return expanded;
  // fmemopen reads the bytes in place; the reader never writes to them.
  ArchiveStream = fmemopen(const_cast<std::uint8_t *>(packed.data()), packed.size(), "rb");
  if (!ArchiveStream) {
    error = IDS_ERR_DAMAGED;
    return expanded;
  }
  ResetArchiveReader();
  InstallError = 0;
  UnpackStatus = 0;
  PackedRemaining = static_cast<std::int32_t>(packed.size());
  Sink sink{&expanded};
  DecodeCurrentEntry(sink);
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  error = InstallError.load();
  InstallError = 0;
  return expanded;
}

int RunInstpack(std::span<const std::string> args, std::string &out, std::string &err) {
  if (args.empty()) {
    err += USAGE;
    return INSTPACK_USAGE;
  }
  const std::string &command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out += USAGE;
    return INSTPACK_OK;
  }
  const auto rest = args.subspan(1);
  if (command == "build") return Build(rest, out, err);
  if (command == "list" && rest.size() == 1) return List(rest[0], out, err);
  if (command == "verify" && rest.size() == 1) return Verify(rest[0], out, err);
  if (command == "pack" && rest.size() == 2) return Pack(rest[0], rest[1], err);
  if (command == "unpack" && rest.size() == 2) return Unpack(rest[0], rest[1], err);
  err += "instpack: unknown command or wrong arguments: " + command + "\n";
  err += USAGE;
  return INSTPACK_USAGE;
}
