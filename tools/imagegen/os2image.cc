#include "tools/imagegen/os2image.h"

#include <stdexcept>

namespace imagegen {
namespace {

constexpr std::uint32_t FileHeaderSize = 14;   // type, size, hotspot, bits offset
constexpr std::uint32_t InfoHeaderSize = 12;   // cbFix, cx, cy, planes, bit count
constexpr std::uint32_t ArrayHeaderSize = 14;  // type, size, next, display size

void Put16(std::vector<std::uint8_t> &o, std::uint32_t v) {
  o.push_back(v & 0xFF);
  o.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t> &o, std::uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

// Rows are padded to a multiple of four bytes.
std::uint32_t RowBytes(int width, int bitCount) {
  return ((static_cast<std::uint32_t>(width) * bitCount + 31) / 32) * 4;
}

void PutFileHeader(std::vector<std::uint8_t> &o, const char type[2], std::uint32_t size, int xHot,
                   int yHot, std::uint32_t offBits) {
  o.push_back(type[0]);
  o.push_back(type[1]);
  Put32(o, size);
  Put16(o, static_cast<std::uint16_t>(xHot));
  Put16(o, static_cast<std::uint16_t>(yHot));
  Put32(o, offBits);
}

void PutInfoHeader(std::vector<std::uint8_t> &o, int cx, int cy, int bitCount) {
  Put32(o, InfoHeaderSize);
  Put16(o, cx);
  Put16(o, cy);
  Put16(o, 1);
  Put16(o, bitCount);
}

// Colour table entries are stored blue, green, red.
void PutPalette(std::vector<std::uint8_t> &o, const std::vector<Rgb> &palette, std::size_t count) {
  if (palette.size() != count) throw std::invalid_argument("palette size does not match the bit count");
  for (const Rgb &c : palette) {
    o.push_back(c.b);
    o.push_back(c.g);
    o.push_back(c.r);
  }
}

// Pel rows bottom-up: the file's first row is the picture's last.
void PutRows(std::vector<std::uint8_t> &o, int width, int height, int bitCount,
             const std::uint8_t *topDown) {
  std::uint32_t row = RowBytes(width, bitCount);
  for (int y = height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> bytes(row, 0);
    for (int x = 0; x < width; ++x) {
      std::uint8_t v = topDown[static_cast<std::size_t>(y) * width + x];
      if (bitCount == 4) {
        bytes[x / 2] |= (x % 2 == 0) ? static_cast<std::uint8_t>(v << 4) : (v & 0x0F);
      } else {
        if (v & 1) bytes[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    o.insert(o.end(), bytes.begin(), bytes.end());
  }
}

}  // namespace

std::vector<std::uint8_t> WriteBitmapFile(const Indexed &p, const std::vector<Rgb> &palette) {
  if (p.width <= 0 || p.height <= 0 || p.width > 0xFFFF || p.height > 0xFFFF ||
      p.pels.size() != static_cast<std::size_t>(p.width) * p.height)
    throw std::invalid_argument("bad picture size");
  std::vector<std::uint8_t> o;
  std::uint32_t offBits = FileHeaderSize + InfoHeaderSize + 16 * 3;
  std::uint32_t size = offBits + RowBytes(p.width, 4) * p.height;
  PutFileHeader(o, "BM", size, 0, 0, offBits);
  PutInfoHeader(o, p.width, p.height, 4);
  PutPalette(o, palette, 16);
  PutRows(o, p.width, p.height, 4, p.pels.data());
  return o;
}

std::vector<std::uint8_t> WriteIconArrayFile(const std::vector<IconImage> &images) {
  if (images.empty()) throw std::invalid_argument("an icon array needs an image");
  // All headers first, each image's block being:
  //   BA header | CI header + info (mask, 1 bpp, double height) | 2 colours |
  //   CI header + info (colour picture) | its colour table
  // then the pel data of every image: mask rows, colour rows.
  std::vector<std::uint32_t> blockStart;
  std::uint32_t at = 0;
  for (const auto &im : images) {
    if (im.bitCount != 4 && im.bitCount != 1) throw std::invalid_argument("icons have 1 or 4 bits a pel");
    blockStart.push_back(at);
    at += ArrayHeaderSize + 2 * (FileHeaderSize + InfoHeaderSize) + 2 * 3 + (1u << im.bitCount) * 3;
  }
  std::vector<std::uint32_t> maskBits, colourBits;
  for (const auto &im : images) {
    int w = im.picture.width, h = im.picture.height;
    maskBits.push_back(at);
    at += RowBytes(w, 1) * h * 2;
    colourBits.push_back(at);
    at += RowBytes(w, im.bitCount) * h;
  }

  std::vector<std::uint8_t> o;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto &im = images[i];
    int w = im.picture.width, h = im.picture.height;
    if (w <= 0 || h <= 0 || im.picture.pels.size() != static_cast<std::size_t>(w) * h ||
        im.transparent.size() != im.picture.pels.size())
      throw std::invalid_argument("bad icon image size");
    std::uint32_t next = i + 1 < images.size() ? blockStart[i + 1] : 0;
    o.push_back('B');
    o.push_back('A');
    Put32(o, ArrayHeaderSize + FileHeaderSize + InfoHeaderSize);
    Put32(o, next);
    Put16(o, im.cxDisplay);
    Put16(o, im.cyDisplay);
    PutFileHeader(o, "CI", FileHeaderSize + InfoHeaderSize, w / 2, h / 2, maskBits[i]);
    PutInfoHeader(o, w, h * 2, 1);
    PutPalette(o, {{0, 0, 0}, {255, 255, 255}}, 2);
    PutFileHeader(o, "CI", FileHeaderSize + InfoHeaderSize, w / 2, h / 2, colourBits[i]);
    PutInfoHeader(o, w, h, im.bitCount);
    PutPalette(o, im.palette, 1u << im.bitCount);
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto &im = images[i];
    int w = im.picture.width, h = im.picture.height;
    if (o.size() != maskBits[i]) throw std::logic_error("icon layout out of step");
    // The mask is one picture twice the height: the AND mask is its upper
    // half, the XOR mask its lower half. Stored bottom-up, the XOR rows come
    // first. A transparent pel is AND 1, XOR 0; a drawn pel AND 0, XOR 0.
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h * 2, 0);
    for (std::size_t k = 0; k < im.transparent.size(); ++k) mask[k] = im.transparent[k] ? 1 : 0;
    PutRows(o, w, h * 2, 1, mask.data());
    if (o.size() != colourBits[i]) throw std::logic_error("icon layout out of step");
    PutRows(o, w, h, im.bitCount, im.picture.pels.data());
  }
  return o;
}

}  // namespace imagegen
