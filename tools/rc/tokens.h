// The resource compiler's tokens: what the tokenizer makes of a line of a
// script, what the preprocessor hands the parser, and how a failure names its
// place. Internal to tools/rc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

enum class Kind { Word, Number, String, Punct, End };

struct Token {
  Kind kind = Kind::End;
  std::string text;      // word, string contents, or the punctuation character
  std::uint32_t value = 0;
  std::string where;     // FILE:LINE
};

struct Failure {
  std::string message;
};

// Every failure ends the compilation: it is thrown to CompileScript, which
// hands its message on.
[[noreturn]] inline void Fail(const std::string &where, const std::string &message) {
  throw Failure{where + ": " + message};
}

inline bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// File names such as LOGO201.BMP stay one word.
inline bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// The tokens of one line (comments already gone); `where` is the line's
// "FILE:LINE". Words, numbers (decimal or 0x hex, an L or U suffix dropped),
// strings ("" inside is one quote) and the punctuation , | + - ( ) { }.
std::vector<Token> Tokenize(const std::string &line, const std::string &where);

// A token as a message shows it: 'WORD', "TEXT", end of file.
std::string Describe(const Token &t);

}  // namespace rc
