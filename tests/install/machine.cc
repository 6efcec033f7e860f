/*
 * Builds a disposable folder tree that serves as an OS/2 machine's drives and runs installers
 * against it as child processes. The tree lives as long as its Machine. Run hands the tree's paths
 * to the child through environment variables, waits for it and reads the files it left into an
 * InstallerRun. StartInstaller does the forking, for Run and for tests that keep several children
 * going at once and collect them with WaitForExit.
 */
#include "tests/install/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so callers cannot tell a missing file from an empty
// one. Run and ReadCallCounts rely on this when a child wrote nothing.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {

struct MadeFolders {
  std::vector<fs::path> folders;
  // Runs at a normal exit of the test program, as the object is a function's static. A forked
  // child must leave through _exit or exec, or it would delete the folders its parent still uses.
  ~MadeFolders() {
    std::error_code ignored;
    for (const fs::path &folder : folders) fs::remove_all(folder, ignored);
  }
};

}  // namespace

fs::path FolderForTheRun(const std::string &name) {
  static MadeFolders made;
  std::string templ = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
  // mkdtemp replaces the six X in place, so templ holds the real folder name from here on.
  if (!mkdtemp(templ.data())) std::abort();
  made.folders.push_back(templ);
  return templ;
}

std::string Os2NameOnZ(const fs::path &host) {
  // canonical resolves links and throws when the file does not exist, so the file must be made
  // first.
  std::string text = "Z:" + fs::canonical(host).string();
  for (char &c : text) {
    if (c == '/') c = '\\';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

std::pair<std::string, int> CommandOutput(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  // pclose gives a wait status, not an exit code: a shell that ends with 3 is returned as 3 only
  // after WEXITSTATUS.
  int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Reading stops at the first pair that does not parse, and a name that occurs twice keeps its last
// count.
std::map<std::string, unsigned long> ReadCallCounts(const fs::path &file) {
  std::map<std::string, unsigned long> calls;
  std::istringstream in(ReadFile(file));
  std::string name;
  unsigned long n;
  while (in >> name >> n) calls[name] = n;
  return calls;
}

std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    // The text a"b\c becomes "a\"b\\c", outer quotes included.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The space after kind is part of the match: "box" finds "box 305" but neither "boxes 1" nor a
// bare "box".
std::vector<std::string> InstallerRun::Lines(const std::string &kind) const {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, kind.size() + 1, kind + " ") == 0) lines.push_back(line);
  return lines;
}

bool InstallerRun::HasLine(const std::string &wanted) const {
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (line == wanted) return true;
  return false;
}

Machine::Machine() {
  std::string templ = (fs::temp_directory_path() / "os2machine.XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  prefix_ = templ;
  fs::create_directories(prefix_ / "drives");
  fs::create_directories(prefix_ / "drive_c");
  fs::create_directories(prefix_ / "desktop");
  // The link's target is relative to drives, where the link stands, so it leads to drive_c beside
  // that folder.
  fs::create_directory_symlink("../drive_c", prefix_ / "drives" / "c:");
  fs::create_directory_symlink("/", prefix_ / "drives" / "z:");
}

Machine::~Machine() {
  std::error_code ignored;
  // Gives the owner access to the prefix again in case a test took it away, since remove_all must
  // list the folder. remove_all deletes links without following them, so z: goes and / stays.
  fs::permissions(prefix_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(prefix_, ignored);
}

// The letter's case does not matter: 'D' and 'd' both give drive_d and the link d:. A letter that
// already has a link throws.
fs::path Machine::AddDrive(char letter) {
  std::string name = std::string("drive_") + static_cast<char>(std::tolower(letter));
  fs::create_directories(prefix_ / name);
  fs::create_directory_symlink("../" + name, prefix_ / "drives" / (std::string(1, static_cast<char>(std::tolower(letter))) + ":"));
  return prefix_ / name;
}

void Machine::RemoveDriveZ() { fs::remove(prefix_ / "drives" / "z:"); }

void Machine::WriteConfigSys(const std::string &text) { WriteFile(DriveC() / "CONFIG.SYS", text); }

InstallerRun Machine::Run(const fs::path &installer, const std::vector<std::string> &args,
                          const std::vector<std::string> &script,
                          const std::map<std::string, std::string> &env) const {
  // The names are fixed, so runs on one Machine must follow each other.
  fs::path traceFile = prefix_ / "trace.txt";
  fs::path scriptFile = prefix_ / "script.txt";
  fs::path errFile = prefix_ / "stderr.txt";
  fs::path outFile = prefix_ / "stdout.txt";
  // Without this, a child that writes no trace would seem to have written the previous run's.
  fs::remove(traceFile);
  {
    // The block closes the stream, so the script is complete on disk before the child starts.
    std::ofstream out(scriptFile, std::ios::trunc);
    for (const std::string &line : script) out << line << '\n';
  }
  std::map<std::string, std::string> vars = {
      {"OS2_PREFIX", prefix_.string()}, {"OS2_UI", "none"}, {"OS2_TRACE", traceFile.string()}};
  if (!script.empty()) vars["OS2_UI_SCRIPT"] = scriptFile.string();
  // The caller's values come last and replace the defaults; an empty one removes the variable,
  // because emptyUnsets is set below.
  for (const auto &[name, value] : env) vars[name] = value;

  StartOptions options;
  options.env = vars;
  options.emptyUnsets = true;
  // Nobody types: a backend that reads its answers from standard input
  // (OS2_UI=text) finds it ended at once, not the test runner's terminal.
  options.input = "/dev/null";
  options.output = outFile;
  options.error = errFile;
  options.endsWithTest = true;
  const pid_t child = StartInstaller(installer, args, options);
  InstallerRun run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Reaps the killed child; the -1 then keeps exitCode at its initial -1.
      waitpid(child, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.trace = ReadFile(traceFile);
  run.standardError = ReadFile(errFile);
  run.standardOutput = ReadFile(outFile);
  fs::remove(outFile);
  return run;
}

namespace {

// The child's environment: the test's, less DISPLAY, OS2_UI_SCRIPT and what
// options remove, with what they set.
std::vector<std::string> ChildEnvironment(const StartOptions &options) {
  std::set<std::string> dropped{"DISPLAY", "OS2_UI_SCRIPT"};
  dropped.insert(options.unset.begin(), options.unset.end());
  std::vector<std::string> entries;
  for (const auto &[name, value] : options.env) {
    // Dropped even when the value is empty, so the inherited entry never survives beside or
    // instead of the requested one. With A="" the child gets "A=", or no A at all under
    // emptyUnsets.
    dropped.insert(name);
    if (!value.empty() || !options.emptyUnsets) entries.push_back(name + "=" + value);
  }
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!dropped.count(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  return entries;
}

}  // namespace

pid_t StartInstaller(const fs::path &program, const std::vector<std::string> &args, const StartOptions &options) {
  // Everything the child needs is made before the fork: a test may start
  // programs from several threads, and a child forked while another thread
  // held the allocator's or the environment's lock would wait for it for
  // ever in malloc or setenv. After the fork the child makes system calls
  // only.
  std::string file = program.string();
  // argv and envp point into these strings, so the vectors that own them must not change before
  // execve.
  std::vector<std::string> copies = args;
  std::vector<char *> argv{file.data()};
  for (std::string &arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(options);
  std::vector<char *> envp;
  for (std::string &entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  // The parent returns here, with -1 when the fork failed.
  if (child != 0) return child;
  if (options.endsWithTest) prctl(PR_SET_PDEATHSIG, SIGKILL);  // however the test ends
  const std::pair<const fs::path *, int> redirects[] = {
      {&options.input, 0}, {&options.output, 1}, {&options.error, 2}};
  for (const auto &[path, fd] : redirects) {
    if (path->empty()) continue;
    const int opened = fd == 0 ? open(path->c_str(), O_RDONLY | O_CLOEXEC)
                               : open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // If the test runs with descriptor 0 closed, open itself returns 0. A dup2 onto the same
    // number would leave O_CLOEXEC set, so the flag is cleared instead.
    if (opened == fd)
      fcntl(fd, F_SETFD, 0);  // the standard descriptor itself stays open across exec
    else if (opened >= 0)
      dup2(opened, fd);
  }
  // Comes after the files, so a given descriptor wins over a path for the same stream.
  for (const auto &[from, fd] : {std::pair{options.inputFd, 0}, std::pair{options.outputFd, 1}}) {
    if (from < 0) continue;
    if (from == fd)
      fcntl(fd, F_SETFD, 0);
    else
      dup2(from, fd);  // the copy is open across exec
  }
  // The group's number becomes the child's pid, which WaitForExit needs for wholeGroup.
  if (options.ownGroup) setpgid(0, 0);
  if (options.defaultStops)
    for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signal(stop, SIG_DFL);
  // Must follow the defaults: with both options set, SIGHUP ends up ignored, and an ignored signal
  // stays ignored across execve.
  if (options.ignoreHangUp) signal(SIGHUP, SIG_IGN);
  for (int fd : options.closed) close(fd);
  execve(file.c_str(), argv.data(), envp.data());
  // Reached only when execve failed. _exit skips the static destructors copied from the parent,
  // MadeFolders among them.
  _exit(127);
}

int WaitForExit(pid_t pid, std::chrono::milliseconds limit, bool wholeGroup) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // A negative number signals the whole group, so the child must have been started with
      // ownGroup.
      kill(wholeGroup ? -pid : pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
