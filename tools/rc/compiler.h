// The resource compiler's core: reads an OS/2 resource script (and the module
// definition file beside it) into a program model, and writes that model as a
// C++ source defining `Resources` (os2/pm/resource.h). The command in main.cc
// and the tests share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

struct Control {
  std::uint32_t windowClass = 0;
  std::uint32_t id = 0;       // 16 bits; -1 in the script is 0xFFFF
  std::uint32_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string text;
  std::string where;          // "FILE:LINE" of the statement, for messages
};

struct Dialog {
  std::uint32_t id = 0;
  std::string title;
  std::uint32_t style = 0;
  std::uint32_t frameFlags = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::vector<Control> controls;
};

struct String {
  std::uint32_t id = 0;
  std::string text;
};

// A BITMAP, ICON or POINTER statement: the file's bytes as found.
struct Binary {
  std::uint32_t id = 0;
  std::string path;
  std::vector<unsigned char> bytes;
};

struct Program {
  std::string moduleName;
  std::string description;
  std::vector<Dialog> dialogs;
  std::vector<String> strings;
  std::vector<Binary> bitmaps;
  std::vector<Binary> pointers;
};

// Compiles SCRIPT into PROGRAM. Files named by #include, RCINCLUDE and the
// BITMAP / ICON / POINTER statements are looked up beside the file that names
// them, then in INCLUDEDIRS in order. On failure returns false with ERROR set
// to "FILE:LINE: message".
bool CompileScript(const std::string &script, const std::vector<std::string> &includeDirs,
                   Program *program, std::string *error);

// Takes NAME and DESCRIPTION from a module definition file; other statements
// are left to the linker and skipped.
bool ReadModuleDefinition(const std::string &path, Program *program, std::string *error);

// The C++ source defining `const ProgramResources Resources`.
std::string EmitTables(const Program &program, const std::string &scriptName);

}  // namespace rc
