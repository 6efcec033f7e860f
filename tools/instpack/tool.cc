// instpack: the command line and its dispatch to the commands, and the few
// helpers they share. Layout of what the tool writes: archive/FORMAT.md.
//
// Every command reads and writes in bounded pieces: the decoder works
// through its own 16 KiB buffers with the input read and the output written
// as it goes, and the only whole thing ever held is the one entry being
// packed, which the compressor needs entire. The commands: build.cc,
// list_verify.cc, streams.cc; the installer's reader and decoder driven over
// the tool's files: installer_decoder.cc.
#include "tools/instpack/tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/instpack/commands.h"

namespace instpack {

// A const at namespace scope is local to its file unless declared extern, so the keyword lets
// other files name this text. RunInstpack appends it to out when help is asked for and to err when
// the command line is wrong.
extern const std::string_view USAGE =
    "usage: instpack build --stub STUB --manifest FILE -o OUT\n"
    "                      [--sign NAME.key --product P --version V]\n"
    "       instpack list FILE\n"
    "       instpack verify [--key NAME.pub] FILE\n"
    "       instpack keygen NAME\n"
    "       instpack sign --key NAME.key --product P --version V FILE\n"
    "       instpack sign --detached --key NAME.key [--product P --version V] FILE\n"
    "       instpack pack IN OUT\n"
    "       instpack unpack IN OUT\n"
    "       (--quiet anywhere: no progress display)\n"
    "\n"
    "build   writes OUT: the stub, the lead, the marker, one entry per manifest\n"
    "        line (packed as small as the stream allows), the end byte and the\n"
    "        integrity record.\n"
    "        A manifest line is COMPONENT PREREQUISITE NAME SOURCE: two digits,\n"
    "        the file name in the target directory, and the file to pack,\n"
    "        relative to the manifest's folder, or - for an entry that deletes\n"
    "        NAME. A NAME or SOURCE holding blanks is written in double quotes;\n"
    "        # starts a comment.\n"
    "list    prints each entry of an installer: component, prerequisite, name,\n"
    "        packed and expanded size.\n"
    "        With --sign, the installer is signed as it is written (see sign).\n"
    "verify  walks the installer as the installer itself does and decodes every\n"
    "        entry in full. With --key, the signature must be by that public key:\n"
    "        the installer's own, and FILE.minisig's when there is one; FILE may\n"
    "        then be any file with a FILE.minisig beside it.\n"
    "keygen  writes an Ed25519 key pair in minisign's formats: NAME.key (the\n"
    "        secret key, mode 0600, not encrypted) and NAME.pub; it never\n"
    "        replaces a file. Secret keys of minisign -G -W and public keys of\n"
    "        minisign -G are read as well.\n"
    "sign    signs an installer in place: behind its integrity record, a\n"
    "        signature of every byte in front of it, with the trusted comment\n"
    "        \"product:P version:V key:KEYID\"; a signature already there is\n"
    "        replaced. --detached writes FILE.minisig instead, a signature of\n"
    "        the whole of FILE that minisign -V checks.\n"
    "pack    packs one file into one stream; unpack expands one stream.\n"
    "\n"
    "A FILE, IN or OUT of - is standard input or output. An OUT that is a\n"
    "device or a FIFO is written in place; a link is followed; a file is\n"
    "replaced only when the new one is complete, keeping its mode.\n"
    "On a terminal build, pack, unpack and verify show their progress.\n"
    "\n"
    "exit codes: 0 done, 1 refused or failed (verify --key: no signature by\n"
    "that key), 2 wrong command line, 3 damaged installer or stream (a\n"
    "signature that does not hold), or an entry the installer cannot write\n";

// The permission bits for a newly made file. umask can only be read by setting it, so it is set to
// 0 and put back at once; in between, a file created by another thread would get no mask. A mask
// of 022 gives 0666 & ~022 = 0644.
mode_t DefaultMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A view of the marker's bytes, not a copy. The length is given outright because a marker ending
// in a NUL would be measured one byte short as a C string.
std::span<const std::uint8_t> Marker() {
  return {reinterpret_cast<const std::uint8_t *>(ArchiveMarker), MARKER_SIZE};
}

// Returns -1 for no display. The terminal is tested only when progress was asked for, so --quiet
// wins even on a terminal.
int ProgressFd(const InstpackOptions &options) {
  return options.progress && isatty(STDERR_FILENO) ? STDERR_FILENO : -1;
}

// Fills the whole of the span or returns false with the reason in why; the front of the span may
// then already be overwritten. An empty span succeeds without a read.
bool ReadExactly(InputFile &file, std::span<std::uint8_t> to, std::string &why) {
  for (std::size_t done = 0; done < to.size();) {
    // One call asks for at most 1 MiB, so 2.5 MiB takes at least three. A short read only means
    // another turn. The size asked for is never 0 here, so a result of 0 can be taken as the end
    // of the input.
    const std::ptrdiff_t got = file.Read(to.data() + done, std::min(to.size() - done, std::size_t{1} << 20), why);
    if (got < 0) return false;
    // Without this return, done would stop advancing and the loop would never end.
    if (got == 0) {
      why = "became shorter while it was read";
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace instpack

// Returns the exit code. Text is appended to out and err, so a caller that reuses the strings
// clears them first.
int RunInstpack(std::span<const std::string> given, std::string &out, std::string &err,
                const InstpackOptions &options) {
  InstpackOptions chosen = options;
  std::vector<std::string> args;
  // The switch is taken out wherever it stands, so the argument counts tested below do not see it:
  // "pack --quiet a b" leaves two arguments behind the command. A file named -q has to be written
  // as ./-q.
  for (const std::string &arg : given) {
    if (arg == "--quiet" || arg == "-q")
      chosen.progress = false;
    else
      args.push_back(arg);
  }
  // Tested after the filtering, so --quiet alone is a usage error too, and args[0] below exists.
  if (args.empty()) {
    err += instpack::USAGE;
    return INSTPACK_USAGE;
  }
  const std::string &command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out += instpack::USAGE;
    return INSTPACK_OK;
  }
  // A view into args, which must not change from here on.
  const auto rest = std::span<const std::string>(args).subspan(1);
  // build, keygen and sign get their arguments uncounted; the other commands are matched together
  // with their count.
  if (command == "build") return instpack::Build(rest, out, err, chosen);
  if (command == "list" && rest.size() == 1) return instpack::List(rest[0], out, err);
  if (command == "verify" && rest.size() == 1) return instpack::Verify(rest[0], "", out, err, chosen);
  // --key is accepted only in front of FILE; "verify FILE --key NAME.pub" falls through to the
  // usage error. Verify takes the file first, hence rest[2] before rest[1].
  if (command == "verify" && rest.size() == 3 && rest[0] == "--key")
    return instpack::Verify(rest[2], rest[1], out, err, chosen);
  if (command == "keygen") return instpack::Keygen(rest, out, err);
  if (command == "sign") return instpack::Sign(rest, out, err);
  if (command == "pack" && rest.size() == 2) return instpack::Pack(rest[0], rest[1], err, chosen);
  if (command == "unpack" && rest.size() == 2) return instpack::Unpack(rest[0], rest[1], err, chosen);
  // Reached by a known command with the wrong count as well, such as "pack one".
  err += "instpack: unknown command or wrong arguments: " + command + "\n";
  err += instpack::USAGE;
  return INSTPACK_USAGE;
}
