// The hand-over between the unpack worker and the progress dialog: the
// operations on the shared words that must stay safe while both threads run
// (between moments B and C of state.h). The rules and their tests:
// HANDOVER.md.
#include <mutex>

#include "state/INSTALL.H"
#include "state/state.h"

namespace {

// InstallPath as it stood at the last notice. The dialog shows this copy, never
// InstallPath itself, so it cannot catch a name half rewritten.
std::mutex ProgressPathLock;
char ProgressPath[PATH_BUFFER];

}  // namespace

void RecordError(USHORT id) {
  USHORT none = 0;
  if (InstallError.compare_exchange_strong(none, id)) InstallErrorReason.store(0);
}

void RecordSystemError(USHORT id, int reason) {
  USHORT none = 0;
  if (InstallError.compare_exchange_strong(none, id)) {
    InstallErrorReason.store(reason);
  } else if (id == IDS_ERR_WRITE && InstallError.load() == id && InstallErrorReason.load() == 0) {
    // The decoder stores 326 itself; the write that failed gives the reason.
    InstallErrorReason.store(reason);
  }
}

// The rule is the archive library's, whose walk counts: held at 1001.
USHORT CountEntry(USHORT tested) { return CountEntryIn(UnpackStatus, tested); }

void PublishProgressPath() {
  std::lock_guard<std::mutex> hold(ProgressPathLock);
  CopyText(ProgressPath, InstallPath, sizeof ProgressPath);
}

void RequestCancel() {
  USHORT status = UnpackStatus.load();
  while (status != UNPACK_DONE && !UnpackStatus.compare_exchange_weak(status, UNPACK_CANCEL)) {
  }
}

USHORT QueryUnpackDone() {
  if (UnpackStatus.load() != UNPACK_DONE) return 0;
  FinalNoticeSeen.store(true);
  return 1;
}

void QueryProgressPath(char *buffer, std::size_t size) {
  if (size == 0) return;
  std::lock_guard<std::mutex> hold(ProgressPathLock);
  CopyText(buffer, ProgressPath, size);
}
