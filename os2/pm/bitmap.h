// Reading the OS/2 1.x picture files the resources hold: a bitmap ("BM",
// 12-byte information header) and an icon, alone ("CI", "IC") or in an icon
// array ("BA" headers chaining them). Pictures come out as RGBA pels; a PNG
// writer hands them to the host's desktop and to screenshots.
// The byte layout is written down in tools/imagegen/FORMAT.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One pel: R | G << 8 | B << 16 | A << 24, so that in memory on a
// little-endian host the bytes run R, G, B, A (what FLTK's RGBA images take).
constexpr std::uint32_t RgbaPel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}
constexpr std::uint8_t PelRed(std::uint32_t p) { return p & 0xFF; }
constexpr std::uint8_t PelGreen(std::uint32_t p) { return (p >> 8) & 0xFF; }
constexpr std::uint8_t PelBlue(std::uint32_t p) { return (p >> 16) & 0xFF; }
constexpr std::uint8_t PelAlpha(std::uint32_t p) { return p >> 24; }

struct RgbaPicture {
  int width = 0;
  int height = 0;
  int bitCount = 0;     // bits a pel in the file: 1, 4, 8 or 24
  int headerSize = 0;   // the information header's cbFix: 12 for OS/2 1.x
  std::vector<std::uint32_t> pels;  // width * height, rows top-down
};

// One image of an icon file, as its headers describe it.
struct IconEntry {
  int width = 0;
  int height = 0;
  int bitCount = 0;          // of the colour picture; 1 for a black-and-white "IC"
  int cxDisplay = 0;         // the display it is meant for; 0 = any
  int cyDisplay = 0;
  std::size_t offset = 0;    // of its "CI" / "IC" header in the file
};

// A bitmap file. Every pel is opaque. False for anything that is not a whole,
// uncompressed OS/2 1.x bitmap (a bits offset or row that runs past the end,
// a colour index past the colour table, ...).
bool ReadOs2Bitmap(std::span<const std::uint8_t> file, RgbaPicture *out);

// The images of an icon file in file order; empty when the file is no icon.
std::vector<IconEntry> ListOs2Icons(std::span<const std::uint8_t> file);

// The image of an icon file that best fits SIZE pels square and BITCOUNT
// bits a pel: the same width first, then the same depth, else the deepest
// below it, else the shallowest above. Pels where the AND mask is set and
// the XOR mask clear are transparent (alpha 0); where both are set the
// screen would be inverted, which a picture cannot show, so they come out
// opaque black.
bool ReadOs2Icon(std::span<const std::uint8_t> file, int size, int bitCount, RgbaPicture *out);

// A PNG file of 8-bit RGBA pels, rows top-down, kept uncompressed (stored
// deflate blocks, by zlib), written through the layer's system calls and
// flushed to disk. False when the file cannot be written; no half file is
// left behind.
bool WritePng(const char *path, const std::uint32_t *rgba, int width, int height);
