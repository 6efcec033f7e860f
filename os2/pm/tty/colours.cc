// Colours: PM's default scheme in what the terminal has (24-bit, the
// xterm palette, the basic eight or sixteen, or none), and the main
// dialog's picture in half blocks of those colours.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "os2/pm/tty/terminal.h"

namespace tty {

namespace {

int Distance(const Rgb &a, const Rgb &b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The terminal colour nearest to an RGB value.
int ColourOf(const Rgb &c) {
  switch (ColourDepth) {
    case Depth::Direct:
      return (c.r << 16) | (c.g << 8) | c.b;
    case Depth::Indexed256: {
      static const int Levels[6] = {0, 95, 135, 175, 215, 255};
      // Index of the nearest cube level; a tie keeps the lower one. 128 gives 2, as 135 is 7 away
      // and 95 is 33 away.
      auto level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
          if (std::abs(Levels[i] - v) < std::abs(Levels[best] - v)) best = i;
        return best;
      };
      int r = level(c.r), g = level(c.g), b = level(c.b);
      Rgb cube{Levels[r], Levels[g], Levels[b]};
      // The ramp runs 8, 18, ... 238, so the average less 8 is divided by 10, with 5 added to
      // round to the nearest step: 204 gives 201 / 10 = 20, which is grey 208.
      int grey = std::clamp((c.r + c.g + c.b) / 3 - 8 + 5, 0, 239) / 10;
      if (grey > 23) grey = 23;
      Rgb ramp{8 + 10 * grey, 8 + 10 * grey, 8 + 10 * grey};
      // The closer candidate wins and a tie goes to the cube. For 204,204,204 the ramp's 208 is at
      // distance 48 and the cube's 215 at 363, so the result is 232 + 20 = 252; pure white is
      // exact in the cube and gives 231.
      return Distance(c, ramp) < Distance(c, cube) ? 232 + grey : 16 + 36 * r + 6 * g + b;
    }
    case Depth::Basic: {
      // The eight (or sixteen) colours as most terminals show them.
      static const Rgb Basic[16] = {{0, 0, 0},     {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                    {0, 0, 238},   {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                    {127, 127, 127}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                    {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
      int count = COLORS >= 16 ? 16 : 8;
      int best = 0;
      for (int i = 1; i < count; ++i)
        if (Distance(c, Basic[i]) < Distance(c, Basic[best])) best = i;
      return best;
    }
    case Depth::Mono:
      break;
  }
  return -1;
}

int PairOf(int fg, int bg) {
  // alloc_pair returns the existing pair for a combination it already holds, so repeated draws can
  // ask again for each cell. On failure pair 0, the terminal's default colours, stands in.
  int pair = alloc_pair(fg, bg);
  return pair < 0 ? 0 : pair;
}

void SetMonoLook(Role role, attr_t attrs) { Looks[static_cast<int>(role)] = Look{attrs, 0}; }

const RgbaPicture *PictureOf(const PmWindowView &v) {
  if (!v.bitmap || !v.bitmapSize) return nullptr;
  // Slots are matched by the address of the bitmap data, not its content. All of them are searched
  // before a free one is taken, so a bitmap is decoded once.
  for (BitmapSlot &s : Bitmaps)
    if (s.data == v.bitmap) return s.ok ? &s.picture : nullptr;
  for (BitmapSlot &s : Bitmaps) {
    if (s.data) continue;
    // The slot is claimed before decoding, so a bitmap that cannot be read is remembered as failed
    // and not tried again at the next draw.
    s.data = v.bitmap;
    s.ok = ReadOs2Bitmap(std::span<const std::uint8_t>(v.bitmap, v.bitmapSize), &s.picture);
    return s.ok ? &s.picture : nullptr;
  }
  return nullptr;
}

}  // namespace

// PM's default scheme (the gui backend's colours); where the terminal has
// no colour, the same distinctions in reverse, bold and underline.
void ChooseLooks() {
  ColourDepth = Depth::Mono;
  if (has_colors() && start_color() == OK) {
    use_default_colors();
    if (COLORS >= 0x1000000)
      ColourDepth = Depth::Direct;
    else if (COLORS >= 256)
      ColourDepth = Depth::Indexed256;
    else if (COLORS >= 8)
      ColourDepth = Depth::Basic;
  }
  Looks[static_cast<int>(Role::Desktop)] = Look{A_NORMAL, 0};
  if (ColourDepth == Depth::Mono) {
    SetMonoLook(Role::Dialog, A_NORMAL);
    SetMonoLook(Role::Disabled, A_DIM);
    SetMonoLook(Role::Border, A_NORMAL);
    SetMonoLook(Role::TitleActive, A_REVERSE | A_BOLD);
    SetMonoLook(Role::TitleInactive, A_NORMAL);
    SetMonoLook(Role::Button, A_NORMAL);
    SetMonoLook(Role::ButtonDefault, A_BOLD);
    SetMonoLook(Role::Focus, A_REVERSE);
    SetMonoLook(Role::Entry, A_UNDERLINE);
    SetMonoLook(Role::EntrySelected, A_REVERSE);
    for (Role icon : {Role::IconInformation, Role::IconWarning, Role::IconError, Role::IconQuery})
      SetMonoLook(icon, A_REVERSE | A_BOLD);
    SetMonoLook(Role::Menu, A_NORMAL);
    return;
  }
  // PM's scheme, each pair held to the contrast rule in this palette
  // (palette.cc). Eight colours mark the entry field by underlining too:
  // its white is the dialog's grey there.
  Palette palette = ColourDepth == Depth::Direct       ? Palette::Direct
                    : ColourDepth == Depth::Indexed256 ? Palette::Indexed256
                    : COLORS >= 16                      ? Palette::Basic16
                                                        : Palette::Basic8;
  for (std::size_t i = 0; i < RoleColourCount; ++i) {
    const RoleColour &c = RoleColours[i];
    bool bold = BoldInPalette(palette, c);
    ColourPair pair = ChooseColourPair(palette, TextInPalette(palette, c), c.background, bold);
    attr_t attrs = bold ? A_BOLD : A_NORMAL;
    if (c.role == Role::Entry && palette == Palette::Basic8) attrs |= A_UNDERLINE;
    Looks[static_cast<int>(c.role)] = pair.fg < 0 ? Look{attrs, 0} : Look{attrs, PairOf(pair.fg, pair.bg)};
  }
}

void DrawPicture(const PmWindowView &v, const CellRect &frameCells, const CellRect &r) {
  // OS2_NO_PICTURE=1 (checked at start-up): for screen readers and braille
  // lines, to which half blocks are noise.
  if (const char *noPicture = std::getenv("OS2_NO_PICTURE"); noPicture && std::strcmp(noPicture, "1") == 0) return;
  if (ColourDepth != Depth::Indexed256 && ColourDepth != Depth::Direct) return;
  if (!Unicode || COLOR_PAIRS < 512) return;
  const RgbaPicture *p = PictureOf(v);
  if (!p) return;
  CellRect cells = PictureCells(frameCells, CellRect{r.row - frameCells.row, r.col - frameCells.col, r.rows, r.cols},
                                p->width, p->height);
  if (cells.empty()) return;
  cells.row += frameCells.row;
  cells.col += frameCells.col;
  // Only where the whole frame shows: a terminal smaller than the dialog
  // has no room to spare for a picture, and one cut by the screen's edge
  // says nothing.
  CellRect onScreen = Intersect(CellRect{0, 0, Rows, Cols}, frameCells);
  if (onScreen.rows != frameCells.rows || onScreen.cols != frameCells.cols) return;
  int pixelRows = cells.rows * 2;
  auto average = [&](int px, int py) {
    // The box of source pels that one half cell stands for.
    int x0 = px * p->width / cells.cols, x1 = std::max(x0 + 1, (px + 1) * p->width / cells.cols);
    int y0 = py * p->height / pixelRows, y1 = std::max(y0 + 1, (py + 1) * p->height / pixelRows);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y1 && y < p->height; ++y)
      for (int x = x0; x < x1 && x < p->width; ++x) {
        std::uint32_t pel = p->pels[static_cast<std::size_t>(y) * p->width + x];
        r += PelRed(pel);
        g += PelGreen(pel);
        b += PelBlue(pel);
        ++n;
      }
    if (!n) n = 1;
    return Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
  };
  for (int row = 0; row < cells.rows; ++row)
    for (int col = 0; col < cells.cols; ++col) {
      int top = ColourOf(average(col, row * 2)), bottom = ColourOf(average(col, row * 2 + 1));
      PutWide(cells.row + row, cells.col + col, L'\u2580', A_NORMAL, PairOf(top, bottom));
    }
}

}  // namespace tty
