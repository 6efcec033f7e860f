// Whose signature the installer accepts: the trusted keys (OS2_TRUSTED_KEYS,
// else those built into the stub by instpack build --trust) and the
// worker's decision on the signer the check found. The signature itself is
// checked with the integrity record (archive/record.h); archive/FORMAT.md, section 6, has
// the layout of the built-in keys.
#pragma once

#include <cstddef>

#include "archive/signature.h"
#include "archive/trustslot.h"
#include "os2/os2.h"

// The keys, filled at start-up on the main thread before the worker starts
// and only read after that. TrustedKeyCount 0: no trust is set, and any
// signer (or none) is accepted.
extern PublicKey TrustedKeys[TRUSTED_KEY_MAX];
extern std::size_t TrustedKeyCount;
// Where they came from, for messages: "OS2_TRUSTED_KEYS" or "the installer's
// built-in keys".
extern const char *TrustedKeySource;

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
