// What the run-time's start-up found in argument 1 that code page 437
// cannot spell (crt.h), for the line of a refused target.
#include <string>

#include "os2/dos/codepage.h"
#include "os2/crt/crt.h"

namespace {

// What the run-time's start-up found in argument 1 (Os2FirstArgumentLost);
// written before the program's main runs, read on the main thread.
std::string FirstArgumentLost, FirstArgumentGiven;

}  // namespace

const char *Os2FirstArgumentLost() { return FirstArgumentLost.c_str(); }
const char *Os2FirstArgumentAsGiven() { return FirstArgumentGiven.c_str(); }
void Os2SetFirstArgumentLost(const std::string &shown, const std::string &given) {
  FirstArgumentLost = shown;
  FirstArgumentGiven = shown.empty() ? std::string() : HostTextForTerminal(given);
}
