// The install record: what a run did to its target, kept outside it (format
// and place in RECORD.md). instrecord.cc holds the text (parse, format, the
// place's key, the file hash) and needs nothing of os2/; recordfile.cc keeps
// the file, through the layer's system-call table.
//
// Owners. While an install runs the record is written by one thread at a
// time: the unpack worker from moment B to C (StartInstallRecord, the file
// and deletion lines), the main thread before B and after C (the CONFIG.SYS,
// object and end lines, FinishInstallRecord), the stop thread once it has
// stopped the worker (the end line). The writer's own lock makes each append
// whole whoever calls it. Verify and uninstall run on the main thread alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int INSTALL_RECORD_VERSION = 1;
constexpr char INSTALL_RECORD_MAGIC[] = "OS2-INSTALL-RECORD";

// XXH3-128 of a file's bytes, high half first (so the hex reads in order).
using FileHash = std::array<std::uint8_t, 16>;

struct RecordedFile {
  std::string name;         // in the target, as the archive names it (CP437)
  std::uint64_t size = 0;
  FileHash hash{};
  bool replaced = false;    // the name held a file before the run that wrote it
  bool changed = false;     // that file was not the bytes an earlier record listed
  bool earlier = false;     // carried from an earlier run's record, not yet written again
  bool kept = false;        // an uninstall kept it (its bytes differ)
};

struct RecordedDeletion {
  std::string name;
  bool existed = false;
};

enum RecordConfig {
  RECORD_CONFIG_NONE,      // not reached (a failed run, a boot from A: or B:)
  RECORD_CONFIG_ADDED,     // configBefore / configAfter hold the LIBPATH line
  RECORD_CONFIG_PRESENT,
  RECORD_CONFIG_DECLINED,
  RECORD_CONFIG_FAILED,    // configMessage, configMessageId
  RECORD_CONFIG_REMOVED,   // an uninstall took the ".;" back
};

enum RecordObject {
  RECORD_OBJECT_NONE,
  RECORD_OBJECT_MADE,
  RECORD_OBJECT_EXISTED,
  RECORD_OBJECT_DECLINED,
  RECORD_OBJECT_REMOVED,   // an uninstall removed the object this install made
};

enum RecordEnd {
  RECORD_END_NONE,         // no end line: killed, or still running
  RECORD_END_COMPLETE,
  RECORD_END_FAILED,       // endMessageId
  RECORD_END_CANCELLED,
  RECORD_END_STOPPED,
};

// A record as read: for each name the last of its file / earlier / deleted /
// removed lines holds (files lists what is the product's now, in the order
// the names first appeared).
struct InstallRecord {
  int version = INSTALL_RECORD_VERSION;
  std::string installer = "none";   // 16 hex digits, or "none"
  std::string product;
  std::string versionText;
  std::string target;               // normal form (NormalRecordTarget)
  std::string components;
  std::string signer = "none";      // the signer's key id, or "none"
  std::string signerKey;            // the signer's public key (minisign's base64 line), "" when none
  std::vector<RecordedFile> files;
  std::vector<RecordedDeletion> deletions;
  RecordConfig config = RECORD_CONFIG_NONE;
  std::string configBefore, configAfter;
  unsigned configMessageId = 0;
  std::string configMessage;
  std::string backup;               // empty: none made
  RecordObject object = RECORD_OBJECT_NONE;
  std::string objectId;
  std::string objectHash;           // of the entry it made (HashHex), "" when unknown
  RecordEnd end = RECORD_END_NONE;
  unsigned endMessageId = 0;
  bool uninstallBegun = false;
};

// ---------------------------------------------------------------------------
// The text (instrecord.cc; no file access)
// ---------------------------------------------------------------------------

// "c:/tvl2\" -> "C:\TVL2": '/' as '\', a-z upper-cased, trailing '\' dropped.
std::string NormalRecordTarget(std::string_view target);
// The record's file name for a target, "C__TVL2-0123456789abcdef.rec".
std::string RecordFileName(std::string_view target);

// A word as the format writes it (%XX escapes, "-" for the empty text) and
// back; DecodeRecordWord is false for a malformed escape.
std::string EncodeRecordWord(std::string_view text);
bool DecodeRecordWord(std::string_view word, std::string *text);

std::string HashHex(const FileHash &hash);
bool ParseHashHex(std::string_view hex, FileHash *hash);

// The file hash, streamed: FileHashStart, FileHashAdd for each piece,
// FileHashValue.
struct FileHashState {
  alignas(64) unsigned char opaque[640];
};
void FileHashStart(FileHashState &state);
void FileHashAdd(FileHashState &state, const void *bytes, std::size_t count);
FileHash FileHashValue(const FileHashState &state);

// The lines, each with its LF.
std::string RecordHeaderText(const InstallRecord &record);
std::string RecordFileLine(const RecordedFile &file);   // "file ..." or "earlier ..."
std::string RecordDeletionLine(const RecordedDeletion &deletion);
std::string RecordConfigLine(const InstallRecord &record);   // "" for RECORD_CONFIG_NONE
std::string RecordObjectLine(const InstallRecord &record);   // "" for RECORD_OBJECT_NONE
std::string RecordEndLine(const InstallRecord &record);      // "" for RECORD_END_NONE
// A one-word line of an uninstall: "removed NAME", "kept NAME".
std::string RecordNameLine(std::string_view keyword, std::string_view name);
// The whole record, one line a name: what FinishInstallRecord writes.
std::string InstallRecordText(const InstallRecord &record);

// Reads a record's text. False with one line in *error when it cannot be
// read (RECORD.md, section 5).
bool ParseInstallRecord(std::string_view text, InstallRecord *record, std::string *error);

// The file of `name` in record.files, or null.
RecordedFile *FindRecordedFile(InstallRecord &record, std::string_view name);

// ---------------------------------------------------------------------------
// The file (recordfile.cc)
// ---------------------------------------------------------------------------

// The record's host path for a target: Os2Prefix()/records/KEY.rec.
std::string InstallRecordPath(std::string_view target);

enum RecordRead { RECORD_READ_OK, RECORD_READ_NONE, RECORD_READ_BAD };
// Reads the record of target. NONE when there is none (or it names another
// target); BAD with one line in *error when it cannot be read.
RecordRead ReadInstallRecord(std::string_view target, InstallRecord *record, std::string *error);

// Begins the record of a run: the header and `carried` (whole lines, e.g. the
// earlier lines of a second run) go to a new file, synced, renamed over the
// record, the folder synced; the record then stays open for appending. False
// (errno kept, nothing replaced) when any step fails.
bool StartInstallRecord(const InstallRecord &header, std::string_view carried = {});
// Opens an existing record for appending (an uninstall). False when it
// cannot be opened.
bool ReopenInstallRecord(std::string_view target);
// One whole line, one write(2). False when it failed or no record is open;
// a failed append leaves the record as it was.
bool AppendInstallRecord(std::string_view line);
// Writes the whole record again (InstallRecordText) by new file, sync and
// rename, and closes it. False when it failed; the appended record stays.
bool FinishInstallRecord(const InstallRecord &record);
// Closes the open record without rewriting it.
void CloseInstallRecord();
// Syncs the open record; false when that failed.
bool SyncInstallRecord();
// Removes the record of target and syncs its folder. False when it was there
// and could not be removed.
bool RemoveInstallRecord(std::string_view target);
