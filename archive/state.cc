// The words the unpack worker shares with the main thread, and the reader's
// and decoder's own nouns.
#include "archive/archive.h"

std::atomic<USHORT> InstallError{0};
std::atomic<USHORT> UnpackStatus{UNPACK_NOT_BEGUN};
std::atomic<HWND> ProgressWindow{0};

FILE *ArchiveStream;
char EntryComponent;
char *EntryNamePos;
std::int32_t PackedRemaining;

FILE *OutputStream;
UCHAR EntrySelected;
