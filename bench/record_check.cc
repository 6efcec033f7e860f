// bench_record_check FILE [ROUNDS]: the installer's check of its integrity
// record, alone, on one installer: the marker scan, then the scan and
// the worker's CheckProgramFile, each timed ROUNDS times (default 5) on a
// warm page cache, on the stream the worker opens (Os2Fopen over the layer's
// system calls). Prints the best and median of each and the
// check's share; exit 1 when the check refuses the file. FILE is a host
// path, opened as Z:\... through OS2_PREFIX, which must map z: to /.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/record.h"
#include "unpack/unpack.h"
#include "os2/crt/crt.h"
#include "unpack/unpack.h"

namespace {

std::string Os2Name;

double Seconds(bool check, const char *path, bool &ok) {
  const auto start = std::chrono::steady_clock::now();
  ArchiveStream = Os2Fopen(Os2Name.c_str(), "rb");
  if (!ArchiveStream) {
    std::perror(path);
    std::exit(2);
  }
  BindArchiveToInstaller();
  ResetArchiveReader();
  InstallError = 0;
  ok = FindArchive() != 0;
  if (ok && check) ok = CheckProgramFile() != 0 && RecordPresent == 1;
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_record_check FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  Os2Name = "Z:" + std::string(argv[1]);
  for (char &c : Os2Name)
    if (c == '/') c = '\\';
  std::vector<double> scan, check;
  bool ok = true;
  for (int i = 0; i < rounds + 1; ++i) {  // the first pair warms the cache
    bool a, b;
    const double s = Seconds(false, argv[1], a);
    const double c = Seconds(true, argv[1], b);
    ok = ok && a && b;
    if (i > 0) {
      scan.push_back(s);
      check.push_back(c);
    }
  }
  std::sort(scan.begin(), scan.end());
  std::sort(check.begin(), check.end());
  const double scanMedian = scan[scan.size() / 2], checkMedian = check[check.size() / 2];
  std::printf("%s: marker scan %.4f s (best %.4f), scan and check %.4f s (best %.4f): the check %.4f s\n", argv[1],
              scanMedian, scan[0], checkMedian, check[0], checkMedian - scanMedian);
  if (!ok) std::fprintf(stderr, "%s: the check refuses it, or it carries no record\n", argv[1]);
  return ok ? 0 : 1;
}
