// OS2_UI_SCRIPT: a user taken from a file, and the unattended answers once
// the file has run out. The same engine runs under every backend; the
// modal loop calls PmRunScript once each turn.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/codepage.h"
#include "os2/pm/core.h"
#include "os2/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DEFAULT_TIMEOUT_MS = 10000;

enum class ActionKind { Type, Click, Key, Answer, Close, Sleep };

struct Action {
  ActionKind kind;
  int line;
  std::string source;  // the line as written, for messages
  ULONG id = 0;        // type, click
  std::string text;    // type: the new text; answer: the button
  USHORT flags = 0, virtualKey = 0, character = 0;  // key
  int ms = 0;          // sleep
};

std::vector<Action> Actions;
std::size_t NextAction;
int TimeoutMs = DEFAULT_TIMEOUT_MS;

// Time an action has waited for a window it fits. Only time inside a modal
// loop counts: while the main thread works between dialogs nothing can fit.
long long WaitedMs;
bool HaveLastCheck;
Clock::time_point LastCheck;

bool Sleeping;
Clock::time_point SleepUntil;

// The dialog the unattended run asked to close, and how long it has not
// gone since.
HWND ClosedFrame;

struct KeyName {
  const char *name;
  USHORT flags, virtualKey, character;
};
constexpr KeyName KeyNames[] = {
    {"Enter", KC_VIRTUALKEY | KC_CHAR, VK_NEWLINE, '\r'},
    {"Escape", KC_VIRTUALKEY | KC_CHAR, VK_ESC, 0x1B},
    {"Esc", KC_VIRTUALKEY | KC_CHAR, VK_ESC, 0x1B},
    {"Tab", KC_VIRTUALKEY | KC_CHAR, VK_TAB, '\t'},
    {"BackTab", KC_VIRTUALKEY | KC_SHIFT, VK_BACKTAB, 0},
    {"Space", KC_VIRTUALKEY | KC_CHAR, VK_SPACE, ' '},
    {"Up", KC_VIRTUALKEY, VK_UP, 0},
    {"Down", KC_VIRTUALKEY, VK_DOWN, 0},
    {"Left", KC_VIRTUALKEY, VK_LEFT, 0},
    {"Right", KC_VIRTUALKEY, VK_RIGHT, 0},
    {"Backspace", KC_VIRTUALKEY | KC_CHAR, VK_BACKSPACE, 0x08},
    // The system's keys: the system menu, its accelerators, the window list.
    {"Alt+Space", KC_VIRTUALKEY | KC_CHAR | KC_ALT, VK_SPACE, ' '},
    {"Shift+Esc", KC_VIRTUALKEY | KC_SHIFT, VK_ESC, 0},
    {"Shift+Escape", KC_VIRTUALKEY | KC_SHIFT, VK_ESC, 0},
    {"Ctrl+Esc", KC_VIRTUALKEY | KC_CTRL, VK_ESC, 0},
    {"Ctrl+Escape", KC_VIRTUALKEY | KC_CTRL, VK_ESC, 0},
    {"Ctrl+Shift+Esc", KC_VIRTUALKEY | KC_CTRL | KC_SHIFT, VK_ESC, 0},
    {"F10", KC_VIRTUALKEY, VK_F10, 0},
    {"Alt+F4", KC_VIRTUALKEY | KC_ALT, VK_F4, 0},
    {"Alt+F7", KC_VIRTUALKEY | KC_ALT, VK_F7, 0},
};

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A backend that holds the terminal gives it back first, so that the
// message stays on the screen the user returns to.
void GiveBackTheScreen() {
  if (PmActiveBackend()->Close) PmActiveBackend()->Close();
}

[[noreturn]] void EndRun(const std::string &message) {
  GiveBackTheScreen();
  Os2ErrorLine("OS2_UI_SCRIPT: " + message);
  DosExit(EXIT_PROCESS, 3);
}

// A line quoted for a message with every byte outside printable ASCII as
// \xNN: a stray byte-order mark or control character must show where it is.
std::string Visible(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool ParseNumber(std::string_view word, unsigned long max, unsigned long *value) {
  if (word.empty()) return false;
  std::string digits(word);
  int base = 10;
  std::size_t start = 0;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    start = 2;
  }
  errno = 0;
  char *end = nullptr;
  unsigned long v = std::strtoul(digits.c_str() + start, &end, base);
  if (errno || *end != '\0' || end == digits.c_str() + start || v > max || digits[start] == '-') return false;
  *value = v;
  return true;
}

// One line of the script; false when it is not an action.
bool ParseAction(std::string_view line, Action *a) {
  std::size_t blank = line.find(' ');
  std::string_view verb = line.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  auto firstWord = [](std::string_view s, std::string_view *after) {
    std::size_t b = s.find(' ');
    *after = b == std::string_view::npos ? std::string_view() : s.substr(b + 1);
    return s.substr(0, b);
  };
  unsigned long value = 0;
  std::string_view after;
  if (verb == "type" || verb == "click") {
    std::string_view id = firstWord(rest, &after);
    if (!ParseNumber(id, 0xFFFF, &value)) return false;
    a->id = static_cast<ULONG>(value);
    if (verb == "click") {
      a->kind = ActionKind::Click;
      return after.find_first_not_of(' ') == std::string_view::npos;
    }
    a->kind = ActionKind::Type;
    // The rest of the line exactly, blanks and all. A script is a host file,
    // so its text is UTF-8, and the control holds code page 437; text that is
    // no UTF-8 is taken as code page 437 already. UTF-8 with a character the
    // code page lacks ("C:\T€ST") gets '?' for it, as an argument does, so
    // that the path rules refuse it rather than take its bytes for letters.
    if (!Utf8ToCp437Exact(after, &a->text)) {
      std::string lost;
      const std::string converted = LocaleTextToCp437(after, "UTF-8", &lost);
      a->text = lost.rfind("the byte ", 0) == 0 ? std::string(after) : converted;
    }
    return true;
  }
  if (verb == "key") {
    std::string_view name = firstWord(rest, &after);
    if (after.find_first_not_of(' ') != std::string_view::npos) return false;
    a->kind = ActionKind::Key;
    if (name.size() == 5 && SameWord(name.substr(0, 4), "Alt+") && std::isalnum(static_cast<unsigned char>(name[4]))) {
      a->flags = KC_CHAR | KC_ALT;
      a->character = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[4])));
      return true;
    }
    for (const KeyName &k : KeyNames)
      if (SameWord(name, k.name)) {
        a->flags = k.flags;
        a->virtualKey = k.virtualKey;
        a->character = k.character;
        return true;
      }
    return false;
  }
  if (verb == "answer") {
    std::string_view button = firstWord(rest, &after);
    if (button.empty() || after.find_first_not_of(' ') != std::string_view::npos) return false;
    a->kind = ActionKind::Answer;
    a->text.assign(button);
    return true;
  }
  if (verb == "close") {
    a->kind = ActionKind::Close;
    return rest.find_first_not_of(' ') == std::string_view::npos;
  }
  if (verb == "sleep") {
    std::string_view ms = firstWord(rest, &after);
    if (!ParseNumber(ms, 24 * 3600 * 1000UL, &value) || after.find_first_not_of(' ') != std::string_view::npos)
      return false;
    a->kind = ActionKind::Sleep;
    a->ms = static_cast<int>(value);
    return true;
  }
  return false;
}

// The actions of a script's text into Actions; false with "line N: not an
// action: ..." at the first line that is none.
bool ParseScript(std::string_view content, std::string *why) {
  int number = 0;
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string line(content.substr(at, end - at));
    at = end + 1;
    ++number;
    // An editor's byte-order mark in front of the first line is no part of
    // the action.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    Action a{};
    a.line = number;
    a.source = line.substr(start);
    if (!ParseAction(a.source, &a)) {
      *why = "line " + std::to_string(number) + ": not an action: " + Visible(a.source);
      return false;
    }
    Actions.push_back(a);
  }
  return true;
}

// What the user would call the window: "dialog 401", "box "TITLE"".
std::string Describe(HWND frame) {
  PmWindow *w = PmFindWindow(frame);
  if (!w) return "no window is active";
  if (w->kind == FrameKind::MessageBox) return "box " + TraceQuote(w->text);
  return "dialog " + std::to_string(w->dialogId);
}

HWND BoxButton(HWND box, std::string_view label) {
  PmWindow *f = PmFindWindow(box);
  if (!f || f->kind != FrameKind::MessageBox) return 0;
  for (HWND child : f->children)
    if (PmWindow *c = PmFindWindow(child); c && PmIsPushButton(*c) && SameWord(PmButtonLabel(c->text), label))
      return child;
  return 0;
}

HWND DialogControl(HWND dialog, ULONG id) {
  PmWindow *f = PmFindWindow(dialog);
  if (!f || f->kind != FrameKind::Dialog) return 0;
  HWND control = WinWindowFromID(dialog, id);
  PmWindow *c = PmFindWindow(control);
  return c && PmIsFocusable(*c) ? control : 0;
}

// The window the action would act on, or 0 when the active window does not fit.
HWND Fits(const Action &a, HWND active) {
  PmWindow *f = PmFindWindow(active);
  if (!f || f->disabledBy) return 0;
  switch (a.kind) {
    case ActionKind::Answer:
      return BoxButton(active, a.text);
    case ActionKind::Type: {
      HWND control = DialogControl(active, a.id);
      return control && PmFindWindow(control)->windowClass == WC_ENTRYFIELD ? control : 0;
    }
    case ActionKind::Click:
      return DialogControl(active, a.id);
    case ActionKind::Key:
    case ActionKind::Close:
      return active;
    case ActionKind::Sleep:
      return 0;
  }
  return 0;
}

void Perform(const Action &a, HWND target) {
  switch (a.kind) {
    case ActionKind::Answer:
    case ActionKind::Click:
      PmClickFromUser(target);
      break;
    case ActionKind::Type:
      PmTypeText(target, a.text);
      break;
    case ActionKind::Key:
      PmKeyToFocus(a.flags, a.virtualKey, a.character);
      break;
    case ActionKind::Close:
      PmPostOrSend(target, WM_CLOSE, 0, 0);
      break;
    case ActionKind::Sleep:
      break;
  }
}

long long AddWaitedTime() {
  Clock::time_point now = Clock::now();
  if (HaveLastCheck)
    WaitedMs += std::chrono::duration_cast<std::chrono::milliseconds>(now - LastCheck).count();
  LastCheck = now;
  HaveLastCheck = true;
  return WaitedMs;
}

void ResetWait() {
  WaitedMs = 0;
  HaveLastCheck = false;
}

int Remaining(long long waited) {
  long long left = TimeoutMs - waited;
  return left < 1 ? 1 : static_cast<int>(left);
}

bool Unattended() {
  return std::strcmp(PmActiveBackend()->name, "none") == 0 || PmDisplayIsLost() || PmUserInputHasEnded();
}

// No action left: under the no-display backend the run answers for itself.
int RunUnattended(HWND active) {
  PmWindow *f = PmFindWindow(active);
  if (!f || !Unattended()) return -1;
  if (f->kind == FrameKind::MessageBox) {
    if (HWND button = PmDefaultButton(active)) PmClickControl(button);
    return 0;
  }
  if (f->expectsPosts) return -1;
  if (active != ClosedFrame) {
    ClosedFrame = active;
    ResetWait();
    PmPostOrSend(active, WM_CLOSE, 0, 0);
    return 0;
  }
  long long waited = AddWaitedTime();
  if (waited >= TimeoutMs)
    EndRun("the script has run out, and " + Describe(active) + " did not close within " +
           std::to_string(TimeoutMs) + " ms of a close request");
  return Remaining(waited);
}

}  // namespace

void PmLoadScript() {
  Actions.clear();
  NextAction = 0;
  ResetWait();
  Sleeping = false;
  ClosedFrame = 0;
  TimeoutMs = DEFAULT_TIMEOUT_MS;
  if (const char *t = std::getenv("OS2_UI_SCRIPT_TIMEOUT_MS"); t && *t) {
    // A wait that is not what the test asked for changes what it tests: a
    // value that is no count of milliseconds is a setting that cannot be used.
    unsigned long v = 0;
    if (!ParseNumber(t, 24 * 3600 * 1000UL, &v) || v == 0) {
      GiveBackTheScreen();
      Os2ErrorLine(std::string("OS2_UI_SCRIPT_TIMEOUT_MS: \"") + t + "\" is no count of milliseconds from 1 to 86400000");
      DosExit(EXIT_PROCESS, 1);
    }
    TimeoutMs = static_cast<int>(v);
  }
  const char *name = std::getenv("OS2_UI_SCRIPT");
  if (!name || !*name) return;
  // Read through stdio, not a file stream: the streams would bring the C++
  // library's whole locale machinery into every installer shipped.
  std::string content;
  {
    std::FILE *in = std::fopen(name, "rb");
    if (!in) EndRun(std::string("cannot read ") + name + ": " + std::strerror(errno));
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) content.append(block, got);
    const bool failed = std::ferror(in);
    const int error = errno;
    std::fclose(in);
    if (failed) EndRun(std::string("cannot read ") + name + ": " + std::strerror(error));
  }
  std::string why;
  if (!ParseScript(content, &why)) EndRun(std::string(name) + " " + why);
}

int PmParseScript(std::string_view content, std::string *why) {
  Actions.clear();
  NextAction = 0;
  return ParseScript(content, why) ? static_cast<int>(Actions.size()) : -1;
}

bool PmScriptSleeping() { return Sleeping; }

int PmRunScript() {
  HWND active = PmQueryActiveFrame();
  if (NextAction >= Actions.size()) return RunUnattended(active);
  const Action &a = Actions[NextAction];
  if (a.kind == ActionKind::Sleep) {
    Clock::time_point now = Clock::now();
    if (!Sleeping) {
      Sleeping = true;
      SleepUntil = now + std::chrono::milliseconds(a.ms);
    }
    if (now >= SleepUntil) {
      Sleeping = false;
      ++NextAction;
      ResetWait();
      return 0;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(SleepUntil - now).count();
    return left < 1 ? 1 : static_cast<int>(left);
  }
  if (HWND target = Fits(a, active)) {
    ++NextAction;
    ResetWait();
    Perform(a, target);
    return 0;
  }
  long long waited = AddWaitedTime();
  if (waited >= TimeoutMs)
    EndRun("line " + std::to_string(a.line) + ": no window fits \"" + a.source + "\" within " +
           std::to_string(TimeoutMs) + " ms; waiting: " + Describe(active));
  return Remaining(waited);
}

void PmLeaveModalLoop() { HaveLastCheck = false; }

void PmNotePostProgress(HWND hwnd) {
  // A dialog that visibly makes progress (the progress dialog taking the
  // worker's notices) is not a stuck program: the wait starts again.
  HWND frame = PmFrameOf(hwnd);
  PmWindow *f = PmFindWindow(frame);
  if (f && f->expectsPosts && frame == PmQueryActiveFrame()) ResetWait();
}
