// The OS/2 icon of a program object as the PNG a desktop entry can show.
#pragma once

#include <string>

// Reads the OS/2 icon file (a lone icon or an icon array) at iconPath and
// puts its largest, deepest image at pngPath as a PNG, replacing any file
// there whole. False when the icon is missing, not an icon, or the PNG
// cannot be written; pngPath is then left as it was.
bool ConvertIconToPng(const std::string &iconPath, const std::string &pngPath);
