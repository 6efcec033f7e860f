// The resource compiler on small scripts: what it builds, and the message it
// gives for each kind of mistake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os2/dos/testprefix.h"
#include "os2/os2.h"
#include "tools/rc/compiler.h"

namespace {

// A scratch folder holding the script and the files it names.
class Scripts : public ::testing::Test {
 protected:
  // Returns the full path, so a call can stand where a file name is wanted. A name with a folder
  // in it, such as gen/PIC.BMP, needs that folder made first.
  std::string Write(const std::string &name, const std::string &text) {
    ScratchFolder::Write(scratch_.Path(name), text);
    return scratch_.Path(name);
  }
  // The script always lands in TEST.RC, the name the expected messages carry. DIRS are the include
  // folders, none by default.
  bool Compile(const std::string &script, rc::Program *p, std::string *error,
               std::vector<std::string> dirs = {}) {
    return rc::CompileScript(Write("TEST.RC", script), dirs, p, error);
  }

  ScratchFolder scratch_{"rc_test"};
};

// One script goes through the include guard, name replacement, default styles, NOT, negative
// numbers and a sum in an id, and the resulting model is checked field by field.
TEST_F(Scripts, BuildsDialogsWithDefaultStylesNotAndDefines) {
  // The comment after 0x190 must be gone before the body is tokenized, and on the second #include
  // IDS_H is already defined, so the whole text is skipped.
  Write("IDS.H", "#ifndef IDS_H\n#define IDS_H\n#define IDD_X 0x190 /* 400 */\n#define IDC_GO 7\n#endif\n");
  rc::Program p;
  std::string error;
  ASSERT_TRUE(Compile("#include \"IDS.H\"\n"
                      "#include \"IDS.H\"\n"  // guarded: no second definition
                      "DLGTEMPLATE IDD_X LOADONCALL MOVEABLE DISCARDABLE\n"
                      "BEGIN\n"
                      "  DIALOG \"Title\", IDD_X, 1, 2, 30, 40, WS_VISIBLE, FCF_TITLEBAR | FCF_SYSMENU\n"
                      "  {\n"
                      "    PUSHBUTTON \"~Go\", IDC_GO, 3, 4, 5, 6, NOT WS_TABSTOP | WS_GROUP\n"
                      "    LTEXT \"\", -1, -7, 8, 9, 10\n"
                      "    CONTROL \"#201\", IDC_GO + 1, 0, 0, 20, 16, WC_STATIC, SS_BITMAP\n"
                      "  }\n"
                      "END\n",
                      &p, &error))
      << error;
  ASSERT_EQ(p.dialogs.size(), 1u);
  const rc::Dialog &d = p.dialogs[0];
  // IDD_X is 0x190: 1 * 256 + 9 * 16 = 400.
  EXPECT_EQ(d.id, 400u);
  EXPECT_EQ(d.title, "Title");
  // The script gives only WS_VISIBLE; the other three bits are the defaults added to a dialog's
  // style.
  EXPECT_EQ(d.style, WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER);
  EXPECT_EQ(d.frameFlags, FCF_TITLEBAR | FCF_SYSMENU);
  EXPECT_EQ(d.x, 1);
  EXPECT_EQ(d.cy, 40);
  ASSERT_EQ(d.controls.size(), 3u);
  EXPECT_EQ(d.controls[0].windowClass, WC_BUTTON);
  // NOT takes WS_TABSTOP out of the button's defaults, while WS_GROUP is added to them.
  EXPECT_EQ(d.controls[0].style, WS_VISIBLE | WS_GROUP | BS_PUSHBUTTON);
  EXPECT_EQ(d.controls[0].id, 7u);
  // The script's -1 is kept as an unsigned 16-bit id, 65535.
  EXPECT_EQ(d.controls[1].id, 0xFFFFu);
  // Coordinates keep their sign, unlike the id above.
  EXPECT_EQ(d.controls[1].x, -7);
  // LTEXT names no style here, so this is its default set.
  EXPECT_EQ(d.controls[1].style, WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT);
  EXPECT_EQ(d.controls[2].windowClass, WC_STATIC);
  // IDC_GO + 1 is 7 + 1: the name is replaced first, then the sum is worked out.
  EXPECT_EQ(d.controls[2].id, 8u);
  // CONTROL gets only WS_VISIBLE on top of the style it names, without the WS_GROUP that LTEXT
  // brings.
  EXPECT_EQ(d.controls[2].style, WS_VISIBLE | SS_BITMAP);
  EXPECT_EQ(d.controls[2].text, "#201");
}

// Follows strings from script to emitted C++. The literals are escaped for this file as well: \\T
// here is \T in the script, and \\n is a backslash and an n, not a line break.
TEST_F(Scripts, KeepsBackslashesAndDoubledQuotesInStrings) {
  rc::Program p;
  std::string error;
  ASSERT_TRUE(Compile("STRINGTABLE\nBEGIN\n"
                      "  1, \"$:\\TVL2\"\n"
                      "  2 \"say \"\"yes\"\" /* not a comment */ \\n\"\n"
                      "  3 \"caf\x82\"  // a comment after it\n"
                      "END\n",
                      &p, &error))
      << error;
  // The comma after a string's id is optional: string 1 has one, 2 and 3 do not.
  ASSERT_EQ(p.strings.size(), 3u);
  EXPECT_EQ(p.strings[0].text, "$:\\TVL2");
  // The doubled quotes become single ones, and the comment marks stay because they stand inside
  // the string.
  EXPECT_EQ(p.strings[1].text, "say \"yes\" /* not a comment */ \\n");
  EXPECT_EQ(p.strings[2].text, "caf\x82");
  // The table as C++: the same bytes back, whatever the compiler makes of
  // backslashes and bytes past ASCII.
  std::string out = rc::EmitTables(p, "TEST.RC");
  EXPECT_NE(out.find("{1, \"$:\\\\TVL2\"}"), std::string::npos) << out;
  EXPECT_NE(out.find("{2, \"say \\\"yes\\\" /* not a comment */ \\\\n\"}"), std::string::npos) << out;
  // Byte 0x82 is 130, or 2 * 64 + 0 * 8 + 2, hence \202. An octal escape ends after three digits,
  // so text after it cannot be drawn into it as with \x.
  EXPECT_NE(out.find("{3, \"caf\\202\"}"), std::string::npos) << out;
  EXPECT_NE(out.find("extern const ProgramResources Resources"), std::string::npos);
}

// PIC.BMP exists only in the include folder, ICON.ICO in both places with different contents, so
// the bytes show which copy was read.
TEST_F(Scripts, FindsBinariesBesideTheScriptThenInIncludeFolders) {
  std::string other = scratch_.Path("gen");
  // The folder must exist before the two gen/ files are written into it.
  ASSERT_EQ(system(("mkdir '" + other + "'").c_str()), 0);
  Write("gen/PIC.BMP", "BMxyz");
  Write("ICON.ICO", "BAicon");
  Write("gen/ICON.ICO", "not this one");
  rc::Program p;
  std::string error;
  // The file name may be quoted or bare, and a load option such as PRELOAD may stand before it.
  ASSERT_TRUE(Compile("BITMAP 201 PIC.BMP\nICON 1 \"ICON.ICO\"\nPOINTER 2 PRELOAD ICON.ICO\n", &p, &error, {other}))
      << error;
  ASSERT_EQ(p.bitmaps.size(), 1u);
  EXPECT_EQ(std::string(p.bitmaps[0].bytes.begin(), p.bitmaps[0].bytes.end()), "BMxyz");
  // ICON and POINTER statements share one list.
  ASSERT_EQ(p.pointers.size(), 2u);
  EXPECT_EQ(std::string(p.pointers[0].bytes.begin(), p.pointers[0].bytes.end()), "BAicon");
}

// Each case is a script with one mistake and the exact message for it, from the preprocessor, the
// tokenizer or the parser. Line numbers count from 1 and include blank lines.
TEST_F(Scripts, ReportsMistakesWithFileAndLine) {
  Write("BAD.DLG", "\n\nDLGTEMPLATE 5\nBEGIN\n  DIALOG \"x\", 5, 0, 0, 1, 1\n");
  struct Case {
    const char *script;
    const char *error;  // after the scratch folder
  };
  // Some places are less obvious: an unclosed comment or #ifdef is reported where it opens, a
  // duplicate id at its second use, and a STRINGTABLE without END at the last token read.
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n  1 \"open\nEND\n", "/TEST.RC:3: string not closed on its line"},
      {"\nDLGTEMPLATE 1\nBEGIN\n DIALOG \"t\", 1, 0, 0, 9, 9, WS_VISIBL\n BEGIN\n END\nEND\n",
       "/TEST.RC:4: unknown name 'WS_VISIBL'"},
      {"DLGTEMPLATE 1\nBEGIN\n DIALOG \"t\", 1, 0, 0, 9, 9\n BEGIN\n  LTEXT \"a\" -1, 0, 0, 9, 9\n END\nEND\n",
       "/TEST.RC:5: expected ',' but found '-'"},
      {"DLGTEMPLATE 1\nBEGIN\n DIALOG \"t\", 1, 0, 0, 9, 9\n BEGIN\n  BUTTON \"a\", 1, 0, 0, 9, 9\n END\nEND\n",
       "/TEST.RC:5: unknown control statement 'BUTTON'"},
      {"DLGTEMPLATE 1\nBEGIN\n DIALOG \"t\", 1, 0, 0, 9, 9\n BEGIN\n  LTEXT \"a\", 70000, 0, 0, 9, 9\n END\nEND\n",
       "/TEST.RC:5: control id out of range -1-65535: 70000"},
      {"DLGTEMPLATE 1\nBEGIN\n DIALOG \"t\", 1, 0, 0, 9, 40000\n BEGIN\n END\nEND\n",
       "/TEST.RC:3: height out of range: 40000"},
      {"STRINGTABLE\nBEGIN\n 5 \"a\"\n 5 \"b\"\nEND\n", "/TEST.RC:4: duplicate string id 5"},
      {"STRINGTABLE\nBEGIN\n 0 \"a\"\nEND\n", "/TEST.RC:3: string id out of range 1-65535: 0"},
      {"STRINGTABLE\nBEGIN\n 5 \"a\"\n", "/TEST.RC:3: STRINGTABLE without END"},
      {"#include \"NONE.H\"\n", "/TEST.RC:1: include file not found: NONE.H"},
      {"\n#endif\n", "/TEST.RC:2: #endif without #ifdef or #ifndef"},
      {"#ifdef X\n", "/TEST.RC:1: #ifdef or #ifndef without #endif"},
      {"#if 1\n", "/TEST.RC:1: unsupported directive #if"},
      {"/* never closed\n\n", "/TEST.RC:1: comment not closed"},
      {"MENU 1\n", "/TEST.RC:1: expected a resource statement but found 'MENU'"},
      {"BITMAP 201 MISSING.BMP\n", "/TEST.RC:1: bitmap file not found: MISSING.BMP"},
      {"STRINGTABLE BEGIN 1 \"a\" END\n\n$\n", "/TEST.RC:3: unexpected character '$'"},
      {"DLGTEMPLATE 1\nBEGIN\n DIALOG \"t\", 2, 0, 0, 9, 9\n BEGIN\n END\nEND\n",
       "/TEST.RC:3: DIALOG id 2 differs from its DLGTEMPLATE id 1"},
      {"RCINCLUDE BAD.DLG\n", "/BAD.DLG:5: expected BEGIN but found end of file"},
  };
  for (const auto &c : cases) {
    // All cases fail on the same source lines, so the trace is what tells which script it was.
    SCOPED_TRACE(c.script);
    // A fresh Program for each case, so nothing left by a failed script reaches the next.
    rc::Program p;
    std::string error;
    EXPECT_FALSE(Compile(c.script, &p, &error));
    // The scratch folder's path is known only at run time, so it is put in front here.
    EXPECT_EQ(error, (c.error[0] == '/' ? scratch_.Root() : "") + c.error);
  }
}

// The definition file has CRLF line ends, a ; comment, a second word after the name and a
// STACKSIZE statement; none of these may disturb the two values read.
TEST_F(Scripts, ReadsNameAndDescriptionOfTheModule) {
  rc::Program p;
  std::string error;
  ASSERT_TRUE(rc::ReadModuleDefinition(
      Write("M.DEF", "; comment\r\nNAME        INSTALL WINDOWAPI\r\nDESCRIPTION 'It''s here'\r\nSTACKSIZE 8192\r\n"),
      &p, &error))
      << error;
  EXPECT_EQ(p.moduleName, "INSTALL");
  // Strings here stand in single quotes, and a doubled one inside is one apostrophe.
  EXPECT_EQ(p.description, "It's here");
  rc::Program q;
  // DESCRIPTION alone is not enough. The message names the file without a line, as there is no
  // line to blame for a missing statement.
  EXPECT_FALSE(rc::ReadModuleDefinition(Write("N.DEF", "DESCRIPTION 'x'\n"), &q, &error));
  EXPECT_EQ(error, scratch_.Root() + "/N.DEF: no NAME statement");
}

}  // namespace
