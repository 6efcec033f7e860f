// The contrast rule (4.5:1 between text and background) for every colour
// pair the terminal backend uses, in the basic eight and sixteen colours (as
// xterm and as the Linux console show them, bold text brightened), the xterm
// 256 and 24-bit colour; and the ratio itself against known values.
#include <gtest/gtest.h>

#include <string>

#include "os2/pm/tty/tty.h"

namespace {

TEST(ContrastRatio, MatchesTheRulesKnownValues) {
  const struct {
    Rgb a, b;
    double ratio;
  } cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 21.0},
      {{255, 255, 255}, {255, 255, 255}, 1.0},
      {{119, 119, 119}, {255, 255, 255}, 4.48},  // #777 on white: just short of AA
      {{118, 118, 118}, {255, 255, 255}, 4.54},  // #767676: the lightest grey that passes
      {{255, 0, 0}, {255, 255, 255}, 4.0},
      {{0, 0, 255}, {255, 255, 255}, 8.59},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.a.r) + "," + std::to_string(c.a.g) + "," + std::to_string(c.a.b));
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01);
    EXPECT_NEAR(ContrastRatio(c.b, c.a), c.ratio, 0.01);
  }
}

const struct {
  Palette palette;
  const char *name;
} Palettes[] = {
    {Palette::Basic8, "8 colours"},
    {Palette::Basic16, "16 colours"},
    {Palette::Indexed256, "256 colours"},
    {Palette::Direct, "24-bit colour"},
};

TEST(TerminalColours, EveryPairReachesTheContrastRuleInEveryPalette) {
  for (const auto &p : Palettes) {
    SCOPED_TRACE(p.name);
    for (std::size_t i = 0; i < RoleColourCount; ++i) {
      const RoleColour &c = RoleColours[i];
      SCOPED_TRACE("role " + std::to_string(static_cast<int>(c.role)));
      bool bold = BoldInPalette(p.palette, c);
      ColourPair pair = ChooseColourPair(p.palette, TextInPalette(p.palette, c), c.background, bold);
      ASSERT_GE(pair.fg, 0);
      ASSERT_GE(pair.bg, 0);
      // As every terminal of the palette shows it, bold text brightened.
      for (int which = 0; which < ShownColourCount(p.palette); ++which) {
        SCOPED_TRACE(which == 0 ? "as xterm shows it" : "as the Linux console shows it");
        Rgb fg = ShownColour(p.palette, pair.fg, bold, which), bg = ShownColour(p.palette, pair.bg, false, which);
        EXPECT_GE(ContrastRatio(fg, bg), MinContrast)
            << "text " << fg.r << "," << fg.g << "," << fg.b << " on " << bg.r << "," << bg.g << "," << bg.b;
      }
    }
  }
}

// Where PM's own pair passes, it is kept exactly in 24-bit colour; the ones
// that do not (grey disabled text on the grey dialog, white on red) are
// moved, and the dialog's text stays black on PM's grey.
TEST(TerminalColours, PmsPairsAreKeptWhereTheyPass) {
  for (std::size_t i = 0; i < RoleColourCount; ++i) {
    const RoleColour &c = RoleColours[i];
    SCOPED_TRACE("role " + std::to_string(static_cast<int>(c.role)));
    ColourPair pair = ChooseColourPair(Palette::Direct, c.text, c.background, c.bold);
    int wantFg = (c.text.r << 16) | (c.text.g << 8) | c.text.b;
    int wantBg = (c.background.r << 16) | (c.background.g << 8) | c.background.b;
    bool passes = ContrastRatio(c.text, c.background) >= MinContrast;
    EXPECT_EQ(pair.fg == wantFg && pair.bg == wantBg, passes);
  }
  // The brown of the eight colours (the console's 3) is never a text or a
  // background colour: it is what dark grey became there.
  for (std::size_t i = 0; i < RoleColourCount; ++i) {
    const RoleColour &c = RoleColours[i];
    ColourPair pair = ChooseColourPair(Palette::Basic8, TextInPalette(Palette::Basic8, c), c.background,
                                       BoldInPalette(Palette::Basic8, c));
    if (c.role == Role::IconWarning) continue;  // yellow wanted: the console shows it brown
    EXPECT_NE(pair.fg, 3) << static_cast<int>(c.role);
    EXPECT_NE(pair.bg, 3) << static_cast<int>(c.role);
  }
}

// The default push button stands out from the others in every palette:
// bold where bold keeps the contrast, another colour where it does not.
TEST(TerminalColours, TheDefaultButtonStandsOutInEveryPalette) {
  const RoleColour *button = nullptr, *defaultButton = nullptr;
  for (std::size_t i = 0; i < RoleColourCount; ++i) {
    if (RoleColours[i].role == Role::Button) button = &RoleColours[i];
    if (RoleColours[i].role == Role::ButtonDefault) defaultButton = &RoleColours[i];
  }
  ASSERT_TRUE(button && defaultButton);
  for (const auto &p : Palettes) {
    SCOPED_TRACE(p.name);
    bool bold = BoldInPalette(p.palette, *defaultButton);
    ColourPair plain = ChooseColourPair(p.palette, TextInPalette(p.palette, *button), button->background, false);
    ColourPair marked = ChooseColourPair(p.palette, TextInPalette(p.palette, *defaultButton),
                                         defaultButton->background, bold);
    EXPECT_EQ(marked.bg, plain.bg);  // on the dialog's own grey
    EXPECT_TRUE(bold || marked.fg != plain.fg);
  }
}

}  // namespace
