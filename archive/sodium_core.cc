// The installer's own definitions of a few of libsodium's run-time helpers.
// libsodium keeps sodium_misuse (called on a misuse that cannot happen here:
// a wrong base64 variant, a digest length out of range) in the object that
// also holds sodium_init, whose choice of every primitive's implementation
// brings code the installer never runs (argon2, curve25519, chacha20 ...);
// and sodium_memzero, sodium_memcmp and sodium_is_zero in the object of its
// guarded allocator, which brings its random number generator. These do
// what libsodium documents, in constant time where it promises that. Without them the signature check costs the
// stub what bench/stub/README.md shows. Linked into INSTALL.EXE alone; the
// tool and the tests take libsodium's own.
#include <cstdlib>
#include <cstring>

extern "C" [[noreturn]] void sodium_misuse(void) { std::abort(); }

// Wipes a secret or a hash state: a store the compiler may not drop.
extern "C" void sodium_memzero(void *const pnt, const size_t len) { explicit_bzero(pnt, len); }

// 0 when the two are equal, else -1; the time does not depend on where
// they differ.
extern "C" int sodium_memcmp(const void *const b1_, const void *const b2_, size_t len) {
  const volatile unsigned char *b1 = static_cast<const volatile unsigned char *>(b1_);
  const volatile unsigned char *b2 = static_cast<const volatile unsigned char *>(b2_);
  unsigned char d = 0;
  for (size_t i = 0; i < len; ++i) d |= b1[i] ^ b2[i];
  return (1 & ((d - 1) >> 8)) - 1;
}

// 1 when all n bytes are zero, else 0, in constant time.
extern "C" int sodium_is_zero(const unsigned char *n, const size_t nlen) {
  const volatile unsigned char *bytes = n;
  unsigned char d = 0;
  for (size_t i = 0; i < nlen; ++i) d |= bytes[i];
  return 1 & ((d - 1) >> 8);
}
