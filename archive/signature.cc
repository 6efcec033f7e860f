// Ed25519 signatures in minisign's formats: reading keys and signatures,
// the digest, the check. Layout in FORMAT.md, section 6.
#include "archive/signature.h"

#include <sodium.h>

#include <cstring>

static_assert(sizeof(crypto_generichash_blake2b_state) <= sizeof(DigestState::opaque),
              "DigestState holds a BLAKE2b state");
static_assert(alignof(crypto_generichash_blake2b_state) <= alignof(DigestState), "DigestState is aligned for BLAKE2b");
static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == PUBLIC_KEY_SIZE && crypto_sign_ed25519_BYTES == SIGNATURE_SIZE);
static_assert(crypto_generichash_blake2b_BYTES_MAX == DIGEST_SIZE);

// libsodium's own start-up (sodium_init) would link every primitive's
// choice of implementation, argon2 and chacha20 among them; the check needs
// only BLAKE2b's, which these two of its functions make (the processor's
// features first). Not in its public header.
extern "C" int _sodium_runtime_get_cpu_features(void);
extern "C" int _crypto_generichash_blake2b_pick_best_implementation(void);

namespace {

// Once per process, from any thread: the fastest BLAKE2b the processor runs
// (AVX2, SSE4.1, SSSE3, else the portable one); every one gives the same digest.
void PickDigestImplementation() {
  static const bool picked = [] {
    _sodium_runtime_get_cpu_features();
    _crypto_generichash_blake2b_pick_best_implementation();
    return true;
  }();
  (void)picked;
}

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The binary forms' sizes: the algorithm, the key id, the key or signature.
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + KEY_ID_SIZE + PUBLIC_KEY_SIZE;
constexpr std::size_t SIGNATURE_BYTES = 2 + KEY_ID_SIZE + SIGNATURE_SIZE;

// The next line of text from at, without its LF (and a CR before it); false
// when no LF ends it: every line of these files ends in one.
bool NextLine(std::string_view text, std::size_t &at, std::string_view &line) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  at = end + 1;
  return true;
}

// Exactly size bytes from base64 (the standard alphabet, padded). Only the
// alphabet's own characters are passed on: libsodium 1.0.18's decoder takes
// a byte with the top bit set for the character it would be without it
// ("\xAF" for "/"), and a signature's text has one spelling.
bool FromBase64(std::string_view text, unsigned char *to, std::size_t size) {
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='))
      return false;
  std::size_t got = 0;
  const char *end = nullptr;
  return sodium_base642bin(to, size, text.data(), text.size(), nullptr, &got, &end, sodium_base64_VARIANT_ORIGINAL) ==
             0 &&
         got == size && end == text.data() + text.size();
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

const char *ParsePublicKeyLine(std::string_view line, PublicKey &key) {
  unsigned char bytes[PUBLIC_KEY_BYTES];
  if (!FromBase64(line, bytes, sizeof bytes)) return "not a public key (base64 of 42 bytes)";
  if (bytes[0] != 'E' || bytes[1] != 'd') return "a public key of an algorithm other than Ed25519";
  std::memcpy(key.id, bytes + 2, KEY_ID_SIZE);
  std::memcpy(key.key, bytes + 2 + KEY_ID_SIZE, PUBLIC_KEY_SIZE);
  return nullptr;
}

}  // namespace

void KeyIdText(const unsigned char (&id)[KEY_ID_SIZE], char (&text)[KEY_ID_TEXT_SIZE]) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < KEY_ID_SIZE; ++i) {
    const unsigned char byte = id[KEY_ID_SIZE - 1 - i];
    text[2 * i] = DIGITS[byte >> 4];
    text[2 * i + 1] = DIGITS[byte & 15];
  }
  text[2 * KEY_ID_SIZE] = '\0';
}

void PublicKeyLine(const PublicKey &key, char (&line)[PUBLIC_KEY_LINE_SIZE]) {
  unsigned char bytes[PUBLIC_KEY_BYTES] = {'E', 'd'};
  std::memcpy(bytes + 2, key.id, KEY_ID_SIZE);
  std::memcpy(bytes + 2 + KEY_ID_SIZE, key.key, PUBLIC_KEY_SIZE);
  sodium_bin2base64(line, sizeof line, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
}

const char *ParsePublicKey(std::string_view text, PublicKey &key) {
  std::size_t at = 0;
  std::string_view line;
  // The last line may come without its line end.
  const auto next = [&] {
    if (at >= text.size()) return false;
    if (!NextLine(text, at, line)) {
      line = text.substr(at);
      at = text.size();
    }
    return true;
  };
  if (!next()) return "no public key";
  if (StartsWith(line, UNTRUSTED_PREFIX) && !next()) return "a comment line and no key";
  if (const char *why = ParsePublicKeyLine(line, key)) return why;
  return at == text.size() ? nullptr : "more than one public key";
}

const char *ParsePublicKeys(std::string_view text, PublicKey *keys, std::size_t max, std::size_t &count) {
  count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string_view line;
    if (!NextLine(text, at, line)) {
      line = text.substr(at);
      at = text.size();
    }
    if (line.empty() || line[0] == '#' || StartsWith(line, UNTRUSTED_PREFIX)) continue;
    if (count == max) return "more keys than the installer keeps";
    if (const char *why = ParsePublicKeyLine(line, keys[count])) return why;
    ++count;
  }
  return count == 0 ? "no public key in it" : nullptr;
}

const char *ParseSignature(std::string_view text, Signature &signature, std::size_t *used) {
  std::size_t at = 0;
  std::string_view untrusted, line, trusted, global;
  if (!NextLine(text, at, untrusted) || !StartsWith(untrusted, UNTRUSTED_PREFIX))
    return "no \"untrusted comment: \" line";
  unsigned char bytes[SIGNATURE_BYTES];
  if (!NextLine(text, at, line) || !FromBase64(line, bytes, sizeof bytes))
    return "no signature line (base64 of 74 bytes)";
  if (bytes[0] != 'E' || (bytes[1] != 'D' && bytes[1] != 'd')) return "a signature of an algorithm other than Ed25519";
  if (!NextLine(text, at, trusted) || !StartsWith(trusted, TRUSTED_PREFIX)) return "no \"trusted comment: \" line";
  trusted.remove_prefix(TRUSTED_PREFIX.size());
  if (trusted.size() > TRUSTED_COMMENT_MAX) return "a trusted comment longer than 1024 bytes";
  if (trusted.find('\0') != std::string_view::npos) return "a trusted comment holding a zero byte";
  if (!NextLine(text, at, global) || !FromBase64(global, signature.commentSignature, SIGNATURE_SIZE))
    return "no comment signature line (base64 of 64 bytes)";
  signature.prehashed = bytes[1] == 'D';
  std::memcpy(signature.id, bytes + 2, KEY_ID_SIZE);
  std::memcpy(signature.signature, bytes + 2 + KEY_ID_SIZE, SIGNATURE_SIZE);
  std::memcpy(signature.comment, trusted.data(), trusted.size());
  signature.comment[trusted.size()] = '\0';
  signature.commentLength = trusted.size();
  if (used) *used = at;
  return nullptr;
}

void DigestStart(DigestState &state) {
  PickDigestImplementation();
  crypto_generichash_blake2b_init(reinterpret_cast<crypto_generichash_blake2b_state *>(state.opaque), nullptr, 0,
                                  DIGEST_SIZE);
}

void DigestAdd(DigestState &state, const void *bytes, std::size_t count) {
  crypto_generichash_blake2b_update(reinterpret_cast<crypto_generichash_blake2b_state *>(state.opaque),
                                    static_cast<const unsigned char *>(bytes), count);
}

void DigestValue(DigestState &state, unsigned char (&digest)[DIGEST_SIZE]) {
  crypto_generichash_blake2b_final(reinterpret_cast<crypto_generichash_blake2b_state *>(state.opaque), digest,
                                   DIGEST_SIZE);
}

SignatureResult CheckSignature(const Signature &signature, const unsigned char (&digest)[DIGEST_SIZE],
                               const PublicKey &key) {
  if (std::memcmp(signature.id, key.id, KEY_ID_SIZE) != 0) return SignatureResult::OTHER_KEY;
  if (!signature.prehashed) return SignatureResult::LEGACY;
  if (crypto_sign_ed25519_verify_detached(signature.signature, digest, DIGEST_SIZE, key.key) != 0)
    return SignatureResult::BAD_SIGNATURE;
  // The comment is signed behind the signature itself.
  unsigned char signed_[SIGNATURE_SIZE + TRUSTED_COMMENT_MAX];
  std::memcpy(signed_, signature.signature, SIGNATURE_SIZE);
  std::memcpy(signed_ + SIGNATURE_SIZE, signature.comment, signature.commentLength);
  if (crypto_sign_ed25519_verify_detached(signature.commentSignature, signed_, SIGNATURE_SIZE + signature.commentLength,
                                  key.key) != 0)
    return SignatureResult::BAD_COMMENT;
  return SignatureResult::GOOD;
}

const char *SignatureResultText(SignatureResult result) {
  switch (result) {
    case SignatureResult::GOOD: return "the signature holds";
    case SignatureResult::OTHER_KEY: return "the signature is by another key";
    case SignatureResult::LEGACY: return "the signature is in minisign's legacy form (not prehashed), which is not checked";
    case SignatureResult::BAD_SIGNATURE: return "the signature does not match the signed bytes";
    case SignatureResult::BAD_COMMENT: return "the trusted comment does not match its signature";
  }
  return "the signature is not checked";
}

const char *ParseSignatureBlock(std::string_view text, SignatureBlock &block) {
  std::size_t used = 0;
  if (const char *why = ParseSignature(text, block.signature, &used)) return why;
  if (const char *why = ParsePublicKey(text.substr(used), block.signer)) return why;
  if (std::memcmp(block.signature.id, block.signer.id, KEY_ID_SIZE) != 0)
    return "the signature's key id is not the signer key's";
  return nullptr;
}
