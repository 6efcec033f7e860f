// The resource compiler's parser: the preprocessed tokens of a script into
// the program model (compiler.h). Internal to tools/rc.
#pragma once

#include <string>
#include <vector>

#include "tools/rc/compiler.h"
#include "tools/rc/tokens.h"

namespace rc {

// Reads TOKENS (ending in a Kind::End token) into PROGRAM; the files of
// BITMAP, ICON and POINTER are looked up as #include "FILE" is, from the file
// that names them. Throws Failure.
void ParseTokens(const std::vector<Token> &tokens, const std::vector<std::string> &includeDirs, Program *program);

}  // namespace rc
