// The escape sequences terminals send for keys, decoded whatever TERM
// says: a terminal inside tmux or screen, or one whose TERM names another
// kind, sends forms the terminal database of TERM does not list, and curses
// hands those over byte by byte. Every form below is decoded; any other
// sequence is dropped whole, never typed.
//
//   CSI  = ESC [      SS3 = ESC O
//   xterm        Home CSI H, SS3 H, CSI 1;m H   End CSI F, SS3 F, CSI 1;m F
//                F1-F4 SS3 P-S, CSI 1;m P-S, SS3 m P-S   F5 CSI 15~ ... F12 CSI 24~
//                arrows CSI A-D, SS3 A-D, CSI 1;m A-D     Back-Tab CSI Z
//   screen/tmux  Home CSI 1~   End CSI 4~   (and the vt220 keys below)
//   vt220        Insert CSI 2~   Delete CSI 3~   PgUp CSI 5~   PgDn CSI 6~
//   rxvt         Home CSI 7~   End CSI 8~   F1-F4 CSI 11~-14~; with Shift the
//                final is '$', with Ctrl '^', with both '@' (CSI 7$, CSI 3^)
//   Linux        F1-F5 CSI [A-E; Home CSI 1~, End CSI 4~
//   keypad       SS3 M (Enter), SS3 p-y (0-9), SS3 j k l m n o (* + , - . /)
//
// m, the xterm modifier, is 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta as Alt).
// Mouse reports (CSI M and three bytes; CSI < ... M or m), focus reports
// (CSI I, CSI O) and anything else well formed are dropped.
#include <cstdlib>

#include "os2/pm/tty/tty.h"

namespace {

bool IsParameter(char c) { return c >= 0x30 && c <= 0x3F; }     // 0-9 : ; < = > ?
bool IsIntermediate(char c) { return c >= 0x20 && c <= 0x2F; }  // blank ! " # $ % ...
bool IsFinal(char c) { return c >= 0x40 && c <= 0x7E; }

// The numbers of a parameter string "1;5" (an empty one is 0).
int Parameters(std::string_view text, int *numbers, int max) {
  int count = 0;
  std::size_t at = 0;
  while (count < max) {
    std::size_t end = text.find(';', at);
    std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    int n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return -1;  // a private form (CSI < ..., CSI ? ...)
      n = n * 10 + (c - '0');
      if (n > 9999) return -1;
    }
    numbers[count++] = n;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return count;
}

void ApplyModifier(int m, PmKey *key) {
  if (m < 2) return;
  int bits = m - 1;
  key->shift = bits & 1;
  key->alt = (bits & 2) || (bits & 8);
  key->ctrl = bits & 4;
}

// A letter final of CSI or SS3: arrows, Home, End, F1-F4, Back-Tab,
// keypad Enter (SS3 only).
bool LetterKey(char final, bool ss3, PmKey *key) {
  switch (final) {
    case 'A': key->kind = PmKeyKind::Up; return true;
    case 'B': key->kind = PmKeyKind::Down; return true;
    case 'C': key->kind = PmKeyKind::Right; return true;
    case 'D': key->kind = PmKeyKind::Left; return true;
    case 'H': key->kind = PmKeyKind::Home; return true;
    case 'F': key->kind = PmKeyKind::End; return true;
    case 'P': case 'Q': case 'R': case 'S':
      key->kind = PmKeyKind::Function;
      key->character = static_cast<unsigned char>(final - 'P' + 1);
      return true;
    case 'Z':
      if (ss3) return false;
      key->kind = PmKeyKind::BackTab;
      return true;
    case 'M':
      if (!ss3) return false;
      key->kind = PmKeyKind::KeypadEnter;
      return true;
    default:
      break;
  }
  if (!ss3) return false;
  // The keypad in application mode: SS3 p ... y are 0 ... 9.
  const char *keypad = "jklmnopqrstuvwxy";
  const char *typed = "*+,-./0123456789";
  for (int i = 0; keypad[i]; ++i) {
    if (final == keypad[i]) {
      key->kind = PmKeyKind::Character;
      key->character = static_cast<unsigned char>(typed[i]);
      return true;
    }
  }
  return false;
}

// The number of a CSI n ~ key.
bool TildeKey(int n, PmKey *key) {
  switch (n) {
    case 1: case 7: key->kind = PmKeyKind::Home; return true;
    case 4: case 8: key->kind = PmKeyKind::End; return true;
    case 2: key->kind = PmKeyKind::Insert; return true;
    case 3: key->kind = PmKeyKind::Delete; return true;
    case 5: key->kind = PmKeyKind::PageUp; return true;
    case 6: key->kind = PmKeyKind::PageDown; return true;
    default: break;
  }
  // F1 ... F12: 11-15, 17-21, 23, 24 (16 and 22 are none).
  static const int functions[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) {
    if (n == functions[i]) {
      key->kind = PmKeyKind::Function;
      key->character = static_cast<unsigned char>(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

KeySequence DecodeKeySequence(std::string_view bytes, PmKey *key) {
  *key = PmKey{};
  if (bytes.size() < 2 || bytes[0] != '\x1b') return KeySequence::Unknown;
  if (bytes.size() > MaxKeySequence) return KeySequence::Unknown;
  if (bytes[1] == 'O') {
    // SS3, with an old xterm's modifier digit between (SS3 2 P).
    std::size_t at = 2;
    int modifier = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') modifier = modifier * 10 + (bytes[at++] - '0');
    if (at == bytes.size()) return KeySequence::Incomplete;
    if (at != bytes.size() - 1 || !IsFinal(bytes[at])) return KeySequence::Unknown;
    if (!LetterKey(bytes[at], true, key)) return KeySequence::Unknown;
    ApplyModifier(modifier, key);
    return KeySequence::Key;
  }
  if (bytes[1] != '[') return KeySequence::Unknown;
  // The Linux console's F1-F5: CSI [ A ... E.
  if (bytes.size() >= 3 && bytes[2] == '[') {
    if (bytes.size() == 3) return KeySequence::Incomplete;
    if (bytes.size() != 4) return KeySequence::Unknown;
    if (bytes[3] < 'A' || bytes[3] > 'E') return KeySequence::Unknown;
    key->kind = PmKeyKind::Function;
    key->character = static_cast<unsigned char>(bytes[3] - 'A' + 1);
    return KeySequence::Key;
  }
  // A mouse report in X10 form: CSI M and three bytes of any value.
  if (bytes.size() >= 3 && bytes[2] == 'M') return bytes.size() < 6 ? KeySequence::Incomplete : KeySequence::Unknown;
  std::size_t at = 2;
  while (at < bytes.size() && IsParameter(bytes[at])) ++at;
  std::string_view parameters = bytes.substr(2, at - 2);
  // rxvt's '$' (an intermediate byte by the grammar) ends its Shift forms;
  // in any other place it is one (a report "CSI ? 1 ; 2 $ y" goes on).
  if (at == bytes.size() - 1 && bytes[at] == '$') {
    int n[2];
    if (Parameters(parameters, n, 2) == 1 && !parameters.empty() && TildeKey(n[0], key)) {
      key->shift = true;
      return KeySequence::Key;
    }
    *key = PmKey{};
  }
  while (at < bytes.size() && IsIntermediate(bytes[at])) ++at;
  if (at == bytes.size()) return KeySequence::Incomplete;
  if (!IsFinal(bytes[at])) return KeySequence::Unknown;  // a control or a byte no sequence holds
  if (at != bytes.size() - 1) return KeySequence::Unknown;
  bool intermediates = at != 2 + parameters.size();
  char final = bytes[at];
  if (intermediates) return KeySequence::Unknown;
  int n[4] = {0, 0, 0, 0};
  int count = Parameters(parameters, n, 4);
  if (count < 0) return KeySequence::Unknown;
  if (final == '~' || final == '^' || final == '@') {
    if (count < 1 || count > 2 || !TildeKey(n[0], key)) return KeySequence::Unknown;
    if (final == '~') {
      if (count == 2) ApplyModifier(n[1], key);
    } else {
      if (count != 1) return KeySequence::Unknown;
      key->ctrl = true;
      key->shift = final == '@';
    }
    return KeySequence::Key;
  }
  // Letter finals: plain, or with xterm's "1;m".
  bool plain = parameters.empty();
  bool modified = count == 2 && n[0] == 1;
  if (!plain && !modified) return KeySequence::Unknown;
  if (!LetterKey(final, false, key)) return KeySequence::Unknown;
  if (count == 2) ApplyModifier(n[1], key);
  return KeySequence::Key;
}
