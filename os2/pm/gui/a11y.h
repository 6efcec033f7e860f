// The window backend on the desktop's accessibility bus: every frame and
// its controls as accessible objects that screen readers and braille
// displays read and act on (a11y.cc), and the check whether there is a bus
// to put them on at all (a11y_bus.cc). Only os2/pm/gui/*.cc include it.
//
// The bridge's libraries (GLib, GObject, ATK and the AT-SPI bridge) are not
// linked: A11yStart opens them (the generated accessibility_libraries,
// os2/crt/dynlib.h) only once the bus answers, so the program starts and
// runs without them. Every function below is a no-op until A11yStart has
// succeeded, and all of them belong to the main thread.
#pragma once

#include <string>

#include "os2/os2.h"

// Whether an assistive technology may be listening, from the environment
// and the session bus alone (no library of the bridge is needed):
//   NO_AT_BRIDGE=1, or GTK_A11Y=none         no (the desktops' switches)
//   AT_SPI_BUS_ADDRESS set                   yes (the bus is named)
//   the root window's AT_SPI_BUS property    yes (rootWindowHasBus)
//   org.a11y.Bus owned on the session bus    yes (DBUS_SESSION_BUS_ADDRESS,
//                                            else $XDG_RUNTIME_DIR/bus)
// *why says which of them decided, for the one line a failed start costs.
bool AccessibilityBusAnswers(bool rootWindowHasBus, std::string *why);

// Asks the session bus at `address` (D-Bus's address syntax: unix:path= or
// unix:abstract=, several separated by ';') whether a name has an owner,
// within timeoutMs. false when it has none, or the bus cannot be reached
// or does not answer in time.
bool SessionBusNameHasOwner(const std::string &address, const char *name, int timeoutMs);

// The address of the accessibility bus that the bridge connects to, found
// as the bridge finds it: AT_SPI_BUS_ADDRESS, else the root window's
// AT_SPI_BUS (rootWindowBus, "" for none), else org.a11y.Bus's GetAddress
// on the session bus, asked within timeoutMs. "" when there is none.
std::string AccessibilityBusAddress(const std::string &rootWindowBus, int timeoutMs);

// Whether the bus at `address` takes a connection and answers a Hello
// within timeoutMs. The bridge's own connection waits for that without any
// limit: a bus that accepts and never answers (its daemon stopped or hung)
// would hold the program before its first window for ever.
bool BusAnswersHello(const std::string &address, int timeoutMs);

// Opens the bridge's libraries and puts the application on the bus. false,
// with one line on standard error, when they cannot be loaded or the bridge
// does not start: the program runs on without it.
bool A11yStart(void *display);
bool A11yActive();

// The frames' life, from frames.cc.
void A11yFrameCreated(HWND frame);
void A11yFrameDestroyed(HWND frame);

// The wait of GuiWait: A11yBeforeWait hands the bridge's main context's
// descriptors to FLTK and returns the timeout shortened to the context's
// next one (ms, -1 for none); A11yAfterWait dispatches what became ready.
int A11yBeforeWait(int timeoutMs);
void A11yAfterWait();
// Something of a window changed (the backend's WindowChanged): its events
// go out at once.
void A11yWindowChanged(HWND hwnd);
// After each turn: what changed in the frames since the last one (texts,
// states, focus, the active frame) goes out as the bus's events.
void A11yNoteChanges();
