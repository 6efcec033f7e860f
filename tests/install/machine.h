// A throw-away OS/2 machine for end-to-end tests: a temporary OS2_PREFIX with
// drive C: (and Z: onto /, where the installer's own file is found), and a way
// to run an installer in it with a script and a trace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct InstallerRun {
  int exitCode = -1;        // -1: killed by a signal or timed out
  std::string trace;        // everything the OS2_TRACE file received
  std::string standardError;
  std::string standardOutput;
  // The trace's lines of one kind ("box", "beep", "dialog" ...).
  std::vector<std::string> Lines(const std::string &kind) const;
  bool HasLine(const std::string &line) const;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  const std::filesystem::path &Prefix() const { return prefix_; }
  // The host folder of drive C:.
  std::filesystem::path DriveC() const { return prefix_ / "drive_c"; }
  // Adds a drive letter backed by a new folder; returns the folder.
  std::filesystem::path AddDrive(char letter);
  // Removes the Z: entry, so a program outside the other drives has no
  // OS/2 path that opens.
  void RemoveDriveZ();
  void WriteConfigSys(const std::string &text);

  // Runs installer with OS2_UI=none, the given script lines and arguments.
  InstallerRun Run(const std::filesystem::path &installer, const std::vector<std::string> &args,
                   const std::vector<std::string> &script = {},
                   const std::map<std::string, std::string> &env = {}) const;

 private:
  std::filesystem::path prefix_;
};

std::string ReadFile(const std::filesystem::path &path);
void WriteFile(const std::filesystem::path &path, const std::string &bytes);
// The OS/2 trace quoting of a text ("..." with \" and \\).
std::string Quoted(const std::string &text);

// Waits for a child the test started: its exit code, or 128 + the signal
// that ended it; -1 after the limit (the child, or with wholeGroup its
// process group, is then killed) or when it was reaped already, since its
// pid may be another process's by then and must not be signalled.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit, bool wholeGroup);
