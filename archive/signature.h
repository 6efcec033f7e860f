// Ed25519 signatures in minisign's formats: public keys, signatures with a
// trusted comment, the digest they sign, and the signature block behind a
// signed installer's record. Layout and rules in FORMAT.md, section 6.
//
// Nothing here keeps state between calls or knows the installer: the
// caller owns every key, signature and digest, so the installer's check,
// instpack and the tests use the same code. The cryptography is libsodium's,
// linked statically, so the installer loads no library for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::size_t KEY_ID_SIZE = 8;
constexpr std::size_t PUBLIC_KEY_SIZE = 32;
constexpr std::size_t SECRET_KEY_SIZE = 64;  // the seed and the public key, as libsodium keeps it
constexpr std::size_t SIGNATURE_SIZE = 64;
constexpr std::size_t DIGEST_SIZE = 64;      // BLAKE2b-512
// The longest trusted comment read or written: minisign allows more, but a
// comment is one line for a person (the product, its version, the key).
constexpr std::size_t TRUSTED_COMMENT_MAX = 1024;
// A key id as minisign prints it: 16 hexadecimal digits, capitals.
constexpr std::size_t KEY_ID_TEXT_SIZE = 2 * KEY_ID_SIZE + 1;

struct PublicKey {
  unsigned char id[KEY_ID_SIZE];
  unsigned char key[PUBLIC_KEY_SIZE];
};

struct Signature {
  // "ED": the signature is of the BLAKE2b-512 digest of the signed bytes;
  // false for minisign's legacy "Ed", of the bytes themselves.
  bool prehashed;
  unsigned char id[KEY_ID_SIZE];
  unsigned char signature[SIGNATURE_SIZE];
  // The trusted comment, without its "trusted comment: " prefix and line
  // end; signed together with the signature above.
  char comment[TRUSTED_COMMENT_MAX + 1];
  std::size_t commentLength;
  unsigned char commentSignature[SIGNATURE_SIZE];
};

// The key id in minisign's spelling: the eight bytes read as one number,
// least significant byte first, in capital hexadecimal.
void KeyIdText(const unsigned char (&id)[KEY_ID_SIZE], char (&text)[KEY_ID_TEXT_SIZE]);

// A public key as the base64 line of its public key file (56 characters).
constexpr std::size_t PUBLIC_KEY_LINE_SIZE = 57;
void PublicKeyLine(const PublicKey &key, char (&line)[PUBLIC_KEY_LINE_SIZE]);

// Each parser returns null when the text holds what it should, else the
// reason in a few words ("not base64", "an encrypted secret key").

// One public key: the base64 line alone, or a public key file (an
// "untrusted comment: " line, then the base64 line).
const char *ParsePublicKey(std::string_view text, PublicKey &key);

// A file of public keys, as OS2_TRUSTED_KEYS names: public key files one
// after the other, or base64 lines alone; blank lines and lines starting
// with '#' or "untrusted comment:" are passed over. At most max keys; count
// is how many were read.
const char *ParsePublicKeys(std::string_view text, PublicKey *keys, std::size_t max, std::size_t &count);

// A signature file's four lines (used: the bytes they take, their last line
// end included).
const char *ParseSignature(std::string_view text, Signature &signature, std::size_t *used = nullptr);

// The running digest a prehashed signature signs: BLAKE2b-512, no key. The
// state is libsodium's, kept opaque here so that only signature.cc includes
// its header.
struct DigestState {
  alignas(64) unsigned char opaque[384];
};
void DigestStart(DigestState &state);
void DigestAdd(DigestState &state, const void *bytes, std::size_t count);
void DigestValue(DigestState &state, unsigned char (&digest)[DIGEST_SIZE]);

enum class SignatureResult {
  GOOD,
  OTHER_KEY,        // made by a key of another id
  LEGACY,           // minisign's legacy form, which signs the bytes themselves: not checked here
  BAD_SIGNATURE,    // the signature does not match the digest under this key
  BAD_COMMENT,      // the trusted comment (or its signature) does not match
};
// Checks a prehashed signature of bytes whose digest is given, and its
// trusted comment, under key.
SignatureResult CheckSignature(const Signature &signature, const unsigned char (&digest)[DIGEST_SIZE],
                               const PublicKey &key);
// The same in words, for a message: "the signature does not match the file".
const char *SignatureResultText(SignatureResult result);

// ---------------------------------------------------------------------------
// The signature block behind a signed installer's record
// ---------------------------------------------------------------------------

// A signed installer's lead, in place of RECORD_LEAD: a record follows the
// end byte, and a signature block the record. Readers of the record that
// know no signature take the archive for one without a record.
constexpr char SIGNED_LEAD[11] = "--SIGNED--";
// The block ends with its text's length (four bytes, least significant
// first) and these four bytes, the file's last.
constexpr unsigned char SIGNATURE_MAGIC[4] = {'I', 'S', 'I', 'G'};
constexpr std::size_t SIGNATURE_TRAILER_SIZE = 8;
// The longest text a block may hold: a signature file with the longest
// comment and a public key file.
constexpr std::size_t SIGNATURE_TEXT_MAX = 2048;

struct SignatureBlock {
  Signature signature;
  PublicKey signer;  // the key the block names as its signer; trust decides whether it counts
};

// The block's text: a signature file, then the signer's public key file,
// nothing else. Its key ids must agree.
const char *ParseSignatureBlock(std::string_view text, SignatureBlock &block);
