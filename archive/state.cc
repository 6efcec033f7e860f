// The reader's and the decoder's own nouns (the worker's thread only).
#include "archive/archive.h"

FILE *ArchiveStream;
char EntryComponent;
char *EntryNamePos;
void (*EntryNameScanned)(const char *name);
std::int32_t PackedRemaining;

FILE *OutputStream;
UCHAR EntrySelected;

FileHashState WrittenHash;
UCHAR WrittenHashOn;
std::uint64_t WrittenBytes;
