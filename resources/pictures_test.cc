// The pictures: the compiled bitmaps and icon read back through the layer's
// reader, recognised by file(1), and the reader and PNG writer on files built
// byte by byte here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "os2/pm/bitmap.h"
#include "os2/pm/resource.h"

namespace {

const BinaryResource *Find(const BinaryResource *list, std::size_t n, ULONG id) {
  for (std::size_t i = 0; i < n; ++i)
    if (list[i].id == id) return &list[i];
  return nullptr;
}

std::span<const std::uint8_t> Bytes(const BinaryResource *r) { return {r->data, r->size}; }

unsigned Le16(std::span<const std::uint8_t> f, std::size_t at) { return f[at] | f[at + 1] << 8; }
std::uint32_t Le32(std::span<const std::uint8_t> f, std::size_t at) { return Le16(f, at) | Le16(f, at + 2) << 16; }

// A scratch folder for files file(1) looks at.
class Scratch : public ::testing::Test {
 protected:
  std::string Save(const char *name, std::span<const std::uint8_t> bytes) {
    ScratchFolder::Write(scratch_.Path(name),
                        std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    return scratch_.Path(name);
  }
  // What file(1) says of PATH, without the name; empty when there is no file(1).
  static std::string FileSays(const std::string &path) {
    std::string out;
    if (FILE *p = popen(("file -b '" + path + "' 2>/dev/null").c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      if (pclose(p) != 0) out.clear();
    }
    return out;
  }
  static bool HaveFile() { return std::system("file --version >/dev/null 2>&1") == 0; }
  ScratchFolder scratch_{"pictures_test"};
};

TEST(Bitmaps, ReadBackAtTheirSizesIn16Colours) {
  struct Case {
    ULONG id;
    int width, height;
  };
  for (const Case c : {Case{201, 160, 204}, Case{202, 200, 256}}) {
    SCOPED_TRACE(c.id);
    const BinaryResource *r = Find(Resources.bitmaps, Resources.bitmapCount, c.id);
    ASSERT_NE(r, nullptr);
    auto f = Bytes(r);
    // The headers as stored: "BM", the 12-byte information header, 4 bits a
    // pel, 16 colour triples, rows of 4-byte multiples.
    ASSERT_GE(f.size(), 74u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(Le32(f, 14), 12u);
    EXPECT_EQ(Le16(f, 18), static_cast<unsigned>(c.width));
    EXPECT_EQ(Le16(f, 20), static_cast<unsigned>(c.height));
    EXPECT_EQ(Le16(f, 22), 1u);
    EXPECT_EQ(Le16(f, 24), 4u);
    EXPECT_EQ(Le32(f, 10), 14u + 12u + 16u * 3u);
    EXPECT_EQ(f.size(), 74u + ((c.width * 4 + 31) / 32) * 4 * c.height);

    RgbaPicture pic;
    ASSERT_TRUE(ReadOs2Bitmap(f, &pic));
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, c.height);
    EXPECT_EQ(pic.bitCount, 4);
    EXPECT_EQ(pic.headerSize, 12);
    // A picture, not a flat fill: several colours, all opaque.
    std::vector<std::uint32_t> seen;
    for (std::uint32_t p : pic.pels) {
      EXPECT_EQ(PelAlpha(p), 255);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
    EXPECT_GE(seen.size(), 8u);
  }
}

TEST(ProgramIcon, HoldsThreeColourIconsAndPicksEach) {
  const BinaryResource *r = Find(Resources.pointers, Resources.pointerCount, 1);
  ASSERT_NE(r, nullptr);
  auto f = Bytes(r);
  std::vector<IconEntry> list = ListOs2Icons(f);
  ASSERT_EQ(list.size(), 3u);
  struct Want {
    int size, bitCount;
  };
  const Want wants[] = {{32, 4}, {32, 1}, {40, 4}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].width, wants[i].size);
    EXPECT_EQ(list[i].height, wants[i].size);
    EXPECT_EQ(list[i].bitCount, wants[i].bitCount);
    EXPECT_EQ(f[list[i].offset], 'C');
    EXPECT_EQ(f[list[i].offset + 1], 'I');
    EXPECT_EQ(Le32(f, list[i].offset + 14), 12u);  // 1.x information header

    RgbaPicture pic;
    ASSERT_TRUE(ReadOs2Icon(f, wants[i].size, wants[i].bitCount, &pic));
    EXPECT_EQ(pic.width, wants[i].size);
    EXPECT_EQ(pic.bitCount, wants[i].bitCount);
    // The ground shows through at the corners; the middle is drawn.
    int n = pic.width;
    EXPECT_EQ(PelAlpha(pic.pels[0]), 0);
    EXPECT_EQ(PelAlpha(pic.pels[n - 1]), 0);
    EXPECT_EQ(PelAlpha(pic.pels[(n / 2) * n + n / 2]), 255);
    if (wants[i].bitCount == 1)
      for (std::uint32_t p : pic.pels) {
        bool blackOrWhite = (p & 0xFFFFFF) == 0 || (p & 0xFFFFFF) == 0xFFFFFF;
        EXPECT_TRUE(blackOrWhite) << std::hex << p;
      }
  }
  // No 16 x 16 image: the nearest width is taken, in the depth asked for.
  RgbaPicture pic;
  ASSERT_TRUE(ReadOs2Icon(f, 16, 1, &pic));
  EXPECT_EQ(pic.width, 32);
  EXPECT_EQ(pic.bitCount, 1);
  ASSERT_TRUE(ReadOs2Icon(f, 48, 8, &pic));
  EXPECT_EQ(pic.width, 40);
  EXPECT_EQ(pic.bitCount, 4);
}

TEST_F(Scratch, FileRecognisesEachPictureAsTheOs2Format) {
  if (!HaveFile()) GTEST_SKIP() << "file(1) is not installed";
  const BinaryResource *b201 = Find(Resources.bitmaps, Resources.bitmapCount, 201);
  const BinaryResource *b202 = Find(Resources.bitmaps, Resources.bitmapCount, 202);
  const BinaryResource *icon = Find(Resources.pointers, Resources.pointerCount, 1);
  ASSERT_TRUE(b201 && b202 && icon);
  // The product's icon comes from the same generator.
  std::string tvl = scratch_.Path("TVL.ICO");
  ASSERT_EQ(std::system((std::string("'") + IMAGEGEN + "' icon '" + tvl + "'").c_str()), 0);
  struct Case {
    std::string path;
    const char *words[2];
  };
  const Case cases[] = {
      {Save("LOGO201.BMP", Bytes(b201)), {"PC bitmap, OS/2 1.x format", "160 x 204 x 4"}},
      {Save("LOGO202.BMP", Bytes(b202)), {"PC bitmap, OS/2 1.x format", "200 x 256 x 4"}},
      {Save("INSTALL.ICO", Bytes(icon)), {"OS/2 graphic array", "OS/2 1.x color icon 32 x 32"}},
      {tvl, {"OS/2 graphic array", "OS/2 1.x color icon 32 x 32"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::string says = FileSays(c.path);
    for (const char *w : c.words) EXPECT_NE(says.find(w), std::string::npos) << says;
  }
}

// A 3 x 2 bitmap, 4 bits a pel, built here: top row colours 1 2 3, bottom
// row 4 5 15. Stored bottom-up, high nibble first, colours blue-green-red.
std::vector<std::uint8_t> TinyBitmap() {
  std::vector<std::uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 74, 0, 0, 0,
                                 12, 0, 0, 0, 3, 0, 2, 0, 1, 0, 4, 0};
  for (int i = 0; i < 16; ++i) {
    f.push_back(static_cast<std::uint8_t>(i * 16));      // blue
    f.push_back(static_cast<std::uint8_t>(i));           // green
    f.push_back(static_cast<std::uint8_t>(255 - i));     // red
  }
  f.insert(f.end(), {0x45, 0xF0, 0, 0});  // bottom row
  f.insert(f.end(), {0x12, 0x30, 0, 0});  // top row
  f[2] = static_cast<std::uint8_t>(f.size());
  return f;
}

TEST(ReadOs2Bitmap, TurnsRowsTopDownAndColoursToRgb) {
  RgbaPicture pic;
  ASSERT_TRUE(ReadOs2Bitmap(TinyBitmap(), &pic));
  ASSERT_EQ(pic.width, 3);
  ASSERT_EQ(pic.height, 2);
  const int want[6] = {1, 2, 3, 4, 5, 15};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    int i = want[k];
    EXPECT_EQ(pic.pels[k], RgbaPel(255 - i, i, i * 16));
  }
}

TEST(ReadOs2Bitmap, RefusesWhatIsNotAWhole1xBitmap) {
  struct Case {
    const char *what;
    std::size_t at;  // byte to change, or the size to cut to when value < 0
    int value;
  };
  const Case cases[] = {
      {"cut short in the last row", 80, -1},
      {"cut inside the colour table", 40, -1},
      {"a Windows 40-byte header", 14, 40},
      {"bits offset past the end", 10, 200},
      {"two planes", 22, 2},
      {"3 bits a pel", 24, 3},
      {"not BM", 1, 'A'},
      {"zero width", 18, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> f = TinyBitmap();
    if (c.value < 0) f.resize(c.at);
    else f[c.at] = static_cast<std::uint8_t>(c.value);
    RgbaPicture pic;
    EXPECT_FALSE(ReadOs2Bitmap(f, &pic));
  }
}

// An icon array of one 8 x 2 colour icon, built here. Pels (top row first):
//   row 0: transparent, inverted, then colours 1..6
//   row 1: colours 7..14
std::vector<std::uint8_t> TinyIconArray(std::uint32_t offNext = 0) {
  std::vector<std::uint8_t> f = {'B', 'A', 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  f[6] = offNext & 0xFF;
  // mask at 14: "CI", 8 x 4 at 1 bit, colours black and white; bits at 120
  f.insert(f.end(), {'C', 'I', 26, 0, 0, 0, 4, 0, 1, 0, 120, 0, 0, 0, 12, 0, 0, 0, 8, 0, 4, 0, 1, 0, 1, 0});
  f.insert(f.end(), {0, 0, 0, 255, 255, 255});
  // colour at 46: "CI", 8 x 2 at 4 bits; bits at 136
  f.insert(f.end(), {'C', 'I', 26, 0, 0, 0, 4, 0, 1, 0, 136, 0, 0, 0, 12, 0, 0, 0, 8, 0, 2, 0, 1, 0, 4, 0});
  for (int i = 0; i < 16; ++i) f.insert(f.end(), {static_cast<std::uint8_t>(i), 0, 0});  // blue = index
  // Mask rows bottom-up: XOR row 1, XOR row 0, AND row 1, AND row 0.
  f.insert(f.end(), {0x00, 0, 0, 0});
  f.insert(f.end(), {0x40, 0, 0, 0});  // pel 1 of row 0 inverted
  f.insert(f.end(), {0x00, 0, 0, 0});
  f.insert(f.end(), {0xC0, 0, 0, 0});  // pels 0 and 1 of row 0 screen-based
  // Colour rows bottom-up.
  f.insert(f.end(), {0x78, 0x9A, 0xBC, 0xDE});
  f.insert(f.end(), {0x00, 0x12, 0x34, 0x56});
  return f;
}

TEST(ReadOs2Icon, CombinesTheMasksWithTheColourPicture) {
  std::vector<std::uint8_t> f = TinyIconArray();
  ASSERT_EQ(f.size(), 144u);
  RgbaPicture pic;
  ASSERT_TRUE(ReadOs2Icon(f, 8, 4, &pic));
  ASSERT_EQ(pic.width, 8);
  ASSERT_EQ(pic.height, 2);
  EXPECT_EQ(PelAlpha(pic.pels[0]), 0);           // AND 1, XOR 0
  EXPECT_EQ(pic.pels[1], RgbaPel(0, 0, 0));      // AND 1, XOR 1: inverted, shown black
  for (int k = 2; k < 16; ++k) {
    SCOPED_TRACE(k);
    // 1..6 on row 0, 7..14 on row 1; blue holds the index
    EXPECT_EQ(pic.pels[k], RgbaPel(0, 0, static_cast<std::uint8_t>(k - 1)));
  }
}

TEST(ReadOs2Icon, RefusesBrokenChainsAndHeaders) {
  struct Case {
    const char *what;
    std::vector<std::uint8_t> file;
  };
  std::vector<std::uint8_t> cut = TinyIconArray();
  cut.resize(140);
  std::vector<std::uint8_t> badMask = TinyIconArray();
  badMask[34] = 3;  // mask height 3: not twice anything
  std::vector<std::uint8_t> badColour = TinyIconArray();
  badColour[64] = 9;  // colour width differs from the mask's
  const Case cases[] = {
      {"pels cut short", cut},
      {"odd mask height", badMask},
      {"colour and mask widths differ", badColour},
      {"next header past the end", TinyIconArray(200)},
      {"a bitmap is no icon", TinyBitmap()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RgbaPicture pic;
    EXPECT_FALSE(ReadOs2Icon(c.file, 32, 4, &pic));
    EXPECT_TRUE(ListOs2Icons(c.file).empty());
  }
}

TEST(ListOs2Icons, FollowsTheChainForwardOnly) {
  // A second "BA" block at 144, a copy of the first (same pels).
  std::vector<std::uint8_t> two = TinyIconArray(144);
  two.insert(two.end(), two.begin(), two.begin() + 120);
  two[144 + 6] = 0;  // the end of the chain
  two[144 + 10] = 0x00;  // cxDisplay 1024
  two[144 + 11] = 0x04;
  std::vector<IconEntry> list = ListOs2Icons(two);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].offset, 158u);
  EXPECT_EQ(list[1].cxDisplay, 1024);
  // Pointing back at the first header would make the chain circle.
  two[144 + 6] = 14;
  EXPECT_TRUE(ListOs2Icons(two).empty());
}

// Inflate for stored blocks only, checking what a PNG reader checks.
std::uint32_t Crc(const std::uint8_t *p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
std::uint32_t Be32(const std::vector<std::uint8_t> &f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
}

TEST_F(Scratch, WritePngMakesAFileAPngReaderAccepts) {
  // 300 x 60 pels make more than one stored block (65535 bytes each).
  const int w = 300, h = 60;
  std::vector<std::uint32_t> pels(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pels[y * w + x] = RgbaPel(x & 0xFF, y * 4, (x + y) & 0xFF, x % 3 ? 255 : 0);
  std::string path = scratch_.Path("out.png");
  ASSERT_TRUE(WritePng(path.c_str(), pels.data(), w, h));

  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GT(f.size(), 8u);
  ASSERT_TRUE(std::equal(sig, sig + 8, f.begin()));
  std::vector<std::uint8_t> z;
  std::size_t at = 8;
  std::vector<std::string> chunks;
  while (at + 12 <= f.size()) {
    std::uint32_t len = Be32(f, at);
    ASSERT_LE(at + 12 + len, f.size());
    std::string type(f.begin() + at + 4, f.begin() + at + 8);
    chunks.push_back(type);
    EXPECT_EQ(Crc(&f[at + 4], len + 4), Be32(f, at + 8 + len)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(Be32(f, at + 8), static_cast<std::uint32_t>(w));
      EXPECT_EQ(Be32(f, at + 12), static_cast<std::uint32_t>(h));
      EXPECT_EQ(f[at + 16], 8);  // bit depth
      EXPECT_EQ(f[at + 17], 6);  // RGBA
    }
    if (type == "IDAT") z.insert(z.end(), f.begin() + at + 8, f.begin() + at + 8 + len);
    at += 12 + len;
  }
  EXPECT_EQ(at, f.size());
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  // zlib header, stored blocks, Adler-32 of the filtered rows.
  ASSERT_GE(z.size(), 6u);
  EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);
  std::vector<std::uint8_t> raw;
  std::size_t p = 2;
  int blocks = 0;
  for (bool last = false; !last;) {
    ASSERT_LE(p + 5, z.size());
    last = z[p] & 1;
    EXPECT_EQ(z[p] >> 1, 0);  // stored
    unsigned len = z[p + 1] | z[p + 2] << 8, nlen = z[p + 3] | z[p + 4] << 8;
    EXPECT_EQ(len ^ 0xFFFF, nlen);
    ASSERT_LE(p + 5 + len, z.size());
    raw.insert(raw.end(), z.begin() + p + 5, z.begin() + p + 5 + len);
    p += 5 + len;
    ++blocks;
  }
  EXPECT_GT(blocks, 1);
  ASSERT_EQ(p + 4, z.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(Be32(z, p), (b << 16) | a);
  ASSERT_EQ(raw.size(), static_cast<std::size_t>((w * 4 + 1) * h));
  for (int y = 0; y < h; ++y) {
    ASSERT_EQ(raw[y * (w * 4 + 1)], 0) << "filter of row " << y;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t *q = &raw[y * (w * 4 + 1) + 1 + x * 4];
      ASSERT_EQ(RgbaPel(q[0], q[1], q[2], q[3]), pels[y * w + x]) << x << "," << y;
    }
  }
  if (HaveFile()) {
    std::string says = FileSays(path);
    EXPECT_NE(says.find("PNG image data, 300 x 60, 8-bit/color RGBA"), std::string::npos) << says;
  }
}

TEST_F(Scratch, WritePngFailsWithoutLeavingAFile) {
  std::uint32_t pel = 0;
  EXPECT_FALSE(WritePng(scratch_.Path("no/such/folder.png").c_str(), &pel, 1, 1));
  EXPECT_FALSE(WritePng(scratch_.Path("empty.png").c_str(), &pel, 0, 1));
  EXPECT_NE(access(scratch_.Path("empty.png").c_str(), F_OK), 0);
}

// Every step of the write goes through the system-call table: a failed
// write, flush or close is a failure with no file left (one that was there
// before is gone rather than half replaced); a failed open leaves an old
// file as it was.
TEST_F(Scratch, WritePngFailsAtEachSystemCallWithoutLeavingAFile) {
  const std::vector<std::uint32_t> pels(40 * 40, RgbaPel(1, 2, 3));
  const struct {
    Syscall call;
    const char *name;
  } steps[] = {{SYS_OPEN, "open"}, {SYS_WRITE, "write"}, {SYS_FSYNC, "fsync"}, {SYS_CLOSE, "close"}};
  for (bool existed : {false, true}) {
    for (const auto &step : steps) {
      SCOPED_TRACE(std::string(step.name) + (existed ? ", over an old file" : ", a new file"));
      const std::string path = scratch_.Path("icon.png");
      if (existed) ScratchFolder::Write(path, "old");
      ResetSyscalls();
      ASSERT_TRUE(WritePng(path.c_str(), pels.data(), 40, 40));
      EXPECT_GE(SyscallCount(step.call), 1u) << "the writer never made this call through the table";
      ASSERT_EQ(unlink(path.c_str()), 0);
      if (existed) ScratchFolder::Write(path, "old");
      ResetSyscalls();
      FailNthSyscall(step.call, 1, ENOSPC);
      EXPECT_FALSE(WritePng(path.c_str(), pels.data(), 40, 40));
      ResetSyscalls();
      if (existed && step.call == SYS_OPEN) {
        EXPECT_EQ(ScratchFolder::Read(path), "old");
        ASSERT_EQ(unlink(path.c_str()), 0);
      } else {
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file was left behind";
      }
    }
  }
}

}  // namespace
