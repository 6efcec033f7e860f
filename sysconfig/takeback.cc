// TakeBackLibpath: the uninstall's side of the LIBPATH change. CONFIG.SYS is
// copied to CONFIG.TMP line by line, as RewriteLibpath copies it, and the
// first LIBPATH statement (found by the same rule: the first line holding
// "LIBPATH=") loses the ".;" the install put in front of its list. Every
// other byte is copied as it stands now, later edits of the user included.
#include <cstdio>
#include <cstring>

#include "os2/crt/crt.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

namespace {

constexpr int LINE_READ_LIMIT = 16381;
constexpr char LIBPATH_KEY[] = "LIBPATH=";
constexpr std::size_t LIBPATH_KEY_LENGTH = sizeof LIBPATH_KEY - 1;

// The line without its end, and the end ("\n" or "").
std::size_t TextLength(const char *line) {
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return n;
}

}  // namespace

USHORT LibpathBeginsWithDot() {
  ConfigSysPath[0] = BootDriveLetter;
  FILE *config = Os2Fopen(ConfigSysPath, "r");
  if (!config) return 0;
  USHORT dotted = 0;
  char *line = InputBuffer;
  while (std::fgets(line, LINE_READ_LIMIT, config)) {
    const char *found = std::strstr(line, LIBPATH_KEY);
    if (!found) continue;
    dotted = std::strncmp(found + LIBPATH_KEY_LENGTH, ".;", 2) == 0 ? 1 : 0;
    break;
  }
  std::fclose(config);
  return dotted;
}

TakeBack TakeBackLibpath(const std::string &before, const std::string &after) {
  ConfigSysPath[0] = BootDriveLetter;
  ConfigBakPath[0] = BootDriveLetter;
  ConfigTmpPath[0] = BootDriveLetter;
  FILE *config = Os2Fopen(ConfigSysPath, "r");
  if (!config) return TAKEBACK_FAILED;
  FILE *temporary = Os2Fopen(ConfigTmpPath, "w");
  if (!temporary) {
    std::fclose(config);
    return TAKEBACK_FAILED;
  }
  TakeBack result = TAKEBACK_NOTHING;
  bool seen = false, failed = false;
  char *line = InputBuffer;
  for (;;) {
    std::memset(line, '\n', LINE_READ_LIMIT);
    if (!std::fgets(line, LINE_READ_LIMIT, config)) break;
    // A NUL byte inside the line (see RewriteLibpath): the copy would lose
    // the rest of the line, so it must never replace CONFIG.SYS.
    const void *end = memrchr(line, '\0', LINE_READ_LIMIT);
    if (static_cast<const char *>(end) != line + std::strlen(line)) {
      failed = true;
      break;
    }
    if (!seen) {
      char *found = std::strstr(line, LIBPATH_KEY);
      if (found) {
        seen = true;
        const std::size_t length = TextLength(line);
        if (!after.empty() && std::string(line, length) == after && before.size() + 2 < ARCHIVE_BLOCK) {
          // Untouched since the install: the line it replaced, exactly (the
          // install also dropped a ";.;" entry further on; it comes back).
          std::string restored = before + (line + length);
          std::strcpy(line, restored.c_str());
          result = TAKEBACK_REWRITTEN;
        } else if (std::strncmp(found + LIBPATH_KEY_LENGTH, ".;", 2) == 0) {
          char *dot = found + LIBPATH_KEY_LENGTH;
          std::memmove(dot, dot + 2, std::strlen(dot + 2) + 1);
          result = TAKEBACK_REWRITTEN;
        }
      }
    }
    if (std::fputs(line, temporary) == EOF) {
      failed = true;
      break;
    }
  }
  if (std::ferror(config)) failed = true;
  if (std::fclose(temporary) != 0) failed = true;
  std::fclose(config);
  return failed ? TAKEBACK_FAILED : result;
}
