// Painting the core's windows with FLTK's drawing calls, in the colours of
// PM's default scheme: pale grey dialogs, bevelled push buttons with a dark
// outline (thicker on the default one), white entry fields and check boxes.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "os2/pm/gui/gui.h"

namespace {

// The three parts go in the top 24 bits and the low byte stays zero, which is how FLTK tells a
// true colour from a colour-map index: Rgb(0, 0, 128) gives 0x00008000. Nothing masks the
// arguments, so each must lie in 0 to 255.
constexpr Fl_Color Rgb(unsigned r, unsigned g, unsigned b) {
  // FLTK reads an Fl_Color of 0 as its colour-map index 0; pure black has
  // its own index.
  return (r | g | b) == 0 ? FL_BLACK : static_cast<Fl_Color>((r << 24) | (g << 16) | (b << 8));
}

// PM's system colours as the default scheme sets them.
constexpr Fl_Color DialogBackground = Rgb(204, 204, 204);
// Besides the lit bevel edge this is the white of the icon glyphs, the error bar and the lower
// line of a menu separator, so a change here shows in those too.
constexpr Fl_Color ButtonLight = Rgb(255, 255, 255);
constexpr Fl_Color ButtonDark = Rgb(128, 128, 128);
constexpr Fl_Color ButtonDefault = Rgb(0, 0, 0);
constexpr Fl_Color WindowText = Rgb(0, 0, 0);
constexpr Fl_Color DisabledText = Rgb(128, 128, 128);
constexpr Fl_Color EntryBackground = Rgb(255, 255, 255);
constexpr Fl_Color HiliteBackground = Rgb(0, 0, 128);
constexpr Fl_Color HiliteText = Rgb(255, 255, 255);
constexpr Fl_Color ActiveTitle = Rgb(0, 0, 128);
constexpr Fl_Color ActiveTitleText = Rgb(255, 255, 255);
constexpr Fl_Color InactiveTitle = Rgb(170, 170, 170);
constexpr Fl_Color InactiveTitleText = Rgb(64, 64, 64);
constexpr Fl_Color WindowFrame = Rgb(64, 64, 64);

// Sizes the array in DrawChildren; children past the 64th are not painted.
constexpr int MaxChildren = 64;
constexpr int MaxLines = 32;

// Measures with the font selected at the moment, so the dialog font must be current. With a height
// of 16 and a descent of 4, a top of 10 gives a baseline of 22.
int Baseline(int top) { return top + fl_height() - fl_descent(); }

// A length of the 96-dpi look (a line's width, a gap) at the screen's
// resolution: every line and gap grows with the one scale factor that the
// font and the character box grow by, never below one pel.
int Px(int pels96) { return std::max(1, static_cast<int>(std::lround(pels96 * GuiLook.scale))); }

// A rectangle's outline `width` pels thick, inside r.
void ThickRect(int x, int y, int w, int h, int width) {
  for (int i = 0; i < width && 2 * i < w && 2 * i < h; ++i) fl_rect(x + i, y + i, w - 2 * i, h - 2 * i);
}

// One line of code page 437 text with its mnemonic underlined.
void DrawTextLine(std::string_view cp437, int underline, int x, int baseline) {
  std::string utf8 = Cp437ToUtf8(cp437);
  fl_draw(utf8.c_str(), static_cast<int>(utf8.size()), x, baseline);
  if (underline >= 0 && static_cast<std::size_t>(underline) < cp437.size()) {
    int from = x + static_cast<int>(MeasureDialogText(cp437.substr(0, underline)));
    int to = x + static_cast<int>(MeasureDialogText(cp437.substr(0, underline + 1)));
    fl_rectf(from, baseline + 1, to - from, Px(1));
  }
}

void DrawFocusRect(int x, int y, int w, int h) {
  fl_color(WindowText);
  fl_line_style(FL_DOT, Px(1));
  fl_rect(x, y, w, h);
  fl_line_style(0);
}

// A raised (or, pressed, sunken) bevel `width` pels wide inside r.
void DrawBevel(const WindowRect &r, int width, bool sunken) {
  // Each turn draws one ring a pel further in. The first line takes the left and top edges with
  // the top right and bottom left corner pels; the second starts one pel along so that it does not
  // paint over them.
  for (int i = 0; i < width; ++i) {
    int x0 = r.x + i, y0 = r.y + i, x1 = r.x + r.w - 1 - i, y1 = r.y + r.h - 1 - i;
    fl_color(sunken ? ButtonDark : ButtonLight);
    fl_line(x0, y1, x0, y0, x1, y0);
    fl_color(sunken ? ButtonLight : ButtonDark);
    fl_line(x1, y0 + 1, x1, y1, x0 + 1, y1);
  }
}

void DrawStaticText(const PmWindowView &v, const WindowRect &r) {
  // Without DT_MNEMONIC the text is shown as it stands, marker included, and -1 turns the
  // underline off. The views in lines point into m.plain, so m has to outlive the drawing loop.
  MnemonicText m = (v.style & DT_MNEMONIC) ? StripMnemonic(v.text) : MnemonicText{std::string(v.text), -1};
  std::string_view lines[MaxLines];
  int count = 1;
  lines[0] = m.plain;
  if (v.style & DT_WORDBREAK) {
    count = WrapText(m.plain, r.w, MeasureDialogText, lines, MaxLines);
  }
  int lineHeight = static_cast<int>(GuiLook.charHeight);
  int blockHeight = count * lineHeight;
  int top = r.y;
  // DT_VCENTER wins if DT_BOTTOM is set as well. Two lines of 16 in a control 48 high start 8 pels
  // down; a block taller than the control gets a top above r.y, and the clip below cuts what
  // sticks out.
  if (v.style & DT_VCENTER) {
    top = r.y + (r.h - blockHeight) / 2;
  } else if (v.style & DT_BOTTOM) {
    top = r.y + r.h - blockHeight;
  }
  fl_push_clip(r.x, r.y, r.w, r.h);
  fl_color(v.enabled ? WindowText : DisabledText);
  for (int i = 0; i < count; ++i) {
    int width = static_cast<int>(MeasureDialogText(lines[i]));
    int x = r.x;
    if (v.style & DT_CENTER) {
      x = r.x + (r.w - width) / 2;
    } else if (v.style & DT_RIGHT) {
      x = r.x + r.w - width;
    }
    // The font sits in the middle of its line; the line is taller than the
    // font by the leading CharBox adds.
    int lineTop = top + i * lineHeight + (lineHeight - fl_height()) / 2;
    // The index counts from the start of the whole text, so it cannot be applied to a line cut out
    // of it. Text that wraps onto several lines therefore has no underline.
    int underline = (count == 1) ? m.underline : -1;
    DrawTextLine(lines[i], underline, x, Baseline(lineTop));
  }
  fl_pop_clip();
}

void DrawStaticBitmap(const PmWindowView &v, const WindowRect &r) {
  const std::uint32_t *rgba = nullptr;
  int w = 0, h = 0;
  if (!DecodeStaticBitmap(v, &rgba, &w, &h)) return;
  // PM draws the picture at its own size from the control's lower left
  // corner, so a picture taller than its control grows upwards. On a screen
  // of a higher resolution it grows by the same factor as the font and the
  // dialog, resampled (at 2x each pel a square of four, at 1.5x the edges
  // blended), and stands where the template puts it.
  const int sw = ScaledPictureSize(w, GuiLook.scale), sh = ScaledPictureSize(h, GuiLook.scale);
  struct Scaled {
    const std::uint32_t *rgba = nullptr;
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
  };
  static Scaled cache[4];
  Scaled *hit = nullptr;
  for (Scaled &c : cache) {
    if (c.rgba == rgba && c.w == sw && c.h == sh) hit = &c;
  }
  if (!hit) {
    hit = &cache[0];
    for (Scaled &c : cache) {
      if (c.rgba == nullptr) {
        hit = &c;
        break;
      }
    }
    hit->rgba = rgba;
    hit->w = sw;
    hit->h = sh;
    hit->rgb.resize(static_cast<std::size_t>(sw) * sh * 3);
    ResamplePicture(rgba, w, h, sw, sh, hit->rgb.data());
  }
  fl_draw_image(hit->rgb.data(), r.x, r.y + r.h - sh, sw, sh, 3);
}

// The four message box icons, drawn as PM's: information a white "i" on a
// blue disc, warning a black "!" on a yellow triangle, error a white bar on
// a red octagon, query a white "?" on a blue-green disc.
void DrawMessageIcon(ULONG icon, const WindowRect &r) {
  int size = std::min(r.w, r.h);
  if (size < 8) return;
  int x = r.x + (r.w - size) / 2;
  int y = r.y + (r.h - size) / 2;
  double c = size / 2.0;
  Fl_Font saveFont = fl_font();
  Fl_Fontsize saveSize = fl_size();
  auto glyph = [&](const char *text, Fl_Color colour) {
    fl_font(FL_HELVETICA_BOLD, size * 3 / 4);
    fl_color(colour);
    fl_draw(text, x, y, size, size, FL_ALIGN_CENTER);
  };
  switch (icon) {
    case MB_INFORMATION:
      fl_color(Rgb(0, 0, 170));
      fl_pie(x, y, size, size, 0, 360);
      glyph("i", ButtonLight);
      break;
    case MB_WARNING:
      fl_color(Rgb(255, 221, 0));
      fl_polygon(x + size / 2, y + 1, x + size - 1, y + size - 2, x, y + size - 2);
      fl_color(WindowText);
      fl_line_style(FL_SOLID | FL_JOIN_ROUND, Px(1));
      fl_loop(x + size / 2, y + 1, x + size - 1, y + size - 2, x, y + size - 2);
      fl_line_style(0);
      glyph("!", WindowText);
      break;
    case MB_ERROR: {
      fl_color(Rgb(204, 0, 0));
      fl_begin_complex_polygon();
      for (int k = 0; k < 8; ++k) {
        double a = (k * 45.0 + 22.5) * M_PI / 180.0;
        fl_vertex(x + c + c * std::cos(a), y + c + c * std::sin(a));
      }
      fl_end_complex_polygon();
      fl_color(ButtonLight);
      fl_rectf(x + size / 5, y + size * 2 / 5, size * 3 / 5, size / 5);
      break;
    }
    case MB_QUERY:
      fl_color(Rgb(0, 128, 128));
      fl_pie(x, y, size, size, 0, 360);
      glyph("?", ButtonLight);
      break;
    default:
      break;
  }
  fl_font(saveFont, saveSize);
}

void DrawPushButton(const PmWindowView &v, const WindowRect &r, const DrawState &state) {
  bool pressed = state.pressedButton == v.hwnd;
  fl_color(DialogBackground);
  fl_rectf(r.x, r.y, r.w, r.h);
  // The outline, two pels wide on the default push button.
  int outline = v.isDefault ? Px(2) : Px(1);
  fl_color(ButtonDefault);
  ThickRect(r.x, r.y, r.w, r.h, outline);
  WindowRect face{r.x + outline, r.y + outline, r.w - 2 * outline, r.h - 2 * outline};
  DrawBevel(face, Px(2), pressed);
  MnemonicText m = StripMnemonic(v.text);
  int width = static_cast<int>(MeasureDialogText(m.plain));
  int shift = pressed ? Px(1) : 0;
  int tx = r.x + (r.w - width) / 2 + shift;
  int ty = r.y + (r.h - fl_height()) / 2 + shift;
  fl_push_clip(face.x, face.y, face.w, face.h);
  fl_color(v.enabled ? WindowText : DisabledText);
  DrawTextLine(m.plain, m.underline, tx, Baseline(ty));
  fl_pop_clip();
  if (v.focused && state.frameActive) {
    DrawFocusRect(tx - Px(2), ty, width + Px(4), fl_height());
  }
}

void DrawCheckBox(const PmWindowView &v, const WindowRect &r, const DrawState &state) {
  // The box, its frame and the tick grow with the font; a line of the
  // frame is one pel at 96 dpi, the tick two, the label 6 pels off.
  const int line = Px(1);
  int box = std::min(r.h, fl_height()) - 2 * line;
  if (box < 6 * line) box = std::min<int>(r.h, 6 * line);
  int bx = r.x;
  int by = r.y + (r.h - box) / 2;
  fl_color(EntryBackground);
  fl_rectf(bx, by, box, box);
  DrawBevel({bx, by, box, box}, line, true);
  fl_color(WindowText);
  ThickRect(bx + line, by + line, box - 2 * line, box - 2 * line, line);
  const int inset = 2 * line + Px(1);
  if (v.checkState == 1) {
    // A tick, two pels thick at 96 dpi.
    fl_line_style(FL_SOLID | FL_CAP_ROUND | FL_JOIN_ROUND, Px(2));
    fl_line(bx + inset, by + box / 2, bx + box / 2 - line, by + box - inset - line, bx + box - inset, by + inset);
    fl_line_style(0);
  } else if (v.checkState == 2) {
    fl_color(ButtonDark);
    fl_rectf(bx + inset, by + inset, box - 2 * inset, box - 2 * inset);
  }
  MnemonicText m = StripMnemonic(v.text);
  int tx = bx + box + Px(6);
  int ty = r.y + (r.h - fl_height()) / 2;
  fl_push_clip(r.x, r.y, r.w, r.h);
  fl_color(v.enabled ? WindowText : DisabledText);
  DrawTextLine(m.plain, m.underline, tx, Baseline(ty));
  fl_pop_clip();
  if (v.focused && state.frameActive) {
    int width = static_cast<int>(MeasureDialogText(m.plain));
    DrawFocusRect(tx - Px(2), ty, std::min(width + Px(4), r.x + r.w - tx + Px(2)), fl_height());
  }
}

void DrawEntryField(const PmWindowView &v, const WindowRect &r, const DrawState &state) {
  WindowRect outer = EntryOuterRect(r, v.style);
  fl_color(EntryBackground);
  fl_rectf(outer.x, outer.y, outer.w, outer.h);
  if (v.style & ES_MARGIN) {
    const int line = Px(1);
    DrawBevel(outer, line, true);
    fl_color(WindowText);
    ThickRect(outer.x + line, outer.y + line, outer.w - 2 * line, outer.h - 2 * line, line);
  }
  EntryCaret *caret = PmEntryCaret(v.hwnd);
  EntryCaret none;
  if (!caret) caret = &none;
  int length = static_cast<int>(v.text.size());
  ClampEntryCaret(caret, length);
  int caretX = static_cast<int>(MeasureDialogText(v.text.substr(0, caret->cursor)));
  if (v.style & ES_AUTOSCROLL) {
    ScrollEntryToCaret(caret, caretX, r.w);
  } else {
    caret->scroll = 0;
  }
  int x0 = r.x - caret->scroll;
  int ty = r.y + (r.h - fl_height()) / 2;
  bool showFocus = v.focused && state.frameActive;
  fl_push_clip(r.x, r.y, r.w, r.h);
  if (showFocus && caret->cursor != caret->anchor) {
    int from = std::min(caret->cursor, caret->anchor);
    int to = std::max(caret->cursor, caret->anchor);
    int sx = x0 + static_cast<int>(MeasureDialogText(v.text.substr(0, from)));
    int ex = x0 + static_cast<int>(MeasureDialogText(v.text.substr(0, to)));
    fl_color(v.enabled ? WindowText : DisabledText);
    DrawTextLine(v.text.substr(0, from), -1, x0, Baseline(ty));
    DrawTextLine(v.text.substr(to), -1, ex, Baseline(ty));
    fl_color(HiliteBackground);
    fl_rectf(sx, ty, ex - sx, fl_height());
    fl_color(HiliteText);
    DrawTextLine(v.text.substr(from, to - from), -1, sx, Baseline(ty));
  } else {
    fl_color(v.enabled ? WindowText : DisabledText);
    DrawTextLine(v.text, -1, x0, Baseline(ty));
  }
  if (showFocus) {
    fl_color(WindowText);
    int cx = x0 + caretX;
    fl_rectf(cx, ty, Px(1), fl_height());
  }
  fl_pop_clip();
}

// Border and title bar of a frame when no window manager draws them.
void DrawDecorations(const PmWindowView &v, const FrameGeometry &g, bool active) {
  int w = g.windowWidth, h = g.windowHeight;
  int b = GuiLook.border;
  const int line = Px(1);
  fl_color(WindowFrame);
  ThickRect(0, 0, w, h, line);
  DrawBevel({line, line, w - 2 * line, h - 2 * line}, b - line, false);
  // The bar's last row is the line above the client area, so the client
  // starts border + title bar below the frame's top, as it does under a
  // window manager.
  int ty = b, th = GuiLook.titleBar - line;
  fl_color(active ? ActiveTitle : InactiveTitle);
  fl_rectf(b, ty, w - 2 * b, th);
  // The system menu button: a raised square with PM's short bar.
  WindowRect menu{b, ty, th, th};
  fl_color(DialogBackground);
  fl_rectf(menu.x, menu.y, menu.w, menu.h);
  DrawBevel(menu, line, false);
  fl_color(WindowText);
  fl_rectf(menu.x + th / 4, menu.y + th / 2 - Px(1), th / 2, Px(3));
  fl_color(active ? ActiveTitleText : InactiveTitleText);
  int left = b + th;
  int width = static_cast<int>(MeasureDialogText(v.text));
  int tx = left + std::max((w - b - left - width) / 2, 2);
  fl_push_clip(left, ty, w - b - left, th);
  DrawTextLine(v.text, -1, tx, Baseline(ty + (th - fl_height()) / 2));
  fl_pop_clip();
  fl_color(WindowFrame);
  fl_rectf(b, ty + th, w - 2 * b, line);
}

void DrawChildren(HWND parent, const FrameGeometry &g, LONG originX, LONG originY,
                  const DrawState &state) {
  HWND children[MaxChildren];
  // Capped to the array's size in case the query reports more children than it was given room for.
  int count = std::min(PmQueryChildren(parent, children, MaxChildren), MaxChildren);
  for (int i = 0; i < count; ++i) {
    PmWindowView v;
    if (!PmQueryView(children[i], &v) || !v.visible) continue;
    WindowRect r = ControlRect(g, originX + v.x, originY + v.y, v.cx, v.cy);
    switch (v.windowClass) {
      case WC_STATIC:
        // The low six bits choose the kind of static control; the DT_ flags that DrawStaticText
        // tests share the same style word, so they must be masked off here.
        switch (v.style & 0x3F) {
          case SS_TEXT:
            DrawStaticText(v, r);
            break;
          case SS_BITMAP:
            DrawStaticBitmap(v, r);
            break;
          case SS_ICON:
            DrawMessageIcon(v.messageBoxIcon, r);
            break;
          default:
            break;
        }
        break;
      case WC_BUTTON:
        switch (v.style & BS_PRIMARYSTYLES) {
          case BS_PUSHBUTTON:
            DrawPushButton(v, r, state);
            break;
          case BS_CHECKBOX:
          case BS_AUTOCHECKBOX:
            DrawCheckBox(v, r, state);
            break;
          default:
            break;
        }
        break;
      case WC_ENTRYFIELD:
        DrawEntryField(v, r, state);
        break;
      default:
        break;  // system menu, title bar: the decorations show them
    }
  }
}

// The open system menu: a raised box of rows, the highlighted one in the
// selection colours, disabled items greyed, the accelerator right-aligned.
void DrawMenu(const FrameGeometry &g, const PmMenuView &menu) {
  MenuLayout layout = LayOutMenu(g, menu);
  fl_color(DialogBackground);
  fl_rectf(layout.box.x, layout.box.y, layout.box.w, layout.box.h);
  const int line = Px(1);
  fl_color(WindowFrame);
  ThickRect(layout.box.x, layout.box.y, layout.box.w, layout.box.h, line);
  DrawBevel({layout.box.x + line, layout.box.y + line, layout.box.w - 2 * line, layout.box.h - 2 * line}, line,
            false);
  int pad = static_cast<int>(GuiLook.charWidth);
  for (int i = 0; i < menu.count; ++i) {
    const PmMenuView::Item &item = menu.items[i];
    const WindowRect &row = layout.rows[i];
    if (item.separator) {
      fl_color(ButtonDark);
      fl_rectf(row.x + 2 * line, row.y + row.h / 2 - line, row.w - 4 * line, line);
      fl_color(ButtonLight);
      fl_rectf(row.x + 2 * line, row.y + row.h / 2, row.w - 4 * line, line);
      continue;
    }
    bool lit = i == menu.highlighted;
    if (lit) {
      fl_color(HiliteBackground);
      fl_rectf(row.x, row.y, row.w, row.h);
    }
    fl_color(!item.enabled ? DisabledText : lit ? HiliteText : WindowText);
    std::string_view text = item.text;
    std::string_view accelerator;
    if (std::size_t tab = text.find('\t'); tab != std::string_view::npos) {
      accelerator = text.substr(tab + 1);
      text = text.substr(0, tab);
    }
    MnemonicText m = StripMnemonic(text);
    int baseline = Baseline(row.y + (row.h - fl_height()) / 2);
    DrawTextLine(m.plain, m.underline, row.x + pad, baseline);
    if (!accelerator.empty()) {
      int width = static_cast<int>(MeasureDialogText(accelerator));
      DrawTextLine(accelerator, -1, row.x + row.w - pad - width, baseline);
    }
  }
}

}  // namespace

MenuLayout LayOutMenu(const FrameGeometry &g, const PmMenuView &menu) {
  SelectDialogFont();
  int pad = static_cast<int>(GuiLook.charWidth);
  int rowHeight = static_cast<int>(GuiLook.charHeight);
  int labels = 0, accelerators = 0, height = 0;
  for (int i = 0; i < menu.count; ++i) {
    std::string_view text = menu.items[i].text;
    std::string_view accelerator;
    if (std::size_t tab = text.find('\t'); tab != std::string_view::npos) {
      accelerator = text.substr(tab + 1);
      text = text.substr(0, tab);
    }
    labels = std::max(labels, static_cast<int>(MeasureDialogText(StripMnemonic(text).plain)));
    accelerators = std::max(accelerators, static_cast<int>(MeasureDialogText(accelerator)));
    height += menu.items[i].separator ? rowHeight / 2 : rowHeight;
  }
  MenuLayout layout{};
  int inner = labels + (accelerators ? 3 * pad + accelerators : 0) + 2 * pad;
  // Its frame: an outline and a bevel, one pel each at 96 dpi.
  const int frame = 2 * Px(1);
  layout.box = WindowRect{g.clientX, g.clientY, inner + 2 * frame, height + 2 * frame};
  int y = g.clientY + frame;
  for (int i = 0; i < menu.count; ++i) {
    int h = menu.items[i].separator ? rowHeight / 2 : rowHeight;
    layout.rows[i] = WindowRect{g.clientX + frame, y, inner, h};
    y += h;
  }
  return layout;
}

FrameGeometry ComputeFrameGeometry(const PmWindowView &frame) {
  FrameGeometry g{};
  int b = GuiLook.border, t = GuiLook.titleBar;
  if (FrameDrawsDecorations(frame.hwnd)) {
    g.offsetX = 0;
    g.offsetY = 0;
    g.windowWidth = std::max<int>(frame.cx, 1);
    g.windowHeight = std::max<int>(frame.cy, 1);
    g.clientX = b;
    g.clientY = b + t;
    g.clientW = std::max(g.windowWidth - 2 * b, 0);
    g.clientH = std::max(g.windowHeight - 2 * b - t, 0);
  } else {
    // The manager's decorations stand where PM's border and title bar stood.
    g.offsetX = b;
    g.offsetY = b;
    g.windowWidth = std::max<int>(frame.cx - 2 * b, 1);
    g.windowHeight = std::max<int>(frame.cy - 2 * b - t, 1);
    g.clientX = 0;
    g.clientY = 0;
    g.clientW = g.windowWidth;
    g.clientH = g.windowHeight;
  }
  return g;
}

// PM measures y upwards from the bottom and FLTK downwards from the top, so the control's top edge
// is found by flipping. In a window 218 high with no offset, y 60 and cy 16 give 142; in the
// undecorated 190 high one with offset 4, they give 118.
WindowRect ControlRect(const FrameGeometry &g, LONG x, LONG y, LONG cx, LONG cy) {
  return WindowRect{static_cast<int>(x - g.offsetX),
                    static_cast<int>(g.windowHeight - (y - g.offsetY) - cy), static_cast<int>(cx),
                    static_cast<int>(cy)};
}

WindowRect EntryOuterRect(const WindowRect &r, ULONG style) {
  if (!(style & ES_MARGIN)) return r;
  const int margin = Px(3);
  return WindowRect{r.x - margin, r.y - margin, r.w + 2 * margin, r.h + 2 * margin};
}

// Later parts cover earlier ones: background, decorations, controls, then the open menu over the
// controls. The font is selected first because Baseline and the text placement read the current
// one.
void DrawFrame(HWND frame, const PmWindowView &view, const FrameGeometry &g,
               const DrawState &state) {
  SelectDialogFont();
  fl_color(DialogBackground);
  fl_rectf(0, 0, g.windowWidth, g.windowHeight);
  if (FrameDrawsDecorations(frame)) DrawDecorations(view, g, state.frameActive);
  fl_push_clip(g.clientX, g.clientY, g.clientW, g.clientH);
  DrawChildren(frame, g, 0, 0, state);
  PmMenuView menu;
  // The open menu may belong to another frame, which paints it itself. Here it is drawn inside the
  // client clip, so it cannot run over the decorations.
  if (PmQueryOpenMenu(&menu) && menu.frame == frame) DrawMenu(g, menu);
  fl_pop_clip();
}
