#include "os2/trace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex TraceLock;
FILE *TraceStream;
bool TraceOpened;
int TraceOpenError;  // errno of a destination that did not open

// Opens the destination on first use. The program's start-up opens it
// through TraceOpen and stops on a failure; a process that never did (a
// test) runs without a trace then.
FILE *TraceDestination() {
  if (!TraceOpened) {
    TraceOpened = true;
    const char *name = std::getenv("OS2_TRACE");
    if (name && *name) {
      if (std::strcmp(name, "-") == 0) {
        TraceStream = stderr;
      } else {
        // A folder opens for reading, and "a" could create nothing there
        // anyway: it is refused by name rather than by a later write.
        struct stat st;
        if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
          TraceOpenError = EISDIR;
        } else {
          TraceStream = std::fopen(name, "a");
          if (!TraceStream) TraceOpenError = errno;
        }
      }
    }
  }
  return TraceStream;
}

}  // namespace

bool TraceOpen(std::string *error) {
  std::lock_guard<std::mutex> hold(TraceLock);
  TraceDestination();
  if (TraceOpenError == 0) return true;
  if (error)
    *error = std::string("OS2_TRACE: cannot append to \"") + std::getenv("OS2_TRACE") + "\": " +
             std::strerror(TraceOpenError);
  return false;
}

bool TraceEnabled() {
  std::lock_guard<std::mutex> hold(TraceLock);
  return TraceDestination() != nullptr;
}

void TraceLine(std::string_view line) {
  std::lock_guard<std::mutex> hold(TraceLock);
  FILE *out = TraceDestination();
  if (!out) return;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void TraceFormat(const char *fmt, ...) {
  char line[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  TraceLine(line);
}

std::string TraceQuote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}
