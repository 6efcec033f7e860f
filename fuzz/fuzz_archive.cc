// Any bytes as the tail of a program file: the reader and the decoder must
// walk it as a plain reference walker over the whole file does (the same
// entries, names, sizes, outputs and error), keep InstallPath inside its 200
// bytes, and write no more than the reference expands.
//
// Input: byte 0 sets the directory's length (so names meet the end of
// InstallPath), bit 0 of byte 1 puts the ten '-' and a marker in front of
// the rest, the rest follows a small program image that holds the marker.
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "state/state.h"

namespace {

const std::string &Marker() {
  static const std::string m(ArchiveMarker, MARKER_SIZE);
  return m;
}

struct Entry {
  char component;
  std::string name;
  std::int32_t size;
  std::string written;
};

struct Walk {
  bool found = false;
  std::vector<Entry> entries;
  USHORT error = 0;
};

bool PlainName(const std::string &name) {
  return name.find_first_of("\\/:") == std::string::npos && name != "." && name != "..";
}

// The reference: the format read straight off the whole file.
Walk WalkReference(const std::string &f, std::size_t nameRoom) {
  Walk w;
  const std::size_t n = f.size();
  std::size_t pos = 0, seen = 0;
  for (std::size_t i = 0; i < n;) {
    if (f[i] != 'Z') {
      ++i;
      continue;
    }
    if (i + MARKER_SIZE > n) break;
    if (f.compare(i, MARKER_SIZE, Marker()) == 0 && ++seen == 2) {
      pos = i + MARKER_SIZE;
      w.found = true;
      break;
    }
    i += MARKER_SIZE;  // the scan never backs up
  }
  if (!w.found) return w;
  for (;;) {
    auto damaged = [&] { w.error = 323; };
    if (pos >= n) return damaged(), w;
    Entry e{f[pos++], "", 0, ""};
    if (e.component == '\0') return w;
    if (pos >= n) return damaged(), w;
    ++pos;  // prerequisite
    if (pos >= n || f[pos] != '.') return damaged(), w;
    ++pos;
    for (;;) {
      if (pos >= n) return damaged(), w;
      const char b = f[pos++];
      if (b == '\0') break;
      if (e.name.size() == nameRoom) return damaged(), w;
      e.name.push_back(b);
    }
    if (e.name.empty()) return w;
    if (!PlainName(e.name)) return damaged(), w;
    if (pos + 3 > n) {
      w.entries.push_back(e);
      return damaged(), w;
    }
    e.size = static_cast<std::uint8_t>(f[pos]) | static_cast<std::uint8_t>(f[pos + 1]) << 8 |
             static_cast<std::uint8_t>(f[pos + 2]) << 16;
    pos += 3;
    const std::size_t avail = std::min<std::size_t>(e.size, n - pos);
    const auto *packed = reinterpret_cast<const std::uint8_t *>(f.data() + pos);
    if (avail < static_cast<std::size_t>(e.size)) {
      // The first piece the file cannot fill fails; what the full pieces
      // before it expanded to went out in whole blocks only.
      const std::size_t full = avail / ARCHIVE_BLOCK * ARCHIVE_BLOCK;
      archive_testing::OracleResult o = archive_testing::OracleDecode({packed, full});
      o.error = 323;
      e.written = fuzz::ExpectedWrite(o);
      w.entries.push_back(e);
      return damaged(), w;
    }
    if (e.size != 0) {
      const archive_testing::OracleResult o = archive_testing::OracleDecode({packed, avail});
      e.written = fuzz::ExpectedWrite(o);
      if (o.error != 0) {
        w.entries.push_back(e);
        w.error = o.error;
        return w;
      }
    }
    w.entries.push_back(e);
    pos += e.size;
  }
}

// The installer's walk, as the unpack worker makes it, every entry selected.
Walk WalkInstaller(std::string &file, const std::string &directory) {
  Walk w;
  FILE *in = fmemopen(file.data(), file.size(), "rb");
  if (in == nullptr) fuzz::Fail("stream");
  ArchiveStream = in;
  ResetArchiveReader();
  InstallError = 0;
  UnpackStatus = 0;
  std::memcpy(InstallPath, directory.c_str(), directory.size() + 1);
  EntryNamePos = InstallPath + directory.size();
  w.found = FindArchive() != 0;
  while (w.found) {
    const UCHAR length = ReadEntryHeader();
    if (std::memchr(InstallPath, '\0', PATH_BUFFER) == nullptr) fuzz::Fail("InstallPath unterminated");
    if (length == 0) break;
    if (length != std::strlen(EntryNamePos)) fuzz::Fail("name length");
    Entry e{EntryComponent, EntryNamePos, 0, ""};
    PackedRemaining = 0;
    if (ArchiveRead(&PackedRemaining, 3) != 0) {
      InstallError = 323;
      w.entries.push_back(e);
      break;
    }
    e.size = PackedRemaining;
    if (e.size != 0) {
      FILE *out = fuzz::OpenOutput(e.written);
      OutputStream = out;
      EntrySelected = 1;
      DecodeEntry();
      FlushOutput();
      std::fclose(out);
    }
    w.entries.push_back(e);
    if (InstallError != 0) break;
  }
  w.error = InstallError;
  std::fclose(in);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::string directory = "C:\\" + std::string(data[0] % 196, 'D') + "\\";  // at most 199 characters
  std::string file = std::string("MZ\x90\x01 image ") + Marker() + std::string("\x00 code", 6);
  if (data[1] & 1) file += std::string(10, '-') + Marker();
  file.append(reinterpret_cast<const char *>(data + 2), size - 2);

  const Walk want = WalkReference(file, PATH_BUFFER - 1 - directory.size());
  const Walk got = WalkInstaller(file, directory);
  if (got.found != want.found) fuzz::Fail("archive found differs");
  if (got.error != want.error) fuzz::Fail("error differs");
  if (got.entries.size() != want.entries.size()) fuzz::Fail("entry count differs");
  for (std::size_t i = 0; i < got.entries.size(); ++i) {
    const Entry &g = got.entries[i], &r = want.entries[i];
    if (g.component != r.component || g.name != r.name) fuzz::Fail("header differs");
    if (g.size != r.size) fuzz::Fail("size differs");
    if (g.written != r.written) fuzz::Fail("output differs");
  }
  return 0;
}
