#include "tools/instpack/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <optional>

#include "archive/signature.h"

namespace {

constexpr std::size_t OUTPUT_BUFFER = 1 << 18;  // writes go out in pieces of 256 KiB
constexpr int LINKS_MAX = 40;                   // as the kernel's own limit for a path
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string Errno() { return std::strerror(errno); }

// The temporary file being written, for the signal handler: a fixed buffer,
// since the handler may read it at any moment.
char PendingTemporary[PATH_MAX + 16];
std::atomic<bool> TemporaryPending{false};

void OnSignal(int signal) {
  const int saved = errno;
  if (TemporaryPending.load()) unlink(PendingTemporary);
  std::signal(signal, SIG_DFL);
  raise(signal);
  errno = saved;
}

std::string FolderOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name leads to through any chain of symbolic links, resolved
// one link at a time so that a link to a name that does not exist yet still
// leads there. False (errno set) for a loop or an unreadable link.
bool FollowLinks(const std::string &path, std::string &target) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat status;
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    if (hops == LINKS_MAX) {
      errno = ELOOP;
      return false;
    }
    char link[PATH_MAX];
    const ssize_t size = readlink(target.c_str(), link, sizeof link - 1);
    if (size < 0) return false;
    link[size] = '\0';
    target = link[0] == '/' ? std::string(link) : FolderOf(target) + "/" + link;
  }
}

bool WriteAll(int fd, const std::uint8_t *data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

InputFile::~InputFile() {
  if (own_ && fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string &path, std::string &why) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
    name_ = "standard input";
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      why = Errno();
      return false;
    }
    own_ = true;
    name_ = path;
  }
  return OpenDescriptor(fd_, name_, why);
}

bool InputFile::OpenDescriptor(int fd, std::string name, std::string &why) {
  if (fd != fd_) {
    fd_ = fd;
    own_ = true;
    name_ = std::move(name);
  }
  struct stat status;
  if (fstat(fd_, &status) != 0) {
    why = Errno();
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    why = "is a folder";
    return false;
  }
  if (S_ISREG(status.st_mode)) {
    // What is left from where the descriptor stands: standard input may
    // come part read.
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    size_ = static_cast<std::uint64_t>(status.st_size - (at > 0 && at <= status.st_size ? at : 0));
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return true;
}

std::ptrdiff_t InputFile::Read(void *to, std::size_t size, std::string &why) {
  auto *at = static_cast<std::uint8_t *>(to);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd_, at + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = Errno();
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  done_ += got;
  return static_cast<std::ptrdiff_t>(got);
}

SeekableInput::~SeekableInput() {
  if (fd_ >= 0) close(fd_);
}

bool SeekableInput::Open(const std::string &path, std::string &why) {
  InputFile input;
  if (!input.Open(path, why)) return false;
  name_ = input.Name();
  if (input.Size()) {
    fd_ = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    // A pipe: copied whole to a file of its own, which no name leads to.
    std::FILE *spool = std::tmpfile();
    if (!spool) {
      why = Errno();
      return false;
    }
    fd_ = dup(fileno(spool));
    std::fclose(spool);
    if (fd_ < 0) {
      why = Errno();
      return false;
    }
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[OUTPUT_BUFFER]);
    std::ptrdiff_t got;
    while ((got = input.Read(block.get(), OUTPUT_BUFFER, why)) > 0)
      if (!WriteAll(fd_, block.get(), static_cast<std::size_t>(got))) {
        why = "copying it to a temporary file: " + Errno();
        return false;
      }
    if (got < 0) return false;
  }
  if (fd_ < 0) {
    why = Errno();
    return false;
  }
  struct stat status;
  if (fstat(fd_, &status) != 0) {
    why = Errno();
    return false;
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

int SeekableInput::Descriptor() const {
  const int fd = open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Without /proc: a duplicate, which shares the position; callers read
  // through one descriptor at a time and pread through Fd().
  const int copy = dup(fd_);
  if (copy >= 0) lseek(copy, 0, SEEK_SET);
  return copy;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

OutputFile::~OutputFile() {
  if (!committed_) Abandon();
  if (own_ && fd_ >= 0) close(fd_);
}

void OutputFile::Abandon() {
  if (!temporary_.empty()) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(temporary_.c_str());
    TemporaryPending = false;
  }
}

bool OutputFile::Open(const std::string &path, mode_t newMode, Durability durability, std::string &why) {
  name_ = path;
  durability_ = durability;
  buffer_.reset(new std::uint8_t[OUTPUT_BUFFER]);
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return true;
  }
  if (!FollowLinks(path, target_)) {
    why = Errno();
    return false;
  }
  mode_t mode = newMode;
  std::optional<struct stat> replaced;
  struct stat status;
  if (stat(target_.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      why = "is a folder";
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      // A device or a FIFO takes the bytes in place; O_TRUNC is not asked
      // for, so that nothing but writing is done to the node.
      fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) {
        why = Errno();
        return false;
      }
      own_ = true;
      return true;
    }
    mode = status.st_mode & 07777;
    replaced = status;
  } else if (errno != ENOENT) {
    why = Errno();
    return false;
  }
  temporary_ = target_ + ".XXXXXX";
  if (temporary_.size() >= sizeof PendingTemporary) {
    why = "the name is too long";
    temporary_.clear();
    return false;
  }
  // The signals that remove the temporary file wait until its name is
  // known to their handler.
  sigset_t signals, before;
  sigemptyset(&signals);
  for (int signal : CLEANUP_SIGNALS) sigaddset(&signals, signal);
  sigprocmask(SIG_BLOCK, &signals, &before);
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  const int error = errno;
  if (fd_ >= 0) {
    std::memcpy(PendingTemporary, temporary_.c_str(), temporary_.size() + 1);
    TemporaryPending = true;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd_ < 0) {
    why = std::strerror(error);
    temporary_.clear();
    return false;
  }
  own_ = true;
  // The owner and group of the file replaced, where the system lets us
  // (as root, or a group of our own); before the mode, which a change of
  // owner may cut.
  if (replaced && (replaced->st_uid != geteuid() || replaced->st_gid != getegid()) &&
      fchown(fd_, replaced->st_uid, replaced->st_gid) != 0)
    (void)fchown(fd_, static_cast<uid_t>(-1), replaced->st_gid);
  if (fchmod(fd_, mode) != 0) {
    why = Errno();
    return false;
  }
  return true;
}

bool OutputFile::Drain(std::string &why) {
  if (buffered_ == 0) return true;
  if (!WriteAll(fd_, buffer_.get(), buffered_)) {
    why = Errno();
    return false;
  }
  buffered_ = 0;
  return true;
}

bool OutputFile::Write(const void *data, std::size_t size, std::string &why) {
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  written_ += size;
  if (digest_ != nullptr) DigestAdd(*digest_, data, size);
  if (buffered_ + size <= OUTPUT_BUFFER) {
    std::memcpy(buffer_.get() + buffered_, bytes, size);
    buffered_ += size;
    return true;
  }
  if (!Drain(why)) return false;
  if (size >= OUTPUT_BUFFER) {
    if (!WriteAll(fd_, bytes, size)) {
      why = Errno();
      return false;
    }
    return true;
  }
  std::memcpy(buffer_.get(), bytes, size);
  buffered_ = size;
  return true;
}

bool OutputFile::Commit(std::string &why) {
  if (!Drain(why)) return false;
  if (temporary_.empty()) {
    committed_ = true;
    return true;
  }
  if (durability_ == Durability::BEFORE_REPLACE && fsync(fd_) != 0) {
    why = Errno();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    why = Errno();
    return false;
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    why = Errno();
    return false;
  }
  TemporaryPending = false;
  committed_ = true;
  if (durability_ == Durability::BEFORE_REPLACE) {
    // The new name itself, so that after a crash the folder holds the new
    // file rather than the old one or none.
    const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  return true;
}

namespace {

// The stored file a name is; false for one that does not exist and for a
// stream (a FIFO, a character device, a socket).
bool StoredFile(const std::string &name, bool output, struct stat &status) {
  const int rc = name == "-" ? fstat(output ? STDOUT_FILENO : STDIN_FILENO, &status) : stat(name.c_str(), &status);
  return rc == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

}  // namespace

std::string OutputOverwritesInput(const std::string &output, std::span<const std::string> inputs) {
  struct stat out;
  if (!StoredFile(output, true, out)) return {};
  for (const std::string &input : inputs) {
    struct stat in;
    if (StoredFile(input, false, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return input;
  }
  return {};
}

void RemoveTemporaryOnSignals() {
  for (int signal : CLEANUP_SIGNALS) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}
