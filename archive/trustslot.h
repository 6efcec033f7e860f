// The block of built-in trusted keys in a stub: its layout, which instpack
// build --trust fills and the installer reads (unpack/trust.h). FORMAT.md,
// section 6, has it byte by byte.
#pragma once

#include <cstddef>

#include "archive/signature.h"

// At most this many trusted keys, from either source.
constexpr std::size_t TRUSTED_KEY_MAX = 16;

// The keys instpack build --trust writes into the stub: a block of the
// program image found by its magic (the first TRUST_SLOT_MAGIC_SIZE bytes),
// then the count (four bytes, least significant first), then that many keys
// of KEY_ID_SIZE + PUBLIC_KEY_SIZE bytes each; the rest zero.
constexpr std::size_t TRUST_SLOT_MAGIC_SIZE = 16;
constexpr unsigned char TRUST_SLOT_MAGIC[TRUST_SLOT_MAGIC_SIZE] = {'I', 'N', 'S', 'T', 'A', 'L', 'L', '-',
                                                                   'T', 'R', 'U', 'S', 'T', '-', 0x1A, 0x00};
constexpr std::size_t TRUST_SLOT_KEY_SIZE = KEY_ID_SIZE + PUBLIC_KEY_SIZE;
constexpr std::size_t TRUST_SLOT_SIZE = TRUST_SLOT_MAGIC_SIZE + 4 + TRUSTED_KEY_MAX * TRUST_SLOT_KEY_SIZE;
