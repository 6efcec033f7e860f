// The resource compiler's preprocessor (preprocessor.h): comments, the
// directives, RCINCLUDE and the expansion of #define names.
#include "tools/rc/preprocessor.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace rc {
namespace {

// A path without a slash gives ".", so names in a script given as plain INSTALL.RC are tried in
// the current folder. The result has no trailing slash; LocateFile adds it.
std::string DirName(const std::string &path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The test is opening for reading, so a file that exists but cannot be opened counts as absent and
// LocateFile goes on to the next folder.
bool FileExists(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

// Serves one script: Run starts Preprocess, which calls itself for each included file. defines_
// and tokens_ are shared by those calls, so a name defined in a header holds in the text after its
// #include, and tokens come out in reading order. The include folders are held by reference and
// must outlive the object.
class Preprocessor {
 public:
  explicit Preprocessor(const std::vector<std::string> &includeDirs) : includeDirs_(includeDirs) {}

  std::vector<Token> Run(const std::string &script) {
    if (!FileExists(script)) Fail(script, "cannot open the script");
    Preprocess(script, 0);
    Token end;
    end.kind = Kind::End;
    // Running out of input is then reported where the last token stood, even inside an included
    // file. Without any token only the script's path is left to name.
    end.where = tokens_.empty() ? script : tokens_.back().where;
    tokens_.push_back(end);
    // tokens_ is a member, so without std::move it would be copied. The object is spent after
    // this.
    return std::move(tokens_);
  }

 private:
  std::string Locate(const std::string &name, const std::string &fromFile, bool besideFirst) const {
    return LocateFile(name, fromFile, includeDirs_, besideFirst);
  }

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
          // Both quotes are copied and the string stays open; Tokenize turns the pair into one
          // quote later.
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
        // Kept for the message: by the time a missing close is noticed, line has moved on to the
        // end of the text.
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

  // The script runs at depth 0 and each include adds one, so a file that includes itself without a
  // guard ends in a Failure instead of endless recursion.
  void Preprocess(const std::string &file, int depth) {
    if (depth > 16) Fail(file, "files include each other too deeply");
    std::string raw;
    if (!ReadWholeFile(file, &raw)) Fail(file, "cannot read the file");
    // Comments go before the text is split into lines, so a # at the start of a line inside a
    // comment is not taken for a directive.
    std::string text = StripComments(raw, file);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // One entry per open #if*: whether its text is taken, and whether #else
    // has been seen.
    struct Cond {
      bool taking;
      // Needed at #else: inside a skipped block neither branch may be taken, whatever the name's
      // state.
      bool parentTaking;
      bool sawElse;
      std::string where;
    };
    // Local to this call, so an #ifdef must be closed in the file that opened it.
    std::vector<Cond> conds;
    // The innermost entry is enough, as its taking already includes that of the blocks around it.
    auto taking = [&] { return conds.empty() || conds.back().taking; };
    while (std::getline(lines, line)) {
      ++number;
      // getline leaves the \r of a CRLF line, which would otherwise end up in an RCINCLUDE file
      // name.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string where = file + ":" + std::to_string(number);
      std::size_t p = line.find_first_not_of(" \t");
      if (p != std::string::npos && line[p] == '#') {
        std::istringstream d(line.substr(p + 1));
        std::string directive;
        d >> directive;
        // The conditionals come before the taking() test: those in skipped text must still be
        // counted, or an inner #endif would close the outer block.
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
          // With the parent taken, true becomes false and false becomes true; with the parent
          // skipped, both stay false.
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
          // The name runs to the next blank, so MAX(a,b) is refused here, while "MAX (1)" defines
          // MAX with the body (1).
          if (name.find('(') != std::string::npos) Fail(where, "macros with arguments are not supported: " + name);
          std::string rest;
          std::getline(d, rest);
          // Names in the body are looked up at use, not here, so they may be defined later. An
          // empty body makes the name vanish from the text, yet #ifdef still finds it. A second
          // #define replaces the first.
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
          // A missing opening mark and a missing closing one both arrive here as npos.
          if (b == std::string::npos) Fail(where, "#include needs \"FILE\" or <FILE>");
          std::string name = rest.substr(a + 1, b - a - 1);
          // "FILE" is looked for beside the including file first, <FILE> only in the include
          // folders.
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
      // Skipped lines are not tokenized, so they may hold characters or open strings that Tokenize
      // would refuse.
      if (!taking()) continue;
      std::vector<Token> toks = Tokenize(line, where);
      if (!toks.empty() && toks[0].kind == Kind::Word && toks[0].text == "RCINCLUDE") {
        // Taken from the line rather than from the tokens, so a name with blanks in it stays
        // whole.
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

  // Appends T to tokens_, or what its name stands for. Replacement tokens are expanded in turn, so
  // with A defined as B and B as 7, A yields 7. Only words are looked up; strings and numbers pass
  // unchanged.
  void Expand(const Token &t, int depth) {
    if (t.kind == Kind::Word) {
      auto it = defines_.find(t.text);
      if (it != defines_.end()) {
        // Catches "#define A A" and longer circles, which would otherwise recurse without end.
        if (depth > 32) Fail(t.where, "#define of " + t.text + " refers to itself");
        for (Token u : it->second) {
          // Errors should point at the line that uses the name, not at its #define.
          u.where = t.where;
          Expand(u, depth + 1);
        }
        return;
      }
    }
    tokens_.push_back(t);
  }

  const std::vector<std::string> &includeDirs_;
  std::map<std::string, std::vector<Token>> defines_;
  std::vector<Token> tokens_;
};

}  // namespace

// On failure OUT is left as it was. An empty file succeeds and gives an empty string.
bool ReadWholeFile(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// "INSTALL.H" named in /src/resources/INSTALL.RC is tried as
// /src/resources/INSTALL.H first, then in each include folder.
std::string LocateFile(const std::string &name, const std::string &fromFile,
                       const std::vector<std::string> &includeDirs, bool besideFirst) {
  // An absolute name is tried only as it stands; the folders are not searched for it.
  if (!name.empty() && name[0] == '/') return FileExists(name) ? name : std::string();
  if (besideFirst) {
    std::string p = DirName(fromFile) + "/" + name;
    if (FileExists(p)) return p;
  }
  for (const auto &dir : includeDirs) {
    std::string p = dir + "/" + name;
    if (FileExists(p)) return p;
  }
  return std::string();
}

std::vector<Token> PreprocessScript(const std::string &script, const std::vector<std::string> &includeDirs) {
  return Preprocessor(includeDirs).Run(script);
}

}  // namespace rc
