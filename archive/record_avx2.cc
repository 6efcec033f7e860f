// The record's checksum compiled for AVX2: XXH3's vector loop runs twice as
// fast with it on data that is in the cache (the check hashes each piece
// right after reading it, the worker each block as the reader delivers it).
// Nothing else is compiled here: record.cc calls this only where the
// processor has AVX2, and the values are the same either way (XXH3 is
// defined on the bytes, not on the vector unit).
#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#include <immintrin.h>

#include <cstddef>

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>

void ChecksumAddAvx2(void *state, const void *bytes, std::size_t count) {
  XXH3_64bits_update(static_cast<XXH3_state_t *>(state), bytes, count);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
