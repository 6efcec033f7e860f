// The answers an unattended run takes from the environment: OS2_COMPONENTS
// (the options dialog's boxes), OS2_CONFIGSYS (question 305), OS2_DESKTOP
// (question 314), and OS2_UNCHANGED. A value that cannot be used is a
// start-up error naming the variable, as for every other OS2_* setting: an
// administrator whose "OS2_DESKTOP=nope" ran as if unset would get an icon
// on every machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/dialogs.h"
#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/result.h"
#include "state/state.h"

namespace {

constexpr int FIRST_OPTIONAL = 1;
constexpr int LAST_OPTIONAL = 5;

const char *Setting(const char *name) {
  const char *value = std::getenv(name);
  return value && *value ? value : nullptr;
}

bool ReadYesNo(const char *name, int *answer, std::string *error) {
  const char *value = Setting(name);
  if (!value) return true;
  if (std::strcmp(value, "yes") == 0) {
    *answer = 1;
  } else if (std::strcmp(value, "no") == 0) {
    *answer = 0;
  } else {
    *error = std::string(name) + ": \"" + value + "\": the answer is yes or no";
    return false;
  }
  return true;
}

// "all", "none", or component numbers from 1 to 5 separated by commas
// ("1,3"; blanks around a number are allowed, a number twice is once). The
// components the options dialog does not show (0 and 6-9) stay selected, as
// the dialog leaves them.
bool ReadComponents(std::string *error) {
  const char *value = Setting("OS2_COMPONENTS");
  if (!value) return true;
  char selection[11] = "0123456789";
  if (std::strcmp(value, "all") == 0) {
  } else if (std::strcmp(value, "none") == 0) {
    for (int i = FIRST_OPTIONAL; i <= LAST_OPTIONAL; ++i) selection[i] = '-';
  } else {
    for (int i = FIRST_OPTIONAL; i <= LAST_OPTIONAL; ++i) selection[i] = '-';
    const char *p = value;
    for (;;) {
      while (*p == ' ') ++p;
      if (*p < '0' + FIRST_OPTIONAL || *p > '0' + LAST_OPTIONAL || (p[1] >= '0' && p[1] <= '9')) {
        *error = std::string("OS2_COMPONENTS: \"") + value +
                 "\": components are numbers from 1 to 5 separated by commas, or all, or none";
        return false;
      }
      selection[*p - '0'] = *p;
      ++p;
      while (*p == ' ') ++p;
      if (*p == '\0') break;
      if (*p != ',') {
        *error = std::string("OS2_COMPONENTS: \"") + value +
                 "\": components are numbers from 1 to 5 separated by commas, or all, or none";
        return false;
      }
      ++p;
    }
  }
  std::memcpy(AnswerComponents, selection, sizeof selection);
  return true;
}

}  // namespace

bool ReadUnattendedAnswers(std::string *error) {
  if (!ReadComponents(error) || !ReadYesNo("OS2_CONFIGSYS", &AnswerConfigSys, error) ||
      !ReadYesNo("OS2_DESKTOP", &AnswerDesktop, error))
    return false;
  if (const char *unchanged = Setting("OS2_UNCHANGED")) {
    if (std::strcmp(unchanged, "skip") != 0) {
      *error = std::string("OS2_UNCHANGED: \"") + unchanged + "\": the one value is skip";
      return false;
    }
    UnchangedSkip = true;
  }
  return true;
}

void ApplyComponentAnswer() {
  if (AnswerComponents[0] == '\0') return;
  std::memcpy(SelectedComponents, AnswerComponents, sizeof SelectedComponents);
  LoadComponentPrereqs();
  if (AddPrerequisites(ComponentsAdded) == 0) return;
  // What the options dialog would have said (309), and what it added.
  char text[MESSAGE_LIMIT];
  WinLoadString(AnchorBlock, NULLHANDLE, IDS_PREREQS_ADDED, sizeof text, text);
  std::string added;
  for (const char *c = ComponentsAdded; *c; ++c) {
    if (!added.empty()) added += ',';
    added += *c;
  }
  std::fprintf(stderr, "INSTALL: %s  Added: %s\n", text, added.c_str());
  std::fflush(stderr);
}

USHORT AskUnattended(ULONG textId, ULONG titleId, HWND owner) {
  if (SilentMode) {
    if (textId == IDS_ASK_CONFIG && AnswerConfigSys != ANSWER_UNSET) return static_cast<USHORT>(AnswerConfigSys);
    if (textId == IDS_ASK_ICON && AnswerDesktop != ANSWER_UNSET) return static_cast<USHORT>(AnswerDesktop);
  }
  return ShowMessage(textId, titleId, owner);
}
