// The manifest parser on its own: lines, names, and a file read a line at a time.
#include "tools/instpack/manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os2/dos/testprefix.h"
#include "tools/instpack/files.h"

namespace {

// Each row is parsed on its own, with no reader and no file. A true return covers both a line with
// an entry and a line with nothing to read, and `found` tells them apart. In the rows, a literal
// is split after a hex escape when the next character is itself a hex digit: "\x81" "BER" written
// as one literal would take the B and E into the escape.
TEST(ManifestLine, FieldsOfEachShape) {
  struct Case {
    std::string what, line;
    // Handed to the parser as its `first` argument. Only the two byte-order mark rows set it,
    // because the mark is accepted on a manifest's first line alone.
    bool first;
    bool found;
    // Zero in the rows that hold no entry; the loop moves on before comparing them.
    char component, prerequisite;
    std::string name, source;
  } cases[] = {
      {"plain", "0 0 TVL2.EXE bin/tvl2.exe", false, true, '0', '0', "TVL2.EXE", "bin/tvl2.exe"},
      {"tabs and digits", "5\t3\tBOOK.INF\tbook.inf", false, true, '5', '3', "BOOK.INF", "book.inf"},
      {"quoted name and source", "1 0 \"TVL2 BOOK.INF\" \"my book.inf\"", false, true, '1', '0', "TVL2 BOOK.INF",
       "my book.inf"},
      {"deletion", "2 1 OLDTOOL.EXE -", false, true, '2', '1', "OLDTOOL.EXE", "-"},
      {"comment behind", "0 0 A.TXT a.txt   # the readme", false, true, '0', '0', "A.TXT", "a.txt"},
      {"CR line end", "0 0 A.TXT a.txt\r", false, true, '0', '0', "A.TXT", "a.txt"},
      {"byte-order mark on the first line", "\xEF\xBB\xBF" "0 0 A.TXT a.txt", true, true, '0', '0', "A.TXT",
       "a.txt"},
      {"byte-order mark before a comment", "\xEF\xBB\xBF# the product", true, false, 0, 0, "", ""},
      {"blank", "   \t ", false, false, 0, 0, "", ""},
      {"empty", "", false, false, 0, 0, "", ""},
      {"comment", "# 0 0 A.TXT a.txt", false, false, 0, 0, "", ""},
      {"name of 191 bytes", "0 0 " + std::string(191, 'N') + " a.txt", false, true, '0', '0', std::string(191, 'N'),
       "a.txt"},
      {"name with a hash inside", "0 0 A#B.TXT a.txt", false, true, '0', '0', "A#B.TXT", "a.txt"},
      // UTF-8 in the manifest, code page 437 in the archive.
      {"name outside ASCII", "0 0 \xC3\xBC.TXT a.txt", false, true, '0', '0', "\x81.TXT", "a.txt"},
      {"letters, lines and blocks of code page 437", "0 0 \xC3\xBC" "BER\xC3\x86\xE2\x95\x94\xE2\x96\x91 a.txt", false,
       true, '0', '0', "\x81" "BER\x92\xC9\xB0", "a.txt"},
      // 236 bytes on the host, its temporary 255: the longest the host takes.
      {"118 characters of two bytes each", "0 0 " + [] { std::string n; for (int i = 0; i < 118; ++i) n += "\xC3\xA9"; return n; }() + " a.txt",
       false, true, '0', '0', std::string(118, '\x82'), "a.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ManifestEntry entry;
    // Starts out true so that a blank or comment row passes only if the parser clears it.
    bool found = true;
    std::string why;
    // A fatal check: a row that is refused ends the whole test, so the fields of an unparsed entry
    // are not compared and later rows do not run.
    ASSERT_TRUE(ParseManifestLine(c.line, c.first, entry, found, why)) << why;
    EXPECT_EQ(found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(entry.component, c.component);
    EXPECT_EQ(entry.prerequisite, c.prerequisite);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.source, c.source);
    EXPECT_EQ(entry.Deletes(), c.source == "-");
  }
}

// Two length limits are told apart here. 192 bytes of N break the 191-byte limit of the archived
// name. 119 accented letters are only 119 bytes in code page 437 but 238 in UTF-8, and the 19
// bytes a temporary adds make 257, over 255. 84 shades are 252 bytes, which fit by themselves, but
// 271 with the temporary.
TEST(ManifestLine, RefusalsNameTheEntryAndTheReason) {
  struct Case {
    // `message` is any part of the reason, so a row may pin the entry's label, the wording or
    // both. Positions in it count characters from 1, not bytes: the euro sign behind PRICE is
    // character 6. The NUL row gives its length, 13, because a string built from the bare literal
    // would stop at the NUL and leave three fields.
    std::string what, line, message;
  } cases[] = {
      {"three fields", "0 0 A.TXT", "expected COMPONENT PREREQUISITE NAME SOURCE, found 3 fields"},
      {"five fields", "0 0 A.TXT a.txt b.txt", "found 5 fields"},
      {"open quote", "0 0 \"A.TXT a.txt", "a quoted field is not closed"},
      {"quote runs on", "0 0 \"A\"B a.txt", "a quoted field is not closed, or runs into the next one"},
      {"component letter", "A 0 A.TXT a.txt", "entry \"A.TXT\": the component 'A' is not one digit 0-9"},
      {"component two digits", "10 0 A.TXT a.txt", "the component '10' is not one digit"},
      {"prerequisite", "0 x A.TXT a.txt", "entry \"A.TXT\": the prerequisite 'x' is not one digit"},
      {"empty name", "0 0 \"\" a.txt", "entry \"\": the name is empty"},
      {"backslash", "0 0 SUB\\A.TXT a.txt", "the name holds '\\', '/' or ':'"},
      {"slash", "0 0 ../A.TXT a.txt", "the name holds '\\', '/' or ':'"},
      {"colon", "0 0 C:A.TXT a.txt", "the name holds '\\', '/' or ':'"},
      {"dot", "0 0 . a.txt", "the name is \".\" or \"..\""},
      {"dot dot", "0 0 .. a.txt", "the name is \".\" or \"..\""},
      {"NUL", std::string("0 0 A\0B a.txt", 13), "the name holds a NUL byte"},
      {"star", "0 0 A*.TXT a.txt", "entry \"A*.TXT\": the name holds '*', which no OS/2 file system takes"},
      {"question mark", "0 0 A?.TXT a.txt", "the name holds '?'"},
      {"less", "0 0 A<B a.txt", "the name holds '<'"},
      {"greater", "0 0 A>B a.txt", "the name holds '>'"},
      {"bar", "0 0 A|B a.txt", "the name holds '|'"},
      {"quote inside a bare name", "0 0 A\"B a.txt", "the name holds '\"'"},
      {"control character", "0 0 \"A\x01" "B\" a.txt", "the name holds the control character 0x01"},
      {"escape", "0 0 A\x1B[1mB a.txt", "the control character 0x1B"},
      {"name of 192 bytes", "0 0 " + std::string(192, 'N') + " a.txt",
       "the name is 192 bytes, longer than the 191 that fit behind the default target $:\\TVL2\\"},
      {"euro sign", "0 0 PRICE\xE2\x82\xAC.TXT a.txt",
       "entry \"PRICE\xE2\x82\xAC.TXT\": the character \xE2\x82\xAC (U+20AC) at character 6 of the name has no code "
       "page 437 form"},
      {"CJK", "0 0 \xE6\x96\x87.TXT a.txt", "the character \xE6\x96\x87 (U+6587) at character 1 of the name"},
      {"emoji", "0 0 AB\xF0\x9F\x98\x80 a.txt", "the character \xF0\x9F\x98\x80 (U+1F600) at character 3"},
      {"decomposed u and diaeresis", "0 0 U\xCC\x88.TXT a.txt", "(U+0308) at character 2"},
      {"a byte that is no UTF-8", "0 0 \xFC" "BER a.txt",
       "entry \"\\xFCBER\": the byte \\xFC, which is no UTF-8, at character 1 of the name has no code page 437 form"},
      {"escape shown as its code", "0 0 A\x1B]0;X\x07 a.txt", "entry \"A\\x1B]0;X\\x07\": the name holds the control"},
      {"119 characters of two bytes each", "0 0 " + [] { std::string n; for (int i = 0; i < 119; ++i) n += "\xC3\xA9"; return n; }() + " a.txt",
       "the name is 238 bytes on the host and its temporary 257, more than the 255 a Linux file name may have"},
      {"84 light shades", "0 0 " + [] { std::string n; for (int i = 0; i < 84; ++i) n += "\xE2\x96\x91"; return n; }() + " a.txt",
       "the name is 252 bytes on the host and its temporary 271"},
      {"DEL", "0 0 \"A\x7F" "B\" a.txt", "the control character 0x7F (DEL)"},
      {"a dot at the end", "0 0 README. a.txt", "the name ends in a dot, which OS/2 file systems drop"},
      {"a blank at the end", "0 0 \"README \" a.txt", "the name ends in a blank"},
      {"all blanks", "0 0 \"   \" a.txt", "the name is all blanks"},
      {"byte-order mark on a later line", "\xEF\xBB\xBF" "0 0 A.TXT a.txt",
       "the line starts with a UTF-8 byte-order mark (EF BB BF); only the manifest's first line may"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ManifestEntry entry;
    // Set to true beforehand so that the check below shows a refusal clears it.
    bool found = true;
    std::string why;
    // `first` is false for every row, which is what makes the byte-order mark row a refusal.
    EXPECT_FALSE(ParseManifestLine(c.line, false, entry, found, why));
    EXPECT_FALSE(found);
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
  }
}

// Every control byte (0x01-0x1F and DEL) is refused, each by its code,
// wherever it stands in a quoted name: one that passed would build and fail
// at install.
TEST(ManifestLine, EveryControlByteIsRefusedByItsCode) {
  std::vector<int> codes;
  for (int c = 0x01; c <= 0x1F; ++c) codes.push_back(c);
  // DEL is added by hand because it stands apart from the other control codes, behind the
  // printable characters 0x20-0x7E.
  codes.push_back(0x7F);
  for (const int c : codes) {
    char code[8];
    // Two upper-case digits, as the parser's message prints them: 1 gives 0x01 and 31 gives 0x1F.
    std::snprintf(code, sizeof code, "0x%02X", c);
    SCOPED_TRACE(code);
    // The byte is tried at the start, at the end and in the middle of the name, so a check that
    // skipped either edge would show.
    for (const std::string &name : {std::string(1, static_cast<char>(c)) + "A", "A" + std::string(1, static_cast<char>(c)),
                                    "A" + std::string(1, static_cast<char>(c)) + "B"}) {
      ManifestEntry entry;
      bool found = true;
      std::string why;
      // The quotes keep the byte inside the name. Bare, a tab would separate two fields instead of
      // being refused.
      EXPECT_FALSE(ParseManifestLine("0 0 \"" + name + "\" a.txt", false, entry, found, why));
      EXPECT_FALSE(found);
      // The match ends at the code, so DEL passes too, although its message goes on with "(DEL)".
      EXPECT_NE(why.find(std::string("the name holds the control character ") + code), std::string::npos) << why;
    }
  }
}

// Line numbers count blank and comment lines, hence 2, 4 and 5 in the first row. The overlong line
// is a comment of 65538 bytes, so the limit holds for comments as well. In the last row each line
// is 40008 bytes, so the second one runs across byte 65536, the size of the reader's block. The
// deletion row shows that case is folded outside ASCII too, and that a deletion counts as a use of
// its name.
TEST(ManifestReader, EntriesWithTheirLineNumbers) {
  ScratchFolder scratch("manifest_test");
  struct Case {
    std::string what, text;
    // What must be returned before the end or the fault, with names in code page 437 although the
    // text is UTF-8.
    std::vector<std::pair<unsigned, std::string>> entries;  // line, name
    std::string fault;                                      // "" when the text is read to its end
  } cases[] = {
      {"lines and gaps", "# product\n0 0 A a\n\n1 0 B b\r\n2 1 C -\n", {{2, "A"}, {4, "B"}, {5, "C"}}, ""},
      {"no line end at the end", "0 0 A a\n0 0 B b", {{1, "A"}, {2, "B"}}, ""},
      {"empty", "", {}, ""},
      {"byte-order mark first", "\xEF\xBB\xBF" "0 0 A a\n", {{1, "A"}}, ""},
      {"fault after two entries", "0 0 A a\n0 0 B b\n0 0 C*D c\n0 0 E e\n", {{1, "A"}, {2, "B"}},
       "3: entry \"C*D\": the name holds '*'"},
      {"names equal but for case", "0 0 A.TXT a\n0 0 B b\n0 0 a.txt c\n", {{1, "A.TXT"}, {2, "B"}},
       "3: entry \"a.txt\": the same name as line 1's \"A.TXT\" when case is ignored"},
      {"a deletion of a name written before", "0 0 \xC3\xBC" "BER a\n0 0 \xC3\x9C" "BER -\n", {{1, "\x81" "BER"}},
       "2: entry \"\xC3\x9C" "BER\": the same name as line 1's \"\xC3\xBC" "BER\""},
      {"byte-order mark on line 2", "0 0 A a\n\xEF\xBB\xBF" "0 0 B b\n", {{1, "A"}}, "2: the line starts with"},
      {"line longer than the limit", "0 0 A a\n# " + std::string(MANIFEST_LINE_MAX, 'x') + "\n0 0 B b\n", {{1, "A"}},
       "2: the line is longer than 65536 bytes"},
      {"long lines across blocks", std::string(40000, ' ') + "0 0 A a\n" + std::string(40000, ' ') + "0 0 B b\n",
       {{1, "A"}, {2, "B"}}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder::Write(scratch.Path("MANIFEST"), c.text);
    InputFile file;
    std::string why;
    ASSERT_TRUE(file.Open(scratch.Path("MANIFEST"), why)) << why;
    // A new reader for each case, since it carries the line count and the names seen so far. It
    // keeps only a reference to `file`, which must therefore outlive it.
    ManifestReader reader(file);
    ManifestEntry entry;
    std::vector<std::pair<unsigned, std::string>> seen;
    // Declared outside the loop because the value that ends it, END or FAULT, is checked
    // afterwards.
    ManifestReader::Result result;
    while ((result = reader.Next(entry, why)) == ManifestReader::ENTRY) seen.emplace_back(entry.line, entry.name);
    // Compared for faulty texts as well: the entries ahead of the fault must still have been
    // handed out.
    EXPECT_EQ(seen, c.entries);
    if (c.fault.empty()) {
      EXPECT_EQ(result, ManifestReader::END) << why;
    } else {
      EXPECT_EQ(result, ManifestReader::FAULT);
      // Searching backwards from position 0 can match only at the very start, so this is a "starts
      // with" test. It pins the line number in front, while the expected text may leave off the
      // end of the reason.
      EXPECT_EQ(why.rfind(c.fault, 0), 0u) << why;
    }
  }
}

TEST(ManifestReader, SourcesFromTheManifestsFolder) {
  EXPECT_EQ(SourcePath("/p/MANIFEST", "bin/a"), "/p/bin/a");
  // A manifest named without a folder gives "./", the current directory.
  EXPECT_EQ(SourcePath("MANIFEST", "bin/a"), "./bin/a");
  // An absolute source is kept as it is, and the manifest's folder plays no part.
  EXPECT_EQ(SourcePath("/p/MANIFEST", "/abs/a"), "/abs/a");
}

}  // namespace
