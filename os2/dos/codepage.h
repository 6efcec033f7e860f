// Code page 437, the program's single-byte text, and UTF-8, the host's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends the UTF-8 form of a code page 437 text to out.
void AppendCp437AsUtf8(std::string_view cp437, std::string *out);
std::string Cp437ToUtf8(std::string_view cp437);
// The UTF-8 form of a code page 437 text for a line meant for a terminal or
// a log: each control byte (0x00-0x1F, 0x7F) written as \xNN, so that a name
// or an argument holding ESC, BEL or a line end can neither drive the
// terminal nor split the line ("Q:\T\x1B]0;X\x07V").
std::string Cp437ToTerminalText(std::string_view cp437);
// Host text (UTF-8, or bytes that are none) for such a line: control
// characters (C0, DEL and the C1 range U+0080-U+009F) and each byte that is
// no UTF-8 written as \xNN; the rest unchanged.
std::string HostTextForTerminal(std::string_view text);
// The first character of UTF-8 text that code page 437 has no form for:
// false when there is none; else true with its byte offset, its place
// counted in characters from 1, and its text ("€", or "\xFF" for a byte
// that is no UTF-8) and code point (0 for such a byte).
bool FindCharacterOutsideCp437(std::string_view utf8, std::size_t *offset, std::size_t *place, std::string *shown,
                               char32_t *codePoint);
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
// page 437: composed to NFC first (a decomposed "u" U+0308 is the one
// character ü), then character by character, '?' for a character the code
// page lacks and for a byte that is no character (in the C locale the text
// is taken as UTF-8: a Latin-1 0xFC is no character there). lost, when
// given, gets the first such character as shown to a person ("€ (U+20AC)",
// "the byte \xFC"), or stays empty.
std::string LocaleTextToCp437(std::string_view text, const char *codeset, std::string *lost = nullptr);
