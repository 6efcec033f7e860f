// OS/2 1.x bitmap and icon reader, PNG writer.
#include "os2/pm/bitmap.h"

#include <fcntl.h>
#include <zlib.h>

#include <cstring>

#include "os2/dos/syscalls.h"

namespace {

constexpr std::size_t FileHeaderSize = 14;   // type, cbSize, hotspot, offBits
constexpr std::size_t InfoHeaderSize = 12;   // cbFix, cx, cy, cPlanes, cBitCount
constexpr std::size_t ArrayHeaderSize = 14;  // type, cbSize, offNext, cxDisplay, cyDisplay
constexpr int MaxArrayImages = 64;           // a chain longer than this is taken as a loop

using Bytes = std::span<const std::uint8_t>;

bool Has(Bytes f, std::size_t at, std::size_t n) { return at <= f.size() && n <= f.size() - at; }
unsigned Get16(Bytes f, std::size_t at) { return f[at] | f[at + 1] << 8; }
std::uint32_t Get32(Bytes f, std::size_t at) {
  return Get16(f, at) | static_cast<std::uint32_t>(Get16(f, at + 2)) << 16;
}
bool IsType(Bytes f, std::size_t at, const char *type) {
  return Has(f, at, 2) && f[at] == static_cast<std::uint8_t>(type[0]) && f[at + 1] == static_cast<std::uint8_t>(type[1]);
}

// A file header with its 1.x information header and colour table, at AT:
// where its pels are and how to read them.
struct Header {
  int width = 0, height = 0, bitCount = 0;
  std::size_t bits = 0;     // offset of the first (bottom) row
  std::size_t rowBytes = 0;
  std::size_t palette = 0;  // offset of the colour table (blue, green, red)
  int colours = 0;
  std::size_t end = 0;      // just past the colour table
};

bool ReadHeader(Bytes f, std::size_t at, Header *h) {
  if (!Has(f, at, FileHeaderSize + InfoHeaderSize)) return false;
  std::size_t info = at + FileHeaderSize;
  if (Get32(f, info) != InfoHeaderSize) return false;  // 2.x and Windows headers are longer
  h->width = static_cast<int>(Get16(f, info + 4));
  h->height = static_cast<int>(Get16(f, info + 6));
  unsigned planes = Get16(f, info + 8);
  h->bitCount = static_cast<int>(Get16(f, info + 10));
  if (planes != 1 || h->width == 0 || h->height == 0) return false;
  if (h->bitCount != 1 && h->bitCount != 4 && h->bitCount != 8 && h->bitCount != 24) return false;
  h->colours = h->bitCount == 24 ? 0 : 1 << h->bitCount;
  h->palette = info + InfoHeaderSize;
  h->end = h->palette + static_cast<std::size_t>(h->colours) * 3;
  if (!Has(f, h->palette, static_cast<std::size_t>(h->colours) * 3)) return false;
  h->bits = Get32(f, at + 10);
  h->rowBytes = ((static_cast<std::size_t>(h->width) * h->bitCount + 31) / 32) * 4;
  return Has(f, h->bits, h->rowBytes * h->height);
}

// The value of pel (x, y), y counted from the top, as stored.
unsigned PelIndex(Bytes f, const Header &h, int x, int y) {
  std::size_t row = h.bits + h.rowBytes * static_cast<std::size_t>(h.height - 1 - y);
  switch (h.bitCount) {
    case 1: return (f[row + x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x % 2 == 0) ? f[row + x / 2] >> 4 : f[row + x / 2] & 0x0F;
    case 8: return f[row + x];
    default: return 0;
  }
}

std::uint32_t PaletteColour(Bytes f, const Header &h, unsigned index) {
  std::size_t p = h.palette + index * 3;
  return RgbaPel(f[p + 2], f[p + 1], f[p]);
}

bool ReadPels(Bytes f, const Header &h, std::vector<std::uint32_t> *pels) {
  pels->assign(static_cast<std::size_t>(h.width) * h.height, 0);
  for (int y = 0; y < h.height; ++y)
    for (int x = 0; x < h.width; ++x) {
      std::uint32_t c;
      if (h.bitCount == 24) {
        std::size_t p = h.bits + h.rowBytes * static_cast<std::size_t>(h.height - 1 - y) + x * 3;
        c = RgbaPel(f[p + 2], f[p + 1], f[p]);
      } else {
        unsigned i = PelIndex(f, h, x, y);
        if (static_cast<int>(i) >= h.colours) return false;
        c = PaletteColour(f, h, i);
      }
      (*pels)[static_cast<std::size_t>(y) * h.width + x] = c;
    }
  return true;
}

// An icon image at AT ("CI" or "IC"): its mask header, and for "CI" the
// colour header right behind the mask's colour table.
bool ReadIconHeaders(Bytes f, std::size_t at, Header *mask, Header *colour, bool *isColour) {
  *isColour = IsType(f, at, "CI");
  if (!*isColour && !IsType(f, at, "IC")) return false;
  if (!ReadHeader(f, at, mask) || mask->bitCount != 1 || mask->height % 2 != 0) return false;
  if (!*isColour) return true;
  if (!IsType(f, mask->end, "CI") || !ReadHeader(f, mask->end, colour)) return false;
  return colour->width == mask->width && colour->height * 2 == mask->height && colour->bitCount <= 8;
}

}  // namespace

// ReadOs2Bitmap -> "BM" file header, 12-byte information header, colour
// table, rows bottom-up padded to four bytes.
bool ReadOs2Bitmap(std::span<const std::uint8_t> file, RgbaPicture *out) {
  Header h;
  if (!IsType(file, 0, "BM") || !ReadHeader(file, 0, &h)) return false;
  RgbaPicture pic;
  pic.width = h.width;
  pic.height = h.height;
  pic.bitCount = h.bitCount;
  pic.headerSize = static_cast<int>(InfoHeaderSize);
  if (!ReadPels(file, h, &pic.pels)) return false;
  *out = std::move(pic);
  return true;
}

std::vector<IconEntry> ListOs2Icons(std::span<const std::uint8_t> file) {
  std::vector<IconEntry> list;
  auto add = [&](std::size_t at, int cxDisplay, int cyDisplay) {
    Header mask, colour;
    bool isColour;
    if (!ReadIconHeaders(file, at, &mask, &colour, &isColour)) return false;
    IconEntry e;
    e.width = mask.width;
    e.height = mask.height / 2;
    e.bitCount = isColour ? colour.bitCount : 1;
    e.cxDisplay = cxDisplay;
    e.cyDisplay = cyDisplay;
    e.offset = at;
    list.push_back(e);
    return true;
  };
  if (!IsType(file, 0, "BA")) {
    add(0, 0, 0);
    return list;
  }
  // offNext is counted from the start of the file and 0 ends the chain; a
  // chain must run forward, so a damaged offset cannot make it circle.
  std::size_t at = 0;
  for (int n = 0; n < MaxArrayImages; ++n) {
    if (!IsType(file, at, "BA") || !Has(file, at, ArrayHeaderSize)) return {};
    std::size_t next = Get32(file, at + 6);
    if (!add(at + ArrayHeaderSize, static_cast<int>(Get16(file, at + 10)), static_cast<int>(Get16(file, at + 12))))
      return {};
    if (next == 0) return list;
    if (next <= at) return {};
    at = next;
  }
  return {};
}

// ReadOs2Icon -> the AND mask is the upper half of the double-height mask,
// the XOR mask the lower half (stored first, rows being bottom-up).
bool ReadOs2Icon(std::span<const std::uint8_t> file, int size, int bitCount, RgbaPicture *out) {
  std::vector<IconEntry> list = ListOs2Icons(file);
  if (list.empty()) return false;
  const IconEntry *best = nullptr;
  // Lower is better: width distance first, then depth (the wanted depth,
  // then deeper ones below it, then shallower ones above it).
  auto depthRank = [&](int bits) { return bits == bitCount ? 0 : bits < bitCount ? 100 - bits : 200 + bits; };
  auto rank = [&](const IconEntry &e) {
    int d = e.width > size ? e.width - size : size - e.width;
    return d * 1000 + depthRank(e.bitCount);
  };
  for (const auto &e : list)
    if (!best || rank(e) < rank(*best)) best = &e;

  Header mask, colour;
  bool isColour;
  if (!ReadIconHeaders(file, best->offset, &mask, &colour, &isColour)) return false;
  int w = best->width, h = best->height;
  RgbaPicture pic;
  pic.width = w;
  pic.height = h;
  pic.bitCount = best->bitCount;
  pic.headerSize = static_cast<int>(InfoHeaderSize);
  pic.pels.assign(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned andBit = PelIndex(file, mask, x, y);       // upper half
      unsigned xorBit = PelIndex(file, mask, x, y + h);   // lower half
      std::uint32_t c;
      if (andBit && !xorBit) {
        c = RgbaPel(0, 0, 0, 0);
      } else if (andBit && xorBit) {
        c = RgbaPel(0, 0, 0);
      } else if (isColour) {
        unsigned i = PelIndex(file, colour, x, y);
        if (static_cast<int>(i) >= colour.colours) return false;
        c = PaletteColour(file, colour, i);
      } else {
        c = PaletteColour(file, mask, xorBit);
      }
      pic.pels[static_cast<std::size_t>(y) * w + x] = c;
    }
  *out = std::move(pic);
  return true;
}

namespace {

// Stored deflate blocks: the pictures are icons of a few kilobytes or
// screenshots read once, and the file must above all be valid and quick.
constexpr int PNG_DEFLATE_LEVEL = Z_NO_COMPRESSION;

void PutBig32(std::vector<std::uint8_t> &o, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back((v >> s) & 0xFF);
}

// Length, type, data and the CRC-32 of type and data.
void PutChunk(std::vector<std::uint8_t> &o, const char type[4], const std::vector<std::uint8_t> &data) {
  PutBig32(o, static_cast<std::uint32_t>(data.size()));
  std::size_t start = o.size();
  o.insert(o.end(), type, type + 4);
  o.insert(o.end(), data.begin(), data.end());
  PutBig32(o, static_cast<std::uint32_t>(crc32(0, o.data() + start, static_cast<uInt>(o.size() - start))));
}

}  // namespace

// WritePng -> signature, IHDR (8-bit RGBA), one IDAT holding zlib's stream of
// the filtered rows, IEND. The file is written through the layer's system
// call table and flushed to disk before it counts as written, as the desktop
// entries are, so a test can fail any step; a failed one removes the file.
bool WritePng(const char *path, const std::uint32_t *rgba, int width, int height) {
  if (width <= 0 || height <= 0 || width > 0x3FFFFFF / 4) return false;
  // The filtered image: each row a filter byte 0 (none) and its pels.
  std::vector<std::uint8_t> raw;
  raw.reserve((static_cast<std::size_t>(width) * 4 + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = rgba[static_cast<std::size_t>(y) * width + x];
      raw.push_back(PelRed(p));
      raw.push_back(PelGreen(p));
      raw.push_back(PelBlue(p));
      raw.push_back(PelAlpha(p));
    }
  }
  uLongf zSize = compressBound(raw.size());
  std::vector<std::uint8_t> z(zSize);
  if (compress2(z.data(), &zSize, raw.data(), raw.size(), PNG_DEFLATE_LEVEL) != Z_OK) return false;
  z.resize(zSize);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  PutBig32(ihdr, static_cast<std::uint32_t>(width));
  PutBig32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter 0, no interlace
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});

  const int fd = SysOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = SysWriteAll(fd, png.data(), png.size()) == 0;
  if (ok && SysFsync(fd) != 0) ok = false;
  if (SysClose(fd) != 0) ok = false;
  if (!ok) SysUnlink(path);
  return ok;
}
