// Code page 437 and UTF-8 both ways.
#include <gtest/gtest.h>

#include <string>

#include "os2/crt/codepage.h"

namespace {

// Each pair is checked both ways, so the table lookup by byte and the search by code point must
// agree. The accented letter takes the two-byte branch of AppendUtf8, the box lines the three-byte
// one.
TEST(Cp437Text, RoundTripsEveryByteThatCanBeTyped) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  const Case cases[] = {
      {"C:\\TVL2", "C:\\TVL2"},
      {"\x82t\x82", "\xC3\xA9t\xC3\xA9"},   // é
      {"\xE1", "\xC3\x9F"},                 // ß
      {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // ╔═╗
      {"\xFF", "\xC2\xA0"},                 // no-break space
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Cp437ToUtf8(c.cp437), c.utf8);
    EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437);
  }
}

TEST(Cp437Text, DropsWhatCodePage437CannotShow) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the b is
  // one.
  EXPECT_EQ(Utf8ToCp437("a\xE2\x82\xAC" "b"), "ab");   // €
  EXPECT_EQ(Utf8ToCp437("a\xFF" "b"), "ab");           // not UTF-8 at all
  // 0xC3 asks for one more byte and the text ends, so NextCodePoint gives U+FFFD for it, which the
  // table lacks.
  EXPECT_EQ(Utf8ToCp437("a\xC3"), "a");                // cut short
  // The four bytes decode together to U+1F600, so one search fails and x is read next.
  EXPECT_EQ(Utf8ToCp437("\xF0\x9F\x98\x80x"), "x");    // outside the BMP
}

TEST(Cp437Text, ExactConversionRefusesWhatTheCodePageLacks) {
  struct Case {
    std::string utf8;
    bool converts;
    std::string cp437;
  } cases[] = {
      {"T\xC3\xBCV \xC3\xA9\xC2\xBD", true, "T\x81V \x82\xAB"},  // TüV é½
      {"plain", true, "plain"},
      {"a\xE2\x82\xAC", false, ""},   // €
      {"a\xFF", false, ""},             // not UTF-8
      {"\xEF\xBF\xBD", false, ""},     // U+FFFD itself
      {"\xD0\x96", false, ""},          // Cyrillic
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    EXPECT_EQ(Utf8ToCp437Exact(c.utf8, &out), c.converts);
    // On false, out may hold the part already converted, such as "a" before the euro sign, so it
    // is compared only on success.
    if (c.converts) {
      EXPECT_EQ(out, c.cp437);
    }
  }
}

TEST(Cp437Upper, PairsOnlyTheLettersTheCodePageHoldsInBothCases) {
  const std::pair<unsigned char, unsigned char> pairs[] = {
      {'a', 'A'}, {'z', 'Z'}, {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
      {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
  };
  for (const auto &[lower, upper] : pairs) {
    SCOPED_TRACE(static_cast<int>(lower));
    EXPECT_EQ(Cp437Upper(lower), upper);
    EXPECT_EQ(Cp437Upper(upper), upper);
  }
  // The loop can deduce the braced list only from one element type, hence the character literals
  // made int.
  for (int unpaired : {0x83, 0x85, 0x98, 0xE1, 0xAB, int{'1'}, int{'\\'}}) {
    SCOPED_TRACE(unpaired);
    EXPECT_EQ(Cp437Upper(static_cast<unsigned char>(unpaired)), unpaired);
  }
}

TEST(LocaleTextToCp437, TakesTheLocalesEncoding) {
  struct Case {
    const char *codeset;
    std::string text;
    std::string cp437;
  } cases[] = {
      {"UTF-8", "C:\\T\xC3\xBCV \xC3\xA9\xC2\xBD", "C:\\T\x81V \x82\xAB"},
      {"UTF-8", "C:\\a\xE2\x82\xAC" "b", "C:\\a?b"},   // € is not in the code page
      {"UTF-8", "C:\\a\xFF" "b", "C:\\a?b"},             // nor is a byte that is no UTF-8
      {"ISO-8859-1", "C:\\T\xFCV \xE9\xBD", "C:\\T\x81V \x82\xAB"},
      {"ANSI_X3.4-1968", "C:\\T\xC3\xBCV", "C:\\T\x81V"},  // the C locale: UTF-8 where it is
      {"ANSI_X3.4-1968", "C:\\T\xFCV", "C:\\T\xFCV"},       // else the bytes
      {"NO-SUCH-CODESET", "C:\\T\xFCV", "C:\\T\xFCV"},
      {"UTF-8", "C:\\TVL2", "C:\\TVL2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + c.text);
    // The ISO-8859-1 row goes through iconv: 0xFC becomes U+00FC, entry 1 of the table, hence
    // 0x81. For an unknown codeset iconv_open fails and the bytes come back unchanged.
    EXPECT_EQ(LocaleTextToCp437(c.text, c.codeset), c.cp437);
  }
}

}  // namespace
