// RewriteLibpath: copies the boot drive's CONFIG.SYS to CONFIG.TMP line by
// line, putting ".;" at the front of the first LIBPATH statement on the way.
// CONFIG.SYS itself is only ever read here.
#include <cstdio>
#include <cstring>

#include "os2/crt/crt.h"
#include "state/result.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"

namespace {

// fgets limit: a piece holds at most 16380 characters, so a rewritten piece
// (two characters longer) still fits the 16384-byte line buffer with its NUL.
constexpr int LINE_READ_LIMIT = 16381;
static_assert(LINE_READ_LIMIT - 1 + 2 + 1 <= static_cast<int>(ARCHIVE_BLOCK));

constexpr char LIBPATH_KEY[] = "LIBPATH=";
constexpr std::size_t LIBPATH_KEY_LENGTH = sizeof LIBPATH_KEY - 1;

// Puts ".;" behind the "LIBPATH=" at line + at and drops the first ";.;"
// entry of the old list, e.g. "LIBPATH=C:\OS2\DLL;.;D:\X;.;E:\Y" becomes
// "LIBPATH=.;C:\OS2\DLL;D:\X;.;E:\Y". A "." that ends the list without a
// ';' behind it ("LIBPATH=C:\OS2\DLL;.") stays. The line is known to lack
// "LIBPATH=.;", so the inserted ".;" cannot take part in a ";.;" match and
// the match in the rewritten line sits two characters behind the one in the
// copy.
void InsertCurrentDirectory(char *line, std::size_t at, char *copy) {
  std::strcpy(copy, line);
  line[at] = '.';
  line[at + 1] = ';';
  std::strcpy(line + at + 2, copy + at);
  char *again = std::strstr(line + at, ";.;");
  if (again) {
    const char *old = std::strstr(copy + at, ";.;");
    std::strcpy(again, old + 2);
  }
}

std::string LineBefore, LineAfter;

std::string WithoutLineEnd(const char *line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

const std::string &LibpathLineBefore() { return LineBefore; }
const std::string &LibpathLineAfter() { return LineAfter; }

USHORT RewriteLibpath() {
  LineBefore.clear();
  LineAfter.clear();
  ConfigSysPath[0] = BootDriveLetter;
  ConfigBakPath[0] = BootDriveLetter;
  ConfigTmpPath[0] = BootDriveLetter;

  FILE *config = Os2Fopen(ConfigSysPath, "r");
  if (!config) return LibpathState == LIBPATH_PRESENT ? 0 : 1;

  LibpathState = LIBPATH_NO_TEMP;
  FILE *temporary = Os2Fopen(ConfigTmpPath, "w");
  if (!temporary) {
    std::fclose(config);
    return 1;
  }

  LibpathState = LIBPATH_COPYING;
  char *line = InputBuffer;
  char *copy = OutputBuffer;
  for (;;) {
    // The line buffer is filled with a non-zero byte first, so the zero that
    // fgets puts behind what it read is the last zero in the buffer. A zero
    // before it is a NUL byte of the file, which fputs would drop with the
    // rest of the line ("A\0B\n" would be written as "A"): such a copy must
    // never replace CONFIG.SYS.
    std::memset(line, '\n', LINE_READ_LIMIT);
    if (!std::fgets(line, LINE_READ_LIMIT, config)) break;
    const void *end = memrchr(line, '\0', LINE_READ_LIMIT);
    if (static_cast<const char *>(end) != line + std::strlen(line)) {
      LibpathState = LIBPATH_WRITE_FAILED;
      break;
    }
    if (LibpathState == LIBPATH_COPYING) {
      const char *found = std::strstr(line, LIBPATH_KEY);
      if (found) {
        LibpathState = LIBPATH_PRESENT;
        if (!std::strstr(line, "LIBPATH=.;")) {
          LibpathState = LIBPATH_REWRITTEN;
          LineBefore = WithoutLineEnd(line);
          InsertCurrentDirectory(line, found - line + LIBPATH_KEY_LENGTH, copy);
          LineAfter = WithoutLineEnd(line);
        }
      }
    }
    if (std::fputs(line, temporary) == EOF) {
      LibpathState = LIBPATH_WRITE_FAILED;
      break;
    }
  }

  // CONFIG.TMP may replace CONFIG.SYS only when it holds the whole file: a
  // read error ends the loop as end of file does, and the stream's last
  // buffered lines reach the disk only at the close, so both count as a
  // failed write.
  if (std::ferror(config)) LibpathState = LIBPATH_WRITE_FAILED;
  if (std::fclose(temporary) != 0) LibpathState = LIBPATH_WRITE_FAILED;
  std::fclose(config);

  return LibpathState == LIBPATH_PRESENT ? 0 : 1;
}

namespace {

// The line as it stands in the file, without its line end.
void CopyLine(char *to, const char *from) {
  std::size_t length = std::strlen(from);
  while (length > 0 && (from[length - 1] == '\n' || from[length - 1] == '\r')) --length;
  if (length > LIBPATH_LINE_BUFFER - 1) length = LIBPATH_LINE_BUFFER - 1;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

USHORT PlanLibpath() {
  ConfigSysPath[0] = BootDriveLetter;
  ResultLibpathBefore[0] = '\0';
  ResultLibpathAfter[0] = '\0';
  FILE *config = Os2Fopen(ConfigSysPath, "r");
  if (!config) return LIBPATH_NOT_OPENED;
  USHORT state = LIBPATH_COPYING;
  char *line = InputBuffer;
  char *copy = OutputBuffer;
  // The same reading and the same test as RewriteLibpath, line by line to
  // the end: a NUL byte or a read error anywhere makes the rewrite fail.
  for (;;) {
    std::memset(line, '\n', LINE_READ_LIMIT);
    if (!std::fgets(line, LINE_READ_LIMIT, config)) break;
    const void *end = memrchr(line, '\0', LINE_READ_LIMIT);
    if (static_cast<const char *>(end) != line + std::strlen(line)) {
      state = LIBPATH_WRITE_FAILED;
      break;
    }
    if (state != LIBPATH_COPYING) continue;
    const char *found = std::strstr(line, LIBPATH_KEY);
    if (!found) continue;
    CopyLine(ResultLibpathBefore, line);
    if (std::strstr(line, "LIBPATH=.;")) {
      state = LIBPATH_PRESENT;
      CopyLine(ResultLibpathAfter, line);
    } else {
      state = LIBPATH_REWRITTEN;
      InsertCurrentDirectory(line, found - line + LIBPATH_KEY_LENGTH, copy);
      CopyLine(ResultLibpathAfter, line);
    }
  }
  if (std::ferror(config)) state = LIBPATH_WRITE_FAILED;
  std::fclose(config);
  return state;
}
