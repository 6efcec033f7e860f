// The one-line progress display of a long command on a terminal: the entry,
// the bytes done of the total, the rate and the time left, redrawn a few
// times a second by a thread of its own and wiped when the command ends, so
// that the summary line that follows stands alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// The line for `command` working on `entry` after `seconds`, cut to `width`
// columns: "build TVL2.EXE  12.3 MB of 45.6 MB  38.2 MB/s  0:01 left". Without
// a total, or before a rate can be told, the parts that need them are left
// out.
std::string ProgressLine(std::string_view command, std::string_view entry, std::uint64_t done,
                         std::optional<std::uint64_t> total, double seconds, std::size_t width);

class Progress {
 public:
  // fd < 0: nothing is ever drawn (a redirect, --quiet, a test).
  Progress(int fd, std::string command);
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  ~Progress() { Stop(); }

  bool Shown() const { return fd_ >= 0; }
  void SetTotal(std::optional<std::uint64_t> total);
  void SetEntry(std::string entry);
  // Bytes done so far; any thread.
  void SetDone(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }

  // For the life of this object the bytes done are `base` and what `counter`
  // says, which other threads count up (the compressor's searched bytes).
  class Following {
   public:
    Following(Progress &progress, const std::atomic<std::uint64_t> *counter, std::uint64_t base);
    ~Following();
    Following(const Following &) = delete;
    Following &operator=(const Following &) = delete;

   private:
    Progress &progress_;
  };
  // Ends the display and wipes its line.
  void Stop();

 private:
  void Run();

  const int fd_;
  const std::string command_;
  std::atomic<std::uint64_t> done_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::optional<std::uint64_t> total_;
  std::string entry_;
  const std::atomic<std::uint64_t> *followed_ = nullptr;
  std::uint64_t followedBase_ = 0;
  std::thread thread_;
};
