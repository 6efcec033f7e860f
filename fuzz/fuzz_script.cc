// Any bytes as an OS2_UI_SCRIPT file: the parser takes exactly the lines
// that are actions, stops at the first that is none and names it by its
// number with every byte outside printable ASCII written as \xNN, and a
// script read whole gives what its lines give one by one.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "os2/pm/core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string why;
  const int whole = PmParseScript(text, &why);

  // Line by line, as the file is split: the count up to the first line that
  // is no action, and that line's number.
  int actions = 0, bad = 0, number = 0;
  for (std::size_t at = 0; at < text.size() && bad == 0;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    ++number;
    // The byte-order mark is skipped in front of the first line only.
    if (number > 1 && line.starts_with("\xEF\xBB\xBF")) line.insert(0, "x");
    std::string lineWhy;
    const int n = PmParseScript(line, &lineWhy);
    if (n < 0)
      bad = number;
    else if (n > 1)
      fuzz::Fail("one line gave more than one action");
    else
      actions += n;
  }
  if (bad == 0) {
    if (whole != actions) fuzz::Fail("the whole script and its lines give different counts");
    if (!why.empty()) fuzz::Fail("a reason for a script that was taken");
    return 0;
  }
  if (whole != -1) fuzz::Fail("a script with a line that is no action was taken");
  const std::string head = "line " + std::to_string(bad) + ": not an action: \"";
  if (why.compare(0, head.size(), head) != 0) fuzz::Fail("the message names another line");
  for (unsigned char c : why.substr(head.size()))
    if (c < 0x20 || c >= 0x7F) fuzz::Fail("a byte outside printable ASCII in the message");
  return 0;
}
