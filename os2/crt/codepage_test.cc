// Code page 437 and UTF-8 both ways.
#include <gtest/gtest.h>

#include <string>

#include "os2/crt/codepage.h"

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

}  // namespace
