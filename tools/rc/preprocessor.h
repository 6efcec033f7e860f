// The resource compiler's preprocessor: the script and every file it
// includes (#include, RCINCLUDE), without comments, the #ifdef parts not
// taken left out and #define names replaced, as one list of tokens.
// Internal to tools/rc.
#pragma once

#include <string>
#include <vector>

#include "tools/rc/tokens.h"

namespace rc {

// The tokens of SCRIPT and what it includes, ending in one Kind::End token
// (at the last token's place). Throws Failure.
std::vector<Token> PreprocessScript(const std::string &script, const std::vector<std::string> &includeDirs);

// Where a file named in FROMFILE is: an absolute name as it stands; else
// beside FROMFILE when BESIDEFIRST, then in each include folder in order.
// Empty when it is nowhere.
std::string LocateFile(const std::string &name, const std::string &fromFile,
                       const std::vector<std::string> &includeDirs, bool besideFirst);

bool ReadWholeFile(const std::string &path, std::string *out);

}  // namespace rc
