// instpack's side of the signatures: secret keys, writing keys and
// signatures in minisign's formats, and what a file holds of a signature
// block. The installer's reading and checking side is archive/signature.h;
// the layout is archive/FORMAT.md, section 6.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/signature.h"
#include "tools/instpack/record_writer.h"

namespace instpack {

struct SecretKey {
  unsigned char id[KEY_ID_SIZE];
  unsigned char key[SECRET_KEY_SIZE];  // the seed, then the public key
};

// A secret key file as minisign writes it with -W (or instpack keygen):
// unencrypted only. Null when it holds one, else the reason.
const char *ParseSecretKey(std::string_view text, SecretKey &key);
PublicKey PublicOf(const SecretKey &key);

std::string KeyIdString(const unsigned char (&id)[KEY_ID_SIZE]);
std::string PublicKeyFileText(const PublicKey &key);
std::string SecretKeyFileText(const SecretKey &key);

// A signature file (four lines) of bytes whose BLAKE2b-512 digest is given,
// with that trusted comment. Ed25519 signs deterministically, so one key,
// one digest and one comment give the same text every time.
std::string SignatureText(const SecretKey &key, const unsigned char (&digest)[DIGEST_SIZE], std::string_view comment);
// The signature block behind a signed installer's record: the signature
// file, the signer's public key file, the text's length and the magic.
std::vector<std::uint8_t> SignatureBlockBytes(const SecretKey &key, const unsigned char (&digest)[DIGEST_SIZE],
                                              std::string_view comment);
// An installer's trusted comment: "product:P version:V key:KEYID".
std::string InstallerComment(const std::string &product, const std::string &version,
                             const unsigned char (&id)[KEY_ID_SIZE]);
// Null when text may stand as a product or a version in the comment (one
// word of printable ASCII); else the reason.
const char *CommentWordFault(const std::string &text);

// The key files named on a command line; false with the message in err.
bool LoadSecretKey(const std::string &path, SecretKey &key, std::string &err);
bool LoadPublicKey(const std::string &path, PublicKey &key, std::string &err);

// What an installer file holds of a signature block, read as the installer
// reads it.
struct SignatureReport {
  bool expected = false;  // the lead is SIGNED_LEAD or the file ends in SIGNATURE_MAGIC
  bool found = false;     // a block was read and parsed (fault empty)
  std::uint64_t at = 0;   // where the block starts: the end of the bytes it signs
  SignatureBlock block{};
  std::string fault;
};
// start: the offset behind the second marker.
SignatureReport ExamineSignature(const FileBytes &file, std::uint64_t start);

// Where the installer's scan finds the archive in file (the offset behind
// the second marker), or 0 when it finds none.
std::uint64_t ArchiveStartOf(const FileBytes &file);

// The block of built-in trusted keys in a stub (archive/trustslot.h): how many
// copies of its magic lie in the file's bytes [0, end), and where the first
// starts.
std::size_t FindTrustSlots(const FileBytes &file, std::uint64_t end, std::uint64_t &at);
// The keys a slot at that offset holds (none when it cannot be read).
std::vector<PublicKey> ReadTrustSlot(const FileBytes &file, std::uint64_t at);
// A slot's bytes holding these keys (at most TRUSTED_KEY_MAX).
std::vector<std::uint8_t> TrustSlotBytes(const std::vector<PublicKey> &keys);

// The digest of the file's bytes [0, end); false when they cannot be read.
bool DigestOf(const FileBytes &file, std::uint64_t end, unsigned char (&digest)[DIGEST_SIZE]);

// The first end bytes of a file, as a file of that length.
class PrefixBytes final : public FileBytes {
 public:
  PrefixBytes(const FileBytes &file, std::uint64_t end) : file_(file), end_(end) {}
  std::uint64_t Size() const override { return end_; }
  bool Read(std::uint64_t at, void *to, std::size_t count) const override {
    return at <= end_ && count <= end_ - at && file_.Read(at, to, count);
  }

 private:
  const FileBytes &file_;
  std::uint64_t end_;
};

}  // namespace instpack
