// The installer's pictures, drawn in the 16-colour palette.
#pragma once

#include <vector>

#include "tools/imagegen/os2image.h"

namespace imagegen {

// The sixteen colours every picture uses, in palette order.
const std::vector<Rgb> &Palette16();

// The main dialog's picture: a terminal with its keyboard on a network, at
// any size (160 x 204 for dialog 401, 200 x 256 for dialog 402).
Indexed DrawLogo(int width, int height);

// Icon images: SIZE x SIZE, 16 colours (bitCount 4) or black and white (1).
// The installer's icon carries an arrow into the terminal; the product's
// icon shows the terminal on its network.
IconImage DrawInstallerIcon(int size, int bitCount);
IconImage DrawProductIcon(int size, int bitCount);

}  // namespace imagegen
