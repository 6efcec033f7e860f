/*
 * Draws a one-line display from a thread of its own while other threads report how far the work
 * is. Run wakes at each REDRAW period, takes the state under lock_, has ProgressLine make the text
 * and writes it with the lock released. The byte count comes from done_, or from a followed
 * counter plus its base while a Following object lives. Stop ends the thread first and wipes the
 * line after that.
 */
#include "tools/instpack/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr auto REDRAW = std::chrono::milliseconds(200);
constexpr std::size_t DEFAULT_WIDTH = 80;

// Units are decimal: 500000 gives "500 KB" and 12300000 gives "12.3 MB". Rates go through here
// too.
std::string Bytes(double bytes) {
  char text[32];
  if (bytes < 1e6)
    std::snprintf(text, sizeof text, "%.0f KB", bytes / 1e3);
  else if (bytes < 1e9)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  return text;
}

std::size_t TerminalWidth(int fd) {
  struct winsize size {};
  // A terminal may answer with zero columns when its size is unknown; that counts as no answer.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return DEFAULT_WIDTH;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = write(fd, text.data(), text.size());
    if (wrote <= 0) return;  // a display that cannot be drawn is not worth failing over
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

std::string ProgressLine(std::string_view command, std::string_view entry, std::uint64_t done,
                         std::optional<std::uint64_t> total, double seconds, std::size_t width) {
  std::string line(command);
  if (!entry.empty()) line += " " + std::string(entry);
  line += "  " + Bytes(static_cast<double>(done));
  if (total) line += " of " + Bytes(static_cast<double>(*total));
  if (seconds > 0.1 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + Bytes(rate) + "/s";
    // With more done than the total, the unsigned difference would wrap to a huge time left.
    if (total && *total >= done) {
      // The 0.5 rounds to the nearest second: 30 MB left at 5 MB/s is 6, shown as 0:06.
      const auto left = static_cast<unsigned long>(static_cast<double>(*total - done) / rate + 0.5);
      char text[32];
      std::snprintf(text, sizeof text, "  %lu:%02lu left", left / 60, left % 60);
      line += text;
    }
  }
  // Cut, never wrapped: a wrapped line could not be redrawn in place. One
  // column stays free for the cursor.
  if (width > 0 && line.size() >= width) line.resize(width - 1);
  return line;
}

Progress::Progress(int fd, std::string command) : fd_(fd), command_(std::move(command)) {
  if (fd_ >= 0) thread_ = std::thread(&Progress::Run, this);
}

void Progress::SetTotal(std::optional<std::uint64_t> total) {
  std::lock_guard<std::mutex> hold(lock_);
  total_ = total;
}

void Progress::SetEntry(std::string entry) {
  std::lock_guard<std::mutex> hold(lock_);
  entry_ = std::move(entry);
}

Progress::Following::Following(Progress &progress, const std::atomic<std::uint64_t> *counter, std::uint64_t base)
    : progress_(progress) {
  std::lock_guard<std::mutex> hold(progress_.lock_);
  progress_.followed_ = counter;
  progress_.followedBase_ = base;
}

Progress::Following::~Following() {
  std::lock_guard<std::mutex> hold(progress_.lock_);
  // Keeps the last count in done_, so that the display does not fall back once the counter is let
  // go.
  if (progress_.followed_) progress_.SetDone(progress_.followedBase_ + progress_.followed_->load());
  progress_.followed_ = nullptr;
}

void Progress::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The destructor calls Stop again after an explicit call; the second one ends here.
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before wiping, or the thread could draw the line once more behind the wipe.
  if (thread_.joinable()) thread_.join();
  if (drawn_) WriteAll(fd_, "\r\033[K");
}

void Progress::Run() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    // The first line appears after one full period, so a shorter command draws nothing. The wait
    // gives up the lock meanwhile.
    if (wake_.wait_for(hold, REDRAW, [this] { return stopping_; })) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The counter is read with the lock held; ~Following takes the same lock, so the counter may
    // go away once that has returned.
    const std::uint64_t done = followed_ ? followedBase_ + followed_->load(std::memory_order_relaxed)
                                         : done_.load(std::memory_order_relaxed);
    const std::string line = ProgressLine(command_, entry_, done, total_, seconds, TerminalWidth(fd_));
    drawn_ = true;
    // A terminal that is slow to take the line holds up nobody but this thread.
    hold.unlock();
    WriteAll(fd_, "\r" + line + "\033[K");
    hold.lock();
  }
}
