// The reader's and the decoder's own nouns (the walking thread only), and
// the context the library starts with (context.h).
#include "archive/archive.h"

FILE *ArchiveStream;
char EntryComponent;
char *EntryNamePos;
void (*EntryNameScanned)(const char *name);
std::int32_t PackedRemaining;

UCHAR EntrySelected;

char InputBuffer[ARCHIVE_BLOCK];
OutputAreaLayout OutputArea;
char (&OutputBuffer)[ARCHIVE_BLOCK] = OutputArea.buffer;

std::atomic<USHORT> ArchiveError{0};
std::atomic<USHORT> ArchiveStatus{0};
char ArchiveNames[NAME_BUFFER];

ArchiveContext Archive = {nullptr, nullptr, "", &ArchiveError, &ArchiveStatus, ArchiveNames};

void ResetArchiveContext() { Archive = {nullptr, nullptr, "", &ArchiveError, &ArchiveStatus, ArchiveNames}; }

void ArchiveFail(USHORT id) {
  USHORT none = 0;
  Archive.error->compare_exchange_strong(none, id);
}

USHORT CountEntryIn(std::atomic<USHORT> &status, USHORT tested) {
  // The count stops at ARCHIVE_COUNT_HELD: one more would read as the
  // installer's "done" (1002) and close its dialog while files are still
  // being written. No archive the tool builds holds that many entries.
  if (tested >= ARCHIVE_COUNT_HELD) return 1;
  USHORT expected = tested;
  return status.compare_exchange_strong(expected, static_cast<USHORT>(tested + 1)) ? 1 : 0;
}
