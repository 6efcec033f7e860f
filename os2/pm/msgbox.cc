// WinMessageBox: a frame laid out as the system lays its boxes out, run
// modally like a dialog.
#include <algorithm>
#include <string>

#include "os2/pm/core.h"
#include "os2/trace.h"

namespace {

struct BoxButton {
  ULONG id;
  const char *text;
};

// The buttons of each style, in the order they stand (MB_OK ... MB_ENTERCANCEL).
struct BoxButtons {
  BoxButton buttons[3];
  int count;
};
constexpr BoxButtons ButtonsOfStyle[] = {
    {{{MBID_OK, "OK"}}, 1},
    {{{MBID_OK, "OK"}, {MBID_CANCEL, "Cancel"}}, 2},
    {{{MBID_RETRY, "~Retry"}, {MBID_CANCEL, "Cancel"}}, 2},
    {{{MBID_ABORT, "~Abort"}, {MBID_RETRY, "~Retry"}, {MBID_IGNORE, "~Ignore"}}, 3},
    {{{MBID_YES, "~Yes"}, {MBID_NO, "~No"}}, 2},
    {{{MBID_YES, "~Yes"}, {MBID_NO, "~No"}, {MBID_CANCEL, "Cancel"}}, 3},
    {{{MBID_CANCEL, "Cancel"}}, 1},
    {{{MBID_ENTER, "Enter"}}, 1},
    {{{MBID_ENTER, "Enter"}, {MBID_CANCEL, "Cancel"}}, 2},
};

// Greedy word wrap at `width` pels; a line break in the text always breaks.
// Returns the widest line's width and the number of lines.
void MeasureWrapped(std::string_view text, LONG width, LONG *widest, LONG *lines) {
  const PmBackend *b = PmActiveBackend();
  *widest = 0;
  *lines = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view paragraph = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string line;
    std::size_t at = 0;
    auto flush = [&] {
      *widest = std::max(*widest, b->TextWidth(line));
      ++*lines;
      line.clear();
    };
    while (at < paragraph.size()) {
      std::size_t blank = paragraph.find(' ', at);
      std::string_view word = paragraph.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
      std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (!line.empty() && b->TextWidth(candidate) > width) {
        flush();
        candidate = std::string(word);
      }
      line = candidate;
      at = blank == std::string_view::npos ? paragraph.size() : blank + 1;
    }
    flush();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

MRESULT MessageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_COMMAND) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  USHORT id = SHORT1FROMMP(mp1);
  PmWindow *f = PmFindWindow(hwnd);
  if (!f) return 0;
  std::vector<HWND> buttons;
  for (HWND child : f->children)
    if (PmWindow *c = PmFindWindow(child); c && PmIsPushButton(*c)) buttons.push_back(child);
  for (HWND button : buttons)
    if (PmFindWindow(button)->id == id) {
      WinDismissDlg(hwnd, id);
      return 0;
    }
  // Escape or a close request where the box has no Cancel button: a box with
  // one button takes it, one with more stays up.
  if (id == DID_CANCEL && buttons.size() == 1) WinDismissDlg(hwnd, PmFindWindow(buttons[0])->id);
  return 0;
}

}  // namespace

std::string PmButtonLabel(std::string_view text) {
  std::string label;
  for (char c : text)
    if (c != '~') label += c;
  return label;
}

namespace {

// Where a box's parts stand, in pels, the frame's lower left the origin.
struct BoxLayout {
  LONG cx, cy;              // the frame
  LONG margin;              // around the body and the button row
  LONG iconSize, iconPart;  // the icon's side, and the width it takes with its margin
  LONG textCx, textCy;      // the wrapped text
  LONG bodyY, bodyCy;       // the row of icon and text
  LONG buttonCx, buttonCy, gap, buttonsCx;
};

// The system's box layout: the icon beside the text wrapped at about fifty
// characters, the buttons of equal width centred below, the whole frame
// centred on the screen by the caller.
BoxLayout LayOutBox(const BoxButtons &set, ULONG icon, std::string_view text, LONG aw, LONG ch, LONG screenCx) {
  const PmBackend *b = PmActiveBackend();
  BoxLayout l{};
  l.margin = 2 * aw;
  const LONG titleBar = ch + ch / 4;
  // PM's 32-pel icon beside the 18-pel character box of the VGA system
  // font, grown with the box: 39 pels beside the 22-pel box of the larger
  // screens (PM's own icons there are 40), 59 at 144 dpi, 78 at 192. The
  // cells of a terminal keep the 32.
  l.iconSize = icon ? std::max<LONG>(32, (32 * ch + 9) / 18) : 0;
  l.iconPart = icon ? l.iconSize + l.margin : 0;
  // About fifty characters a line, less on a narrow screen.
  LONG wrapWidth = std::min<LONG>(50 * aw, screenCx - 2 * l.margin - l.iconPart - 4 * aw);
  wrapWidth = std::max<LONG>(wrapWidth, 10 * aw);
  LONG lines = 0;
  MeasureWrapped(text, wrapWidth, &l.textCx, &lines);
  l.textCy = lines * ch;
  l.buttonCx = 10 * aw;
  for (int i = 0; i < set.count; ++i)
    l.buttonCx = std::max(l.buttonCx, b->TextWidth(PmButtonLabel(set.buttons[i].text)) + 4 * aw);
  l.buttonCy = ch * 7 / 4;
  l.gap = 2 * aw;
  l.buttonsCx = set.count * l.buttonCx + (set.count - 1) * l.gap;
  l.bodyCy = std::max(l.textCy, l.iconSize);
  l.bodyY = l.margin + l.buttonCy + l.margin;
  l.cx = std::max(l.iconPart + l.textCx, l.buttonsCx) + 2 * l.margin;
  l.cy = l.margin + l.buttonCy + l.margin + l.bodyCy + l.margin + titleBar;
  return l;
}

// Makes the box's frame and its children where `l` puts them; the focus goes
// to the default button. A box is made whole or not at all: with the window
// table full, a box missing its text or a button could not be answered as
// asked. It fails as a box before WinInitialize does. Returns 0 then.
HWND CreateBox(HWND hwndOwner, ULONG idWindow, std::string_view title, std::string_view text, const BoxButtons &set,
               ULONG icon, int defaultIndex, const BoxLayout &l, LONG screenCx, LONG screenCy) {
  HWND owner = PmFrameOf(hwndOwner);
  HWND frame = PmCreateWindow(HWND_DESKTOP, owner, WC_FRAME, idWindow, WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
                              (screenCx - l.cx) / 2, (screenCy - l.cy) / 2, l.cx, l.cy, title);
  PmWindow *f = PmFindWindow(frame);
  if (!f) return 0;
  f->kind = FrameKind::MessageBox;
  f->procedure = MessageBoxProc;
  f->messageBoxIcon = icon;
  bool whole = PmCreateSystemMenu(frame, true);
  if (icon) {
    HWND i = PmCreateWindow(frame, frame, WC_STATIC, 0xFFFF, WS_VISIBLE | SS_ICON, l.margin,
                            l.bodyY + l.bodyCy - l.iconSize, l.iconSize, l.iconSize, "");
    if (PmWindow *w = PmFindWindow(i))
      w->messageBoxIcon = icon;
    else
      whole = false;
  }
  whole &= PmCreateWindow(frame, frame, WC_STATIC, 0xFFFF, WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK,
                          l.margin + l.iconPart, l.bodyY + l.bodyCy - l.textCy, l.textCx, l.textCy, text) != 0;
  HWND defaultButton = 0;
  LONG x = (l.cx - l.buttonsCx) / 2;
  for (int i = 0; i < set.count; ++i) {
    ULONG style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == 0 ? WS_GROUP : 0) |
                  (i == defaultIndex ? BS_DEFAULT : 0);
    HWND button = PmCreateWindow(frame, frame, WC_BUTTON, set.buttons[i].id, style, x, l.margin, l.buttonCx, l.buttonCy,
                                 set.buttons[i].text);
    whole &= button != 0;
    if (i == defaultIndex) defaultButton = button;
    x += l.buttonCx + l.gap;
  }
  if (!whole) {
    WinDestroyWindow(frame);
    return 0;
  }
  const PmBackend *b = PmActiveBackend();
  if (b->FrameCreated) b->FrameCreated(frame);
  if (defaultButton) PmSetFocus(defaultButton);
  return frame;
}

// Shows the box and runs it modally until a button answers; traces the
// answer and destroys the frame if its procedure has not.
ULONG RunBox(HWND frame, const BoxButtons &set, std::string_view title, std::string_view text) {
  PmShowFrame(frame, true);
  ULONG answer = PmRunModal(frame);

  std::string buttons, answerLabel = "ERROR";
  for (int i = 0; i < set.count; ++i) {
    if (i) buttons += '/';
    buttons += PmButtonLabel(set.buttons[i].text);
    if (set.buttons[i].id == answer) answerLabel = PmButtonLabel(set.buttons[i].text);
  }
  TraceFormat("box %s %s %s %s", TraceQuote(title).c_str(), TraceQuote(text).c_str(), buttons.c_str(),
              answerLabel.c_str());
  if (PmIsLiveHandle(frame)) WinDestroyWindow(frame);
  return answer;
}

}  // namespace

// WinMessageBox -> an application-modal frame: the style's icon, the text
// wrapped, the style's buttons centred below it, the first (or
// MB_DEFBUTTON2/3) default. Traced when answered:
// box "TITLE" "TEXT" OK/Cancel ANSWER. MBID_ERROR before WinInitialize.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle) {
  (void)hwndParent;
  std::string_view text = pszText ? pszText : "";
  std::string_view title = pszCaption ? pszCaption : "Error";
  ULONG kind = flStyle & 0x000F;
  if (!PmInitialized() || kind >= std::size(ButtonsOfStyle)) return MBID_ERROR;
  const BoxButtons &set = ButtonsOfStyle[kind];
  ULONG icon = flStyle & 0x00F0;
  if (icon != MB_QUERY && icon != MB_WARNING && icon != MB_INFORMATION && icon != MB_ERROR) icon = 0;
  int defaultIndex = static_cast<int>((flStyle & 0x0F00) >> 8);
  if (defaultIndex >= set.count) defaultIndex = 0;

  LONG aw = 0, ch = 0, screenCx = 0, screenCy = 0;
  PmActiveBackend()->CharBox(&aw, &ch);
  PmActiveBackend()->ScreenSize(&screenCx, &screenCy);
  const BoxLayout layout = LayOutBox(set, icon, text, aw, ch, screenCx);
  HWND frame = CreateBox(hwndOwner, idWindow, title, text, set, icon, defaultIndex, layout, screenCx, screenCy);
  if (!frame) return MBID_ERROR;
  ULONG answer = RunBox(frame, set, title, text);
  return answer == DID_ERROR ? MBID_ERROR : answer;
}
