// X servers for the tests that run the gui backend: one Xvfb per screen
// size, started on first use and ended when the test program ends.
#pragma once

#include <string>

// The DISPLAY name (":N") of an Xvfb screen of that size, or "" when none
// can be started (Xvfb missing).
std::string XDisplayOfSize(int width, int height);
