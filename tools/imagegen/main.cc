// imagegen: draws the installer's pictures as OS/2 1.x files.
//
//   imagegen bitmap WIDTH HEIGHT OUT.BMP  the main dialog's picture, 16 colours
//   imagegen install-icon OUT.ICO         the installer's program icon
//   imagegen icon OUT.ICO                 the product's icon (TVL.ICO)
//
// Each icon file is an icon array of three colour icons: 32 x 32 in 16
// colours, 32 x 32 in 2 colours, 40 x 40 in 16 colours (for 1024 x 768).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/imagegen/os2image.h"
#include "tools/imagegen/pictures.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: imagegen bitmap WIDTH HEIGHT OUT.BMP\n"
               "       imagegen install-icon OUT.ICO\n"
               "       imagegen icon OUT.ICO\n");
  return 2;
}

bool WriteFile(const char *path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f.flush()) {
    std::fprintf(stderr, "imagegen: cannot write %s\n", path);
    return false;
  }
  return true;
}

std::vector<imagegen::IconImage> IconSet(imagegen::IconImage (*draw)(int, int)) {
  std::vector<imagegen::IconImage> set = {draw(32, 4), draw(32, 1), draw(40, 4)};
  set[2].cxDisplay = 1024;
  set[2].cyDisplay = 768;
  return set;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return Usage();
  std::string what = argv[1];
  if (what == "bitmap" && argc == 5) {
    char *end1, *end2;
    long w = std::strtol(argv[2], &end1, 10), h = std::strtol(argv[3], &end2, 10);
    if (*end1 || *end2 || w < 16 || h < 16 || w > 2048 || h > 2048) return Usage();
    auto pic = imagegen::DrawLogo(static_cast<int>(w), static_cast<int>(h));
    return WriteFile(argv[4], imagegen::WriteBitmapFile(pic, imagegen::Palette16())) ? 0 : 1;
  }
  if (what == "install-icon" && argc == 3)
    return WriteFile(argv[2], imagegen::WriteIconArrayFile(IconSet(imagegen::DrawInstallerIcon))) ? 0 : 1;
  if (what == "icon" && argc == 3)
    return WriteFile(argv[2], imagegen::WriteIconArrayFile(IconSet(imagegen::DrawProductIcon))) ? 0 : 1;
  return Usage();
}
