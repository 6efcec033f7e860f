// The archive marker: the one copy of its ten bytes in the program image.
//
// FindArchive counts occurrences and takes the second, so the image must
// hold the bytes exactly once and the scan must see that copy. Both are kept
// here:
// - the bytes exist only in this object; FindArchive reaches them through a
//   reference the optimiser cannot look through, so no immediate or vector
//   constant ever rebuilds them elsewhere. The object has external linkage:
//   for a constant with internal linkage the compiler also writes its value
//   into the debug information, a second copy in the file;
// - the scan never backs up: a 'Z' among the nine bytes before a marker takes
//   the marker's first byte with it. Nine guard bytes inside the same object
//   keep whatever the linker places in front from doing that.
#include "archive/archive.h"

struct GuardedMarker {
  char guard[9];
  char marker[MARKER_SIZE];
};

extern const GuardedMarker ArchiveMarkerImage;
constinit const GuardedMarker ArchiveMarkerImage = {
    {'-', '-', '-', '-', '-', '-', '-', '-', '-'},
    "ZIPZIPZIP",  // and the array's tenth byte, 0x00
};

const char (&ArchiveMarker)[MARKER_SIZE] = ArchiveMarkerImage.marker;
