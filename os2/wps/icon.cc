// Icon conversion for desktop entries.
#include "os2/wps/icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "os2/dos/syscalls.h"
#include "os2/pm/bitmap.h"

namespace {

// Icon files are a few kilobytes; anything past this is not one, and is
// refused by its size before a byte of it is read.
constexpr std::size_t ICON_FILE_LIMIT = 64 * 1024;

bool ReadIconFile(const std::string &path, std::vector<std::uint8_t> *bytes) {
  int fd = SysOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) > ICON_FILE_LIMIT) {
    SysClose(fd);
    return false;
  }
  bytes->reserve(static_cast<std::size_t>(status.st_size));
  std::uint8_t block[4096];
  bool ok = true;
  for (;;) {
    ssize_t got = SysRead(fd, block, sizeof block);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes->insert(bytes->end(), block, block + got);
    if (bytes->size() > ICON_FILE_LIMIT) {
      ok = false;
      break;
    }
  }
  SysClose(fd);
  return ok;
}

}  // namespace

bool ConvertIconToPng(const std::string &iconPath, const std::string &pngPath) {
  std::vector<std::uint8_t> file;
  if (!ReadIconFile(iconPath, &file)) return false;
  // An array holds one image per display (32 x 32 in 16 and 2 colours,
  // 40 x 40 in 16 colours ...); a desktop shows the largest one best.
  int width = 0, bits = 0;
  for (const IconEntry &entry : ListOs2Icons(file)) {
    if (entry.width > width || (entry.width == width && entry.bitCount > bits)) {
      width = entry.width;
      bits = entry.bitCount;
    }
  }
  RgbaPicture picture;
  if (width == 0 || !ReadOs2Icon(file, width, bits, &picture)) return false;
  std::string temporary = pngPath + ".tmp-" + std::to_string(::getpid());
  if (!WritePng(temporary.c_str(), picture.pels.data(), picture.width, picture.height)) return false;
  if (SysRename(temporary.c_str(), pngPath.c_str()) != 0) {
    SysUnlink(temporary.c_str());
    return false;
  }
  return true;
}
