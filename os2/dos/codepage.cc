// Code page 437, the program's single-byte text, and the UTF-8 that the
// display and desktop entries take.
#include "os2/dos/codepage.h"

#include <iconv.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Code page 437, bytes 0x80-0xFF, as Unicode code points. The lower half is
// ASCII.
constexpr char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(char32_t cp, std::string *out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[*i]; a malformed byte reads as U+FFFD
// and is skipped alone, so typed garbage never swallows good characters.
char32_t NextCodePoint(std::string_view text, std::size_t *i) {
  unsigned char c = static_cast<unsigned char>(text[*i]);
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra == 0) {
    ++*i;
    return c;
  }
  if (extra < 0 || *i + extra >= text.size()) {
    ++*i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char d = static_cast<unsigned char>(text[*i + k]);
    if ((d & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  *i += extra + 1;
  return cp;
}

}  // namespace

void AppendCp437AsUtf8(std::string_view cp437, std::string *out) {
  for (char ch : cp437) {
    unsigned char c = static_cast<unsigned char>(ch);
    AppendUtf8(c < 0x80 ? c : Cp437High[c - 0x80], out);
  }
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  AppendCp437AsUtf8(cp437, &out);
  return out;
}

namespace {

void AppendHexBytes(std::string_view bytes, std::string *out) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    *out += "\\x";
    out->push_back(HEX[c >> 4]);
    out->push_back(HEX[c & 0xF]);
  }
}

}  // namespace

std::string Cp437ToTerminalText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      AppendHexBytes(std::string_view(&ch, 1), &out);
    } else {
      AppendUtf8(c < 0x80 ? c : Cp437High[c - 0x80], &out);
    }
  }
  return out;
}

std::string HostTextForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t cp = NextCodePoint(text, &i);
    const std::string_view bytes = text.substr(at, i - at);
    // U+FFFD from one byte is a byte that is no UTF-8 (the real U+FFFD is
    // three bytes).
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp == 0xFFFD && bytes.size() == 1))
      AppendHexBytes(bytes, &out);
    else
      out += bytes;
  }
  return out;
}

bool FindCharacterOutsideCp437(std::string_view utf8, std::size_t *offset, std::size_t *place, std::string *shown,
                               char32_t *codePoint) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    const char32_t cp = NextCodePoint(utf8, &i);
    ++count;
    if (cp < 0x80) continue;
    const bool malformed = cp == 0xFFFD && i - at == 1;
    if (!malformed) {
      int k = 0;
      while (k < 128 && Cp437High[k] != cp) ++k;
      if (k < 128) continue;
    }
    *offset = at;
    *place = count;
    *shown = HostTextForTerminal(utf8.substr(at, i - at));
    *codePoint = malformed ? 0 : cp;
    return true;
  }
  return false;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, &i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    for (int k = 0; k < 128; ++k) {
      if (Cp437High[k] == cp) {
        out.push_back(static_cast<char>(0x80 + k));
        break;
      }
    }
  }
  return out;
}


bool Utf8ToCp437Exact(std::string_view utf8, std::string *out) {
  out->clear();
  for (std::size_t i = 0; i < utf8.size();) {
    // A byte that is no UTF-8 reads as U+FFFD, which code page 437 lacks.
    const char32_t cp = NextCodePoint(utf8, &i);
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
      continue;
    }
    int k = 0;
    while (k < 128 && Cp437High[k] != cp) ++k;
    if (k == 128) return false;
    out->push_back(static_cast<char>(0x80 + k));
  }
  return true;
}

unsigned char Cp437Upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  // The letters the code page holds in both cases; the others (a with a
  // circumflex, y with a diaeresis ...) have no capital here and stay.
  switch (c) {
    case 0x87: return 0x80;  // c cedilla
    case 0x81: return 0x9A;  // u diaeresis
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a diaeresis
    case 0x86: return 0x8F;  // a ring
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o diaeresis
    case 0xA4: return 0xA5;  // n tilde
    default: return c;
  }
}

namespace {

bool IsAsciiCodeset(const char *codeset) {
  return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
         std::strcmp(codeset, "US-ASCII") == 0;
}

bool IsUtf8Codeset(const char *codeset) {
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The text in UTF-8, through iconv(3); false when the codeset is unknown or
// the text is not in it.
bool ConvertToUtf8(std::string_view text, const char *codeset, std::string *utf8) {
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  utf8->assign(text.size() * 4 + 4, '\0');
  char *in = const_cast<char *>(text.data());
  std::size_t inLeft = text.size();
  char *out = utf8->data();
  std::size_t outLeft = utf8->size();
  const bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
  iconv_close(cd);
  utf8->resize(utf8->size() - outLeft);
  return ok;
}

}  // namespace

namespace {

// The canonical compositions of a letter and one combining mark into a
// character of Latin-1, which holds every accented letter of code page 437:
// what NFC makes of a decomposed "u" U+0308 before the code page is asked.
struct Composition {
  char32_t base, mark, composed;
};
constexpr Composition Compositions[] = {
    {0x0041, 0x0300, 0xC0}, {0x0041, 0x0301, 0xC1}, {0x0041, 0x0302, 0xC2}, {0x0041, 0x0303, 0xC3}, {0x0041, 0x0308, 0xC4}, {0x0041, 0x030A, 0xC5}, {0x0043, 0x0327, 0xC7}, {0x0045, 0x0300, 0xC8}, {0x0045, 0x0301, 0xC9}, {0x0045, 0x0302, 0xCA}, {0x0045, 0x0308, 0xCB}, {0x0049, 0x0300, 0xCC}, {0x0049, 0x0301, 0xCD}, {0x0049, 0x0302, 0xCE}, {0x0049, 0x0308, 0xCF}, {0x004E, 0x0303, 0xD1}, {0x004F, 0x0300, 0xD2}, {0x004F, 0x0301, 0xD3}, {0x004F, 0x0302, 0xD4}, {0x004F, 0x0303, 0xD5}, {0x004F, 0x0308, 0xD6}, {0x0055, 0x0300, 0xD9}, {0x0055, 0x0301, 0xDA}, {0x0055, 0x0302, 0xDB}, {0x0055, 0x0308, 0xDC}, {0x0059, 0x0301, 0xDD}, {0x0061, 0x0300, 0xE0}, {0x0061, 0x0301, 0xE1}, {0x0061, 0x0302, 0xE2}, {0x0061, 0x0303, 0xE3}, {0x0061, 0x0308, 0xE4}, {0x0061, 0x030A, 0xE5}, {0x0063, 0x0327, 0xE7}, {0x0065, 0x0300, 0xE8}, {0x0065, 0x0301, 0xE9}, {0x0065, 0x0302, 0xEA}, {0x0065, 0x0308, 0xEB}, {0x0069, 0x0300, 0xEC}, {0x0069, 0x0301, 0xED}, {0x0069, 0x0302, 0xEE}, {0x0069, 0x0308, 0xEF}, {0x006E, 0x0303, 0xF1}, {0x006F, 0x0300, 0xF2}, {0x006F, 0x0301, 0xF3}, {0x006F, 0x0302, 0xF4}, {0x006F, 0x0303, 0xF5}, {0x006F, 0x0308, 0xF6}, {0x0075, 0x0300, 0xF9}, {0x0075, 0x0301, 0xFA}, {0x0075, 0x0302, 0xFB}, {0x0075, 0x0308, 0xFC}, {0x0079, 0x0301, 0xFD}, {0x0079, 0x0308, 0xFF}};

// NFC for the characters code page 437 can hold (others are left as they
// are: they have no form in it, composed or not).
std::string ComposeLetters(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    const char32_t cp = NextCodePoint(utf8, &i);
    bool composed = false;
    if (cp < 0x80 && i < utf8.size()) {
      std::size_t next = i;
      const char32_t mark = NextCodePoint(utf8, &next);
      for (const Composition &c : Compositions)
        if (c.base == cp && c.mark == mark) {
          AppendUtf8(c.composed, &out);
          i = next;
          composed = true;
          break;
        }
    }
    // Everything else as it came, bytes that are no UTF-8 included.
    if (!composed) out.append(utf8.substr(at, i - at));
  }
  return out;
}

// The first character of utf8 the code page lacks, as shown to a person.
std::string LostCharacter(std::string_view utf8) {
  std::size_t offset = 0, place = 0;
  std::string shown;
  char32_t cp = 0;
  if (!FindCharacterOutsideCp437(utf8, &offset, &place, &shown, &cp)) return {};
  if (cp == 0) return "the byte " + shown;
  char code[16];
  std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(cp));
  return shown + code;
}

}  // namespace

std::string LocaleTextToCp437(std::string_view text, const char *codeset, std::string *lost) {
  if (lost) lost->clear();
  std::string cp437;
  std::string utf8;
  if (!codeset || IsAsciiCodeset(codeset) || IsUtf8Codeset(codeset)) {
    // No encoding said (the C locale): what a terminal sends is UTF-8. A
    // byte that is no UTF-8 is no character of any known encoding (Latin-1's
    // 0xFC is not code page 437's 0xFC, which is a superscript n), so it
    // counts as a character the code page lacks.
    utf8.assign(text);
  } else if (!ConvertToUtf8(text, codeset, &utf8)) {
    utf8.assign(text);  // not in its own locale's encoding: each byte that is no UTF-8 is lost below
  }
  utf8 = ComposeLetters(utf8);
  if (Utf8ToCp437Exact(utf8, &cp437)) return cp437;
  if (lost) *lost = LostCharacter(utf8);
  // A character the code page lacks becomes '?', which no OS/2 name may
  // hold: the text is refused where it is used, never silently shortened.
  cp437.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, &i);
    if (cp < 0x80) {
      cp437.push_back(static_cast<char>(cp));
      continue;
    }
    int k = 0;
    while (k < 128 && Cp437High[k] != cp) ++k;
    cp437.push_back(k < 128 ? static_cast<char>(0x80 + k) : '?');
  }
  return cp437;
}
