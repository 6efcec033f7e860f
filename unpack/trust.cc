// Whose signature the installer accepts. The keys of OS2_TRUSTED_KEYS
// replace the built-in ones rather than add to them: the built-in keys come
// with the very file they vouch for, and the user's own list must not be
// widened by it.
#include "unpack/trust.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/record.h"
#include "os2/dos/codepage.h"
#include "os2/trace.h"
#include "state/INSTALL.H"
#include "state/instrecord.h"
#include "state/state.h"

// Only the first TrustedKeyCount entries count. LoadTrustedKeys fills them and has to run before
// CheckSigner, AnnounceSigner and CheckPinnedSigner, which read them. A count of 0 means there is
// no key to check against.
PublicKey TrustedKeys[TRUSTED_KEY_MAX];
std::size_t TrustedKeyCount;
// More than message text: CheckPinnedSigner compares it with "OS2_TRUSTED_KEYS" to tell the user's
// list from the built-in keys, so the spelling here, in LoadTrustedKeys and in that comparison
// must stay the same.
const char *TrustedKeySource = "OS2_TRUSTED_KEYS";

// The built-in keys' block, which instpack finds by its magic and fills. Not
// const and read through a volatile pointer: its bytes are the file's, not
// the compiler's to fold.
extern "C" {
// Behind the magic come a four-byte key count, low byte first, and then the keys, each an id
// followed by its key bytes. Bytes without an initialiser are zero, so an unfilled slot counts no
// keys.
__attribute__((used)) unsigned char InstallerTrustSlot[TRUST_SLOT_SIZE] = {'I', 'N', 'S', 'T', 'A', 'L', 'L', '-',
                                                                           'T', 'R', 'U', 'S', 'T', '-', 0x1A, 0x00};
}

namespace {

// The largest OS2_TRUSTED_KEYS file read: sixteen public key files with
// long comments.
constexpr std::size_t TRUST_FILE_MAX = 16384;
// The extra byte shows a file that is too long: 16385 bytes read is over the limit and is refused,
// where a buffer of 16384 would cut the file short unnoticed.
char TrustFileText[TRUST_FILE_MAX + 1];

// "AAAA, BBBB": the trusted keys' ids for a message.
void TrustedIds(char *text, std::size_t size) {
  // The loop appends at strlen(text), so the text must be a valid string before the first id; with
  // no keys it stays empty.
  text[0] = '\0';
  for (std::size_t k = 0; k < TrustedKeyCount; ++k) {
    char id[KEY_ID_TEXT_SIZE];
    KeyIdText(TrustedKeys[k].id, id);
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%s%s", k == 0 ? "" : ", ", id);
  }
}

// Id and key bytes must both match; an equal id with another key is not trusted.
bool Trusted(const PublicKey &key) {
  for (std::size_t k = 0; k < TrustedKeyCount; ++k)
    if (std::memcmp(TrustedKeys[k].id, key.id, KEY_ID_SIZE) == 0 &&
        std::memcmp(TrustedKeys[k].key, key.key, PUBLIC_KEY_SIZE) == 0)
      return true;
  return false;
}

}  // namespace

// False leaves the reason in `why` and no keys counted. The caller must not take that for an empty
// list, because CheckSigner checks nothing at a count of 0.
bool LoadTrustedKeys(char *why, std::size_t size) {
  TrustedKeyCount = 0;
  const char *file = std::getenv("OS2_TRUSTED_KEYS");
  // A variable set to nothing is treated as unset.
  if (file == nullptr || *file == '\0') {
    const volatile unsigned char *slot = InstallerTrustSlot;
    unsigned char count[4];
    for (std::size_t i = 0; i < 4; ++i) count[i] = slot[TRUST_SLOT_MAGIC_SIZE + i];
    // Bytes 2, 0, 0, 0 give 2. The top byte is widened before its shift, since 128 or more shifted
    // by 24 does not fit an int.
    const std::uint64_t keys = count[0] | count[1] << 8 | count[2] << 16 | static_cast<std::uint64_t>(count[3]) << 24;
    for (std::size_t k = 0; k < keys && k < TRUSTED_KEY_MAX; ++k) {
      const std::size_t at = TRUST_SLOT_MAGIC_SIZE + 4 + k * TRUST_SLOT_KEY_SIZE;
      for (std::size_t i = 0; i < KEY_ID_SIZE; ++i) TrustedKeys[k].id[i] = slot[at + i];
      for (std::size_t i = 0; i < PUBLIC_KEY_SIZE; ++i) TrustedKeys[k].key[i] = slot[at + KEY_ID_SIZE + i];
      ++TrustedKeyCount;
    }
    TrustedKeySource = "the installer's built-in keys";
    return true;
  }
  TrustedKeySource = "OS2_TRUSTED_KEYS";
  std::FILE *stream = std::fopen(file, "rb");
  if (stream == nullptr) {
    std::snprintf(why, size, "OS2_TRUSTED_KEYS: \"%s\" cannot be read: %s", file, std::strerror(errno));
    return false;
  }
  const std::size_t got = std::fread(TrustFileText, 1, sizeof TrustFileText, stream);
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed || got > TRUST_FILE_MAX) {
    std::snprintf(why, size, "OS2_TRUSTED_KEYS: \"%s\" %s", file,
                  failed ? "cannot be read" : "is longer than a file of public keys can be");
    return false;
  }
  if (const char *fault = ParsePublicKeys({TrustFileText, got}, TrustedKeys, TRUSTED_KEY_MAX, TrustedKeyCount)) {
    std::snprintf(why, size, "OS2_TRUSTED_KEYS: \"%s\": %s", file, fault);
    // Keys parsed ahead of the fault must not stay in force, so a faulty file yields none.
    TrustedKeyCount = 0;
    return false;
  }
  return true;
}

// A refusal is reported through RecordError, not a return value; an error already stored is left
// alone.
void CheckSigner() {
  if (TrustedKeyCount == 0 || InstallError.load() != 0) return;
  if (SignaturePresent && Trusted(ArchiveSignature.signer)) return;
  // Room for each id and its ", ", so the joined list is not cut.
  char trusted[TRUSTED_KEY_MAX * (KEY_ID_TEXT_SIZE + 2)];
  TrustedIds(trusted, sizeof trusted);
  if (SignaturePresent) {
    char id[KEY_ID_TEXT_SIZE];
    KeyIdText(ArchiveSignature.signer.id, id);
    std::fprintf(stderr, "INSTALL: %s is signed by %s, not by a trusted key (%s: %s); nothing is installed\n",
                 Cp437ToTerminalText(ExePath).c_str(), id, TrustedKeySource, trusted);
  } else {
    std::fprintf(stderr, "INSTALL: %s is not signed, and %s trusts only signed installers (%s); nothing is installed\n",
                 Cp437ToTerminalText(ExePath).c_str(), TrustedKeySource, trusted);
  }
  std::fflush(stderr);
  RecordError(IDS_ERR_DAMAGED);
}

void AnnounceSigner() {
  if (!SignaturePresent) return;
  char id[KEY_ID_TEXT_SIZE];
  KeyIdText(ArchiveSignature.signer.id, id);
  TraceFormat("archive signature %s %s", id, TraceQuote(ArchiveSignature.signature.comment).c_str());
  if (TrustedKeyCount == 0) {
    std::fprintf(stderr, "INSTALL: signed by %s (not checked against a trusted key)\n", id);
    std::fflush(stderr);
  }
}

// "none" with an empty key stands for an unsigned installer, and CheckPinnedSigner relies on that
// word.
void SignerForRecord(std::string &id, std::string &key) {
  id = "none";
  key.clear();
  if (!SignaturePresent) return;
  char text[KEY_ID_TEXT_SIZE];
  KeyIdText(ArchiveSignature.signer.id, text);
  char line[PUBLIC_KEY_LINE_SIZE];
  PublicKeyLine(ArchiveSignature.signer, line);
  id = text;
  key = line;
}

// BeginRunRecord calls this before it writes the new record and looks at InstallError straight
// after. An earlier signer of "none" pins nothing.
void CheckPinnedSigner(const InstallRecord &earlier) {
  if (InstallError.load() != 0 || earlier.signer == "none") return;
  const std::string target = NormalRecordTarget(InstallPath);
  std::string id, key;
  SignerForRecord(id, key);
  // A record without the key (written by hand) pins the id alone.
  if (id == earlier.signer && (earlier.signerKey.empty() || key == earlier.signerKey)) return;
  const std::string shown = Cp437ToTerminalText(target);
  const std::string now = SignaturePresent ? "is signed by " + id + (id == earlier.signer ? " with another key" : "")
                                           : "is not signed";
  // Only the user's own list may override the pin; built-in keys arrive with the installer being
  // judged. Returning without an error lets BeginRunRecord store the new signer, which later runs
  // are then held to.
  if (SignaturePresent && TrustedKeyCount > 0 && std::strcmp(TrustedKeySource, "OS2_TRUSTED_KEYS") == 0 &&
      Trusted(ArchiveSignature.signer)) {
    std::fprintf(stderr, "INSTALL: %s was installed from an installer signed by %s; this one %s, which "
                         "OS2_TRUSTED_KEYS trusts: its key is kept for the target from now on\n",
                 shown.c_str(), earlier.signer.c_str(), now.c_str());
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "INSTALL: %s was installed from an installer signed by %s; %s %s, and only "
                       "OS2_TRUSTED_KEYS listing its key lets it install there; nothing is installed\n",
               shown.c_str(), earlier.signer.c_str(), Cp437ToTerminalText(ExePath).c_str(), now.c_str());
  std::fflush(stderr);
  RecordError(IDS_ERR_DAMAGED);
}
