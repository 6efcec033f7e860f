#include "os2/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex TraceLock;
FILE *TraceStream;
bool TraceOpened;

// Opens the destination on first use. A destination that cannot be opened
// turns tracing off rather than failing the program.
FILE *TraceDestination() {
  if (!TraceOpened) {
    TraceOpened = true;
    const char *name = std::getenv("OS2_TRACE");
    if (name && *name) {
      if (std::strcmp(name, "-") == 0)
        TraceStream = stderr;
      else
        TraceStream = std::fopen(name, "a");
    }
  }
  return TraceStream;
}

}  // namespace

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
