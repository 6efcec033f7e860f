// The hand-over's operations on the shared words, one step at a time: the
// worker's count against a cancel request, and a cancel request against the
// end. The threads meeting for real: ProgressRun (dialogs/) and
// scripts/tsan-stress.sh.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "state/INSTALL.H"
#include "state/state.h"

namespace {

// The hand-over of UnpackStatus between the worker's count and a cancel
// request, step by step as the two threads may interleave them.
TEST(UnpackHandOver, CancelBetweenTheTestAndTheCountSurvives) {
  struct Step {
    const char *what;
    USHORT tested;       // what the worker found when it tested for 1003
    bool cancelBetween;  // the dialog stores its request before the count
    USHORT counted;      // CountEntry's answer
    USHORT after;        // UnpackStatus then
  };
  const Step steps[] = {
      {"no request: counted", 5, false, 1, 6},
      {"first entry", 0, false, 1, 1},
      {"a request in between stays and the count is refused", 5, true, 0, UNPACK_CANCEL},
      {"the count stops at 1001", 1001, false, 1, 1001},
      {"at 1001 a request stays too", 1001, true, 1, UNPACK_CANCEL},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    UnpackStatus = s.tested;
    const USHORT tested = UnpackStatus.load();
    if (s.cancelBetween) RequestCancel();
    EXPECT_EQ(CountEntry(tested), s.counted);
    EXPECT_EQ(UnpackStatus.load(), s.after);
  }
  UnpackStatus = UNPACK_NOT_BEGUN;
}

TEST(UnpackHandOver, CancelNeverOverwritesTheEnd) {
  struct Request {
    USHORT before, after;
    USHORT done;  // QueryUnpackDone then
  };
  const Request requests[] = {
      {0, UNPACK_CANCEL, 0}, {7, UNPACK_CANCEL, 0}, {UNPACK_CANCEL, UNPACK_CANCEL, 0}, {UNPACK_DONE, UNPACK_DONE, 1}};
  for (const Request &r : requests) {
    SCOPED_TRACE(r.before);
    UnpackStatus = r.before;
    RequestCancel();
    EXPECT_EQ(UnpackStatus.load(), r.after);
    EXPECT_EQ(QueryUnpackDone(), r.done);
  }
  UnpackStatus = UNPACK_NOT_BEGUN;
}

// The first failure stays, and with it its reason: a later failure, with a
// reason or without, changes neither; the decoder's 326, stored without a
// reason, gets the reason of the write that failed.
TEST(RecordError, TheFirstFailureKeepsItsReason) {
  struct Step {
    USHORT id;
    int reason;  // -1: RecordError, else RecordSystemError with it
    USHORT error, kept;
  };
  const struct {
    const char *name;
    bool decoderFirst;  // InstallError = 326 stored directly first
    std::vector<Step> steps;
  } cases[] = {
      {"a call's failure", false, {{327, EACCES, 327, EACCES}}},
      {"no call's", false, {{323, -1, 323, 0}}},
      {"a later one is dropped", false, {{327, EACCES, 327, EACCES}, {326, ENOSPC, 327, EACCES}, {324, -1, 327, EACCES}}},
      {"a reasonless first stays reasonless", false, {{324, -1, 324, 0}, {324, ENOSPC, 324, 0}}},
      {"the decoder's write gets its reason", true, {{326, ENOSPC, 326, ENOSPC}, {326, EIO, 326, ENOSPC}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    InstallError = 0;
    InstallErrorReason = 0;
    if (c.decoderFirst) InstallError = IDS_ERR_WRITE;
    for (const Step &s : c.steps) {
      if (s.reason < 0)
        RecordError(s.id);
      else
        RecordSystemError(s.id, s.reason);
      EXPECT_EQ(InstallError.load(), s.error);
      EXPECT_EQ(InstallErrorReason.load(), s.kept);
    }
  }
  InstallError = 0;
  InstallErrorReason = 0;
}

}  // namespace
