// The OS/2 icon of a program object as the PNG a desktop entry can show.
#pragma once

#include <string>

// Reads the OS/2 icon (pointer or icon array file) at hostPath and encodes
// its best image as PNG bytes. False when the file is missing or is not an
// icon this layer reads.
bool ConvertIconToPng(const std::string &hostPath, std::string *png);
