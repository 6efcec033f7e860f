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
