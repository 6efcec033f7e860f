// A throw-away OS/2 machine for end-to-end tests: a temporary OS2_PREFIX with
// drive C: (and Z: onto /, where the installer's own file is found), and a way
// to run an installer in it with a script and a trace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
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
// A new folder NAME.XXXXXX in the temporary folder, for what the whole test
// program shares (packed products); removed with everything in it when the
// program ends.
std::filesystem::path FolderForTheRun(const std::string &name);
// A host file's OS/2 name through drive Z: (onto /), as the layer spells it
// in upper case: /tmp/x/INSTALL.EXE is Z:\TMP\X\INSTALL.EXE.
std::string Os2NameOnZ(const std::filesystem::path &host);
// A shell command's standard output and exit code (-1 when it could not
// be run or did not exit).
std::pair<std::string, int> CommandOutput(const std::string &command);
// The counts of a run's system calls by name, as OS2_SYSCALL_COUNTS writes
// them ("NAME COUNT" lines); empty when the file is missing.
std::map<std::string, unsigned long> ReadCallCounts(const std::filesystem::path &file);
// The OS/2 trace quoting of a text ("..." with \" and \\).
std::string Quoted(const std::string &text);

// How StartInstaller sets up the child before the program starts.
struct StartOptions {
  // The child's environment is the test's less DISPLAY, OS2_UI_SCRIPT and
  // `unset`, with these set; with emptyUnsets an empty value removes the
  // variable instead.
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  bool emptyUnsets = false;
  // Files for the standard descriptors ("" keeps the test's own).
  std::filesystem::path input, output, error;
  // Or descriptors of the test's (a pipe's ends, made O_CLOEXEC so that
  // only the copies stay open in the program) as its standard input and
  // output; -1 for none.
  int inputFd = -1, outputFd = -1;
  bool endsWithTest = false;     // killed when the test's process ends (PR_SET_PDEATHSIG)
  bool ownGroup = false;         // a process group of its own (setpgid)
  bool defaultStops = false;     // SIGTERM, SIGINT, SIGHUP and SIGQUIT at their defaults
  bool ignoreHangUp = false;     // then SIGHUP ignored, as under nohup
  std::vector<int> closed;       // descriptors closed last, just before the program starts
};

// Starts program with args in a child process set up as options say; the
// child's pid (the test waits for it, e.g. with WaitForExit). A program that
// cannot be started exits 127.
pid_t StartInstaller(const std::filesystem::path &program, const std::vector<std::string> &args,
                     const StartOptions &options);

// Waits for a child the test started: its exit code, or 128 + the signal
// that ended it; -1 after the limit (the child, or with wholeGroup its
// process group, is then killed) or when it was reaped already, since its
// pid may be another process's by then and must not be signalled.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit, bool wholeGroup);
