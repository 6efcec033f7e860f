// bench_marker_scan INSTALLER...: the installer's search for its archive
// (FindArchive over ArchiveStream, as the unpack worker opens it), timed on
// each installer named, side by side in one run: the bytes read before the
// archive starts, the median time with the file in the page cache, and the
// median time after the file's pages were dropped from the cache
// (posix_fadvise on that file alone), which is what the first install after
// a download or a reboot meets. Rounds alternate between the installers.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace {

struct Subject {
  std::string path;
  long scanned = -1;  // bytes read until the marker was found
  std::vector<double> warm, cold;
};

void DropFromCache(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// One scan, in seconds; the scanned length is recorded on the way.
double Scan(Subject &s) {
  const auto start = std::chrono::steady_clock::now();
  ArchiveStream = std::fopen(s.path.c_str(), "rb");
  if (!ArchiveStream) {
    std::perror(s.path.c_str());
    std::exit(2);
  }
  ResetArchiveReader();
  ArchiveError = 0;
  const USHORT found = FindArchive();
  const auto end = std::chrono::steady_clock::now();
  if (found != 1) {
    std::fprintf(stderr, "%s: no archive found\n", s.path.c_str());
    std::exit(2);
  }
  // Whole blocks are read: the last may reach a little past the marker.
  s.scanned = std::ftell(ArchiveStream);
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_marker_scan INSTALLER...\n");
    return 2;
  }
  std::vector<Subject> subjects;
  for (int i = 1; i < argc; ++i) {
    subjects.emplace_back();
    subjects.back().path = argv[i];
  }
  const int warmRounds = 31, coldRounds = 9;
  for (int r = 0; r < warmRounds; ++r)
    for (Subject &s : subjects) s.warm.push_back(Scan(s));
  for (int r = 0; r < coldRounds; ++r)
    for (Subject &s : subjects) {
      DropFromCache(s.path);
      s.cold.push_back(Scan(s));
    }
  std::printf("%-12s %-12s %-12s  %s\n", "read (bytes)", "cached (ms)", "cold (ms)", "installer");
  for (const Subject &s : subjects)
    std::printf("%12ld %12.3f %12.3f  %s\n", s.scanned, Median(s.warm) * 1e3, Median(s.cold) * 1e3, s.path.c_str());
  return 0;
}
