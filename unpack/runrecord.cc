// The worker's side of the install record (state/RECORD.md): the record is
// begun once the target directory is locked, and each file and deletion is
// added as soon as it has happened, so that a killed run's record lists
// everything written up to the kill.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "archive/record.h"
#include "os2/dos/codepage.h"
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/trace.h"
#include "state/instrecord.h"
#include "state/state.h"
#include "unpack/trust.h"
#include "unpack/unpack.h"

std::atomic<bool> RunRecordBegun{false};
std::string RunRecordTarget;

namespace {

// The record of the target as the run found it (worker-own): the files it
// lists are checked for changes by the user before they are replaced.
InstallRecord EarlierRecord;
bool EarlierFound = false;
// Its files by name, for the look at each entry (the record lists the
// whole product, so a search of the list at every entry grew with the
// square of the count). Views into EarlierRecord, which stays as read.
std::unordered_map<std::string_view, const RecordedFile *> EarlierFiles;

// The entry under way: whether its name held a file, and whether that file
// was not what the earlier record lists.
bool EntryExisted = false;
bool EntryChanged = false;

void Say(const std::string &line) {
  std::fprintf(stderr, "INSTALL: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string InstallerIdentity() {
  if (!RecordPresent) return "none";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(RecordWholeChecksum));
  return hex;
}

// The hash and size of a file as it stands; false when it cannot be read.
bool HashFile(const char *os2Name, FileHash *hash, std::uint64_t *size) {
  FILE *file = Os2Fopen(os2Name, "rb");
  if (!file) return false;
  FileHashState state;
  FileHashStart(state);
  *size = 0;
  // InputBuffer belongs to the reader, which is between entries here.
  static char block[ARCHIVE_BLOCK];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file);
    FileHashAdd(state, block, got);
    *size += got;
    if (got < sizeof block) break;
  }
  const bool read = !std::ferror(file);
  std::fclose(file);
  *hash = FileHashValue(state);
  return read;
}

}  // namespace

void BeginRunRecord() {
  RunRecordBegun = false;
  EarlierFound = false;
  const std::string target = NormalRecordTarget(InstallPath);
  RunRecordTarget = target;
  std::string error;
  EarlierFiles.clear();
  const RecordRead read = ReadInstallRecord(target, &EarlierRecord, &error);
  if (read == RECORD_READ_OK)
    for (const RecordedFile &file : EarlierRecord.files) EarlierFiles.emplace(file.name, &file);
  // The record pins its installer's signer: another one is refused here,
  // under the target's lock, before the record or any file is written.
  if (read == RECORD_READ_OK && (CheckPinnedSigner(EarlierRecord), InstallError.load() != 0)) return;

  InstallRecord header;
  header.installer = InstallerIdentity();
  header.product = ProductName;
  header.versionText = InstallTitle;
  header.target = target;
  header.components = SelectedComponents;
  SignerForRecord(header.signer, header.signerKey);
  const std::string shown = Cp437ToUtf8(target);
  std::string carried;
  if (read == RECORD_READ_BAD) {
    Say("the install record of " + shown + " cannot be read (" + error + "); this install replaces it");
    TraceLine("record unreadable");
  } else if (read == RECORD_READ_OK) {
    EarlierFound = true;
    const bool same = EarlierRecord.installer == header.installer && header.installer != "none";
    std::string found;
    if (EarlierRecord.end == RECORD_END_NONE)
      found = "the record of an unfinished run";
    else
      found = "an earlier install";
    if (same)
      found += " of this same build (" + header.installer + ")";
    else if (header.installer == "none" && EarlierRecord.installer == "none")
      found += " of a build that, like this one, carries no checksum to tell builds apart";
    else
      found += " of another build (" + EarlierRecord.installer + "; this one is " + header.installer + ")";
    Say(shown + " holds " + found + "; this install replaces it");
    TraceFormat("record found %s %s %s %s", EarlierRecord.end == RECORD_END_NONE ? "unfinished" : "finished",
                same ? "same" : "other", EarlierRecord.installer.c_str(), header.installer.c_str());
    // The earlier run's files stay the product's until this run writes them
    // again or a deletion entry removes them.
    for (RecordedFile file : EarlierRecord.files) {
      file.earlier = true;
      file.changed = false;
      file.kept = false;
      carried += RecordFileLine(file);
    }
  }
  RunRecordBegun = StartInstallRecord(header, carried);
  if (!RunRecordBegun)
    Say("the install record of " + shown + " cannot be written (" + std::strerror(errno) +
        "); the install goes on without it");
}

void BeforeEntryWrite() {
  FILESTATUS3 status;
  EntryExisted = DosQueryPathInfo(InstallPath, FIL_STANDARD, &status, sizeof status) == NO_ERROR &&
                 (status.attrFile & FILE_DIRECTORY) == 0;
  EntryChanged = false;
  if (EntryExisted && EarlierFound) {
    const auto found = EarlierFiles.find(std::string_view(EntryNamePos));
    if (const RecordedFile *listed = found == EarlierFiles.end() ? nullptr : found->second) {
      FileHash hash;
      std::uint64_t size = 0;
      if (!HashFile(InstallPath, &hash, &size) || size != listed->size || hash != listed->hash) {
        EntryChanged = true;
        Say(Cp437ToUtf8(InstallPath) + " was changed since it was installed; it is replaced, as the record notes");
        TraceFormat("record changed %s", TraceQuote(InstallPath).c_str());
      }
    }
  }
  FileHashStart(WrittenHash);
  WrittenBytes = 0;
  WrittenHashOn = 1;
}

std::string EntryWrittenLine() {
  if (!RunRecordBegun) return {};
  RecordedFile file;
  file.name = EntryNamePos;
  file.size = WrittenBytes;
  file.hash = FileHashValue(WrittenHash);
  file.replaced = EntryExisted;
  file.changed = EntryChanged;
  return RecordFileLine(file);
}

bool EntryNameHeldAFile() { return EntryExisted; }

void AfterEntryNamed(const std::string &line) {
  if (RunRecordBegun && !line.empty()) AppendInstallRecord(line);
}

void NoteDeletion(bool existed) {
  if (!RunRecordBegun) return;
  AppendInstallRecord(RecordDeletionLine({EntryNamePos, existed}));
}
