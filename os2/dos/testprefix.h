// For tests: environment variables and the time zone for a scope, a
// throw-away host folder, and on it a throw-away OS/2 prefix with drives of
// the test's choosing.
//
//   ScopedEnv fail("OS2_FAIL", "DosOpen");   // put back at the end of scope
//   ScopedTimeZone zone("EST5EDT");
//
//   ScratchFolder scratch("rc_test");  // /tmp/rc_test.XXXXXX
//   ScratchFolder::Write(scratch.Path("TEST.RC"), text);   // host files
//   ScratchFolder::Read(path);         // TestPrefix::Read(path) alike
//
//   TestPrefix prefix;                 // OS2_PREFIX -> a new folder, c: only
//   prefix.AddDrive('d');              // d: -> a new folder drive_d
//   prefix.Make("c", "TVL2/");         // a folder (trailing '/')
//   prefix.Make("c", "CONFIG.SYS", "LIBPATH=...\r\n");
//   prefix.Host('c', "CONFIG.SYS");    // its host path
//
// OS2_PREFIX is put back and the folder removed at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "os2/dos/fault.h"

// An environment variable set (a null value: removed) for a scope, and put
// back as it was at its end. OS2_FAIL is read once, at start-up, so a scope
// that sets it puts its list in force both ways.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    Reload();
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
    Reload();
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  void Reload() const {
    if (name_ == "OS2_FAIL") Os2LoadForcedFailures(nullptr);
  }

  std::string name_;
  std::string old_;
  bool had_ = false;
};

// TZ for a scope, the C library's local time following it both ways.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char *zone) : tz_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTimeZone() {
    tz_.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> tz_;
};

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string &stem = "scratch") {
    std::string pattern = "/tmp/" + stem + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
    root_ = std::filesystem::canonical(pattern).string();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // Read-only files and folders a test left behind go too.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  const std::string &Root() const { return root_; }
  std::string Path(const std::string &name) const { return root_ + "/" + name; }

  // Host files, bytes untouched; a missing file reads as "".
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string &path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Anything at the path, a dangling link included.
  static bool Exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  }
  static bool IsFile(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

 protected:
  std::string root_;
};

class TestPrefix : public ScratchFolder {
 public:
  TestPrefix() : ScratchFolder("os2prefix"), env_("OS2_PREFIX", root_.c_str()) {
    std::filesystem::create_directories(root_ + "/drives");
    AddDrive('c');
  }

  // Drive letter -> a new folder drive_<letter> in the prefix.
  std::string AddDrive(char letter) {
    const std::string folder = root_ + "/drive_" + letter;
    std::filesystem::create_directories(folder);
    symlink(folder.c_str(), (root_ + "/drives/" + letter + ":").c_str());
    return folder;
  }
  // Drive letter -> any host folder, in place of what it named before.
  void MapDrive(char letter, const std::string &folder) {
    unlink((root_ + "/drives/" + letter + ":").c_str());
    symlink(folder.c_str(), (root_ + "/drives/" + letter + ":").c_str());
  }

  std::string Host(const std::string &drive, const std::string &relative = "") const {
    const std::string folder = root_ + "/drive_" + drive;
    return relative.empty() ? folder : folder + "/" + relative;
  }

  std::string Host(char drive, const std::string &relative = "") const {
    return Host(std::string(1, drive), relative);
  }

  // relative ending in '/' is a folder; else a file with the given bytes.
  std::string Make(const std::string &drive, const std::string &relative,
                   const std::string &bytes = "") const {
    const std::string path = Host(drive, relative);
    if (!relative.empty() && relative.back() == '/') {
      std::filesystem::create_directories(path);
    } else {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << bytes;
    }
    return path;
  }

 private:
  ScopedEnv env_;  // put back before the folder goes
};
