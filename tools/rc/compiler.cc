// Resource compiler: the entry points, the module definition reader and the
// table writer; the preprocessor (preprocessor.cc, on the tokenizer of
// tokenizer.cc) and the parser (parser.cc) do the script.
//
// The script language is the OS/2 one, as far as this program's resources use
// it (tools/rc/README.md lists it):
//   #include "FILE" / <FILE>, #define NAME [VALUE], #undef, #ifdef, #ifndef,
//   #else, #endif; /* */ and // comments
//   RCINCLUDE FILE
//   BITMAP ID FILE, ICON ID FILE, POINTER ID FILE
//   STRINGTABLE BEGIN ID [,] "TEXT" ... END
//   DLGTEMPLATE ID BEGIN DIALOG "TITLE", ID, X, Y, CX, CY [, STYLE [, FCF]]
//     BEGIN controls END END
// Load and memory options (PRELOAD, LOADONCALL, MOVEABLE, FIXED, DISCARDABLE)
// are accepted and ignored. `{` and `}` may stand for BEGIN and END.
#include "tools/rc/compiler.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/rc/parser.h"
#include "tools/rc/preprocessor.h"
#include "tools/rc/tokens.h"

namespace rc {
namespace {

// A C++ string literal with the same bytes: printable ASCII as it stands,
// everything else as a three-digit octal escape (which cannot swallow a
// following digit the way a hex escape would).
std::string Literal(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '?') {
      out += "\\?";  // no trigraph can form
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

}  // namespace

bool CompileScript(const std::string &script, const std::vector<std::string> &includeDirs,
                   Program *program, std::string *error) {
  try {
    ParseTokens(PreprocessScript(script, includeDirs), includeDirs, program);
    return true;
  } catch (const Failure &f) {
    *error = f.message;
    return false;
  }
}

bool ReadModuleDefinition(const std::string &path, Program *program, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot open the module definition file";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "NAME") {
      words >> program->moduleName;
    } else if (keyword == "DESCRIPTION") {
      // 'TEXT', a quote inside it written twice: 'It''s' is It's.
      std::string rest;
      std::getline(words, rest);
      std::size_t a = rest.find('\'');
      std::string text;
      bool closed = false;
      for (std::size_t i = a == std::string::npos ? rest.size() : a + 1; i < rest.size(); ++i) {
        if (rest[i] == '\'') {
          if (i + 1 < rest.size() && rest[i + 1] == '\'') {
            text += '\'';
            ++i;
            continue;
          }
          closed = true;
          break;
        }
        text += rest[i];
      }
      if (!closed) {
        *error = path + ":" + std::to_string(number) + ": DESCRIPTION needs a text in single quotes";
        return false;
      }
      program->description = text;
    }
  }
  if (program->moduleName.empty()) {
    *error = path + ": no NAME statement";
    return false;
  }
  return true;
}

std::string EmitTables(const Program &p, const std::string &scriptName) {
  std::ostringstream o;
  o << "// Compiled from " << scriptName << " by tools/rc; do not edit.\n"
    << "#include \"os2/pm/resource.h\"\n\nnamespace {\n\n";
  for (const auto &d : p.dialogs) {
    o << "const DlgItemTemplate Dialog" << d.id << "Items[] = {\n";
    for (const auto &c : d.controls)
      o << "    {" << Hex(c.windowClass) << ", " << c.id << ", " << Hex(c.style) << ", " << c.x << ", "
        << c.y << ", " << c.cx << ", " << c.cy << ", " << Literal(c.text) << "},\n";
    if (d.controls.empty()) o << "    {0, 0, 0, 0, 0, 0, 0, nullptr},\n";
    o << "};\n\n";
  }
  o << "const DlgTemplate Dialogs[] = {\n";
  for (const auto &d : p.dialogs)
    o << "    {" << d.id << ", " << Literal(d.title) << ", " << Hex(d.style) << ", " << Hex(d.frameFlags)
      << ", " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", Dialog" << d.id << "Items, "
      << d.controls.size() << "},\n";
  if (p.dialogs.empty()) o << "    {0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0},\n";
  o << "};\n\nconst StringResource Strings[] = {\n";
  for (const auto &s : p.strings) o << "    {" << s.id << ", " << Literal(s.text) << "},\n";
  if (p.strings.empty()) o << "    {0, nullptr},\n";
  o << "};\n\n";
  auto binaries = [&](const std::vector<Binary> &list, const char *prefix, const char *table) {
    for (const auto &b : list) {
      o << "// " << b.path << "\nconst unsigned char " << prefix << b.id << "[] = {";
      for (std::size_t i = 0; i < b.bytes.size(); ++i) {
        if (i % 16 == 0) o << "\n   ";
        char buf[8];
        std::snprintf(buf, sizeof buf, " 0x%02X,", b.bytes[i]);
        o << buf;
      }
      o << "\n};\n\n";
    }
    o << "const BinaryResource " << table << "[] = {\n";
    for (const auto &b : list) o << "    {" << b.id << ", " << prefix << b.id << ", sizeof " << prefix << b.id << "},\n";
    if (list.empty()) o << "    {0, nullptr, 0},\n";
    o << "};\n\n";
  };
  binaries(p.bitmaps, "Bitmap", "Bitmaps");
  binaries(p.pointers, "Pointer", "Pointers");
  o << "}  // namespace\n\n"
    << "extern const ProgramResources Resources = {\n"
    << "    " << Literal(p.moduleName) << ",\n"
    << "    " << Literal(p.description) << ",\n"
    << "    Dialogs, " << p.dialogs.size() << ",\n"
    << "    Strings, " << p.strings.size() << ",\n"
    << "    Bitmaps, " << p.bitmaps.size() << ",\n"
    << "    Pointers, " << p.pointers.size() << ",\n"
    << "};\n";
  return o.str();
}

}  // namespace rc
