// The reader: buffered reads, the marker scan, and walks over whole archives
// as the unpack worker makes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive_testing.h"

namespace {

using namespace archive_testing;

std::string Marker() { return std::string(ArchiveMarker, MARKER_SIZE); }
const std::string Dashes(10, '-');
std::string Image() { return std::string("MZ\x90\x01program image ") + Marker() + std::string("\x00\x01 code", 7); }

// One entry: component, prerequisite, separator, name, 0x00, three size
// bytes (least significant first), packed data.
std::string Entry(const std::string &name, const std::string &packed = "\x20\x90\xA0\x84", char component = '0',
                  char separator = '.') {
  std::string e{component, '0', separator};
  e += name;
  e.push_back('\0');
  const std::size_t n = packed.size();
  e.push_back(static_cast<char>(n & 0xFF));
  e.push_back(static_cast<char>((n >> 8) & 0xFF));
  e.push_back(static_cast<char>((n >> 16) & 0xFF));
  return e + packed;
}

std::string Archive(const std::string &entries) { return Image() + Dashes + Marker() + entries + std::string(1, '\0'); }

constexpr const char *DIRECTORY = "C:\\TVL2\\";

struct Walk {
  bool found = false;
  std::string entries;  // "component name size;" for each header read, the size left out when cut
  USHORT error = 0;
  std::string path;     // ArchiveNames after the walk
};

// Finds the archive and walks its entries as the worker does, skipping the
// data of each entry.
Walk WalkArchive(const std::string &file, const char *directory = DIRECTORY) {
  FILE *f = OpenBytes(ToBytes(file));
  EXPECT_NE(f, nullptr);
  PointReaderAt(f, nullptr, 0, 0);
  std::strcpy(ArchiveNames, directory);
  EntryNamePos = ArchiveNames + std::strlen(ArchiveNames);

  Walk w;
  w.found = FindArchive() != 0;
  if (w.found) {
    while (UCHAR length = ReadEntryHeader()) {
      EXPECT_EQ(length, std::strlen(EntryNamePos));
      w.entries += std::string(1, EntryComponent) + " " + EntryNamePos;
      PackedRemaining = 0;
      if (ArchiveRead(&PackedRemaining, 3) != 0) {
        ArchiveError = 323;
        break;
      }
      w.entries += " " + std::to_string(PackedRemaining) + ";";
      if (PackedRemaining != 0) SkipEntry();
    }
  }
  w.error = ArchiveError;
  w.path = ArchiveNames;
  std::fclose(f);
  ArchiveError = 0;
  ArchiveStatus = ARCHIVE_COUNT_HELD;
  return w;
}

TEST(FindArchive, FindsTheSecondMarkerOnly) {
  struct Case {
    const char *name;
    std::string file;
    bool found;
  };
  const std::string entries = Entry("A.EXE");
  const Case cases[] = {
      {"the image's own marker only", Image(), false},
      {"an empty file", "", false},
      {"the appended block", Archive(entries), true},
      {"no dashes, no Z in the image's last nine bytes", Image() + Marker() + entries + '\0', true},
      {"a Z right ahead of the marker takes its first byte", Image() + "Z" + Marker() + entries + '\0', false},
      {"a Z nine bytes ahead hides it", Image() + "Z12345678" + Marker() + entries + '\0', false},
      {"a Z ten bytes ahead does not", Image() + "Z123456789" + Marker() + entries + '\0', true},
      {"the file ends inside the nine bytes behind a Z", Image() + "xxZIPZIP", false},
      {"a marker without its 0x00", Image() + Dashes + "ZIPZIPZIPA" + entries, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WalkArchive(c.file).found, c.found);
  }
}

// The scan passes over a block at a time: a marker, or a Z that hides one,
// placed across every position of a block boundary is seen as byte by byte.
TEST(FindArchive, SeesAMarkerAcrossEveryBlockBoundary) {
  const std::string entries = Entry("A.EXE");
  for (std::size_t back = 0; back <= MARKER_SIZE + 1; ++back) {
    SCOPED_TRACE("the marker starts " + std::to_string(back) + " bytes before the block's end");
    std::string image = Image();
    image.resize(ARCHIVE_BLOCK - back, 'x');
    const Walk w = WalkArchive(image + Marker() + entries + '\0');
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.entries, "0 A.EXE 4;");
    EXPECT_FALSE(WalkArchive(image.substr(0, image.size() - 1) + "Z" + Marker() + entries + '\0').found);
  }
}

TEST(FindArchive, LeavesTheStreamOnTheFirstEntry) {
  FILE *f = OpenBytes(ToBytes(Archive("7")));
  ArchiveStream = f;
  ResetArchiveReader();
  ArchiveError = 0;
  ASSERT_EQ(FindArchive(), 1);
  char c = 0;
  EXPECT_EQ(ArchiveRead(&c, 1), 0);
  EXPECT_EQ(c, '7');
  std::fclose(f);
}

TEST(FindArchive, DoesNothingOnceAnErrorIsSet) {
  FILE *f = OpenBytes(ToBytes(Archive(Entry("A.EXE"))));
  ArchiveStream = f;
  ResetArchiveReader();
  ArchiveError = 321;
  EXPECT_EQ(FindArchive(), 0);
  EXPECT_EQ(std::ftell(f), 0);  // not a byte read
  EXPECT_EQ(ReadEntryHeader(), 0);
  EXPECT_EQ(ArchiveError, 321);
  std::fclose(f);
  ArchiveError = 0;
}

TEST(ReadEntryHeader, WalksArchives) {
  std::string big(16777215, '\0');  // all zero: literals of 0x00
  const std::string sizeMax = Entry("BIG.DAT", big);
  const std::string cutName = Archive(Entry("A.EXE")).substr(0, (Image() + Dashes + Marker()).size() + 5);
  const std::string full = Archive(Entry("A.EXE") + Entry("B.DLL", "\x80", '1'));
  struct Case {
    const char *name;
    std::string file;
    std::string entries;
    USHORT error;
    std::string path;  // ArchiveNames afterwards
  };
  const Case cases[] = {
      {"two entries, then the end byte", full, "0 A.EXE 4;1 B.DLL 1;", 0, DIRECTORY},
      {"no entries", Archive(""), "", 0, DIRECTORY},
      {"size 0 is followed by the next header", Archive(Entry("OLD.DLL", "") + Entry("A.EXE")), "0 OLD.DLL 0;0 A.EXE 4;",
       0, DIRECTORY},
      {"size 16777215", Archive(sizeMax), "0 BIG.DAT 16777215;", 0, DIRECTORY},
      {"an empty name ends the walk", Archive(Entry("A.EXE") + Entry("") + Entry("B.EXE")), "0 A.EXE 4;", 0,
       std::string(DIRECTORY)},
      {"separator other than '.'", Archive(Entry("A.EXE", "\x80", '0', ',')), "", 323, std::string(DIRECTORY)},
      {"no end byte", full.substr(0, full.size() - 1), "0 A.EXE 4;1 B.DLL 1;", 323, DIRECTORY},
      {"cut inside the name", cutName, "", 323, std::string(DIRECTORY) + "A."},
      // full ends with B's 13 header and data bytes (3 size bytes, 1 packed) and the end byte.
      {"cut inside the size bytes", full.substr(0, full.size() - 1 - 1 - 2), "0 A.EXE 4;1 B.DLL", 323,
       std::string(DIRECTORY) + "B.DLL"},
      {"cut inside the packed data", full.substr(0, full.size() - 1 - 13 - 2), "0 A.EXE 4;", 323,
       std::string(DIRECTORY) + "A.EXE"},
      // Names that are not one plain component would write outside the
      // directory: damage, before anything is written.
      {"name ..", Archive(Entry("..")), "", 323, std::string(DIRECTORY) + ".."},
      {"name .", Archive(Entry(".")), "", 323, std::string(DIRECTORY) + "."},
      {"name with a backslash", Archive(Entry("..\\CONFIG.SYS")), "", 323, std::string(DIRECTORY) + "..\\CONFIG.SYS"},
      {"name with a slash", Archive(Entry("SUB/A.EXE")), "", 323, std::string(DIRECTORY) + "SUB/A.EXE"},
      {"name with a drive", Archive(Entry("D:A.EXE")), "", 323, std::string(DIRECTORY) + "D:A.EXE"},
      {"dots inside a name are fine", Archive(Entry("...A")), "0 ...A 4;", 0, DIRECTORY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = WalkArchive(c.file);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.entries, c.entries);
    EXPECT_EQ(w.error, c.error);
    EXPECT_EQ(w.path, c.path);
  }
}

TEST(ReadEntryHeader, RefusesANameThatWouldNotFitInInstallPath) {
  // A 190-character directory and its backslash leave 8 name characters
  // and the terminating zero in the 200 bytes.
  const std::string directory = "C:\\" + std::string(187, 'D') + "\\";
  ASSERT_EQ(directory.size(), 191u);
  struct Case {
    std::string name;
    USHORT error;
  };
  const Case cases[] = {{"ABCDEFGH", 0}, {"ABCDEFGHI", 323}, {std::string(300, 'N'), 323}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.size());
    const Walk w = WalkArchive(Archive(Entry(c.name) + Entry("B")), directory.c_str());
    EXPECT_EQ(w.error, c.error);
    EXPECT_EQ(w.entries, c.error == 0 ? "0 " + c.name + " 4;0 B 4;" : "");
    // The end byte, or the refused name, leaves the directory alone.
    EXPECT_EQ(w.path, directory);
  }
}

TEST(LongestEntryName, ScansTheHeadersWithoutDecodingAndStopsWhereTheWalkWould) {
  const std::string big(40000, 'p');  // not a valid stream: the scan never decodes it
  struct Case {
    const char *what;
    std::string entries;  // behind the marker; the end byte is added
    std::size_t longest;
  } cases[] = {
      {"no entries", "", 0},
      {"one", Entry("A.EXE"), 5},
      {"the longest anywhere", Entry("A") + Entry("LONGER.NAME", big) + Entry("MID.X"), 11},
      {"across blocks", Entry("A", big) + Entry("B", big) + Entry(std::string(150, 'N')), 150},
      {"a deletion entry counts", Entry("A") + Entry("GONE.DLL", ""), 8},
      {"an empty name ends it", Entry("AB") + Entry("") + Entry("BEHIND.THE.END"), 2},
      {"a bad separator ends it", Entry("AB") + Entry("WRONG.SEP", "\x20\x90\xA0\x84", '0', '!'), 2},
      {"data cut short ends it", Entry("AB") + Entry("CUT", big).substr(0, 20), 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FILE *f = OpenBytes(ToBytes(Archive(c.entries)));
    PointReaderAt(f, nullptr, 0, 0);
    ArchiveError = 0;
    ASSERT_EQ(FindArchive(), 1);
    const long first = ArchiveTell();
    EXPECT_EQ(LongestEntryName(), c.longest);
    EXPECT_EQ(ArchiveError, 0);
    // Back at the first header, the reader delivers it again.
    ASSERT_TRUE(ArchiveSeek(first));
    char component = 0;
    EXPECT_EQ(ArchiveRead(&component, 1), 0);
    EXPECT_EQ(component, c.entries.empty() ? '\0' : '0');
    std::fclose(f);
  }
}

TEST(ArchiveRead, DeliversAcrossBlocksAndReportsWhatIsMissing) {
  std::string file(40000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + i / 256);
  FILE *f = OpenBytes(ToBytes(file));
  ArchiveStream = f;
  ResetArchiveReader();
  static char got[ARCHIVE_BLOCK];
  struct Step {
    std::size_t at;  // offset the read starts at
    USHORT count;
    bool discard;
    USHORT missing;
  };
  const Step steps[] = {
      {0, 100, false, 0},
      {100, 16384, false, 0},  // rest of the first block and into the second
      {16484, 10000, true, 0},
      {26484, 13516, false, 0},  // up to the end exactly
      {40000, 0, false, 0},
      {40000, 5, false, 5},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.at);
    std::memset(got, 0, sizeof got);
    EXPECT_EQ(ArchiveRead(s.discard ? nullptr : got, s.count), s.missing);
    if (!s.discard && s.missing == 0) {
      EXPECT_EQ(std::string(got, s.count), file.substr(s.at, s.count));
    }
  }
  std::fclose(f);
  // A short read delivers what there is.
  f = OpenBytes(ToBytes("abc"));
  ArchiveStream = f;
  ResetArchiveReader();
  std::memset(got, 0, sizeof got);
  EXPECT_EQ(ArchiveRead(got, 10), 7);
  EXPECT_EQ(std::string(got), "abc");
  std::fclose(f);
}

}  // namespace
