// instpack keygen and instpack sign: key pairs, and signatures of an
// installer (in place, behind its record) or of any file (detached, a
// .minisig file). Layout in archive/FORMAT.md, section 6.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/instpack/commands.h"
#include "tools/instpack/signing.h"

namespace instpack {
namespace {

// Creates path, which must not exist, with exactly mode and text in it,
// flushed to the disk; false with the reason, leaving no file behind.
bool CreateNewFile(const std::string &path, mode_t mode, const std::string &text, std::string &why) {
  // O_EXCL makes the kernel refuse a path that exists, even one that appeared after Keygen's own
  // look at it, so an older key is never opened for writing.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    why = errno == EEXIST ? "exists already; keygen never replaces a key" : std::strerror(errno);
    return false;
  }
  // The umask may have taken bits away; a secret key must not gain any.
  bool done = fchmod(fd, mode) == 0;
  // A write may take fewer bytes than asked: with 200 bytes of text and a first write of 150, at
  // becomes 150 and the next round offers the last 50. Empty text skips the loop.
  for (std::size_t at = 0; done && at < text.size();) {
    const ssize_t wrote = write(fd, text.data() + at, text.size() - at);
    // Interrupted before a byte was taken, so the same piece is offered again from the same
    // offset.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) done = false;
    else at += static_cast<std::size_t>(wrote);
  }
  // Runs only if all the bytes went out, so errno still belongs to the step that failed first.
  done = done && fsync(fd) == 0;
  // A write that returns 0 need not set errno; EIO then stands in, so that the reason does not
  // read as success.
  if (!done) why = std::strerror(errno ? errno : EIO);
  // close may report a late write error, which counts as a failure too. An earlier failure keeps
  // its own reason, because why is set here only while done still holds.
  if (close(fd) != 0 && done) {
    why = std::strerror(errno);
    done = false;
  }
  // Removing the path is right here because O_EXCL proved that this call created the file.
  if (!done) unlink(path.c_str());
  return done;
}

// Copies the half-open range from..to in pieces of at most 256 KiB: 600000 bytes go as 262144,
// 262144 and 75712. An empty range writes nothing and succeeds. sum may be null; otherwise it
// takes in the same bytes in the same order. After a failure part of the range may be in output
// already, so the caller must not commit it.
bool CopyRange(const FileBytes &file, std::uint64_t from, std::uint64_t to, OutputFile &output, ChecksumState *sum,
               std::string &why) {
  std::vector<std::uint8_t> piece(1 << 18);
  for (std::uint64_t at = from; at < to;) {
    // The minimum is taken in 64 bits and narrowed afterwards, so a range larger than size_t can
    // hold is not cut short.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - at));
    if (!file.Read(at, piece.data(), n)) {
      why = "cannot be read at offset " + std::to_string(at);
      return false;
    }
    if (sum) ChecksumAdd(*sum, piece.data(), n);
    if (!output.Write(piece.data(), n, why)) return false;
    at += n;
  }
  return true;
}

// An empty string means that the argument was not given; ParseSignArguments relies on this to
// notice repeated options.
struct SignArguments {
  std::string key, product, version, file;
  bool detached = false;
};

// Takes options and FILE in any order. An option is accepted while its value is still empty, so a
// second --key behind a filled one is an error, as is a second FILE. An option at the very end has
// no value to take and lands in the error branch too, since value is set and the FILE branch is
// closed to it.
bool ParseSignArguments(std::span<const std::string> args, SignArguments &parsed, std::string &err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string *value = args[i] == "--key" ? &parsed.key
                         : args[i] == "--product" ? &parsed.product
                         : args[i] == "--version" ? &parsed.version
                         : nullptr;
    if (args[i] == "--detached") {
      parsed.detached = true;
    } else if (value && i + 1 < args.size() && value->empty()) {
      *value = args[++i];
    } else if (!value && parsed.file.empty() && !args[i].empty() && (args[i][0] != '-' || args[i] == "-")) {
      // A lone "-" passes as the FILE although it begins with a dash; any other word with a
      // leading dash that is no known option is refused.
      parsed.file = args[i];
    } else {
      err += "instpack sign: unexpected argument '" + args[i] + "'\n";
      return false;
    }
  }
  if (parsed.key.empty() || parsed.file.empty()) {
    err += "instpack sign: --key and a FILE are needed\n";
    return false;
  }
  // A detached signature can do without both, as its comment falls back to the file's name.
  if (!parsed.detached && (parsed.product.empty() || parsed.version.empty())) {
    err += "instpack sign: --product and --version are needed: they go into the signature's trusted comment\n";
    return false;
  }
  return true;
}

// "dir/a.txt" gives "a.txt"; a path without a slash, "-" among them, comes back whole.
std::string BaseName(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Signs the digest of the whole file, whatever it holds, and puts the signature text into a file
// of its own. The key stays the caller's, who wipes it after the return.
int SignDetached(const SignArguments &args, const SecretKey &key, std::string &out, std::string &err) {
  SeekableInput input;
  std::string why;
  if (!input.Open(args.file, why)) {
    err += "instpack: " + args.file + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  const DescriptorBytes file(input.Fd(), input.Size());
  unsigned char digest[DIGEST_SIZE];
  if (!DigestOf(file, file.Size(), digest)) {
    err += "instpack: " + args.file + ": cannot be read\n";
    return INSTPACK_FAILED;
  }
  // The comment names what was signed, and never a time, so that one file
  // signed with one key gives the same signature every time.
  std::string comment = args.product.empty() ? "file:" + BaseName(args.file) : "product:" + args.product;
  // With product Tervalo/2 and version 1.1l the comment reads "product:Tervalo/2 version:1.1l
  // key:ID"; with neither, a.txt gives "file:a.txt key:ID".
  if (!args.version.empty()) comment += " version:" + args.version;
  comment += " key:" + KeyIdString(key.id);
  const std::string signature = SignatureText(key, digest, comment);
  // With "-" the summary below goes to err instead of out.
  const std::string path = args.file == "-" ? "-" : args.file + ".minisig";
  const std::string inputs[] = {args.key};
  // The output path is derived, so it can hit the key by accident: signing a.txt with a key kept
  // in a.txt.minisig would replace that key.
  if (!OutputOverwritesInput(path, inputs).empty()) {
    err += "instpack: " + path + " is the secret key; nothing was written\n";
    return INSTPACK_FAILED;
  }
  OutputFile output;
  // The steps stop at the first failure, so why holds that step's reason and Commit is reached
  // only with the whole text written.
  if (!output.Open(path, DefaultMode(), OutputFile::Durability::BEFORE_REPLACE, why) ||
      !output.Write(signature.data(), signature.size(), why) || !output.Commit(why)) {
    err += "instpack: " + path + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  (path == "-" ? err : out) += path + ": signed by " + KeyIdString(key.id) + ", \"" + comment + "\"\n";
  return INSTPACK_OK;
}

}  // namespace

// Makes a pair as two new files, or neither: both paths are checked before a key is made, and a
// failure on the second file takes the first away again.
int Keygen(std::span<const std::string> args, std::string &out, std::string &err) {
  if (args.size() != 1 || args[0].empty() || args[0] == "-") {
    err += "instpack keygen: one NAME is needed (it writes NAME.key and NAME.pub)\n";
    return INSTPACK_USAGE;
  }
  const std::string secretPath = args[0] + ".key", publicPath = args[0] + ".pub";
  for (const std::string &path : {secretPath, publicPath}) {
    struct stat status;
    // lstat also sees a symbolic link whose target is missing, which stat would report as absent.
    if (lstat(path.c_str(), &status) == 0) {
      err += "instpack: " + path + " exists already; keygen never replaces a key\n";
      return INSTPACK_FAILED;
    }
  }
  // sodium_init returns 1 when it has run before, so only a negative value is a failure. It has to
  // come before the key pair and the random id are drawn.
  if (sodium_init() < 0) {
    err += "instpack: the cryptography library cannot start\n";
    return INSTPACK_FAILED;
  }
  SecretKey key;
  unsigned char publicKey[PUBLIC_KEY_SIZE];
  crypto_sign_ed25519_keypair(publicKey, key.key);
  // The id is random and not derived from the key; it is what signatures and messages name the key
  // by.
  randombytes_buf(key.id, sizeof key.id);
  std::string secretText = SecretKeyFileText(key);
  // Taken before the wipe below, since the public file and the summary still need the id and the
  // public half.
  const PublicKey pub = PublicOf(key);
  sodium_memzero(&key, sizeof key);
  std::string why;
  const bool secretMade = CreateNewFile(secretPath, 0600, secretText, why);
  // The text holds the secret key as well, so it is wiped whether or not the file could be
  // written; why is already set by then.
  sodium_memzero(secretText.data(), secretText.size());
  if (!secretMade) {
    err += "instpack: " + secretPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  if (!CreateNewFile(publicPath, DefaultMode(), PublicKeyFileText(pub), why)) {
    // A secret key left alone would make the next keygen with this NAME refuse.
    unlink(secretPath.c_str());
    err += "instpack: " + publicPath + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  out += secretPath + ": the secret key " + KeyIdString(pub.id) + " (mode 0600, not encrypted: keep it to yourself)\n" +
         publicPath + ": its public key\n";
  return INSTPACK_OK;
}

// Everything that can refuse the file comes before the output is opened. Then the installer is
// written anew in file order: stub, signed lead, the bytes up to the record, the patched record,
// the signature block. The digest runs along with the writing, so what gets signed is exactly what
// was written.
int Sign(std::span<const std::string> args, std::string &out, std::string &err) {
  SignArguments parsed;
  if (!ParseSignArguments(args, parsed, err)) {
    err += USAGE;
    return INSTPACK_USAGE;
  }
  // Empty words are skipped: ParseSignArguments lets them through only for a detached signature.
  for (const std::string *word : {&parsed.product, &parsed.version})
    if (!word->empty())
      if (const char *fault = CommentWordFault(*word)) {
        err += "instpack sign: the " + std::string(word == &parsed.product ? "product" : "version") + " \"" + *word +
               "\" " + fault + "\n";
        return INSTPACK_USAGE;
      }
  SecretKey key;
  if (!LoadSecretKey(parsed.key, key, err)) return INSTPACK_FAILED;
  if (parsed.detached) {
    const int result = SignDetached(parsed, key, out, err);
    sodium_memzero(&key, sizeof key);
    return result;
  }

  SeekableInput input;
  std::string why;
  if (!input.Open(parsed.file, why)) {
    err += "instpack: " + parsed.file + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  const DescriptorBytes file(input.Fd(), input.Size());
  // 0 can stand for "none" because a real start always has the lead and the marker in front of it.
  const std::uint64_t start = ArchiveStartOf(file);
  if (start == 0) {
    err += "instpack: " + parsed.file + ": no archive (the marker scan finds no second marker); sign --detached "
           "signs a file of any kind\n";
    return INSTPACK_DAMAGED;
  }
  const SignatureReport signature = ExamineSignature(file, start);
  // A damaged signature block is refused, not signed around: without its start there is no telling
  // where the record ends.
  if (signature.expected && !signature.found) {
    err += "instpack: " + parsed.file + ": " + signature.fault + "\n";
    return INSTPACK_DAMAGED;
  }
  // An old signature and whatever lies behind it are left out. In a file of 5000 bytes with a
  // block at 4600, end is 4600; unsigned, it is 5000.
  const std::uint64_t end = signature.found ? signature.at : file.Size();
  const PrefixBytes unsignedPart(file, end);
  // The lead must fit the state of the file, so the signed lead without a signature block, or the
  // plain one with a block, does not pass as a sound record.
  const RecordReport record = ExamineRecord(unsignedPart, start, signature.found ? SIGNED_LEAD : RECORD_LEAD);
  if (!record.expected || !record.found || !record.faults.empty()) {
    for (const std::string &fault : record.faults) err += "instpack: " + parsed.file + ": " + fault + "\n";
    err += "instpack: " + parsed.file + ": " +
           (record.expected ? "its integrity record does not hold" : "it carries no integrity record") +
           "; only a sound installer is signed (build it again with instpack build)\n";
    return INSTPACK_DAMAGED;
  }

  // A stub with built-in keys refuses every other signer.
  const std::uint64_t stubLength = start - RECORD_LEAD_SIZE - MARKER_SIZE;
  std::uint64_t slotAt = 0;
  if (FindTrustSlots(file, stubLength, slotAt) == 1) {
    const std::vector<PublicKey> builtIn = ReadTrustSlot(file, slotAt);
    const PublicKey signer = PublicOf(key);
    // A slot without keys in it restricts nobody, so any signer will do.
    bool trusted = builtIn.empty();
    // Compares the whole PublicKey, so a matching id with another key does not count.
    for (const PublicKey &pub : builtIn) trusted |= std::memcmp(&pub, &signer, sizeof pub) == 0;
    if (!trusted) {
      err += "instpack: " + parsed.file + ": its stub trusts only its built-in keys, and the signing key " +
             KeyIdString(signer.id) + " is not one of them: the installer would refuse itself\n";
      return INSTPACK_FAILED;
    }
  }

  // The same installer with the signed lead, its record's archive checksum
  // and own checksum taken again over it, then the signature of all that.
  OutputFile output;
  if (!output.Open(parsed.file, DefaultMode(), OutputFile::Durability::BEFORE_REPLACE, why)) {
    err += "instpack: " + parsed.file + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  DigestState digestState;
  DigestStart(digestState);
  // From here on each Write also feeds the digest, until it is switched off below.
  output.DigestInto(&digestState);
  ChecksumState archive;
  ChecksumStart(archive);
  std::vector<std::uint8_t> recordBytes(static_cast<std::size_t>(end - record.at));
  // No checksum for the stub: the archive checksum begins with the lead.
  bool written = CopyRange(file, 0, stubLength, output, nullptr, why);
  if (written) {
    ChecksumAdd(archive, SIGNED_LEAD, RECORD_LEAD_SIZE);
    // Copying resumes behind the old lead, which the signed one replaces. Both have the same
    // length, so every offset the record holds stays right.
    written = output.Write(SIGNED_LEAD, RECORD_LEAD_SIZE, why) &&
              CopyRange(file, stubLength + RECORD_LEAD_SIZE, record.at, output, &archive, why);
  }
  if (written && !file.Read(record.at, recordBytes.data(), recordBytes.size())) {
    why = "cannot be read at offset " + std::to_string(record.at);
    written = false;
  }
  if (written) {
    const std::size_t sumAt = recordBytes.size() - RECORD_TRAILER_SIZE;
    // The order matters: the record's own checksum covers the archive checksum, so that one must
    // be in place first. Both are stored as eight bytes, lowest first.
    StoreLittle(recordBytes.data() + RECORD_AT_ARCHIVE_CHECKSUM, ChecksumValue(archive), 8);
    StoreLittle(recordBytes.data() + sumAt, Checksum({recordBytes.data(), sumAt}), 8);
    written = output.Write(recordBytes, why);
  }
  // The signature block cannot be part of what it signs, so the digest stops in front of it.
  output.DigestInto(nullptr);
  unsigned char digest[DIGEST_SIZE];
  DigestValue(digestState, digest);
  const std::string comment = InstallerComment(parsed.product, parsed.version, key.id);
  const std::string signer = KeyIdString(key.id);
  // Commit comes last, so an installer without its block is never put in place.
  if (written) written = output.Write(SignatureBlockBytes(key, digest, comment), why) && output.Commit(why);
  // The signature and the signer's id string are both made by now; nothing below needs the key.
  sodium_memzero(&key, sizeof key);
  if (!written) {
    err += "instpack: " + parsed.file + ": " + why + "\n";
    return INSTPACK_FAILED;
  }
  std::string &summary = parsed.file == "-" ? err : out;
  if (signature.found)
    summary += parsed.file + ": the signature by " + KeyIdString(signature.block.signature.id) + " replaced\n";
  summary += parsed.file + ": signed by " + signer + ", \"" + comment + "\"\n";
  return INSTPACK_OK;
}

}  // namespace instpack
