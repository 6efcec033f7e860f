/*
 * Appends trace lines to the destination named by OS2_TRACE, which is looked up once, on the first
 * call that needs it. TraceOpen, TraceEnabled and TraceLine each take the one mutex and then share
 * the stream and error text kept here. TraceFormat ends in TraceLine, while TraceQuote only builds
 * text and needs no lock.
 */
#include "os2/trace.h"

#include "os2/dos/codepage.h"
#include "os2/dos/syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Guards the three variables below. TraceDestination does not lock, so its caller must hold this;
// the mutex is not recursive, so a holder must not call TraceLine.
std::mutex TraceLock;
FILE *TraceStream;
bool TraceOpened;
std::string TraceOpenError;  // why a destination did not open

// Opens the destination on first use. The program's start-up opens it
// through TraceOpen and stops on a failure; a process that never did (a
// test) runs without a trace then.
FILE *TraceDestination() {
  if (!TraceOpened) {
    // Set before the attempt, so a failed open is not retried on every line.
    TraceOpened = true;
    const char *name = std::getenv("OS2_TRACE");
    if (name && *name) {
      if (std::strcmp(name, "-") == 0) {
        TraceStream = stderr;
      } else {
        const int fd = OpenSettingOutput(name, O_APPEND, &TraceOpenError);
        if (fd >= 0) {
          TraceStream = fdopen(fd, "a");
          if (!TraceStream) {
            // Read errno before close, which may change it; a failed fdopen leaves the descriptor
            // ours to close.
            TraceOpenError = std::strerror(errno);
            close(fd);
          }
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
  if (TraceOpenError.empty()) return true;
  if (error)
    *error = std::string("OS2_TRACE: cannot append to \"") + HostTextForTerminal(std::getenv("OS2_TRACE")) + "\": " +
             TraceOpenError;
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
  // Text beyond 4095 bytes is cut off.
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  TraceLine(line);
}

std::string TraceQuote(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up are not taken for control characters and pass unchanged; byte
  // 7 becomes \x07.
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
