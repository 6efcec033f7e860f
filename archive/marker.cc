// The archive marker: the one copy of its ten bytes in the program image.
//
// FindArchive counts occurrences and takes the second, so the image must
// hold the bytes exactly once and the scan must see that copy. Both are kept
// here:
// - the bytes exist only in this object; FindArchive reaches them through a
//   reference the optimiser cannot look through, so no immediate or vector
//   constant ever rebuilds them elsewhere;
// - the scan never backs up: a 'Z' among the nine bytes before a marker takes
//   the marker's first byte with it. Nine guard bytes inside the same object
//   keep whatever the linker places in front from doing that.
#include "archive/archive.h"

namespace {

struct GuardedMarker {
  char guard[9];
  char marker[MARKER_SIZE];
};

[[gnu::used]] constinit const GuardedMarker ImageMarker = {
    {'-', '-', '-', '-', '-', '-', '-', '-', '-'},
    "ZIPZIPZIP",  // and the array's tenth byte, 0x00
};

}  // namespace

const char (&ArchiveMarker)[MARKER_SIZE] = ImageMarker.marker;
