#include "os2/dos/fault.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The calls of the layer that a test can make fail, one bit each. A name
// outside this list would fail nothing, so OS2_FAIL may not hold one.
constexpr const char *FailableCalls[] = {
    "DosCopy",          "DosCreateDir",     "DosCreateThread", "DosDelete",
    "DosOpen",          "DosQueryFileInfo", "DosQueryPathInfo", "DosQuerySysInfo",
    "DosSetFileInfo",   "WinCreateMsgQueue", "WinInitialize",
};
constexpr std::size_t FAILABLE_COUNT = sizeof FailableCalls / sizeof FailableCalls[0];
static_assert(FAILABLE_COUNT <= 32);

// Read by both threads on every call; written by the loads only.
std::atomic<unsigned> ForcedCalls{0};
std::atomic<bool> Loaded{false};
std::once_flag FirstLoad;

int CallIndex(const char *first, std::size_t length) {
  for (std::size_t i = 0; i < FAILABLE_COUNT; ++i)
    if (std::strlen(FailableCalls[i]) == length && std::memcmp(FailableCalls[i], first, length) == 0)
      return static_cast<int>(i);
  return -1;
}

// "DosCopy, DosDelete": each item runs to the next comma, blanks trimmed;
// empty items are skipped. Nothing is applied when one item is no call.
bool ParseFailList(const char *list, unsigned *bits, std::string *error) {
  *bits = 0;
  if (!list) return true;
  for (const char *item = list; *item;) {
    const char *end = std::strchr(item, ',');
    if (!end) end = item + std::strlen(item);
    const char *first = item;
    const char *last = end;
    while (first < last && *first == ' ') ++first;
    while (last > first && last[-1] == ' ') --last;
    if (last > first) {
      const int index = CallIndex(first, static_cast<std::size_t>(last - first));
      if (index < 0) {
        if (error) {
          *error = "OS2_FAIL: \"" + std::string(first, last) + "\" is no call that can be made to fail (";
          for (std::size_t i = 0; i < FAILABLE_COUNT; ++i) *error += (i ? ", " : "") + std::string(FailableCalls[i]);
          *error += ")";
        }
        *bits = 0;
        return false;
      }
      *bits |= 1u << index;
    }
    item = *end ? end + 1 : end;
  }
  return true;
}

}  // namespace

bool Os2LoadForcedFailures(std::string *error) {
  unsigned bits = 0;
  const bool ok = ParseFailList(std::getenv("OS2_FAIL"), &bits, error);
  ForcedCalls.store(bits);
  Loaded.store(true);
  return ok;
}

bool Os2ForcedFailure(const char *callName) {
  std::call_once(FirstLoad, [] {
    if (!Loaded.load()) Os2LoadForcedFailures(nullptr);
  });
  if (!callName || !*callName) return false;
  const int index = CallIndex(callName, std::strlen(callName));
  return index >= 0 && (ForcedCalls.load() & (1u << index)) != 0;
}
