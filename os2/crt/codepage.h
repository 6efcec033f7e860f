// Code page 437, the program's single-byte text, and UTF-8, the host's.
#pragma once

#include <string>
#include <string_view>

// Appends the UTF-8 form of a code page 437 text to out.
void AppendCp437AsUtf8(std::string_view cp437, std::string *out);
std::string Cp437ToUtf8(std::string_view cp437);
// The code page 437 form of UTF-8 text; characters that code page 437
// cannot show are left out ("é" -> 0x82, "€" -> nothing).
std::string Utf8ToCp437(std::string_view utf8);
// The code page 437 form of UTF-8 text when every character has one; false
// (out unspecified) for a character outside the code page or bytes that are
// no UTF-8.
bool Utf8ToCp437Exact(std::string_view utf8, std::string *out);
// The capital of a code page 437 letter: a-z, and the letters outside ASCII
// that the code page holds in both cases (0x81 u diaeresis -> 0x9A ...);
// every other byte is its own.
unsigned char Cp437Upper(unsigned char c);
// Text in the given codeset (nl_langinfo(CODESET) of the locale) as code
// page 437: UTF-8 and other codesets character by character, '?' for a
// character the code page lacks; in the C locale (ASCII) UTF-8 where the
// text is UTF-8 the code page can spell, else the bytes as they are.
std::string LocaleTextToCp437(std::string_view text, const char *codeset);
