#include "os2/dos/fault.h"

#include <cstdlib>
#include <cstring>

bool Os2ForcedFailure(const char *callName) {
  const char *list = std::getenv("OS2_FAIL");
  if (!list || !callName || !*callName) return false;
  const std::size_t want = std::strlen(callName);
  // "DosCopy, DosDelete": each item runs to the next comma, blanks trimmed.
  for (const char *item = list; *item;) {
    const char *end = std::strchr(item, ',');
    if (!end) end = item + std::strlen(item);
    const char *first = item;
    const char *last = end;
    while (first < last && *first == ' ') ++first;
    while (last > first && last[-1] == ' ') --last;
    if (static_cast<std::size_t>(last - first) == want && std::memcmp(first, callName, want) == 0)
      return true;
    item = *end ? end + 1 : end;
  }
  return false;
}
