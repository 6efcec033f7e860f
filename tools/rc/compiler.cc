// Resource compiler: preprocessor, parser and table writer.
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
#include <map>
#include <sstream>

#include "os2/os2.h"

namespace rc {
namespace {

// The symbolic names a script may use without including anything: the values
// come from the layer's own header, so the compiler and the program agree.
#define SYM(n) {#n, static_cast<std::uint32_t>(n)}
const std::map<std::string, std::uint32_t> BuiltinNames = {
    SYM(WS_VISIBLE), SYM(WS_DISABLED), SYM(WS_CLIPCHILDREN), SYM(WS_CLIPSIBLINGS),
    SYM(WS_PARENTCLIP), SYM(WS_SAVEBITS), SYM(WS_SYNCPAINT), SYM(WS_GROUP), SYM(WS_TABSTOP),
    SYM(FS_ICON), SYM(FS_SYSMODAL), SYM(FS_DLGBORDER), SYM(FS_BORDER), SYM(FS_SIZEBORDER),
    SYM(FCF_TITLEBAR), SYM(FCF_SYSMENU), SYM(FCF_MENU), SYM(FCF_SIZEBORDER),
    SYM(FCF_MINBUTTON), SYM(FCF_MAXBUTTON), SYM(FCF_DLGBORDER), SYM(FCF_BORDER),
    SYM(WC_FRAME), SYM(WC_BUTTON), SYM(WC_MENU), SYM(WC_STATIC), SYM(WC_ENTRYFIELD),
    SYM(WC_TITLEBAR),
    SYM(SS_TEXT), SYM(SS_GROUPBOX), SYM(SS_ICON), SYM(SS_BITMAP), SYM(SS_AUTOSIZE),
    SYM(DT_LEFT), SYM(DT_TOP), SYM(DT_CENTER), SYM(DT_RIGHT), SYM(DT_VCENTER),
    SYM(DT_BOTTOM), SYM(DT_MNEMONIC), SYM(DT_WORDBREAK),
    SYM(ES_LEFT), SYM(ES_CENTER), SYM(ES_RIGHT), SYM(ES_AUTOSCROLL), SYM(ES_MARGIN),
    SYM(ES_READONLY),
    SYM(BS_PUSHBUTTON), SYM(BS_CHECKBOX), SYM(BS_AUTOCHECKBOX), SYM(BS_RADIOBUTTON),
    SYM(BS_AUTORADIOBUTTON), SYM(BS_HELP), SYM(BS_SYSCOMMAND), SYM(BS_DEFAULT),
};
#undef SYM

// The control statements: window class and the style every one of them has
// before the script adds or takes away bits.
struct ControlKind {
  const char *keyword;
  std::uint32_t windowClass;
  std::uint32_t style;
};
const ControlKind ControlKinds[] = {
    {"LTEXT", WC_STATIC, SS_TEXT | DT_LEFT | WS_GROUP | WS_VISIBLE},
    {"CTEXT", WC_STATIC, SS_TEXT | DT_CENTER | WS_GROUP | WS_VISIBLE},
    {"RTEXT", WC_STATIC, SS_TEXT | DT_RIGHT | WS_GROUP | WS_VISIBLE},
    {"GROUPBOX", WC_STATIC, SS_GROUPBOX | WS_GROUP | WS_VISIBLE},
    {"PUSHBUTTON", WC_BUTTON, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE},
    {"DEFPUSHBUTTON", WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE},
    {"CHECKBOX", WC_BUTTON, BS_CHECKBOX | WS_TABSTOP | WS_VISIBLE},
    {"AUTOCHECKBOX", WC_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE},
    {"RADIOBUTTON", WC_BUTTON, BS_RADIOBUTTON | WS_TABSTOP | WS_VISIBLE},
    {"AUTORADIOBUTTON", WC_BUTTON, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE},
    {"ENTRYFIELD", WC_ENTRYFIELD, ES_LEFT | WS_TABSTOP | WS_VISIBLE},
};
// CONTROL names its class and style itself; only WS_VISIBLE is assumed.
constexpr std::uint32_t ControlDefaultStyle = WS_VISIBLE;
// DIALOG without a style gets the usual dialog frame.
constexpr std::uint32_t DialogDefaultStyle = WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;

const char *const MemoryOptions[] = {"PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED",
                                     "DISCARDABLE", "IMPURE", "PURE"};

enum class Kind { Word, Number, String, Punct, End };

struct Token {
  Kind kind = Kind::End;
  std::string text;      // word, string contents, or the punctuation character
  std::uint32_t value = 0;
  std::string where;     // FILE:LINE
};

struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string &where, const std::string &message) {
  throw Failure{where + ": " + message};
}

std::string DirName(const std::string &path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool ReadWholeFile(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

bool FileExists(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

class Compiler {
 public:
  Compiler(const std::vector<std::string> &includeDirs, Program *program)
      : includeDirs_(includeDirs), program_(program) {}

  void Run(const std::string &script) {
    if (!FileExists(script)) Fail(script, "cannot open the script");
    Preprocess(script, 0);
    Token end;
    end.kind = Kind::End;
    end.where = tokens_.empty() ? script : tokens_.back().where;
    tokens_.push_back(end);
    ParseScript();
  }

 private:
  // ---------------------------------------------------------------- lookup
  // "INSTALL.H" named in /src/resources/INSTALL.RC is tried as
  // /src/resources/INSTALL.H first, then in each include folder.
  std::string Locate(const std::string &name, const std::string &fromFile, bool besideFirst) {
    if (!name.empty() && name[0] == '/') return FileExists(name) ? name : std::string();
    if (besideFirst) {
      std::string p = DirName(fromFile) + "/" + name;
      if (FileExists(p)) return p;
    }
    for (const auto &dir : includeDirs_) {
      std::string p = dir + "/" + name;
      if (FileExists(p)) return p;
    }
    return std::string();
  }

  // ---------------------------------------------------------- preprocessor
  // Removes comments, keeping line breaks (so line numbers hold) and the
  // contents of strings (a "/*" inside a string is text).
  static std::string StripComments(const std::string &in, const std::string &file) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    int line = 1;
    bool inString = false;
    while (i < in.size()) {
      char c = in[i];
      if (c == '\n') {
        ++line;
        inString = false;  // unterminated strings are reported by the tokenizer
        out += c;
        ++i;
      } else if (inString) {
        out += c;
        if (c == '"') {
          if (i + 1 < in.size() && in[i + 1] == '"') {
            out += '"';
            i += 2;
            continue;
          }
          inString = false;
        }
        ++i;
      } else if (c == '"') {
        inString = true;
        out += c;
        ++i;
      } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
        int startLine = line;
        i += 2;
        while (i + 1 < in.size() && !(in[i] == '*' && in[i + 1] == '/')) {
          if (in[i] == '\n') {
            ++line;
            out += '\n';
          }
          ++i;
        }
        if (i + 1 >= in.size()) Fail(file + ":" + std::to_string(startLine), "comment not closed");
        i += 2;
        out += ' ';
      } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
        while (i < in.size() && in[i] != '\n') ++i;
      } else {
        out += c;
        ++i;
      }
    }
    return out;
  }

  void Preprocess(const std::string &file, int depth) {
    if (depth > 16) Fail(file, "files include each other too deeply");
    std::string raw;
    if (!ReadWholeFile(file, &raw)) Fail(file, "cannot read the file");
    std::string text = StripComments(raw, file);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // One entry per open #if*: whether its text is taken, and whether #else
    // has been seen.
    struct Cond {
      bool taking;
      bool parentTaking;
      bool sawElse;
      std::string where;
    };
    std::vector<Cond> conds;
    auto taking = [&] { return conds.empty() || conds.back().taking; };
    while (std::getline(lines, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string where = file + ":" + std::to_string(number);
      std::size_t p = line.find_first_not_of(" \t");
      if (p != std::string::npos && line[p] == '#') {
        std::istringstream d(line.substr(p + 1));
        std::string directive;
        d >> directive;
        if (directive == "ifdef" || directive == "ifndef") {
          std::string name;
          d >> name;
          if (name.empty()) Fail(where, "#" + directive + " needs a name");
          bool defined = defines_.count(name) != 0;
          bool yes = directive == "ifdef" ? defined : !defined;
          bool parent = taking();
          conds.push_back({parent && yes, parent, false, where});
        } else if (directive == "else") {
          if (conds.empty() || conds.back().sawElse) Fail(where, "#else without #ifdef or #ifndef");
          conds.back().sawElse = true;
          conds.back().taking = conds.back().parentTaking && !conds.back().taking;
        } else if (directive == "endif") {
          if (conds.empty()) Fail(where, "#endif without #ifdef or #ifndef");
          conds.pop_back();
        } else if (!taking()) {
          // skipped text: other directives are not even looked at
        } else if (directive == "define") {
          std::string name;
          d >> name;
          if (name.empty() || !IsNameStart(name[0])) Fail(where, "#define needs a name");
          if (name.find('(') != std::string::npos) Fail(where, "macros with arguments are not supported: " + name);
          std::string rest;
          std::getline(d, rest);
          defines_[name] = Tokenize(rest, where);
        } else if (directive == "undef") {
          std::string name;
          d >> name;
          defines_.erase(name);
        } else if (directive == "include") {
          std::string rest;
          std::getline(d, rest);
          std::size_t a = rest.find_first_of("\"<");
          char close = a == std::string::npos ? 0 : (rest[a] == '"' ? '"' : '>');
          std::size_t b = a == std::string::npos ? a : rest.find(close, a + 1);
          if (b == std::string::npos) Fail(where, "#include needs \"FILE\" or <FILE>");
          std::string name = rest.substr(a + 1, b - a - 1);
          std::string found = Locate(name, file, close == '"');
          if (found.empty()) Fail(where, "include file not found: " + name);
          Preprocess(found, depth + 1);
        } else if (directive == "pragma") {
          // nothing to do
        } else {
          Fail(where, "unsupported directive #" + directive);
        }
        continue;
      }
      if (!taking()) continue;
      std::vector<Token> toks = Tokenize(line, where);
      if (!toks.empty() && toks[0].kind == Kind::Word && toks[0].text == "RCINCLUDE") {
        std::string name = RestOfLineName(line, "RCINCLUDE", where);
        std::string found = Locate(name, file, true);
        if (found.empty()) Fail(where, "RCINCLUDE file not found: " + name);
        Preprocess(found, depth + 1);
        continue;
      }
      for (auto &t : toks) Expand(t, 0);
    }
    if (!conds.empty()) Fail(conds.back().where, "#ifdef or #ifndef without #endif");
  }

  // RCINCLUDE takes the rest of the line as the file name, quoted or not.
  static std::string RestOfLineName(const std::string &line, const char *keyword, const std::string &where) {
    std::string rest = line.substr(line.find(keyword) + std::strlen(keyword));
    std::size_t a = rest.find_first_not_of(" \t");
    std::size_t b = rest.find_last_not_of(" \t");
    if (a == std::string::npos) Fail(where, std::string(keyword) + " needs a file name");
    rest = rest.substr(a, b - a + 1);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    return rest;
  }

  void Expand(const Token &t, int depth) {
    if (t.kind == Kind::Word) {
      auto it = defines_.find(t.text);
      if (it != defines_.end()) {
        if (depth > 32) Fail(t.where, "#define of " + t.text + " refers to itself");
        for (Token u : it->second) {
          u.where = t.where;
          Expand(u, depth + 1);
        }
        return;
      }
    }
    tokens_.push_back(t);
  }

  static bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  // File names such as LOGO201.BMP stay one word.
  static bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.';
  }

  static std::vector<Token> Tokenize(const std::string &line, const std::string &where) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
        continue;
      }
      Token t;
      t.where = where;
      if (c == '"') {
        // "" is one quote; a backslash is an ordinary character.
        t.kind = Kind::String;
        ++i;
        bool closed = false;
        while (i < line.size()) {
          if (line[i] == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
              t.text += '"';
              i += 2;
              continue;
            }
            closed = true;
            ++i;
            break;
          }
          t.text += line[i++];
        }
        if (!closed) Fail(where, "string not closed on its line");
      } else if (c >= '0' && c <= '9') {
        t.kind = Kind::Number;
        std::size_t start = i;
        int base = 10;
        if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
          base = 16;
          i += 2;
        }
        std::uint64_t v = 0;
        std::size_t digits = 0;
        while (i < line.size()) {
          char d = line[i];
          int dv = -1;
          if (d >= '0' && d <= '9') dv = d - '0';
          else if (base == 16 && d >= 'a' && d <= 'f') dv = d - 'a' + 10;
          else if (base == 16 && d >= 'A' && d <= 'F') dv = d - 'A' + 10;
          if (dv < 0) break;
          v = v * base + dv;
          if (v > 0xFFFFFFFFull) Fail(where, "number too large: " + line.substr(start, i - start + 1));
          ++digits;
          ++i;
        }
        if (digits == 0) Fail(where, "bad number " + line.substr(start, i - start));
        if (i < line.size() && (line[i] == 'L' || line[i] == 'l' || line[i] == 'U' || line[i] == 'u')) ++i;
        if (i < line.size() && IsNameChar(line[i])) Fail(where, "bad number " + line.substr(start, i - start + 1));
        t.value = static_cast<std::uint32_t>(v);
        t.text = line.substr(start, i - start);
      } else if (IsNameStart(c)) {
        t.kind = Kind::Word;
        std::size_t start = i;
        while (i < line.size() && IsNameChar(line[i])) ++i;
        t.text = line.substr(start, i - start);
      } else if (std::strchr(",|+-(){}", c)) {
        t.kind = Kind::Punct;
        t.text = std::string(1, c);
        ++i;
      } else {
        Fail(where, std::string("unexpected character '") + c + "'");
      }
      out.push_back(t);
    }
    return out;
  }

  // ---------------------------------------------------------------- parser
  const Token &Peek() const { return tokens_[pos_]; }
  const Token &Next() {
    const Token &t = tokens_[pos_];
    if (t.kind != Kind::End) ++pos_;
    return t;
  }
  bool IsWord(const Token &t, const char *w) const { return t.kind == Kind::Word && t.text == w; }
  bool IsPunct(const Token &t, char c) const { return t.kind == Kind::Punct && t.text[0] == c; }
  static std::string Describe(const Token &t) {
    switch (t.kind) {
      case Kind::End: return "end of file";
      case Kind::String: return "\"" + t.text + "\"";
      default: return "'" + t.text + "'";
    }
  }

  void ExpectComma() {
    const Token &t = Next();
    if (!IsPunct(t, ',')) Fail(t.where, "expected ',' but found " + Describe(t));
  }
  void ExpectBegin() {
    const Token &t = Next();
    if (!IsWord(t, "BEGIN") && !IsPunct(t, '{')) Fail(t.where, "expected BEGIN but found " + Describe(t));
  }
  bool AtEnd() const { return IsWord(Peek(), "END") || IsPunct(Peek(), '}'); }
  void SkipMemoryOptions() {
    for (;;) {
      bool skipped = false;
      for (const char *o : MemoryOptions)
        if (IsWord(Peek(), o)) {
          Next();
          skipped = true;
        }
      if (!skipped) return;
    }
  }

  std::string ExpectString(const char *what) {
    const Token &t = Next();
    if (t.kind != Kind::String) Fail(t.where, std::string("expected ") + what + " in quotes but found " + Describe(t));
    return t.text;
  }

  // A value: NUMBER, NAME, -VALUE, (EXPR); joined by | + -.
  std::int64_t Primary() {
    const Token &t = Next();
    if (t.kind == Kind::Number) return t.value;
    if (IsPunct(t, '-')) return -Primary();
    if (IsPunct(t, '(')) {
      std::int64_t v = Expression();
      const Token &c = Next();
      if (!IsPunct(c, ')')) Fail(c.where, "expected ')' but found " + Describe(c));
      return v;
    }
    if (t.kind == Kind::Word) {
      auto it = BuiltinNames.find(t.text);
      if (it != BuiltinNames.end()) return it->second;
      Fail(t.where, "unknown name '" + t.text + "'");
    }
    Fail(t.where, "expected a number but found " + Describe(t));
  }
  std::int64_t Expression() {
    std::int64_t v = Primary();
    for (;;) {
      if (IsPunct(Peek(), '|')) {
        Next();
        v = static_cast<std::uint32_t>(v) | static_cast<std::uint32_t>(Primary());
      } else if (IsPunct(Peek(), '+')) {
        Next();
        v += Primary();
      } else if (IsPunct(Peek(), '-')) {
        Next();
        v -= Primary();
      } else {
        return v;
      }
    }
  }

  // A resource or dialog id: 1 to 65535.
  std::uint32_t ResourceId(const char *what) {
    std::string where = Peek().where;
    std::int64_t v = Expression();
    if (v < 1 || v > 0xFFFF) Fail(where, std::string(what) + " id out of range 1-65535: " + std::to_string(v));
    return static_cast<std::uint32_t>(v);
  }
  // A control id: 0 to 65535, or -1 for none (kept as 0xFFFF, as the window
  // system keeps control ids in 16 bits).
  std::uint32_t ControlId() {
    std::string where = Peek().where;
    std::int64_t v = Expression();
    if (v < -1 || v > 0xFFFF) Fail(where, "control id out of range -1-65535: " + std::to_string(v));
    return static_cast<std::uint32_t>(v) & 0xFFFF;
  }
  int Coordinate(const char *what) {
    std::string where = Peek().where;
    std::int64_t v = Expression();
    if (v < -32768 || v > 32767) Fail(where, std::string(what) + " out of range: " + std::to_string(v));
    return static_cast<int>(v);
  }

  // Style bits: terms joined by |, each may carry NOT, which clears the
  // term's bits from what the statement's default and the earlier terms set:
  // "NOT WS_TABSTOP" on a PUSHBUTTON makes a button that Tab skips.
  std::uint32_t Style(std::uint32_t base) {
    std::uint32_t v = base;
    for (;;) {
      bool negate = false;
      if (IsWord(Peek(), "NOT")) {
        Next();
        negate = true;
      }
      std::uint32_t term = static_cast<std::uint32_t>(Primary());
      v = negate ? (v & ~term) : (v | term);
      if (!IsPunct(Peek(), '|')) return v;
      Next();
    }
  }

  std::string FileName() {
    const Token &t = Next();
    if (t.kind != Kind::Word && t.kind != Kind::String) Fail(t.where, "expected a file name but found " + Describe(t));
    return t.text;
  }

  void ParseScript() {
    while (Peek().kind != Kind::End) {
      const Token &t = Next();
      if (IsWord(t, "STRINGTABLE")) {
        ParseStringTable();
      } else if (IsWord(t, "DLGTEMPLATE")) {
        ParseDialogTemplate();
      } else if (IsWord(t, "BITMAP")) {
        ParseBinary(t, &program_->bitmaps, "bitmap");
      } else if (IsWord(t, "ICON") || IsWord(t, "POINTER")) {
        ParseBinary(t, &program_->pointers, "pointer");
      } else {
        Fail(t.where, "expected a resource statement but found " + Describe(t));
      }
    }
  }

  void ParseBinary(const Token &keyword, std::vector<Binary> *list, const char *what) {
    std::string where = keyword.where;
    Binary b;
    b.id = ResourceId(what);
    SkipMemoryOptions();
    std::string name = FileName();
    for (const auto &e : *list)
      if (e.id == b.id) Fail(where, std::string("duplicate ") + what + " id " + std::to_string(b.id));
    std::string file = where.substr(0, where.rfind(':'));
    std::string found = Locate(name, file, true);
    if (found.empty()) Fail(where, std::string(what) + " file not found: " + name);
    std::string bytes;
    if (!ReadWholeFile(found, &bytes)) Fail(where, "cannot read " + found);
    if (bytes.empty()) Fail(where, std::string(what) + " file is empty: " + found);
    b.path = name;
    b.bytes.assign(bytes.begin(), bytes.end());
    list->push_back(std::move(b));
  }

  void ParseStringTable() {
    SkipMemoryOptions();
    ExpectBegin();
    while (!AtEnd()) {
      if (Peek().kind == Kind::End) Fail(Peek().where, "STRINGTABLE without END");
      std::string where = Peek().where;
      String s;
      s.id = ResourceId("string");
      if (IsPunct(Peek(), ',')) Next();
      s.text = ExpectString("the string");
      for (const auto &e : program_->strings)
        if (e.id == s.id) Fail(where, "duplicate string id " + std::to_string(s.id));
      program_->strings.push_back(std::move(s));
    }
    Next();
  }

  void ParseDialogTemplate() {
    std::string where = Peek().where;
    std::uint32_t templateId = ResourceId("dialog template");
    SkipMemoryOptions();
    for (const auto &d : program_->dialogs)
      if (d.id == templateId) Fail(where, "duplicate dialog template id " + std::to_string(templateId));
    ExpectBegin();
    const Token &kw = Next();
    if (!IsWord(kw, "DIALOG")) Fail(kw.where, "expected DIALOG but found " + Describe(kw));
    Dialog d;
    d.id = templateId;
    d.title = ExpectString("the dialog title");
    ExpectComma();
    std::string idWhere = Peek().where;
    std::uint32_t dialogId = ResourceId("dialog");
    if (dialogId != templateId)
      Fail(idWhere, "DIALOG id " + std::to_string(dialogId) + " differs from its DLGTEMPLATE id " +
                        std::to_string(templateId));
    ExpectComma();
    d.x = Coordinate("x");
    ExpectComma();
    d.y = Coordinate("y");
    ExpectComma();
    d.cx = Coordinate("width");
    ExpectComma();
    d.cy = Coordinate("height");
    d.style = DialogDefaultStyle;
    if (IsPunct(Peek(), ',')) {
      Next();
      d.style = Style(DialogDefaultStyle);
      if (IsPunct(Peek(), ',')) {
        Next();
        d.frameFlags = Style(0);
      }
    }
    ExpectBegin();
    while (!AtEnd()) {
      if (Peek().kind == Kind::End) Fail(Peek().where, "DIALOG without END");
      d.controls.push_back(ParseControl());
    }
    Next();
    const Token &end = Next();
    if (!IsWord(end, "END") && !IsPunct(end, '}')) Fail(end.where, "expected END of DLGTEMPLATE but found " + Describe(end));
    program_->dialogs.push_back(std::move(d));
  }

  Control ParseControl() {
    const Token &kw = Next();
    Control c;
    c.where = kw.where;
    if (kw.kind != Kind::Word) Fail(kw.where, "expected a control statement but found " + Describe(kw));
    const ControlKind *kind = nullptr;
    for (const auto &k : ControlKinds)
      if (kw.text == k.keyword) kind = &k;
    bool generic = kw.text == "CONTROL";
    if (!kind && !generic) Fail(kw.where, "unknown control statement '" + kw.text + "'");
    c.text = ExpectString("the control text");
    ExpectComma();
    c.id = ControlId();
    ExpectComma();
    c.x = Coordinate("x");
    ExpectComma();
    c.y = Coordinate("y");
    ExpectComma();
    c.cx = Coordinate("width");
    ExpectComma();
    c.cy = Coordinate("height");
    if (generic) {
      ExpectComma();
      std::string classWhere = Peek().where;
      std::int64_t cls = Expression();
      c.windowClass = static_cast<std::uint32_t>(cls);
      if (c.windowClass == 0) Fail(classWhere, "CONTROL needs a window class");
      c.style = ControlDefaultStyle;
      if (IsPunct(Peek(), ',')) {
        Next();
        c.style = Style(ControlDefaultStyle);
      }
    } else {
      c.windowClass = kind->windowClass;
      c.style = kind->style;
      if (IsPunct(Peek(), ',')) {
        Next();
        c.style = Style(kind->style);
      }
    }
    return c;
  }

  const std::vector<std::string> &includeDirs_;
  Program *program_;
  std::map<std::string, std::vector<Token>> defines_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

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
    Compiler(includeDirs, program).Run(script);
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
