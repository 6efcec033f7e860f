// Test support for the unpack worker and the progress dialog: installers
// built in the test (an image holding the marker once, the block, the
// entries packed as literals), the worker's shared words put back to the
// state start-up leaves them in, the files a run must leave, and a
// watchdog that ends a modal loop a lost notice would keep open.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_testing.h"
#include "archive/record.h"
#include "dialogs/dialogs.h"
#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "state/installer_testing.h"
#include "state/state.h"
#include "unpack/unpack.h"

namespace unpack_testing {

// The installers the tests build, from the archive library's test support.
using archive_testing::BuildInstaller;
using archive_testing::BuildInstallerWithRecord;
using archive_testing::ChecksumOf;
using archive_testing::EntryBytes;
using archive_testing::Little;
using archive_testing::MarkerText;
using archive_testing::PackLiterals;
using archive_testing::Pattern;
using archive_testing::TestEntry;

// The shared words as start-up and install completion leave them for a
// run: the program file, the target, the selection, the stamp, no failure,
// UnpackStatus 0, no progress window yet, no fault pending.
inline void PrepareRun(const char *exePath, const char *target, const char *selected = "0123456789") {
  std::strcpy(ExePath, exePath);
  std::strcpy(InstallPath, target);
  std::strcpy(SelectedComponents, selected);
  ParseFileStamp();
  InstallError = 0;
  UnpackStatus = 0;
  ProgressWindow = 0;
  ArchiveStream = nullptr;
  OutputStream = nullptr;
  ResetArchiveReader();
  ResetSyscalls();
}

// The worker's words after a test, as they are at program load.
inline void ForgetRun() {
  ResetSyscalls();
  InstallError = 0;
  UnpackStatus = UNPACK_NOT_BEGUN;
  ProgressWindow = 0;
  std::strcpy(SelectedComponents, "0123456789");
}

// True when the host file's modification time is the installer's stamp,
// 1994-02-16 01:01:00 local time.
inline bool HasInstallStamp(const std::string &host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  return local.tm_year == 94 && local.tm_mon == 1 && local.tm_mday == 16 && local.tm_hour == 1 &&
         local.tm_min == 1 && local.tm_sec == 0;
}

// The regular files in a host folder, name -> bytes.
inline std::vector<std::pair<std::string, std::string>> FilesIn(const std::string &folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ignored;
  for (const auto &item : std::filesystem::directory_iterator(folder, ignored))
    if (item.is_regular_file()) files.emplace_back(item.path().filename().string(), TestPrefix::Read(item.path()));
  std::sort(files.begin(), files.end());
  return files;
}

// Ends the progress dialog's modal loop if it is still running after
// `limit`: it posts to ProgressWindow a command no dialog of ours handles,
// which WinDefDlgProc turns into a dismissal with that id, so a lost final
// notice fails the test instead of hanging it.
class Watchdog {
 public:
  static constexpr USHORT FIRED = 0x7777;
  explicit Watchdog(std::chrono::milliseconds limit) : thread_([this, limit] {
      std::unique_lock<std::mutex> hold(lock_);
      if (wake_.wait_for(hold, limit, [this] { return done_; })) return;
      fired_ = true;
      while (!done_ && !WinPostMsg(ProgressWindow.load(), WM_COMMAND, MPFROMSHORT(FIRED), 0))
        wake_.wait_for(hold, std::chrono::milliseconds(10));
    }) {}
  ~Watchdog() { Stop(); }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;
  // True when it had to end the loop.
  bool Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Waits for a thread of the test to end; false (the thread left to itself)
// when it does not within the limit, so that a worker stuck on a notice it
// can never post fails the test rather than hanging it.
inline bool JoinWithin(std::thread &thread, const std::atomic<bool> &finished, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!finished.load()) {
    if (std::chrono::steady_clock::now() > until) {
      thread.detach();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread.join();
  return true;
}

}  // namespace unpack_testing
