// instpack, the archive tool: builds an installer from a stub and a manifest,
// lists and verifies installers, packs and unpacks single streams. The whole
// tool is RunInstpack, so that tests run it in-process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Exit codes.
constexpr int INSTPACK_OK = 0;
constexpr int INSTPACK_FAILED = 1;   // a refused manifest or stub, a file that cannot be read or written
constexpr int INSTPACK_USAGE = 2;    // the command line is wrong
constexpr int INSTPACK_DAMAGED = 3;  // an installer or a stream that does not decode

// Largest packed size an entry header can hold (24 bits).
constexpr std::uint32_t ENTRY_PACKED_MAX = 0xFFFFFF;
// Entries with data one installer can hold: its count of written entries
// runs from 1 to 1001.
constexpr unsigned ENTRY_DATA_MAX = 1001;

struct InstpackOptions {
  // The one-line progress display on standard error, when that is a
  // terminal (--quiet turns it off). The program asks for it; tests that run
  // the tool in-process do not.
  bool progress = false;
};

// args are the arguments after the program name. What the tool prints goes
// to out (listings, summaries) and err (refusals, failures); the data of an
// output named "-" goes to standard output as it is written.
int RunInstpack(std::span<const std::string> args, std::string &out, std::string &err,
                const InstpackOptions &options = {});

// The installer's own decoder over one packed stream: the expansion, and the
// string id of the failure (0 when none; 323 for a damaged stream). It runs
// on the installer's reader and decoder state, of which there is one: one
// call at a time, and none while RunInstpack runs.
std::vector<std::uint8_t> DecodeWithInstaller(std::span<const std::uint8_t> packed, unsigned &error);
