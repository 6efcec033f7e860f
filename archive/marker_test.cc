// The built installer holds the archive marker exactly once, and the marker
// scan sees that copy: with an archive appended, FindArchive finds it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "archive/archive_testing.h"

#ifndef INSTALL_EXE_PATH
#error "INSTALL_EXE_PATH names the built installer"
#endif

namespace {

using namespace archive_testing;

std::string ReadInstaller() {
  std::ifstream f(INSTALL_EXE_PATH, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::size_t CountMarkers(const std::string &image) {
  const std::string marker(ArchiveMarker, MARKER_SIZE);
  std::size_t n = 0;
  for (std::size_t at = image.find(marker); at != std::string::npos; at = image.find(marker, at + 1)) ++n;
  return n;
}

TEST(ArchiveMarker, IsInTheBuiltInstallerOnce) {
  const std::string image = ReadInstaller();
  if (image.empty()) GTEST_SKIP() << INSTALL_EXE_PATH << " is not built";
  EXPECT_EQ(CountMarkers(image), 1u);
}

TEST(ArchiveMarker, IsSeenByTheScanInTheBuiltInstaller) {
  const std::string image = ReadInstaller();
  if (image.empty()) GTEST_SKIP() << INSTALL_EXE_PATH << " is not built";
  // The image's copy counts as the first, so the appended one is found and
  // the stream stands on the end byte behind it.
  const std::string file = image + std::string(10, '-') + std::string(ArchiveMarker, MARKER_SIZE) + std::string(1, '\0');
  FILE *f = OpenBytes(ToBytes(file));
  ArchiveStream = f;
  ResetArchiveReader();
  ArchiveError = 0;
  EXPECT_EQ(FindArchive(), 1);
  char end = 'x';
  EXPECT_EQ(ArchiveRead(&end, 1), 0);
  EXPECT_EQ(end, '\0');
  EXPECT_EQ(ArchiveRead(&end, 1), 1);
  std::fclose(f);
}

}  // namespace
