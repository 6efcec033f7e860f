// X servers for the tests that run the gui backend: one Xvfb per screen
// size, started on first use and ended when the test program ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The DISPLAY name (":N") of an Xvfb screen of that size, or "" when none
// can be started (Xvfb missing).
std::string XDisplayOfSize(int width, int height);

// An Xvfb of the caller's own, for a test that ends it itself (kill(pid)
// and waitpid): its process (-1 when none could be started) and DISPLAY
// name. It ends with the test program, however that ends. `extra` are more
// of Xvfb's arguments ("+extension", "RANDR").
struct XServer {
  pid_t pid;
  std::string name;
};
XServer StartXServer(int width, int height, const std::vector<std::string> &extra = {});
