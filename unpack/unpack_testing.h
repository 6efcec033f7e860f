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

// One archive entry. No data: a deletion entry (size 0).
struct TestEntry {
  char component;
  std::string name;
  std::optional<std::string> data;
};

// Bytes that tell every offset apart, so that a file cut short or written
// from the wrong place never equals what it should hold.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// A packed stream of literals only: nine bits a byte, the last byte
// zero-filled (the decoder's normal end).
inline std::string PackLiterals(const std::string &data) {
  archive_testing::BitWriter w;
  for (unsigned char c : data) w.Literal(c);
  const archive_testing::Bytes &bytes = w.Finish();
  return std::string(bytes.begin(), bytes.end());
}

inline std::string EntryBytes(const TestEntry &e) {
  std::string out{e.component, '0', '.'};
  out += e.name;
  out.push_back('\0');
  const std::string packed = e.data ? PackLiterals(*e.data) : std::string();
  const std::size_t n = packed.size();
  out.push_back(static_cast<char>(n & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  return out + packed;
}

inline std::string MarkerText() { return std::string(ArchiveMarker, MARKER_SIZE); }

// A program image (with its own copy of the marker), ten '-', the marker,
// the entries and the end byte.
inline std::string BuildInstaller(const std::vector<TestEntry> &entries) {
  std::string file = std::string("MZ\x90\x01 stub image ") + MarkerText() + std::string("\x00\x01 code", 7);
  file += std::string(10, '-') + MarkerText();
  for (const TestEntry &e : entries) file += EntryBytes(e);
  file.push_back('\0');
  return file;
}

// Little-endian numbers for the record's fields.
inline std::string Little(std::uint64_t value, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xFF));
  return out;
}

inline std::uint64_t ChecksumOf(const std::string &bytes) {
  return Checksum({reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()});
}

// The integrity record of an installer built as BuildInstaller does but with
// the lead "--RECORD--", laid out field by field as FORMAT.md gives it, so
// that the installer's check is tested against the document rather than
// against the tool's writer. expanded: each entry's expanded size as the
// record claims it (default: the true one).
inline std::string BuildInstallerWithRecord(const std::vector<TestEntry> &entries,
                                            std::vector<std::uint64_t> expanded = {}) {
  std::string file = BuildInstaller(entries);
  const std::size_t lead = file.find(std::string(10, '-') + MarkerText());
  file.replace(lead, 10, RECORD_LEAD);
  const std::size_t covered = file.size();
  std::string lines;
  std::size_t at = lead + 20;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string bytes = EntryBytes(entries[k]);
    const std::uint64_t size = k < expanded.size() ? expanded[k] : (entries[k].data ? entries[k].data->size() : 0);
    lines += Little(at, 8) + Little(size, 8) + Little(ChecksumOf(bytes), 8);
    at += bytes.size();
  }
  std::string record = "IREC" + Little(1, 2) + Little(48, 2) + Little(covered, 8) + Little(lead, 8) +
                       Little(ChecksumOf(file.substr(0, lead)), 8) + Little(ChecksumOf(file.substr(lead)), 8) +
                       Little(entries.size(), 4) + Little(0, 4) + lines;
  record += Little(ChecksumOf(record), 8) + Little(record.size() + 16, 4) + "IREC";
  return file + record;
}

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
