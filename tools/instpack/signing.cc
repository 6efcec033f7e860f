// instpack's side of the signatures: keys and signatures written in
// minisign's formats, and a file's signature block read back. Layout in
// archive/FORMAT.md, section 6.
#include "tools/instpack/signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/trustslot.h"
#include "tools/instpack/commands.h"
#include "tools/instpack/files.h"

namespace instpack {
namespace {

// A secret key file's binary form: the algorithms (signature, key
// derivation, checksum), the derivation's salt and limits (unused when it is
// not encrypted), the key id, the key, and a checksum of the three.
constexpr std::size_t SECRET_KEY_BYTES = 2 + 2 + 2 + 32 + 8 + 8 + KEY_ID_SIZE + SECRET_KEY_SIZE + 32;
// The fields lie back to back, so each offset is the sum of the sizes ahead of it: 2+2+2+32+8+8 =
// 54 for the id, 62 for the key, 126 for the checksum, whose 32 bytes end at 158. ParseSecretKey
// and SecretKeyFileText both go by these, so a change here changes what is read and what is
// written together.
constexpr std::size_t AT_KDF = 2, AT_CHK = 4, AT_ID = 54, AT_KEY = AT_ID + KEY_ID_SIZE, AT_SUM = AT_KEY + SECRET_KEY_SIZE;
// The largest key file read: two lines of well under 300 bytes.
constexpr std::size_t KEY_FILE_MAX = 4096;

std::string Base64(const unsigned char *bytes, std::size_t size) {
  // The encoded length counts a closing NUL: 158 bytes make 212 characters and need 213. The
  // resize below drops that NUL, which would otherwise end up inside the file's text.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// BLAKE2b-256 of the signature algorithm, the key id and the key: the
// checksum minisign keeps in a secret key file.
void SecretKeySum(const unsigned char *algorithm, const SecretKey &key, unsigned char (&sum)[32]) {
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, sizeof sum);
  // The order of the three updates is part of the format; the salt, the limits and the derivation
  // and checksum names are not covered.
  crypto_generichash_blake2b_update(&state, algorithm, 2);
  crypto_generichash_blake2b_update(&state, key.id, KEY_ID_SIZE);
  crypto_generichash_blake2b_update(&state, key.key, SECRET_KEY_SIZE);
  crypto_generichash_blake2b_final(&state, sum, sizeof sum);
}

// The whole of a small file; false with the reason.
bool ReadSmallFile(const std::string &path, std::string &text, std::string &why) {
  InputFile file;
  if (!file.Open(path, why)) return false;
  // One byte more than the limit: a file of 4096 bytes still leaves room for the read that returns
  // 0 at its end, while one of 4097 is seen to be too long. The room asked for is therefore never
  // zero, and a 0 means the end.
  text.assign(KEY_FILE_MAX + 1, '\0');
  std::size_t got = 0;
  // A read may bring less than was asked for, so only a 0 ends the loop.
  for (;;) {
    const std::ptrdiff_t n = file.Read(text.data() + got, text.size() - got, why);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > KEY_FILE_MAX) {
      why = "is too long for a key file";
      return false;
    }
  }
  text.resize(got);
  return true;
}

}  // namespace

// Checks run from the outside in: the comment line, the base64, the algorithms, the checksum, then
// the key pair itself. The key is filled in before the last two, so its content counts only when
// null is returned.
const char *ParseSecretKey(std::string_view text, SecretKey &key) {
  const std::size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos || text.substr(0, 19) != "untrusted comment: ")
    return "not a secret key file (no \"untrusted comment: \" line)";
  std::string_view line = text.substr(lineEnd + 1);
  // The second line may lack its newline, and whatever follows it is ignored. One '\r' is dropped
  // so that a file with CRLF line ends is read too.
  if (const std::size_t end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  unsigned char bytes[SECRET_KEY_BYTES];
  std::size_t got = 0;
  const char *end = nullptr;
  // The alphabet's own characters only (libsodium 1.0.18 reads "\xAF" as "/").
  for (const char c : line)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return "not a secret key file (its second line is not base64 of 158 bytes)";
  // The decoder may stop early without an error, so the count must be exactly 158 and the end
  // pointer must have reached the end of the line.
  if (sodium_base642bin(bytes, sizeof bytes, line.data(), line.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      got != sizeof bytes || end != line.data() + line.size())
    return "not a secret key file (its second line is not base64 of 158 bytes)";
  if (bytes[0] != 'E' || bytes[1] != 'd') return "a secret key of an algorithm other than Ed25519";
  // Tested ahead of the general check below, so that an encrypted key gets advice instead of
  // "unknown key derivation".
  if (bytes[AT_KDF] == 'S' && bytes[AT_KDF + 1] == 'c')
    return "an encrypted secret key; instpack reads unencrypted ones (minisign -G -W, or minisign -C -W removes the "
           "password)";
  if (bytes[AT_KDF] != 0 || bytes[AT_KDF + 1] != 0) return "a secret key with an unknown key derivation";
  if (bytes[AT_CHK] != 'B' || bytes[AT_CHK + 1] != '2') return "a secret key with an unknown checksum";
  std::memcpy(key.id, bytes + AT_ID, KEY_ID_SIZE);
  std::memcpy(key.key, bytes + AT_KEY, SECRET_KEY_SIZE);
  // minisign -W leaves the checksum zero; one that is there must hold.
  unsigned char sum[32], zero[32] = {};
  // The first two bytes of the buffer are the algorithm, which is all that SecretKeySum takes from
  // it.
  SecretKeySum(bytes, key, sum);
  if (std::memcmp(bytes + AT_SUM, zero, sizeof zero) != 0 && std::memcmp(bytes + AT_SUM, sum, sizeof sum) != 0)
    return "a damaged secret key (its checksum does not match)";
  // The key's second half is its public key: the seed must make it.
  unsigned char publicKey[PUBLIC_KEY_SIZE], secret[SECRET_KEY_SIZE];
  // libsodium reads only the first 32 bytes of key.key, the seed, and writes seed and public key
  // into secret. The first halves thus agree anyway, and the comparison decides on the public
  // half. This also catches damage in a file whose checksum is zero.
  crypto_sign_ed25519_seed_keypair(publicKey, secret, key.key);
  const bool sound = std::memcmp(secret, key.key, SECRET_KEY_SIZE) == 0;
  // The derived copy is wiped before returning, whichever way the comparison went.
  sodium_memzero(secret, sizeof secret);
  return sound ? nullptr : "a damaged secret key (its public half does not belong to it)";
}

PublicKey PublicOf(const SecretKey &key) {
  PublicKey out;
  std::memcpy(out.id, key.id, KEY_ID_SIZE);
  // The public key is the last 32 of the 64 bytes, so nothing needs to be derived; ParseSecretKey
  // has checked that half for keys read from a file.
  std::memcpy(out.key, key.key + SECRET_KEY_SIZE - PUBLIC_KEY_SIZE, PUBLIC_KEY_SIZE);
  return out;
}

std::string KeyIdString(const unsigned char (&id)[KEY_ID_SIZE]) {
  char text[KEY_ID_TEXT_SIZE];
  KeyIdText(id, text);
  return text;
}

std::string PublicKeyFileText(const PublicKey &key) {
  // 2 + 8 + 32 = 42 bytes, which make 56 base64 characters without padding.
  unsigned char bytes[2 + KEY_ID_SIZE + PUBLIC_KEY_SIZE] = {'E', 'd'};
  std::memcpy(bytes + 2, key.id, KEY_ID_SIZE);
  std::memcpy(bytes + 2 + KEY_ID_SIZE, key.key, PUBLIC_KEY_SIZE);
  return "untrusted comment: minisign public key " + KeyIdString(key.id) + "\n" + Base64(bytes, sizeof bytes) + "\n";
}

std::string SecretKeyFileText(const SecretKey &key) {
  // The two zeros say that there is no key derivation; salt and limits stay zero as well. Unlike
  // minisign -W this writes a real checksum, which ParseSecretKey then holds the file to.
  unsigned char bytes[SECRET_KEY_BYTES] = {'E', 'd', 0, 0, 'B', '2'};
  std::memcpy(bytes + AT_ID, key.id, KEY_ID_SIZE);
  std::memcpy(bytes + AT_KEY, key.key, SECRET_KEY_SIZE);
  unsigned char sum[32];
  SecretKeySum(bytes, key, sum);
  std::memcpy(bytes + AT_SUM, sum, sizeof sum);
  std::string text = "untrusted comment: instpack secret key, not encrypted\n" + Base64(bytes, sizeof bytes) + "\n";
  // Only the binary copy is wiped here; the returned text carries the key in base64.
  sodium_memzero(bytes, sizeof bytes);
  return text;
}

std::string SignatureText(const SecretKey &key, const unsigned char (&digest)[DIGEST_SIZE], std::string_view comment) {
  // "ED" marks a signature over the BLAKE2b-512 digest of the data, where "Ed" in the key files
  // names the key's algorithm. The two differ only in case and must not be swapped.
  unsigned char bytes[2 + KEY_ID_SIZE + SIGNATURE_SIZE] = {'E', 'D'};
  std::memcpy(bytes + 2, key.id, KEY_ID_SIZE);
  unsigned char *signature = bytes + 2 + KEY_ID_SIZE;
  // The digest is signed as an ordinary message, so the file itself is never needed here.
  crypto_sign_ed25519_detached(signature, nullptr, digest, DIGEST_SIZE, key.key);
  // The comment is signed behind the signature.
  std::vector<unsigned char> withComment(signature, signature + SIGNATURE_SIZE);
  // Signing the signature and the comment together ties them: a comment cannot be moved to another
  // signature. The words "trusted comment: " are not among the signed bytes. The comment must be a
  // single line, or the text would no longer have its four.
  withComment.insert(withComment.end(), comment.begin(), comment.end());
  unsigned char commentSignature[SIGNATURE_SIZE];
  crypto_sign_ed25519_detached(commentSignature, nullptr, withComment.data(), withComment.size(), key.key);
  return "untrusted comment: signature from instpack secret key\n" + Base64(bytes, sizeof bytes) + "\n" +
         "trusted comment: " + std::string(comment) + "\n" + Base64(commentSignature, sizeof commentSignature) + "\n";
}

std::vector<std::uint8_t> SignatureBlockBytes(const SecretKey &key, const unsigned char (&digest)[DIGEST_SIZE],
                                              std::string_view comment) {
  // The public key is taken from the signing key itself, so the two parts of the block always
  // belong together.
  const std::string text = SignatureText(key, digest, comment) + PublicKeyFileText(PublicOf(key));
  std::vector<std::uint8_t> block(text.begin(), text.end());
  block.resize(text.size() + SIGNATURE_TRAILER_SIZE);
  // The length counts the text alone, without the trailer. It stands behind the text because
  // ExamineSignature starts from the end of the file and steps back by it.
  StoreLittle(block.data() + text.size(), text.size(), 4);
  std::memcpy(block.data() + text.size() + 4, SIGNATURE_MAGIC, 4);
  return block;
}

std::string InstallerComment(const std::string &product, const std::string &version,
                             const unsigned char (&id)[KEY_ID_SIZE]) {
  // Blanks separate the fields, so product and version must have passed CommentWordFault; nothing
  // is checked here.
  return "product:" + product + " version:" + version + " key:" + KeyIdString(id);
}

// The returned words continue a sentence the caller begins with the name of the value. Exactly 100
// characters are still accepted.
const char *CommentWordFault(const std::string &text) {
  if (text.empty()) return "is empty";
  if (text.size() > 100) return "is longer than 100 characters";
  for (const char c : text)
    if (c <= ' ' || c > '~') return "holds a blank, a control character or a byte outside ASCII";
  return nullptr;
}

bool LoadSecretKey(const std::string &path, SecretKey &key, std::string &err) {
  std::string text, why;
  if (!ReadSmallFile(path, text, why)) {
    err += "instpack: secret key " + path + ": " + why + "\n";
    return false;
  }
  const char *fault = ParseSecretKey(text, key);
  // The text is wiped whether or not it parsed. The fault can be used afterwards because it points
  // to a string literal and not into the text.
  sodium_memzero(text.data(), text.size());
  if (fault) err += "instpack: secret key " + path + ": " + fault + "\n";
  return fault == nullptr;
}

bool LoadPublicKey(const std::string &path, PublicKey &key, std::string &err) {
  std::string text, why;
  if (!ReadSmallFile(path, text, why)) {
    err += "instpack: public key " + path + ": " + why + "\n";
    return false;
  }
  // The message is added to err, not put in its place, so earlier messages stay.
  if (const char *fault = ParsePublicKey(text, key)) {
    err += "instpack: public key " + path + ": " + fault + "\n";
    return false;
  }
  return true;
}

// Two independent signs are looked for, the lead ahead of the marker and the magic at the file's
// end. Neither means an unsigned file, with no fault; only one means a fault; both lead on to
// reading the block. Callers must tell expected from found: a damaged block has the first without
// the second.
SignatureReport ExamineSignature(const FileBytes &file, std::uint64_t start) {
  SignatureReport report;
  const std::uint64_t size = file.Size();
  char lead[RECORD_LEAD_SIZE];
  unsigned char trailer[SIGNATURE_TRAILER_SIZE];
  // The 10 steps back over the marker that ends at start. The size test comes first because the
  // subtraction is unsigned and would wrap for a small start, such as the 0 ArchiveStartOf gives
  // when it finds nothing.
  const bool leadSays = start >= RECORD_LEAD_SIZE + 10 && file.Read(start - RECORD_LEAD_SIZE - 10, lead, sizeof lead) &&
                        std::memcmp(lead, SIGNED_LEAD, RECORD_LEAD_SIZE) == 0;
  // Requiring the trailer to lie wholly behind start keeps bytes of the stub or marker from being
  // taken for it.
  const bool closing = size >= start + SIGNATURE_TRAILER_SIZE && file.Read(size - sizeof trailer, trailer, sizeof trailer) &&
                       std::memcmp(trailer + 4, SIGNATURE_MAGIC, 4) == 0;
  report.expected = leadSays || closing;
  if (!report.expected) return report;
  if (!closing) {
    report.fault = "the lead says the installer is signed, but the file does not end in a signature block (cut, or "
                   "bytes appended behind it)";
    return report;
  }
  if (!leadSays) {
    report.fault = "the file ends in a signature block, but the ten bytes ahead of the marker are not \"" +
                   std::string(SIGNED_LEAD) + "\"";
    return report;
  }
  const std::uint64_t length = LoadLittle(trailer, 4);
  // The length comes from the file, so it is bounded before memory is taken for it. The
  // subtraction cannot wrap, since closing already required size to be at least start plus the
  // trailer. With start 1000 and size 5000, the text may have 4000 bytes less the trailer.
  if (length > SIGNATURE_TEXT_MAX || length > size - start - SIGNATURE_TRAILER_SIZE) {
    report.fault = "the signature block's length (" + std::to_string(length) + ") does not fit the file";
    return report;
  }
  // Set before the text is read and parsed, so the place is known even for a block that then
  // proves faulty.
  report.at = size - SIGNATURE_TRAILER_SIZE - length;
  std::string text(static_cast<std::size_t>(length), '\0');
  if (!file.Read(report.at, text.data(), text.size())) {
    report.fault = "the signature block cannot be read";
    return report;
  }
  if (const char *why = ParseSignatureBlock(text, report.block)) {
    report.fault = std::string("the signature block: ") + why;
    return report;
  }
  report.found = true;
  return report;
}

std::uint64_t ArchiveStartOf(const FileBytes &file) {
  // One scan lives across all pieces, so a marker split between two reads is still found.
  MarkerScan scan;
  std::vector<std::uint8_t> piece(READ_BLOCK);
  for (std::uint64_t at = 0; at < file.Size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.Size() - at));
    // A failed read gives the same 0 as a file without an archive; callers cannot tell the two
    // apart.
    if (!file.Read(at, piece.data(), n)) return 0;
    for (std::size_t i = 0; i < n; ++i)
      if (scan.Push(piece[i])) return scan.Offset();
    at += n;
  }
  return 0;
}

// Counts on after the first copy, so that a caller can notice more than one. at is written only
// for the first and stays untouched when the count is 0.
std::size_t FindTrustSlots(const FileBytes &file, std::uint64_t end, std::uint64_t &at) {
  std::size_t count = 0;
  std::vector<std::uint8_t> piece(1 << 18);
  // Pieces overlap by the magic's length less one, so a copy across two is found.
  constexpr std::size_t OVERLAP = TRUST_SLOT_MAGIC_SIZE - 1;
  for (std::uint64_t from = 0; from < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - from));
    if (!file.Read(from, piece.data(), n)) break;
    // Written as a sum because n minus the magic's size would wrap for a last piece shorter than
    // the magic.
    for (std::size_t i = 0; i + TRUST_SLOT_MAGIC_SIZE <= n; ++i)
      if (piece[i] == TRUST_SLOT_MAGIC[0] && std::memcmp(piece.data() + i, TRUST_SLOT_MAGIC, TRUST_SLOT_MAGIC_SIZE) == 0)
        if (count++ == 0) at = from + i;
    // Needed ahead of the step back: without it the last piece would be followed by one of just
    // OVERLAP bytes, which advances by 0 and never ends. No copy is counted twice, as the overlap
    // is one byte too short to hold a whole one.
    if (from + n == end) break;
    from += n - OVERLAP;
  }
  return count;
}

// The magic is not checked again, so at should be an offset from FindTrustSlots. An empty result
// means either no keys or a failed read.
std::vector<PublicKey> ReadTrustSlot(const FileBytes &file, std::uint64_t at) {
  std::vector<std::uint8_t> slot(TRUST_SLOT_SIZE);
  std::vector<PublicKey> keys;
  if (!file.Read(at, slot.data(), slot.size())) return keys;
  const std::uint64_t count = LoadLittle(slot.data() + TRUST_SLOT_MAGIC_SIZE, 4);
  // The count is read from the file; the second bound keeps a wrong one from leading past the
  // slot's places.
  for (std::size_t k = 0; k < count && k < TRUSTED_KEY_MAX; ++k) {
    PublicKey key;
    const std::uint8_t *p = slot.data() + TRUST_SLOT_MAGIC_SIZE + 4 + k * TRUST_SLOT_KEY_SIZE;
    std::memcpy(key.id, p, KEY_ID_SIZE);
    std::memcpy(key.key, p + KEY_ID_SIZE, PUBLIC_KEY_SIZE);
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::uint8_t> TrustSlotBytes(const std::vector<PublicKey> &keys) {
  // The slot starts out all zero, so places without a key stay zero and the size is the same for
  // any number of keys. The layout must match ReadTrustSlot: magic, count in 4 bytes, then id and
  // key for each place.
  std::vector<std::uint8_t> slot(TRUST_SLOT_SIZE);
  std::memcpy(slot.data(), TRUST_SLOT_MAGIC, TRUST_SLOT_MAGIC_SIZE);
  StoreLittle(slot.data() + TRUST_SLOT_MAGIC_SIZE, keys.size(), 4);
  for (std::size_t k = 0; k < keys.size() && k < TRUSTED_KEY_MAX; ++k) {
    std::uint8_t *p = slot.data() + TRUST_SLOT_MAGIC_SIZE + 4 + k * TRUST_SLOT_KEY_SIZE;
    std::memcpy(p, keys[k].id, KEY_ID_SIZE);
    std::memcpy(p + KEY_ID_SIZE, keys[k].key, PUBLIC_KEY_SIZE);
  }
  return slot;
}

// Reads in pieces of 256 KiB, so memory use does not grow with the file. digest is written only on
// success; an end of 0 reads nothing and gives the digest of no bytes.
bool DigestOf(const FileBytes &file, std::uint64_t end, unsigned char (&digest)[DIGEST_SIZE]) {
  DigestState state;
  DigestStart(state);
  std::vector<std::uint8_t> piece(1 << 18);
  for (std::uint64_t at = 0; at < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
    if (!file.Read(at, piece.data(), n)) return false;
    DigestAdd(state, piece.data(), n);
    at += n;
  }
  DigestValue(state, digest);
  return true;
}

}  // namespace instpack
