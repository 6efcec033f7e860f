// Whose signature the installer accepts: the trusted keys (OS2_TRUSTED_KEYS,
// else those built into the stub by instpack build --trust) and the
// worker's decision on the signer the check found. The signature itself is
// checked with the integrity record (record.h); FORMAT.md, section 6, has
// the layout of the built-in keys.
#pragma once

#include <cstddef>

#include "archive/signature.h"
#include "os2/os2.h"

// At most this many trusted keys, from either source.
constexpr std::size_t TRUSTED_KEY_MAX = 16;

// The keys, filled at start-up on the main thread before the worker starts
// and only read after that. TrustedKeyCount 0: no trust is set, and any
// signer (or none) is accepted.
extern PublicKey TrustedKeys[TRUSTED_KEY_MAX];
extern std::size_t TrustedKeyCount;
// Where they came from, for messages: "OS2_TRUSTED_KEYS" or "the installer's
// built-in keys".
extern const char *TrustedKeySource;

// The keys instpack build --trust writes into the stub: a block of the
// program image found by its magic (the first TRUST_SLOT_MAGIC_SIZE bytes),
// then the count (four bytes, least significant first), then that many keys
// of KEY_ID_SIZE + PUBLIC_KEY_SIZE bytes each; the rest zero.
constexpr std::size_t TRUST_SLOT_MAGIC_SIZE = 16;
constexpr unsigned char TRUST_SLOT_MAGIC[TRUST_SLOT_MAGIC_SIZE] = {'I', 'N', 'S', 'T', 'A', 'L', 'L', '-',
                                                                   'T', 'R', 'U', 'S', 'T', '-', 0x1A, 0x00};
constexpr std::size_t TRUST_SLOT_KEY_SIZE = KEY_ID_SIZE + PUBLIC_KEY_SIZE;
constexpr std::size_t TRUST_SLOT_SIZE = TRUST_SLOT_MAGIC_SIZE + 4 + TRUSTED_KEY_MAX * TRUST_SLOT_KEY_SIZE;

// Start-up: OS2_TRUSTED_KEYS's keys when it is set (a host file of public
// keys), else the built-in ones. False with the reason in why when the
// variable cannot be used (the file is missing, unreadable, holds no key or
// something that is not one): a start-up error naming the variable.
bool LoadTrustedKeys(char *why, std::size_t size);

// The worker, once the check (CheckProgramFile) has passed: where trust is
// set, the installer must be signed by a trusted key; otherwise 323 is
// stored and standard error names the key found and the keys trusted.
void CheckSigner();

// The worker, with the target locked and its earlier install record read
// (BeginRunRecord), before anything is written: the record pins the key that
// signed the installer which installed it (state/RECORD.md); another signer,
// or none, is refused the same way (323 stored, one line on standard error)
// unless OS2_TRUSTED_KEYS lists this installer's key.
struct InstallRecord;
void CheckPinnedSigner(const InstallRecord &earlier);

// What the install record keeps of this installer's signer: its key id and
// public key line, or "none" and "".
void SignerForRecord(std::string &id, std::string &key);

// The worker, as the install starts: the trace line of a signed installer,
// and where no trust is set the line on standard error that says so.
void AnnounceSigner();
