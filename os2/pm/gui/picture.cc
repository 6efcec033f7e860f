// A picture at the screen's resolution (gui.h): toolkit-free, so the unit
// test needs no display.
#include <algorithm>
#include <cmath>
#include <vector>

#include "os2/pm/gui/gui.h"

namespace {

// How much of each source pel a destination pel covers along one axis, for
// a box filter: destination pel d spans [d * from / to, (d + 1) * from / to)
// of the source. At a whole factor each span lies in one source pel.
struct Span {
  int first;           // first source pel
  int count;           // how many
  double weights[3];   // of each, summing to 1 (a span covers at most 2+ pels when enlarging)
};

std::vector<Span> Spans(int from, int to) {
  std::vector<Span> spans(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int d = 0; d < to; ++d) {
    const double begin = d * step, end = (d + 1) * step;
    Span &s = spans[static_cast<std::size_t>(d)];
    s.first = std::min(static_cast<int>(std::floor(begin + 1e-9)), from - 1);
    s.count = 0;
    for (int p = s.first; p < from && p < end - 1e-9 && s.count < 3; ++p) {
      const double covered = std::min(end, p + 1.0) - std::max(begin, static_cast<double>(p));
      s.weights[s.count++] = covered / step;
    }
    if (s.count == 0) s.weights[s.count++] = 1.0;
  }
  return spans;
}

}  // namespace

int ScaledPictureSize(int pels, double scale) {
  return std::max(1, static_cast<int>(std::lround(pels * scale)));
}

void ResamplePicture(const std::uint32_t *rgba, int width, int height, int toWidth, int toHeight,
                     unsigned char *rgb) {
  const std::vector<Span> xs = Spans(width, toWidth), ys = Spans(height, toHeight);
  for (int y = 0; y < toHeight; ++y) {
    const Span &sy = ys[static_cast<std::size_t>(y)];
    for (int x = 0; x < toWidth; ++x) {
      const Span &sx = xs[static_cast<std::size_t>(x)];
      double sum[3] = {0, 0, 0};
      for (int j = 0; j < sy.count; ++j) {
        const std::uint32_t *row = rgba + static_cast<std::size_t>(sy.first + j) * width;
        for (int i = 0; i < sx.count; ++i) {
          const std::uint32_t p = row[sx.first + i];
          const double w = sy.weights[j] * sx.weights[i];
          sum[0] += w * (p & 0xFF);
          sum[1] += w * ((p >> 8) & 0xFF);
          sum[2] += w * ((p >> 16) & 0xFF);
        }
      }
      unsigned char *out = rgb + (static_cast<std::size_t>(y) * toWidth + x) * 3;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(std::clamp(std::lround(sum[c]), 0L, 255L));
    }
  }
}
