// The resource compiler's tokenizer: one line of a script into tokens.
#include <cstring>

#include "tools/rc/tokens.h"

namespace rc {

// Keeps nothing between calls, so a string cannot run on to the next line. Comments must be gone
// already, and no End token is added; Preprocessor::Run does that. An empty or blank line gives an
// empty list.
std::vector<Token> Tokenize(const std::string &line, const std::string &where) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    Token t;
    t.where = where;
    if (c == '"') {
      // "" is one quote; a backslash is an ordinary character.
      t.kind = Kind::String;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          // "a""b" gives a"b, while "" with no third quote after it is an empty string.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            t.text += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        t.text += line[i++];
      }
      if (!closed) Fail(where, "string not closed on its line");
    } else if (c >= '0' && c <= '9') {
      t.kind = Kind::Number;
      std::size_t start = i;
      int base = 10;
      // Only 0x changes the base; a leading zero does not mean octal, so 010 is 10.
      if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        base = 16;
        i += 2;
      }
      std::uint64_t v = 0;
      std::size_t digits = 0;
      while (i < line.size()) {
        char d = line[i];
        int dv = -1;
        if (d >= '0' && d <= '9') dv = d - '0';
        else if (base == 16 && d >= 'a' && d <= 'f') dv = d - 'a' + 10;
        else if (base == 16 && d >= 'A' && d <= 'F') dv = d - 'A' + 10;
        if (dv < 0) break;
        v = v * base + dv;
        // Checked after each digit, so v is below 2^32 before the next multiplication and cannot
        // overflow its 64 bits. 4294967295 passes, 4294967296 fails.
        if (v > 0xFFFFFFFFull) Fail(where, "number too large: " + line.substr(start, i - start + 1));
        ++digits;
        ++i;
      }
      // Reached by 0x with no hex digit after it.
      if (digits == 0) Fail(where, "bad number " + line.substr(start, i - start));
      // One suffix letter is skipped and has no effect on the value.
      if (i < line.size() && (line[i] == 'L' || line[i] == 'l' || line[i] == 'U' || line[i] == 'u')) ++i;
      // A number must not run into a word: 12abc is an error, not 12 followed by abc.
      if (i < line.size() && IsNameChar(line[i])) Fail(where, "bad number " + line.substr(start, i - start + 1));
      t.value = static_cast<std::uint32_t>(v);
      // The spelling is kept, prefix and suffix included, for Describe to show.
      t.text = line.substr(start, i - start);
    } else if (IsNameStart(c)) {
      t.kind = Kind::Word;
      std::size_t start = i;
      while (i < line.size() && IsNameChar(line[i])) ++i;
      t.text = line.substr(start, i - start);
    } else if (std::strchr(",|+-(){}", c)) {
      // A minus is a token of its own, so -7 arrives as '-' and 7 and the sign is left to the
      // parser.
      t.kind = Kind::Punct;
      t.text = std::string(1, c);
      ++i;
    } else {
      Fail(where, std::string("unexpected character '") + c + "'");
    }
    out.push_back(t);
  }
  return out;
}

// Words a token for messages such as "expected ',' but found '-'". Strings get double quotes and
// the rest single ones, so the string "END" and the word 'END' can be told apart.
std::string Describe(const Token &t) {
  switch (t.kind) {
    case Kind::End: return "end of file";
    case Kind::String: return "\"" + t.text + "\"";
    default: return "'" + t.text + "'";
  }
}

}  // namespace rc
