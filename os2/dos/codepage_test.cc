// Code page 437 and UTF-8 both ways.
#include <gtest/gtest.h>

#include <string>

#include "os2/dos/codepage.h"

namespace {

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
  EXPECT_EQ(Utf8ToCp437("a\xE2\x82\xAC" "b"), "ab");   // €
  EXPECT_EQ(Utf8ToCp437("a\xFF" "b"), "ab");           // not UTF-8 at all
  EXPECT_EQ(Utf8ToCp437("a\xC3"), "a");                // cut short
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
    std::string lost;  // the first character the code page lacks, as shown
  } cases[] = {
      {"UTF-8", "C:\\T\xC3\xBCV \xC3\xA9\xC2\xBD", "C:\\T\x81V \x82\xAB", ""},
      {"UTF-8", "C:\\a\xE2\x82\xAC" "b", "C:\\a?b", "\xE2\x82\xAC (U+20AC)"},  // € is not in the code page
      {"UTF-8", "C:\\a\xFF" "b", "C:\\a?b", "the byte \\xFF"},  // nor is a byte that is no UTF-8
      {"UTF-8", "C:\\\xE6\x96\x87", "C:\\?", "\xE6\x96\x87 (U+6587)"},
      {"UTF-8", "C:\\\xF0\x9F\x98\x80", "C:\\?", "\xF0\x9F\x98\x80 (U+1F600)"},
      // NFC first: a decomposed u and diaeresis is the one character ü.
      {"UTF-8", "C:\\Tu\xCC\x88V", "C:\\T\x81V", ""},
      {"UTF-8", "C:\\E\xCC\x81" "a\xCC\x8A", "C:\\\x90\x86", ""},
      {"UTF-8", "C:\\x\xCC\x88", "C:\\x?", "\xCC\x88 (U+0308)"},  // no composed form
      {"ISO-8859-1", "C:\\T\xFCV \xE9\xBD", "C:\\T\x81V \x82\xAB", ""},
      {"ANSI_X3.4-1968", "C:\\T\xC3\xBCV", "C:\\T\x81V", ""},  // the C locale: UTF-8
      // Latin-1's 0xFC under the C locale is no character: never code page
      // 437's 0xFC (a superscript n).
      {"ANSI_X3.4-1968", "C:\\T\xFCV", "C:\\T?V", "the byte \\xFC"},
      {"NO-SUCH-CODESET", "C:\\T\xFCV", "C:\\T?V", "the byte \\xFC"},
      {"UTF-8", "C:\\TVL2", "C:\\TVL2", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + c.text);
    std::string lost = "unset";
    EXPECT_EQ(LocaleTextToCp437(c.text, c.codeset, &lost), c.cp437);
    EXPECT_EQ(lost, c.lost);
  }
}

TEST(TerminalText, WritesControlBytesAsCodes) {
  struct Case {
    std::string cp437, shown;
  } cases[] = {
      {"C:\\TVL2\\A.TXT", "C:\\TVL2\\A.TXT"},
      {"Q:\\T\x1B]0;PWNED\x07V", "Q:\\T\\x1B]0;PWNED\\x07V"},
      {"A\nB\rC\tD\x7F", "A\\x0AB\\x0DC\\x09D\\x7F"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"T\x81V \xC9\xB0", "T\xC3\xBCV \xE2\x95\x94\xE2\x96\x91"},  // letters and blocks of the code page
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Cp437ToTerminalText(c.cp437), c.shown);
  }
  struct HostCase {
    std::string host, shown;
  } hosts[] = {
      {"/tmp/T\xC3\xBCV/\xE2\x82\xAC", "/tmp/T\xC3\xBCV/\xE2\x82\xAC"},
      {"/tmp/\x1B[2J\x07", "/tmp/\\x1B[2J\\x07"},
      {"/tmp/\xC2\x9B" "31m", "/tmp/\\xC2\\x9B31m"},  // the C1 control CSI in UTF-8
      {"/tmp/\xFC" "ber", "/tmp/\\xFCber"},           // a byte that is no UTF-8
      {"/tmp/\xEF\xBF\xBD", "/tmp/\xEF\xBF\xBD"},     // U+FFFD itself is a character
  };
  for (const HostCase &c : hosts) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(HostTextForTerminal(c.host), c.shown);
  }
}

TEST(FindCharacterOutsideCp437, NamesTheFirstAndItsPlace) {
  struct Case {
    std::string utf8;
    bool found;
    std::size_t offset, place;
    std::string shown;
    char32_t cp;
  } cases[] = {
      {"\xC3\xBC" "BER", false, 0, 0, "", 0},
      {"PRICE\xE2\x82\xAC", true, 5, 6, "\xE2\x82\xAC", 0x20AC},
      {"\xC3\xA9\xE6\x96\x87", true, 2, 2, "\xE6\x96\x87", 0x6587},
      {"U\xCC\x88", true, 1, 2, "\xCC\x88", 0x0308},
      {"AB\xFF", true, 2, 3, "\\xFF", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    std::size_t offset = 0, place = 0;
    std::string shown;
    char32_t cp = 0;
    ASSERT_EQ(FindCharacterOutsideCp437(c.utf8, &offset, &place, &shown, &cp), c.found);
    if (!c.found) continue;
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(place, c.place);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(cp, c.cp);
  }
}

}  // namespace
