// The tool's inputs and outputs, read and written in bounded pieces. A name
// of "-" is standard input or standard output.
//
// Where an output goes depends on what its name is:
// - a regular file, or a name that does not exist: written as a temporary
//   file beside it and renamed over it only when complete (Commit), so a
//   reader never sees half a file and a failure leaves the old one; the file
//   keeps the mode bits of the file it replaces (a new one gets the mode the
//   caller gives), and its owner and group where the system allows; other
//   hard links to the old file keep the old bytes;
// - a symbolic link: followed to the file it names, which is then replaced
//   as above; the link stays a link;
// - a character or block device, a FIFO, standard output: written in place,
//   as any filter writes them; nothing is replaced or removed, and what was
//   written before a failure stays written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct DigestState;

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile();

  // False with the reason (a folder is refused).
  bool Open(const std::string &path, std::string &why);
  // The same on a descriptor of its own, read from where it stands.
  bool OpenDescriptor(int fd, std::string name, std::string &why);
  // Up to size bytes, fewer only at the end; -1 on a read error (why set).
  std::ptrdiff_t Read(void *to, std::size_t size, std::string &why);
  // The size of a regular file, known before reading; none for a pipe, a
  // terminal or a device.
  std::optional<std::uint64_t> Size() const { return size_; }
  // Bytes delivered by Read so far.
  std::uint64_t Done() const { return done_; }
  // The name to put in messages.
  const std::string &Name() const { return name_; }

 private:
  int fd_ = -1;
  bool own_ = false;
  std::optional<std::uint64_t> size_;
  std::uint64_t done_ = 0;
  std::string name_;
};

// An installer read in more than one pass, or out of order (the integrity
// record sits behind the archive and covers all of it): a regular file as it
// is, a pipe first copied to an unlinked temporary file.
class SeekableInput {
 public:
  SeekableInput() = default;
  SeekableInput(const SeekableInput &) = delete;
  SeekableInput &operator=(const SeekableInput &) = delete;
  ~SeekableInput();

  bool Open(const std::string &path, std::string &why);
  std::uint64_t Size() const { return size_; }
  // The file's descriptor, for pread; the caller leaves it open.
  int Fd() const { return fd_; }
  // A new descriptor of the file, at its start; the caller closes it.
  int Descriptor() const;
  const std::string &Name() const { return name_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string name_;
};

class OutputFile {
 public:
  enum class Durability {
    NONE,           // a filter's output: the system writes it back when it will
    BEFORE_REPLACE  // flushed to the disk before it replaces the old file, and the rename flushed too
  };

  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  // newMode: the mode bits of a file that did not exist before. False with
  // the reason (a folder, a link loop, a folder that cannot take the
  // temporary file).
  bool Open(const std::string &path, mode_t newMode, Durability durability, std::string &why);
  // Buffered; false with the reason once a write has failed.
  bool Write(const void *data, std::size_t size, std::string &why);
  bool Write(std::span<const std::uint8_t> bytes, std::string &why) { return Write(bytes.data(), bytes.size(), why); }
  // From now on every byte written is added to digest as well (null: none
  // any more); a signer takes the digest of what it writes this way.
  void DigestInto(DigestState *digest) { digest_ = digest; }
  // Writes what is buffered and, for a replaced file, renames it into place.
  bool Commit(std::string &why);
  // Bytes written so far (buffered ones included).
  std::uint64_t Written() const { return written_; }
  // True when the output is written in place (standard output, a device, a FIFO).
  bool InPlace() const { return temporary_.empty(); }
  const std::string &Name() const { return name_; }

 private:
  bool Drain(std::string &why);
  void Abandon();

  int fd_ = -1;
  bool own_ = false;
  bool committed_ = false;
  Durability durability_ = Durability::NONE;
  std::string name_;       // as given, for messages
  std::string target_;     // the file replaced (the end of a chain of links)
  std::string temporary_;  // empty when written in place
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t written_ = 0;
  DigestState *digest_ = nullptr;
};

// The first of inputs that output would write over: the same stored file
// (device and inode, so also through a symbolic or a hard link, and "-" as
// the file standard input or output is), or empty when there is none. Only
// regular files and block devices count: a FIFO, a terminal or a socket is a
// stream, and reading and writing one is no overwrite. An output that does
// not exist yet is none of them.
std::string OutputOverwritesInput(const std::string &output, std::span<const std::string> inputs);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove the temporary
// file of an output being written and then end the process by the signal.
// For the program, not for tests that run the tool in-process.
void RemoveTemporaryOnSignals();
