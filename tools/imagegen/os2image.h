// Writers of the OS/2 1.x picture files: a bitmap ("BM") and an icon array
// ("BA" headers chaining "CI" colour icons). The byte layout is written down
// in tools/imagegen/FORMAT.md; os2/pm/bitmap.cc reads the same layout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace imagegen {

struct Rgb {
  std::uint8_t r, g, b;
};

// A picture of palette indices, rows top-down as drawn.
struct Indexed {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pels;  // width * height
};

// One image of an icon: the colour picture, and which pels are transparent.
struct IconImage {
  Indexed picture;
  std::vector<std::uint8_t> transparent;  // width * height, 1 = screen shows through
  int bitCount = 4;                       // 4 (16 colours) or 1 (2 colours)
  std::vector<Rgb> palette;               // 1 << bitCount entries
  std::uint16_t cxDisplay = 0, cyDisplay = 0;  // 0 = any display
};

// A 16-colour bitmap file with the 12-byte information header.
std::vector<std::uint8_t> WriteBitmapFile(const Indexed &picture, const std::vector<Rgb> &palette);

// An icon array file holding the images in the order given.
std::vector<std::uint8_t> WriteIconArrayFile(const std::vector<IconImage> &images);

}  // namespace imagegen
