// The colour of each role in the terminal's palette, held to a contrast of
// 4.5:1 between its text and its background (the web's AA rule, with the
// relative luminance of sRGB) in every palette: the basic eight or sixteen
// (as xterm and as the Linux console show them, bold brightening the
// text), the xterm 256 and 24-bit colour. PM's scheme is kept where it
// passes; where it does not (grey disabled text on the grey dialog, white
// on red, any colour the basic palettes turn brown) the pair nearest to it
// that passes is taken. Nothing here touches curses: palette_test.cc
// computes every pair.
#include <algorithm>
#include <cmath>
#include <vector>

#include "os2/pm/tty/tty.h"

namespace {

double Linear(int channel) {
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

long Distance(const Rgb &a, const Rgb &b) {
  long r = a.r - b.r, g = a.g - b.g, bl = a.b - b.b;
  return r * r + g * g + bl * bl;
}

// The basic colours as xterm shows them and as the Linux console (VGA)
// does: the same index is a different colour (3 is olive in one, brown in
// the other), so a pair must pass in both.
const Rgb XtermBasic[16] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0}, {205, 205, 0},  {0, 0, 238},   {205, 0, 205},
                            {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                            {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
const Rgb ConsoleBasic[16] = {{0, 0, 0},      {170, 0, 0},    {0, 170, 0},    {170, 85, 0},   {0, 0, 170},    {170, 0, 170},
                              {0, 170, 170},  {170, 170, 170}, {85, 85, 85},  {255, 85, 85},  {85, 255, 85},  {255, 255, 85},
                              {85, 85, 255},  {255, 85, 255}, {85, 255, 255}, {255, 255, 255}};

bool Basic(Palette p) { return p == Palette::Basic8 || p == Palette::Basic16; }

// The candidates of a palette for a wanted colour: every index of the
// basic and 256 palettes; in 24-bit colour the wanted colour blended toward
// black and toward white in sixteenths.
std::vector<int> Candidates(Palette p, const Rgb &wanted) {
  std::vector<int> out;
  switch (p) {
    case Palette::Basic8:
      for (int i = 0; i < 8; ++i) out.push_back(i);
      break;
    case Palette::Basic16:
      for (int i = 0; i < 16; ++i) out.push_back(i);
      break;
    case Palette::Indexed256:
      for (int i = 16; i < 256; ++i) out.push_back(i);
      break;
    case Palette::Direct:
      for (int step = 0; step <= 16; ++step) {
        auto blend = [&](int v, int to) { return v + (to - v) * step / 16; };
        out.push_back((blend(wanted.r, 0) << 16) | (blend(wanted.g, 0) << 8) | blend(wanted.b, 0));
        out.push_back((blend(wanted.r, 255) << 16) | (blend(wanted.g, 255) << 8) | blend(wanted.b, 255));
      }
      break;
  }
  return out;
}

}  // namespace

double RelativeLuminance(const Rgb &c) {
  return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b);
}

double ContrastRatio(const Rgb &a, const Rgb &b) {
  double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int ShownColourCount(Palette p) { return Basic(p) ? 2 : 1; }

Rgb ShownColour(Palette p, int colour, bool boldText, int which) {
  switch (p) {
    case Palette::Basic8:
    case Palette::Basic16: {
      int i = colour & 15;
      if (boldText && i < 8) i += 8;  // bold text is drawn in the bright colour
      return which == 0 ? XtermBasic[i] : ConsoleBasic[i];
    }
    case Palette::Indexed256: {
      if (colour < 16) return XtermBasic[colour];
      if (colour >= 232) {
        int v = 8 + 10 * (colour - 232);
        return Rgb{v, v, v};
      }
      static const int Levels[6] = {0, 95, 135, 175, 215, 255};
      int i = colour - 16;
      return Rgb{Levels[i / 36], Levels[(i / 6) % 6], Levels[i % 6]};
    }
    case Palette::Direct:
      return Rgb{(colour >> 16) & 255, (colour >> 8) & 255, colour & 255};
  }
  return Rgb{0, 0, 0};
}

double ShownContrast(Palette p, int fg, int bg, bool bold) {
  double worst = 1e9;
  for (int which = 0; which < ShownColourCount(p); ++which)
    worst = std::min(worst, ContrastRatio(ShownColour(p, fg, bold, which), ShownColour(p, bg, false, which)));
  return worst;
}

ColourPair ChooseColourPair(Palette p, const Rgb &fg, const Rgb &bg, bool bold) {
  std::vector<int> fgs = Candidates(p, fg), bgs = Candidates(p, bg);
  // Distances as the terminal shows each candidate (xterm's table for the
  // basic palettes).
  auto fgDistance = [&](int f) { return Distance(ShownColour(p, f, bold, 0), fg); };
  auto bgDistance = [&](int b) { return Distance(ShownColour(p, b, false, 0), bg); };
  // The background nearest to PM's stays whenever some text passes on it:
  // it colours the most cells, and a control's must be the dialog's around
  // it. Only when none does is the background moved too, and then twice as
  // far a move of it counts as one of the text.
  int nearest = bgs.front();
  for (int b : bgs)
    if (bgDistance(b) < bgDistance(nearest)) nearest = b;
  ColourPair best{-1, -1};
  long bestScore = 0;
  for (int f : fgs) {
    if (f == nearest || ShownContrast(p, f, nearest, bold) < MinContrast) continue;
    long score = fgDistance(f);
    if (best.fg < 0 || score < bestScore) {
      best = ColourPair{f, nearest};
      bestScore = score;
    }
  }
  if (best.fg >= 0) return best;
  for (int b : bgs) {
    long bgScore = 2 * bgDistance(b);
    if (best.fg >= 0 && bgScore >= bestScore) continue;
    for (int f : fgs) {
      if (f == b) continue;
      long score = bgScore + fgDistance(f);
      if (best.fg >= 0 && score >= bestScore) continue;
      if (ShownContrast(p, f, b, bold) < MinContrast) continue;
      best = ColourPair{f, b};
      bestScore = score;
    }
  }
  return best;
}

const RoleColour RoleColours[] = {
    // role                 text                background        bold
    {Role::Dialog,          {0, 0, 0},          {204, 204, 204},  false},
    {Role::Disabled,        {128, 128, 128},    {204, 204, 204},  false},
    {Role::Border,          {0, 0, 0},          {204, 204, 204},  false},
    {Role::TitleActive,     {255, 255, 255},    {0, 0, 128},      true},
    {Role::TitleInactive,   {64, 64, 64},       {170, 170, 170},  false},
    {Role::Button,          {0, 0, 0},          {204, 204, 204},  false},
    {Role::ButtonDefault,   {0, 0, 0},          {204, 204, 204},  true},
    {Role::Focus,           {255, 255, 255},    {0, 0, 128},      false},
    {Role::Entry,           {0, 0, 0},          {255, 255, 255},  false},
    {Role::EntrySelected,   {255, 255, 255},    {0, 0, 128},      false},
    {Role::IconInformation, {255, 255, 255},    {0, 0, 255},      true},
    {Role::IconWarning,     {0, 0, 0},          {255, 255, 0},    true},
    {Role::IconError,       {255, 255, 255},    {255, 0, 0},      true},
    {Role::IconQuery,       {255, 255, 255},    {0, 128, 128},    true},
    {Role::Menu,            {0, 0, 0},          {204, 204, 204},  false},
};
const std::size_t RoleColourCount = std::size(RoleColours);

Rgb TextInPalette(Palette p, const RoleColour &role) {
  if (role.bold && !BoldInPalette(p, role)) return Rgb{0, 0, 128};
  return role.text;
}

bool BoldInPalette(Palette p, const RoleColour &role) {
  // Bold brightens dark text in the basic palettes (black turns grey):
  // there dark text stays plain, and only light text is bold.
  if (!role.bold) return false;
  return !Basic(p) || RelativeLuminance(role.text) > 0.5;
}
