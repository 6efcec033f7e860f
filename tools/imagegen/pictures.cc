/*
 * Draws the program's pictures by computation, as grids of palette indices that the image writers
 * turn into files. Shapes go onto a Canvas, which clips each write, and later shapes cover earlier
 * ones, so the order of the drawing calls decides what is seen. DrawLogo scales its layout from
 * the requested width and height. Both icon functions start from IconTerminal, which builds the
 * picture and its transparency mask side by side. For a two-colour icon, ToTwoColours then runs as
 * the last step, because the drawing before it works in 16-colour indices.
 */
#include "tools/imagegen/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace imagegen {
namespace {

// Palette positions, named by what they look like.
enum : std::uint8_t {
  // The order is fixed by Palette16: each value is stored as a pel and later looks up the entry at
  // that position, so LightGrey is 7 and must stay opposite {192, 192, 192}.
  Black, DarkBlue, DarkGreen, DarkCyan, DarkRed, DarkMagenta, Brown, LightGrey,
  DarkGrey, Blue, Green, Cyan, Red, Magenta, Yellow, White,
};

struct Canvas {
  Indexed pic;
  Canvas(int w, int h, std::uint8_t fill) {
    pic.width = w;
    pic.height = h;
    pic.pels.assign(static_cast<std::size_t>(w) * h, fill);
  }
  // Points outside the picture are dropped, so shapes may overhang an edge without their callers
  // clipping them.
  void Set(int x, int y, std::uint8_t c) {
    if (x >= 0 && y >= 0 && x < pic.width && y < pic.height) pic.pels[static_cast<std::size_t>(y) * pic.width + x] = c;
  }
  // Has no range check, unlike Set: the caller must keep x and y inside the picture.
  std::uint8_t Get(int x, int y) const { return pic.pels[static_cast<std::size_t>(y) * pic.width + x]; }
  // [x0, x1) x [y0, y1)
  void Fill(int x0, int y0, int x1, int y1, std::uint8_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c);
  }
  // The box is half-open, so the last row and column drawn are y1 - 1 and x1 - 1. The columns are
  // drawn after the rows and win the corners: bottom left ends light, top right dark. Passing the
  // two colours the other way round makes the box look sunken instead of raised.
  void Frame(int x0, int y0, int x1, int y1, std::uint8_t light, std::uint8_t dark) {
    for (int x = x0; x < x1; ++x) {
      Set(x, y0, light);
      Set(x, y1 - 1, dark);
    }
    for (int y = y0; y < y1; ++y) {
      Set(x0, y, light);
      Set(x1 - 1, y, dark);
    }
  }
  // Bresenham's line in whole numbers, with both end points drawn. dy is kept negative, so err
  // balances the two axes in any direction. From (0, 0) to (3, 1), err starts at 2 and the pels
  // are (0, 0), (1, 0), (2, 1), (3, 1).
  void Line(int x0, int y0, int x1, int y1, std::uint8_t c, int dash = 0) {
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy, n = 0;
    for (;;) {
      // n counts pels along the line: a dash of 2 draws two, skips two, and so on; 0 means solid.
      if (dash == 0 || (n / dash) % 2 == 0) Set(x0, y0, c);
      ++n;
      if (x0 == x1 && y0 == y1) return;
      // Taken once before both tests, so that a step in x does not disturb the decision for y; a
      // diagonal move passes both.
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  void Disc(int cx, int cy, int r, std::uint8_t c) {
    // The extra r / 2 rounds the outline. For r = 2 the limit is 5, which lets in (2, 1); a limit
    // of 4 would leave a single pel sticking out on each side. A radius of 0 gives one pel.
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x)
        if (x * x + y * y <= r * r + r / 2) Set(cx + x, cy + y, c);
  }
  // A trapezoid whose top edge runs [tx0, tx1) at y0 and bottom edge
  // [bx0, bx1) at y1 - 1.
  void Trapezoid(int y0, int y1, int tx0, int tx1, int bx0, int bx1, std::uint8_t c) {
    for (int y = y0; y < y1; ++y) {
      // t runs from 0 on the first row to exactly 1 on row y1 - 1, so both given edges are met. A
      // trapezoid one row high would divide by zero and takes t = 0.
      double t = y1 - 1 > y0 ? double(y - y0) / (y1 - 1 - y0) : 0;
      int a = static_cast<int>(std::lround(tx0 + (bx0 - tx0) * t));
      int b = static_cast<int>(std::lround(tx1 + (bx1 - tx1) * t));
      for (int x = a; x < b; ++x) Set(x, y, c);
    }
  }
};

// 4 x 4 ordered dither: level 0-16 of colour B over colour A.
bool DitherPick(int x, int y, int level) {
  // Each threshold from 0 to 15 occurs once, so level 0 picks nothing, 4 picks a quarter of the
  // pels and 16 picks all of them.
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return bayer[y & 3][x & 3] < level;
}

// 5 x 7 letters, '#' set.
struct Glyph {
  char c;
  const char *rows[7];
};
// Only these characters can be drawn: there is no J, for one. New wording may need new glyphs,
// since Text leaves a blank cell for a character it does not find.
const Glyph Font[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
    {':', {".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

void Text(Canvas &cv, int x, int y, const char *s, int scale, std::uint8_t c) {
  for (; *s; ++s, x += 6 * scale) {
    const Glyph *g = nullptr;
    for (const auto &f : Font)
      if (f.c == *s) g = &f;
    // The loop header still advances x, so the letters after an unknown one keep their places.
    if (!g) continue;
    for (int r = 0; r < 7; ++r)
      for (int k = 0; k < 5; ++k)
        if (g->rows[r][k] == '#') cv.Fill(x + k * scale, y + r * scale, x + (k + 1) * scale, y + (r + 1) * scale, c);
  }
}
// A cell is six columns, five of letter and one of gap, and the gap after the last letter is not
// counted: "TVL" at scale 1 is 3 * 6 - 1 = 17.
int TextWidth(const char *s, int scale) { return static_cast<int>(std::strlen(s)) * 6 * scale - scale; }

// The monitor: a bevelled case around a dark screen; returns the screen.
struct Box {
  int x0, y0, x1, y1;
};
Box Monitor(Canvas &cv, Box b, int bevel) {
  cv.Fill(b.x0, b.y0, b.x1, b.y1, LightGrey);
  cv.Frame(b.x0, b.y0, b.x1, b.y1, White, DarkGrey);
  cv.Frame(b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1 + 1, Black, Black);
  // The case is deeper below the screen than above it: a bevel of 5 leaves 5 pels at the top and
  // sides and 7 at the bottom.
  Box s{b.x0 + bevel, b.y0 + bevel, b.x1 - bevel, b.y1 - bevel - bevel / 2};
  // Dark and light are swapped against the case's own frame, so the screen looks set into it.
  cv.Frame(s.x0 - 1, s.y0 - 1, s.x1 + 1, s.y1 + 1, DarkGrey, White);
  cv.Fill(s.x0, s.y0, s.x1, s.y1, Black);
  return s;
}

// Keys on a trapezoid keyboard: ROWS rows of key caps, the top row holding
// the yellow programme-function keys.
void Keyboard(Canvas &cv, int y0, int y1, int tx0, int tx1, int bx0, int bx1, int rows) {
  // One pel larger on every side and drawn first, so what the grey body leaves uncovered is the
  // black outline.
  cv.Trapezoid(y0 - 1, y1 + 1, tx0 - 1, tx1 + 1, bx0 - 1, bx1 + 1, Black);
  cv.Trapezoid(y0, y1, tx0, tx1, bx0, bx1, LightGrey);
  cv.Trapezoid(y1 - 2, y1, bx0, bx1, bx0, bx1, DarkGrey);
  // Leaves out the two dark rows of the front edge, so no key cap covers them.
  int h = y1 - 2 - y0;
  for (int r = 0; r < rows; ++r) {
    // Multiplying before dividing spreads the remainder over the rows. With h = 22 and 5 rows the
    // boundaries fall at 0, 4, 8, 13, 17 and 22; the added 1 keeps a grey line above each row.
    int ky0 = y0 + 1 + r * h / rows, ky1 = y0 + (r + 1) * h / rows;
    if (ky1 - ky0 < 1) continue;
    double t = double(ky0 - y0) / std::max(1, y1 - y0);
    int a = static_cast<int>(tx0 + (bx0 - tx0) * t) + 2, b = static_cast<int>(tx1 + (bx1 - tx1) * t) - 2;
    int keys = 12;
    for (int k = 0; k < keys; ++k) {
      // Keys share the width in the same way, and the final - 1 leaves a one-pel gap: over 100
      // pels the first cap covers 0 to 6 and the second starts at 8.
      int kx0 = a + k * (b - a) / keys, kx1 = a + (k + 1) * (b - a) / keys - 1;
      std::uint8_t cap = r == 0 ? Yellow : White;
      if (r == rows - 1 && k >= 3 && k <= 8) {  // the space bar
        // Key 3 is stretched to where key 9 begins and keys 4 to 8 are skipped, so the bar takes
        // six of the twelve places.
        if (k == 3) {
          kx1 = a + 9 * (b - a) / keys - 1;
        } else {
          continue;
        }
      }
      // With two rows, as on the icons, row 1 is also the bottom row and holds both the space bar
      // and this red key.
      if (r == 1 && k == keys - 1) cap = Red;
      cv.Fill(kx0, ky0, kx1, ky1, cap);
      for (int x = kx0; x < kx1; ++x) cv.Set(x, ky1 - 1, DarkGrey);
    }
  }
}

}  // namespace

// Exactly 16 entries, as the bitmap writer throws on any other count. The vector is built on the
// first call and lives on, so the reference stays valid.
const std::vector<Rgb> &Palette16() {
  static const std::vector<Rgb> p = {
      {0, 0, 0},       {0, 0, 128},     {0, 128, 0},   {0, 128, 128},
      {128, 0, 0},     {128, 0, 128},   {128, 128, 0}, {192, 192, 192},
      {128, 128, 128}, {0, 0, 255},     {0, 255, 0},   {0, 255, 255},
      {255, 0, 0},     {255, 0, 255},   {255, 255, 0}, {255, 255, 255},
  };
  return p;
}

// Painted from back to front. The sky's dither level, 16 * y / H, goes from 0 at the top to at
// most 15, so some dark blue remains even at the foot; halfway down, at level 8, the two colours
// are equal.
Indexed DrawLogo(int W, int H) {
  Canvas cv(W, H, DarkBlue);
  // Night sky: dark blue above turning to dark cyan below.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) cv.Set(x, y, DitherPick(x, y, 16 * y / H) ? DarkCyan : DarkBlue);

  // Positions are fractions of the picture, rounded to a pel: with W = 200, X(0.12) is 24.
  auto X = [&](double f) { return static_cast<int>(std::lround(f * W)); };
  auto Y = [&](double f) { return static_cast<int>(std::lround(f * H)); };

  // The network: hosts as nodes, joined by dashed links, one of them
  // reaching down to the terminal.
  struct Node {
    double x, y;
  };
  const Node nodes[] = {{0.12, 0.07}, {0.36, 0.04}, {0.62, 0.09}, {0.88, 0.05},
                        {0.22, 0.16}, {0.76, 0.16}, {0.50, 0.13}};
  // Pairs of positions in nodes, so reordering that table rewires the network. The links are drawn
  // before the discs, which hide their ends.
  const int links[][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 6}, {6, 2}, {6, 5}, {5, 3}, {1, 6}};
  for (const auto &l : links)
    cv.Line(X(nodes[l[0]].x), Y(nodes[l[0]].y), X(nodes[l[1]].x), Y(nodes[l[1]].y), Cyan, 2);
  // Starts at the last node, whose coordinates are written out here and again for the yellow disc;
  // all three must move together.
  cv.Line(X(0.50), Y(0.13), X(0.50), Y(0.21), Cyan, 2);
  int r = std::max(2, W / 50);
  for (const auto &n : nodes) {
    cv.Disc(X(n.x), Y(n.y), r + 1, Black);
    cv.Disc(X(n.x), Y(n.y), r, Cyan);
    cv.Disc(X(n.x) - 1, Y(n.y) - 1, r / 2, White);
  }
  cv.Disc(X(0.50), Y(0.13), r + 1, Yellow);  // the host this terminal talks to

  // The terminal and what its screen shows.
  Box screen = Monitor(cv, {X(0.12), Y(0.22), X(0.88), Y(0.58)}, std::max(5, W / 20));
  int line = 9;
  int tx = screen.x0 + 3, ty = screen.y0 + 3;
  const char *lines[] = {"TVL2 SESSION A", "HOST: READY", "LOGON ===>"};
  // Stops before a line would run into the status line, so a small picture shows fewer lines or
  // none.
  for (int i = 0; i < 3 && ty + 7 < screen.y1 - 9; ++i, ty += line) {
    Text(cv, tx, ty, lines[i], 1, i == 0 ? Yellow : Green);
    if (i == 2)  // the cursor waiting after the prompt
      cv.Fill(tx + TextWidth(lines[i], 1) + 3, ty, tx + TextWidth(lines[i], 1) + 8, ty + 7, Green);
  }
  // the status line at the foot of the screen
  cv.Fill(screen.x0, screen.y1 - 7, screen.x1, screen.y1 - 6, DarkGreen);
  for (int x = screen.x0 + 2; x < screen.x1 - 2; x += 3) cv.Set(x, screen.y1 - 3, DarkGreen);
  // a glint on the glass, low in the right corner clear of the text
  for (int k = 0; k < std::max(4, W / 25); ++k) cv.Set(screen.x1 - 4 - k, screen.y1 - 10 - k, DarkGrey);
  // the power lamp
  cv.Fill(X(0.80), Y(0.58) - std::max(4, W / 40), X(0.80) + 3, Y(0.58) - std::max(4, W / 40) + 2, Green);

  // Stand and foot.
  cv.Fill(X(0.42), Y(0.58), X(0.58), Y(0.62), DarkGrey);
  cv.Fill(X(0.30), Y(0.62), X(0.70), Y(0.645), LightGrey);
  cv.Frame(X(0.30) - 1, Y(0.62) - 1, X(0.70) + 1, Y(0.645) + 1, Black, Black);

  // The keyboard, its cable curling up to the terminal's foot.
  int ky0 = Y(0.69), ky1 = Y(0.84);
  // At s = 0 the curve is at the middle of the keyboard's back edge, at s = 1 at the foot's right
  // end. The middle point only pulls it outwards: halfway, x is about 0.73 of the width, not 0.86.
  for (int t = 0; t <= 40; ++t) {
    double s = t / 40.0;
    // a quadratic curve from the keyboard's back edge to the stand
    double x = (1 - s) * (1 - s) * X(0.50) + 2 * (1 - s) * s * X(0.86) + s * s * X(0.70);
    double y = (1 - s) * (1 - s) * ky0 + 2 * (1 - s) * s * Y(0.66) + s * s * Y(0.635);
    cv.Set(static_cast<int>(x), static_cast<int>(y), Black);
    cv.Set(static_cast<int>(x), static_cast<int>(y) + 1, Black);
  }
  // Drawn after the cable so that it covers the cable's start. The back edge is narrower than the
  // front, which makes the keyboard appear to lie flat.
  Keyboard(cv, ky0, ky1, X(0.14), X(0.86), X(0.05), X(0.95), 5);

  // The product's name.
  const char *name = "Tervalo/2";
  // The name is 159 pels wide at scale 3 and 106 at scale 2, so a width of 180 still leaves about
  // ten pels on each side.
  int scale = W >= 180 ? 3 : 2;
  int nx = (W - TextWidth(name, scale)) / 2, ny = Y(0.88);
  // Keeps the name and its shadow inside short pictures. With H = 160 and scale 3, row 141 would
  // end at 162, so the name moves up to 137.
  if (ny + 7 * scale > H - 2) ny = H - 2 - 7 * scale;
  Text(cv, nx + 1, ny + 1, name, scale, Black);
  Text(cv, nx, ny, name, scale, White);
  return cv.pic;
}

namespace {

// Black and white from the colour drawing: the light colours become white.
void ToTwoColours(IconImage &im) {
  // Reads each pel as a 16-colour index and overwrites it with 0 or 1, so it must run only once: a
  // second pass would take 1 for DarkBlue and turn the whole picture black.
  for (auto &p : im.picture.pels) {
    const Rgb &c = Palette16()[p];
    // Weighted brightness from 0 to 255. The limit of 140 lies between DarkGrey at 128, which
    // turns black, and Green at 150, which turns white and keeps the screen text readable.
    int lum = (c.r * 30 + c.g * 59 + c.b * 11) / 100;
    p = lum >= 140 ? 1 : 0;
  }
  // Depth and palette change together, because the icon writer throws unless the palette has 1 <<
  // bitCount entries.
  im.bitCount = 1;
  im.palette = {{0, 0, 0}, {255, 255, 255}};
}

// The icon terminal on a transparent ground; SCREENTEXT is drawn on it when
// it fits.
IconImage IconTerminal(int s, const char *screenText) {
  Canvas cv(s, s, Black);
  // Everything starts transparent, and drawing on the canvas does not change that: each part below
  // needs its own call to opaque or it will not show. That helper clips for itself, as it writes
  // to the vector directly.
  std::vector<std::uint8_t> clear(static_cast<std::size_t>(s) * s, 1);
  auto opaque = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(s, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(s, x1); ++x) clear[static_cast<std::size_t>(y) * s + x] = 0;
  };
  int mx0 = 2, mx1 = s - 2, my0 = 1, my1 = s * 62 / 100;
  // One pel wider than the case on each side, to take in the black outline Monitor draws around
  // it.
  opaque(mx0 - 1, my0 - 1, mx1 + 1, my1 + 1);
  Box screen = Monitor(cv, {mx0, my0, mx1, my1}, std::max(3, s / 10));
  int tx = screen.x0 + 2, ty = screen.y0 + 2;
  // For s = 32 the screen is 22 pels wide, which leaves 18 for text after the margins, so the 17
  // of "TVL" just fit.
  if (TextWidth(screenText, 1) <= screen.x1 - screen.x0 - 4 && ty + 7 <= screen.y1) {
    Text(cv, tx, ty, screenText, 1, Green);
    ty += 9;
  }
  // Stepping by 3 flips ty between odd and even, so the bars alternate between three quarters and
  // half of the text width, like lines of writing.
  for (; ty + 1 < screen.y1 - 1; ty += 3)
    cv.Fill(tx, ty, tx + (screen.x1 - screen.x0 - 4) * (ty % 2 ? 3 : 2) / 4, ty + 1, DarkGreen);
  // stand
  int sy0 = my1 + 1, sy1 = sy0 + std::max(2, s / 16);
  opaque(s * 38 / 100, sy0, s * 62 / 100, sy1);
  cv.Fill(s * 38 / 100, sy0, s * 62 / 100, sy1, DarkGrey);
  // keyboard
  int ky0 = sy1 + 1, ky1 = s - 1;
  // Follows the sloping sides row by row, one pel wider for the outline. The fractions 0.14, 0.86
  // and 0.12 repeat the edges passed to Keyboard below, so a change to one needs the same change
  // to the other.
  for (int y = ky0 - 1; y < ky1 + 1; ++y) {
    double t = double(y - ky0) / std::max(1, ky1 - ky0);
    int a = static_cast<int>(std::lround(s * 0.14 - s * 0.12 * t)) - 1;
    int b = static_cast<int>(std::lround(s * 0.86 + s * 0.12 * t)) + 1;
    opaque(a, y, b, y + 1);
  }
  Keyboard(cv, ky0, ky1, s * 14 / 100, s * 86 / 100, s * 2 / 100, s * 98 / 100, 2);
  IconImage im;
  im.picture = cv.pic;
  im.transparent = clear;
  // Clears whatever was drawn outside the mask, leaving index 0 under every transparent pel; black
  // also stays 0 in the two-colour form.
  for (std::size_t k = 0; k < clear.size(); ++k)
    if (clear[k]) im.picture.pels[k] = Black;
  im.bitCount = 4;
  im.palette = Palette16();
  return im;
}

}  // namespace

// The arrow is added without touching the mask, so it has to stay over the opaque monitor: for s =
// 32 it ends at row 16, while the case reaches down to row 18.
IconImage DrawInstallerIcon(int s, int bitCount) {
  IconImage im = IconTerminal(s, "");
  // A yellow arrow pointing down into the screen: the files going in.
  Canvas cv(s, s, Black);
  cv.pic = im.picture;
  int cx = s / 2, top = 3, shaft = s / 10, head = s / 5, tip = s * 50 / 100;
  for (int y = top; y <= tip; ++y) {
    // The shaft has a constant half-width, then the head tapers to the tip. For s = 32 the shaft
    // is 3 either side of the centre, the head starts at 7 on row 10 and reaches 0 on row 16.
    int half = y < tip - head ? shaft : (tip - y) * (head + shaft / 2) / head;
    for (int x = cx - half - 1; x <= cx + half + 1; ++x) cv.Set(x, y, Black);
  }
  for (int y = top + 1; y < tip; ++y) {
    // The same shape one pel slimmer, while the black pass was one pel wider, so a two-pel black
    // rim remains along the shaft.
    int half = y < tip - head ? shaft - 1 : (tip - y) * (head + shaft / 2) / head - 1;
    for (int x = cx - half; x <= cx + half; ++x) cv.Set(x, y, Yellow);
  }
  im.picture = cv.pic;
  // Has to follow the arrow, whose Yellow is index 14 and has no meaning in a palette of two.
  if (bitCount == 1) ToTwoColours(im);
  return im;
}

IconImage DrawProductIcon(int s, int bitCount) {
  IconImage im = IconTerminal(s, "TVL");
  if (bitCount == 1) ToTwoColours(im);
  return im;
}

}  // namespace imagegen
