// The resource compiler's parser (parser.h): the statements of
// tools/rc/README.md, their values and styles, into the program model.
#include "tools/rc/parser.h"

#include <map>

#include "os2/os2.h"
#include "tools/rc/preprocessor.h"

namespace rc {
namespace {

// The symbolic names a script may use without including anything: the values
// come from the layer's own header, so the compiler and the program agree.
#define SYM(n) {#n, static_cast<std::uint32_t>(n)}
// Keys are matched with exact case. Values are held as unsigned 32-bit numbers, so a style with
// its top bit set stays positive when Primary widens it to 64 bits. A name missing here ends the
// compile in Primary, so a script's own #define names must already be replaced before the tokens
// arrive.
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
  // Compared with exact case. Each keyword needs one row, because the search in ParseControl does
  // not stop at the first match and a later row would win.
  const char *keyword;
  std::uint32_t windowClass;
  // Passed to Style() as the starting value, so a script that names a style adds to these bits and
  // must write NOT to drop one.
  std::uint32_t style;
};
// The static kinds carry WS_GROUP and the button and entry kinds WS_TABSTOP. A radio button that
// has to begin a group therefore needs WS_GROUP in the script.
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

// SkipMemoryOptions drops these wherever it is called: after STRINGTABLE, and after the id of a
// DLGTEMPLATE or a binary resource.
const char *const MemoryOptions[] = {"PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED",
                                     "DISCARDABLE", "IMPURE", "PURE"};

// Recursive descent over the finished token list with one token of lookahead. Statement methods
// call the value methods, which move the shared position pos_ forward and never back. Errors leave
// through Fail as an exception, so no method returns an error code. Dialogs, strings and binaries
// are appended to the program as each is completed, so after a failure the program may hold the
// earlier ones.
class Parser {
 public:
  // Tokens and directories are kept by reference, so both must outlive the parser.
  Parser(const std::vector<Token> &tokens, const std::vector<std::string> &includeDirs, Program *program)
      : tokens_(tokens), includeDirs_(includeDirs), program_(program) {}

  void Run() { ParseScript(); }

 private:
  const Token &Peek() const { return tokens_[pos_]; }
  // The End token is returned but never passed, which keeps Peek() inside the list however often a
  // method reads on. This relies on the list ending with an End token.
  const Token &Next() {
    const Token &t = tokens_[pos_];
    if (t.kind != Kind::End) ++pos_;
    return t;
  }
  bool IsWord(const Token &t, const char *w) const { return t.kind == Kind::Word && t.text == w; }
  bool IsPunct(const Token &t, char c) const { return t.kind == Kind::Punct && t.text[0] == c; }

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
    // Options may come in any order and repeat. With FIXED PRELOAD the first pass takes FIXED, the
    // second PRELOAD, and the third finds nothing and returns.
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
    // The minus binds to the next primary only, so -1 + 2 is 1 and -(1 + 2) is -3.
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
  // All three operators have the same rank and apply from left to right, unlike C: 1 | 1 + 1 gives
  // (1 | 1) + 1 = 2, where C gives 3. Parentheses force another order.
  std::int64_t Expression() {
    std::int64_t v = Primary();
    for (;;) {
      if (IsPunct(Peek(), '|')) {
        Next();
        // Both sides are cut to 32 bits first, so the result is never negative: -1 | 0 becomes
        // 4294967295, which the id and coordinate checks refuse.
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
    // Taken before the value is read, so the message points at where the value starts even if it
    // runs over several lines.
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
    // The mask turns -1 into 0xFFFF, so -1 and 65535 in a script mean the same id.
    return static_cast<std::uint32_t>(v) & 0xFFFF;
  }
  int Coordinate(const char *what) {
    std::string where = Peek().where;
    std::int64_t v = Expression();
    // The limits are those of a signed 16-bit number. The check is made on the 64-bit value,
    // before the cast could lose anything.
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
      // Primary, not Expression, so that each | comes back to this loop and the next term can have
      // its own NOT. One NOT covers several bits only in parentheses: NOT (A | B).
      std::uint32_t term = static_cast<std::uint32_t>(Primary());
      // Terms work in order, so the last one to touch a bit decides: NOT WS_GROUP | WS_GROUP
      // leaves the bit set.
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
        // Icons and pointers share one list and so one range of ids: ICON 1 and POINTER 1 in the
        // same script are duplicates.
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
    // EmitTables names each array after its id, such as Bitmap5, so a repeated id would define the
    // same array twice.
    for (const auto &e : *list)
      if (e.id == b.id) Fail(where, std::string("duplicate ") + what + " id " + std::to_string(b.id));
    // Cuts the line number off to get the file holding the statement, "res/a.rc:12" giving
    // "res/a.rc". Searching from the right keeps a colon inside the path.
    std::string file = where.substr(0, where.rfind(':'));
    std::string found = LocateFile(name, file, includeDirs_, true);
    if (found.empty()) Fail(where, std::string(what) + " file not found: " + name);
    std::string bytes;
    if (!ReadWholeFile(found, &bytes)) Fail(where, "cannot read " + found);
    // An empty file would become an array without elements, which C++ does not allow.
    if (bytes.empty()) Fail(where, std::string(what) + " file is empty: " + found);
    // The name as the script writes it, not the path where it was found, so the generated source
    // does not depend on the include directories.
    b.path = name;
    b.bytes.assign(bytes.begin(), bytes.end());
    list->push_back(std::move(b));
  }

  void ParseStringTable() {
    SkipMemoryOptions();
    ExpectBegin();
    while (!AtEnd()) {
      // AtEnd() is false at the end of the input. Without this test the error would be about an
      // expected number instead of the missing END.
      if (Peek().kind == Kind::End) Fail(Peek().where, "STRINGTABLE without END");
      std::string where = Peek().where;
      String s;
      s.id = ResourceId("string");
      if (IsPunct(Peek(), ',')) Next();
      s.text = ExpectString("the string");
      // Every STRINGTABLE adds to the same list, so ids must be unique across all tables of the
      // script.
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
    // The id also names the dialog's control array in the output (Dialog7Items for 7), so it can
    // be used once only.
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
      // A given style adds to the default: WS_VISIBLE alone still keeps the dialog border, and NOT
      // FS_DLGBORDER removes it.
      d.style = Style(DialogDefaultStyle);
      if (IsPunct(Peek(), ',')) {
        Next();
        // Frame flags start from nothing and can only follow a style, since they are told apart by
        // position.
        d.frameFlags = Style(0);
      }
    }
    ExpectBegin();
    while (!AtEnd()) {
      if (Peek().kind == Kind::End) Fail(Peek().where, "DIALOG without END");
      d.controls.push_back(ParseControl());
    }
    // Takes the END of DIALOG; the next token must close the DLGTEMPLATE, so a template holds
    // exactly one dialog.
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
    // Control ids are not checked for duplicates, so any number of labels can use -1.
    c.id = ControlId();
    ExpectComma();
    c.x = Coordinate("x");
    ExpectComma();
    c.y = Coordinate("y");
    ExpectComma();
    c.cx = Coordinate("width");
    ExpectComma();
    c.cy = Coordinate("height");
    // CONTROL has its class and style after the coordinates, and the class is required.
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
      // kind is set here, because a keyword that is neither in the table nor CONTROL was refused
      // above.
      c.windowClass = kind->windowClass;
      c.style = kind->style;
      if (IsPunct(Peek(), ',')) {
        Next();
        c.style = Style(kind->style);
      }
    }
    return c;
  }

  const std::vector<Token> &tokens_;
  const std::vector<std::string> &includeDirs_;
  Program *program_;
  std::size_t pos_ = 0;
};

}  // namespace

// Adds to whatever the program already holds and checks new ids against it. A bad script ends in a
// thrown Failure, which CompileScript turns into its error text.
void ParseTokens(const std::vector<Token> &tokens, const std::vector<std::string> &includeDirs, Program *program) {
  Parser(tokens, includeDirs, program).Run();
}

}  // namespace rc
