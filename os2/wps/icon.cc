// Icon conversion for desktop entries.
#include "os2/wps/icon.h"

// Until the layer has an OS/2 icon reader, entries are written without an
// Icon key (which desktop entries allow).
bool ConvertIconToPng(const std::string &, std::string *) { return false; }
