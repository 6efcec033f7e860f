// The picture at the screen's resolution: sizes, and the box filter's
// colours at whole and at fractional factors.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "os2/pm/gui/gui.h"

namespace {

constexpr std::uint32_t Pel(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16) | 0xFF000000u; }

std::vector<unsigned char> Resampled(const std::vector<std::uint32_t> &pels, int w, int h, int tw, int th) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(tw) * th * 3, 0x5A);
  ResamplePicture(pels.data(), w, h, tw, th, rgb.data());
  return rgb;
}

TEST(ScaledPictureSize, GrowsWithTheResolutionRounded) {
  struct Case {
    int pels;
    double scale;
    int shown;
  };
  const Case cases[] = {{200, 1.0, 200}, {200, 1.25, 250}, {256, 1.5, 384}, {204, 1.5, 306},
                        {160, 2.0, 320}, {3, 1.5, 5},      {1, 1.0, 1},     {1, 1.25, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.pels) + " at " + std::to_string(c.scale));
    EXPECT_EQ(ScaledPictureSize(c.pels, c.scale), c.shown);
  }
}

// A picture of distinct pels, enlarged by a whole factor: every old pel is
// a square of its own colour, the filter makes no colour of its own.
TEST(ResamplePicture, AWholeFactorMakesSquaresOfEachPel) {
  const int w = 5, h = 3;
  std::vector<std::uint32_t> pels;
  for (int i = 0; i < w * h; ++i) pels.push_back(Pel(i * 17, 255 - i * 13, (i * 91) % 256));
  for (int f : {1, 2, 3}) {
    SCOPED_TRACE("factor " + std::to_string(f));
    std::vector<unsigned char> rgb = Resampled(pels, w, h, w * f, h * f);
    for (int y = 0; y < h * f; ++y)
      for (int x = 0; x < w * f; ++x) {
        const std::uint32_t p = pels[(y / f) * w + x / f];
        const unsigned char *q = &rgb[(static_cast<std::size_t>(y) * w * f + x) * 3];
        ASSERT_EQ(q[0], p & 0xFF) << x << "," << y;
        ASSERT_EQ(q[1], (p >> 8) & 0xFF) << x << "," << y;
        ASSERT_EQ(q[2], (p >> 16) & 0xFF) << x << "," << y;
      }
  }
}

// 2 x 2 pels to 3 x 3 (1.5x): the corners keep their pel's colour, the
// middle row and column are the mean of the two pels they straddle, the
// centre the mean of all four; the whole keeps the picture's mean colour.
TEST(ResamplePicture, AFractionalFactorBlendsTheEdgesAndKeepsTheMean) {
  const std::vector<std::uint32_t> pels = {Pel(0, 0, 0), Pel(200, 100, 0), Pel(100, 0, 200), Pel(40, 240, 80)};
  std::vector<unsigned char> rgb = Resampled(pels, 2, 2, 3, 3);
  auto at = [&](int x, int y, int c) { return static_cast<int>(rgb[(y * 3 + x) * 3 + c]); };
  auto channel = [&](int i, int c) { return static_cast<int>((pels[i] >> (8 * c)) & 0xFF); };
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    EXPECT_EQ(at(0, 0, c), channel(0, c));
    EXPECT_EQ(at(2, 0, c), channel(1, c));
    EXPECT_EQ(at(0, 2, c), channel(2, c));
    EXPECT_EQ(at(2, 2, c), channel(3, c));
    EXPECT_NEAR(at(1, 0, c), (channel(0, c) + channel(1, c)) / 2.0, 0.5);
    EXPECT_NEAR(at(0, 1, c), (channel(0, c) + channel(2, c)) / 2.0, 0.5);
    EXPECT_NEAR(at(1, 1, c), (channel(0, c) + channel(1, c) + channel(2, c) + channel(3, c)) / 4.0, 0.5);
    double sum = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) sum += at(x, y, c);
    EXPECT_NEAR(sum / 9, (channel(0, c) + channel(1, c) + channel(2, c) + channel(3, c)) / 4.0, 1.0);
  }
}

// At 1.25 and 1.5 along a row of two colours, every new pel lies between
// its old neighbours and every output byte is written.
TEST(ResamplePicture, NoColourOutsideItsNeighbours) {
  const int w = 8;
  std::vector<std::uint32_t> pels;
  for (int i = 0; i < w; ++i) pels.push_back(i % 2 ? Pel(250, 10, 120) : Pel(10, 250, 30));
  for (int tw : {10, 12}) {
    SCOPED_TRACE("to " + std::to_string(tw));
    std::vector<unsigned char> rgb = Resampled(pels, w, 1, tw, 1);
    for (int x = 0; x < tw; ++x) {
      EXPECT_GE(rgb[x * 3 + 0], 10);
      EXPECT_LE(rgb[x * 3 + 0], 250);
      EXPECT_GE(rgb[x * 3 + 1], 10);
      EXPECT_LE(rgb[x * 3 + 1], 250);
      EXPECT_NEAR(rgb[x * 3 + 0] + rgb[x * 3 + 1], 260, 2) << "a mix of the two, nothing else";
    }
  }
}

}  // namespace
