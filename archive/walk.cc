// The entry walk: each header, its size bytes, and the step its kind calls
// for. It is the installer's one walk: the unpack worker installs with it,
// and the fuzz target for whole archives checks it, step by step, against a
// reference walker.
#include <cstring>

#include "archive/archive.h"
#include "archive/record.h"

namespace {

// After an entry with data: a cancel request seen now is 324 (over any
// failure of the entry); otherwise a selected entry is counted and announced
// again. The count is one compare-and-swap from the value tested
// (CountEntryIn), so a cancel request stored between the test and the count
// stays and is seen at once.
void CountEntryOrCancel(const EntryActions &actions) {
  const USHORT tested = Archive.status->load();
  if (tested == ARCHIVE_CANCEL || (EntrySelected && !CountEntryIn(*Archive.status, tested))) {
    Archive.error->store(ARCHIVE_ERR_CANCELED);
    return;
  }
  if (EntrySelected && actions.announce) actions.announce();
}

}  // namespace

// An entry without data deletes its file whether or not its component is
// selected, and is neither counted nor announced a second time. A size field
// cut short is 323; the walk then ends at the next header read, which
// returns 0 once the error word is set. Nothing of the cut entry is deleted or
// written.
//
// With a record (RecordPresent), each entry is also checked against its line
// as it is read (CheckEntryAgainstRecord): a deletion before its file goes,
// an entry with data behind its last packed byte (ExtractEntry checks first,
// so that it deletes the file it wrote).
void WalkEntries(const EntryActions &actions) {
  StartRecordWalk();
  for (;; NextRecordEntry()) {
    if (ReadEntryHeader() == 0) break;
    EntrySelected = std::strchr(Archive.components, EntryComponent) != nullptr ? 1 : 0;
    if (EntrySelected && actions.announce) actions.announce();

    unsigned char size[3];
    if (ArchiveRead(size, 3) != 0) {
      ArchiveFail(ARCHIVE_ERR_DAMAGED);
      continue;
    }
    PackedRemaining = size[0] | (size[1] << 8) | (size[2] << 16);
    if (PackedRemaining == 0) {
      CheckEntryAgainstRecord();
      if (Archive.error->load() == 0) actions.remove();
      continue;
    }
    if (EntrySelected)
      actions.extract();
    else
      SkipEntry();
    CheckEntryAgainstRecord();
    CountEntryOrCancel(actions);
  }
  EndRecordWalk();
}
