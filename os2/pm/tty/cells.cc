// Characters in cells: code page 437 for the locale, line drawing in
// Unicode or the terminal's own set, text and fills in a role's look, all
// through the clip rectangle.
#include <cwchar>
#include <string>

#include "os2/dos/codepage.h"
#include "os2/pm/tty/terminal.h"

namespace tty {

void BuildCharacterTable() {
  for (int c = 0; c < 256; ++c) {
    Cp437Wide[c] = c >= 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?';
    if (c < 0x80 || !Unicode) continue;
    std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(c)));
    wchar_t wide = 0;
    std::mbstate_t state{};
    if (std::mbrtowc(&wide, utf8.data(), utf8.size(), &state) == utf8.size()) Cp437Wide[c] = wide;
  }
}

void PutWide(int row, int col, wchar_t ch, attr_t attrs, int pair) {
  if (!Clip.contains(row, col)) return;
  wchar_t text[2] = {ch, 0};
  cchar_t cell;
  setcchar(&cell, text, attrs, 0, &pair);
  mvadd_wch(row, col, &cell);
}

void Put(int row, int col, wchar_t ch, Role role, attr_t extra) {
  const Look &l = Looks[static_cast<int>(role)];
  PutWide(row, col, ch, l.attrs | extra, l.pair);
}

void PutLine(int row, int col, const cchar_t *acs, wchar_t unicode, char ascii, Role role) {
  if (!Clip.contains(row, col)) return;
  const Look &l = Looks[static_cast<int>(role)];
  if (Unicode) {
    PutWide(row, col, unicode, l.attrs, l.pair);
    return;
  }
  if (acs) {
    // The line-drawing set of a terminal without Unicode: the character
    // and its alternate-set attribute as curses keeps them, in our colours.
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t attrs = 0;
    short ignored = 0;
    if (getcchar(acs, text, &attrs, &ignored, nullptr) == OK) {
      cchar_t cell;
      int pair = l.pair;
      setcchar(&cell, text, attrs | l.attrs, 0, &pair);
      mvadd_wch(row, col, &cell);
      return;
    }
  }
  PutWide(row, col, static_cast<wchar_t>(ascii), l.attrs, l.pair);
}

void Fill(const CellRect &r, Role role) {
  for (int row = r.row; row < r.row + r.rows; ++row)
    for (int col = r.col; col < r.col + r.cols; ++col) Put(row, col, L' ', role);
}

int PutText(int row, int col, std::string_view cp437, Role role, int underline) {
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    Put(row, col + static_cast<int>(i), Cp437Wide[static_cast<unsigned char>(cp437[i])], role,
        static_cast<int>(i) == underline ? A_UNDERLINE : A_NORMAL);
  }
  return col + static_cast<int>(cp437.size());
}

LONG CellWidth(std::string_view cp437) { return static_cast<LONG>(cp437.size()); }

}  // namespace tty
