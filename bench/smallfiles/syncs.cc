// bench_syncs FOLDER [COUNT [BATCH [ROUNDS]]]: the ways to make COUNT new
// files of 4 KiB durable before they are named, side by side in one run, in
// turn round by round (medians of ROUNDS). Each file is made without a name
// (O_TMPFILE) in FOLDER, written, made durable, linked in, and the folder is
// synced once a batch of BATCH files, as the installer does:
//   fsync-each   fsync of every file before its link (BATCH ignored: 1)
//   syncfs       one syncfs(2) a batch
//   fdatasync    fdatasync of each file of a batch in a row
//   start+fsync  sync_file_range(WRITE) of each file of a batch, then fsync of
//                each in a row (what the installer does)
//   none         no sync at all: the floor, what the rest of the work costs
//   named        no sync, and each file made under its name (open O_CREAT,
//                write, close), as an unpacker that keeps no guarantee does:
//                what the unnamed file and its link add to the floor
// BATCH may be a list (64,256,1000): each batch size is measured side by side
// in the same rounds, for the ways that batch.
// FOLDER is emptied of what a round made; it must be on the file system to
// measure. Run by hand only.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Way { FSYNC_EACH, SYNCFS, FDATASYNC, START_FSYNC, NONE, NAMED };
const char *Name(Way way) {
  switch (way) {
    case Way::FSYNC_EACH: return "fsync-each";
    case Way::SYNCFS: return "syncfs";
    case Way::FDATASYNC: return "fdatasync";
    case Way::START_FSYNC: return "start+fsync";
    case Way::NONE: return "none";
    case Way::NAMED: return "named";
  }
  return "?";
}

void Check(bool ok, const char *what) {
  if (ok) return;
  std::perror(what);
  std::exit(1);
}

double Round(const std::string &folder, int count, int batch, Way way, int round) {
  char bytes[4096];
  std::memset(bytes, 'x', sizeof bytes);
  std::vector<int> open;
  std::vector<std::string> made;
  const auto begin = std::chrono::steady_clock::now();
  auto name = [&]() {
    if (way == Way::SYNCFS && !open.empty()) Check(syncfs(open[0]) == 0, "syncfs");
    if (way == Way::FDATASYNC)
      for (int fd : open) Check(fdatasync(fd) == 0, "fdatasync");
    if (way == Way::START_FSYNC) {
      for (int fd : open) Check(sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0, "sync_file_range");
      for (int fd : open) Check(fsync(fd) == 0, "fsync");
    }
    for (int fd : open) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      made.push_back(folder + "/R" + std::to_string(round) + "-" + std::to_string(made.size()));
      Check(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, made.back().c_str(), AT_SYMLINK_FOLLOW) == 0, "linkat");
      close(fd);
    }
    if (way != Way::NONE && way != Way::NAMED) {
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      Check(dir >= 0 && fsync(dir) == 0, "fsync of the folder");
      close(dir);
    }
    open.clear();
  };
  for (int i = 0; i < count && way == Way::NAMED; ++i) {
    made.push_back(folder + "/R" + std::to_string(round) + "-" + std::to_string(made.size()));
    const int fd = ::open(made.back().c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    Check(fd >= 0, "open O_CREAT");
    Check(write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes), "write");
    close(fd);
  }
  for (int i = 0; i < count && way != Way::NAMED; ++i) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0644);
    Check(fd >= 0, "open O_TMPFILE");
    Check(write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes), "write");
    if (way == Way::FSYNC_EACH) Check(fsync(fd) == 0, "fsync");
    open.push_back(fd);
    if (static_cast<int>(open.size()) >= (way == Way::FSYNC_EACH ? 1 : batch)) name();
  }
  name();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  for (const std::string &path : made) unlink(path.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_syncs FOLDER [COUNT [BATCH [ROUNDS]]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::vector<int> batches;
  for (const char *list = argc > 3 ? argv[3] : "64"; *list;) {
    char *end = nullptr;
    const long b = std::strtol(list, &end, 10);
    Check(end != list && b > 0, "BATCH must be a number or a list of them");
    batches.push_back(static_cast<int>(b));
    list = *end == ',' ? end + 1 : end;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
  // What is measured: each way that batches at each batch size, the others once.
  struct Case {
    Way way;
    int batch;
  };
  std::vector<Case> cases{{Way::FSYNC_EACH, 1}};
  for (Way way : {Way::SYNCFS, Way::FDATASYNC, Way::START_FSYNC})
    for (int b : batches) cases.push_back({way, b});
  cases.push_back({Way::NONE, batches.back()});
  cases.push_back({Way::NAMED, 1});
  std::vector<std::vector<double>> times(cases.size());
  for (int round = 0; round < rounds; ++round)
    for (std::size_t c = 0; c < cases.size(); ++c)
      times[c].push_back(Round(folder, count, cases[c].batch, cases[c].way, round));
  std::printf("%d files of 4 KiB, median of %d rounds (min, max):\n", count, rounds);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<double> t = times[c];
    std::sort(t.begin(), t.end());
    std::printf("  %-12s batch %5d %8.3f s  (%.3f, %.3f)\n", Name(cases[c].way), cases[c].batch, t[t.size() / 2],
                t.front(), t.back());
  }
  return 0;
}
