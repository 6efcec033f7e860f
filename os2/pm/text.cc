// Mnemonics and word wrap. Nothing here touches the display, so the tests
// run anywhere.
#include <cstring>

#include "os2/pm/kit.h"

namespace {

bool IsBlank(char c) { return c == ' '; }

}  // namespace

MnemonicText StripMnemonic(std::string_view text) {
  MnemonicText m{{}, -1};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '~' && i + 1 < text.size()) {
      if (text[i + 1] == '~') {
        m.plain.push_back('~');
        ++i;
        continue;
      }
      if (m.underline < 0) m.underline = static_cast<int>(m.plain.size());
      continue;
    }
    if (text[i] == '~') continue;  // a lone tilde at the end marks nothing
    m.plain.push_back(text[i]);
  }
  return m;
}

int WrapText(std::string_view text, LONG width, MeasureText measure, std::string_view *lines,
             int maxLines) {
  int count = 0;
  std::size_t pos = 0;
  while (pos < text.size() && count < maxLines) {
    // One paragraph up to the next hard break.
    std::size_t hard = text.find('\n', pos);
    std::size_t paraEnd = hard == std::string_view::npos ? text.size() : hard;
    while (pos < paraEnd && IsBlank(text[pos])) ++pos;
    if (pos == paraEnd) {
      if (hard != std::string_view::npos) lines[count++] = text.substr(pos, 0);
      pos = paraEnd + 1;
      continue;
    }
    while (pos < paraEnd && count < maxLines) {
      // Extend word by word while the line still fits.
      std::size_t end = pos;
      std::size_t fitEnd = 0;
      while (end < paraEnd) {
        std::size_t wordEnd = end;
        while (wordEnd < paraEnd && IsBlank(text[wordEnd])) ++wordEnd;
        while (wordEnd < paraEnd && !IsBlank(text[wordEnd])) ++wordEnd;
        if (fitEnd != 0 && measure(text.substr(pos, wordEnd - pos)) > width) break;
        fitEnd = wordEnd;
        end = wordEnd;
      }
      lines[count++] = text.substr(pos, fitEnd - pos);
      pos = fitEnd;
      while (pos < paraEnd && IsBlank(text[pos])) ++pos;
    }
    pos = paraEnd + 1;
  }
  return count;
}
