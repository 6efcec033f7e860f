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

// WinMessageBox -> an application-modal frame: the style's icon, the text
// wrapped, the style's buttons centred below it, the first (or
// MB_DEFBUTTON2/3) default. Traced when answered:
// box "TITLE" "TEXT" OK/Cancel ANSWER. MBID_ERROR before WinInitialize.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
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

  const PmBackend *b = PmActiveBackend();
  LONG aw = 0, ch = 0, screenCx = 0, screenCy = 0;
  b->CharBox(&aw, &ch);
  b->ScreenSize(&screenCx, &screenCy);
  const LONG margin = 2 * aw;
  const LONG titleBar = ch + ch / 4;
  // PM's 32-pel icon beside the 18-pel character box of the VGA system
  // font, grown with the box: 39 pels beside the 22-pel box of the larger
  // screens (PM's own icons there are 40), 59 at 144 dpi, 78 at 192. The
  // cells of a terminal keep the 32.
  const LONG iconSize = icon ? std::max<LONG>(32, (32 * ch + 9) / 18) : 0;
  const LONG iconPart = icon ? iconSize + margin : 0;
  // About fifty characters a line, less on a narrow screen.
  LONG wrapWidth = std::min<LONG>(50 * aw, screenCx - 2 * margin - iconPart - 4 * aw);
  wrapWidth = std::max<LONG>(wrapWidth, 10 * aw);
  LONG textCx = 0, lines = 0;
  MeasureWrapped(text, wrapWidth, &textCx, &lines);
  const LONG textCy = lines * ch;
  LONG buttonCx = 10 * aw;
  for (int i = 0; i < set.count; ++i)
    buttonCx = std::max(buttonCx, b->TextWidth(PmButtonLabel(set.buttons[i].text)) + 4 * aw);
  const LONG buttonCy = ch * 7 / 4;
  const LONG gap = 2 * aw;
  const LONG buttonsCx = set.count * buttonCx + (set.count - 1) * gap;
  const LONG bodyCy = std::max(textCy, iconSize);
  const LONG cx = std::max(iconPart + textCx, buttonsCx) + 2 * margin;
  const LONG cy = margin + buttonCy + margin + bodyCy + margin + titleBar;

  HWND owner = PmFrameOf(hwndOwner);
  HWND frame = PmCreateWindow(HWND_DESKTOP, owner, WC_FRAME, idWindow, WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
                              (screenCx - cx) / 2, (screenCy - cy) / 2, cx, cy, title);
  PmWindow *f = PmFindWindow(frame);
  if (!f) return MBID_ERROR;
  f->kind = FrameKind::MessageBox;
  f->procedure = MessageBoxProc;
  f->messageBoxIcon = icon;
  // A box is made whole or not at all: with the window table full, a box
  // missing its text or a button could not be answered as asked. It fails as
  // a box before WinInitialize does.
  bool whole = PmCreateSystemMenu(frame, true);
  const LONG bodyY = margin + buttonCy + margin;
  if (icon) {
    HWND i = PmCreateWindow(frame, frame, WC_STATIC, 0xFFFF, WS_VISIBLE | SS_ICON, margin,
                            bodyY + bodyCy - iconSize, iconSize, iconSize, "");
    if (PmWindow *w = PmFindWindow(i))
      w->messageBoxIcon = icon;
    else
      whole = false;
  }
  whole &= PmCreateWindow(frame, frame, WC_STATIC, 0xFFFF, WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK,
                          margin + iconPart, bodyY + bodyCy - textCy, textCx, textCy, text) != 0;
  HWND defaultButton = 0;
  LONG x = (cx - buttonsCx) / 2;
  for (int i = 0; i < set.count; ++i) {
    ULONG style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == 0 ? WS_GROUP : 0) |
                  (i == defaultIndex ? BS_DEFAULT : 0);
    HWND button = PmCreateWindow(frame, frame, WC_BUTTON, set.buttons[i].id, style, x, margin, buttonCx,
                                 buttonCy, set.buttons[i].text);
    whole &= button != 0;
    if (i == defaultIndex) defaultButton = button;
    x += buttonCx + gap;
  }
  if (!whole) {
    WinDestroyWindow(frame);
    return MBID_ERROR;
  }
  if (b->FrameCreated) b->FrameCreated(frame);
  if (defaultButton) PmSetFocus(defaultButton);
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
  return answer == DID_ERROR ? MBID_ERROR : answer;
}
