/*
 * Checks the record's text and its file in two groups. The text tests feed ParseInstallRecord
 * hand-written lines, or the output of InstallRecordText, and compare the resulting InstallRecord
 * or the text written from it. The file tests build a TestPrefix first and then drive begin,
 * append, finish, reopen and remove against real files below Os2Prefix(), reading the outcome back
 * with ReadInstallRecord or as raw bytes. The append and close calls take no handle, so one open
 * record is state these tests share: a test must start or reopen a record before it appends. Two
 * of them also arm a failing system call and must call ResetSyscalls before steps that have to
 * succeed.
 */
#include "state/instrecord.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "os2/dos/drives.h"
#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"

namespace {

// RECORD.md, section 4, the record as a run with one earlier record leaves it
// while it runs (before the rewrite at its end).
constexpr char WORKED_EXAMPLE[] =
    "OS2-INSTALL-RECORD 1\n"
    "installer 5d2c0e19a3f4b688\n"
    "product Tervalo/2\n"
    "version Tervalo/2%20-%20Installation\n"
    "target C:\\TVL2\n"
    "components 0-234-6789\n"
    "signer none\n"
    "run install\n"
    "earlier TVL.EXE 40960 0f4d0b8e2a9c6a3e1d77b0c4d5e6f708 new\n"
    "earlier README.TXT 1204 7a1e3b5c9d0f2e4a6b8c0d1e2f3a4b5c new\n"
    "file TVL.EXE 40960 0f4d0b8e2a9c6a3e1d77b0c4d5e6f708 replaced\n"
    "file README.TXT 1204 7a1e3b5c9d0f2e4a6b8c0d1e2f3a4b5c replaced changed\n"
    "deleted OLD.DLL absent\n"
    "config added LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL; LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\n"
    "backup C:\\CONFIG.BAK\n"
    "object existed <TVL2-C:\\TVL2\\>\n"
    "end complete\n";

// The same record written again whole at the run's end.
constexpr char WORKED_EXAMPLE_REWRITTEN[] =
    "OS2-INSTALL-RECORD 1\n"
    "installer 5d2c0e19a3f4b688\n"
    "product Tervalo/2\n"
    "version Tervalo/2%20-%20Installation\n"
    "target C:\\TVL2\n"
    "components 0-234-6789\n"
    "signer none\n"
    "run install\n"
    "file TVL.EXE 40960 0f4d0b8e2a9c6a3e1d77b0c4d5e6f708 replaced\n"
    "file README.TXT 1204 7a1e3b5c9d0f2e4a6b8c0d1e2f3a4b5c replaced changed\n"
    "deleted OLD.DLL absent\n"
    "config added LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL; LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\n"
    "backup C:\\CONFIG.BAK\n"
    "object existed <TVL2-C:\\TVL2\\>\n"
    "end complete\n";

TEST(InstallRecordText, ReadsTheWorkedExample) {
  InstallRecord record;
  std::string error;
  ASSERT_TRUE(ParseInstallRecord(WORKED_EXAMPLE, &record, &error)) << error;
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.installer, "5d2c0e19a3f4b688");
  EXPECT_EQ(record.product, "Tervalo/2");
  EXPECT_EQ(record.versionText, "Tervalo/2 - Installation");
  EXPECT_EQ(record.target, "C:\\TVL2");
  EXPECT_EQ(record.components, "0-234-6789");
  EXPECT_EQ(record.signer, "none");
  // Four name lines give two files: the "file" lines of TVL.EXE and README.TXT take over the
  // entries their "earlier" lines made. That is also why the earlier flag is false below, though
  // both names were first listed as earlier.
  ASSERT_EQ(record.files.size(), 2u);
  EXPECT_EQ(record.files[0].name, "TVL.EXE");
  EXPECT_EQ(record.files[0].size, 40960u);
  EXPECT_EQ(HashHex(record.files[0].hash), "0f4d0b8e2a9c6a3e1d77b0c4d5e6f708");
  EXPECT_TRUE(record.files[0].replaced);
  EXPECT_FALSE(record.files[0].changed);
  EXPECT_FALSE(record.files[0].earlier);
  EXPECT_EQ(record.files[1].name, "README.TXT");
  EXPECT_TRUE(record.files[1].changed);
  ASSERT_EQ(record.deletions.size(), 1u);
  EXPECT_EQ(record.deletions[0].name, "OLD.DLL");
  EXPECT_FALSE(record.deletions[0].existed);
  EXPECT_EQ(record.config, RECORD_CONFIG_ADDED);
  EXPECT_EQ(record.configBefore, "LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;");
  EXPECT_EQ(record.configAfter, "LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;");
  EXPECT_EQ(record.backup, "C:\\CONFIG.BAK");
  EXPECT_EQ(record.object, RECORD_OBJECT_EXISTED);
  EXPECT_EQ(record.objectId, "<TVL2-C:\\TVL2\\>");
  EXPECT_EQ(record.end, RECORD_END_COMPLETE);
  // Written again whole, one line a name: the text of the example's second
  // listing, which reads back the same.
  EXPECT_EQ(InstallRecordText(record), WORKED_EXAMPLE_REWRITTEN);
  // The rewritten text has lost the two "earlier" lines, yet reading and writing it again must
  // change nothing. A rewrite is thus stable however often it is repeated.
  InstallRecord again;
  ASSERT_TRUE(ParseInstallRecord(WORKED_EXAMPLE_REWRITTEN, &again, &error)) << error;
  EXPECT_EQ(InstallRecordText(again), WORKED_EXAMPLE_REWRITTEN);
}

// Spaces separate the words of a line and LF ends it, so neither may stand raw inside a word. The
// table pins the exact spelling in both directions, with upper-case hex digits in what is written.
TEST(InstallRecordText, WordsEscapeEveryByteThatCouldSplitOrHideALine) {
  struct Case {
    // A bare "-" means the empty text, so a text that is itself "-" has to be written "%2D", while
    // the dash in "a-b" needs no escape. The percent sign escapes itself: "100%" becomes "100%25".
    // The NUL case gives its length because a std::string made from the literal alone would stop
    // at the NUL and be empty.
    std::string text;
    std::string word;
  } cases[] = {
      {"TVL.EXE", "TVL.EXE"},
      {"READ ME.TXT", "READ%20ME.TXT"},
      {"100%", "100%25"},
      {"", "-"},
      {"-", "%2D"},
      {"a-b", "a-b"},
      {std::string("\x82\xFF", 2), "%82%FF"},
      {std::string("A\nB\r\tC", 6), "A%0AB%0D%09C"},
      {std::string("\0", 1), "%00"},
      {"\x7F", "%7F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(EncodeRecordWord(c.text), c.word);
    std::string back;
    ASSERT_TRUE(DecodeRecordWord(c.word, &back));
    EXPECT_EQ(back, c.text);
  }
  // These are an escape with no digits, one cut after a single digit, one whose first digit is not
  // hex, a raw space, the empty word (the empty text is "-", never nothing) and an escape whose
  // second digit is not hex.
  for (const char *bad : {"%", "%2", "%G0", "A B", "", "%2x%"}) {
    SCOPED_TRACE(bad);
    std::string back;
    EXPECT_FALSE(DecodeRecordWord(bad, &back));
  }
}

TEST(InstallRecordText, TheLastNameLineHolds) {
  const std::string hash = " 00112233445566778899aabbccddeeff ";
  // The hash carries a space on both sides, so it can be set between a size and the word after it
  // without further separators.
  const std::string text = std::string("OS2-INSTALL-RECORD 1\ntarget C:\\X\n") + "earlier A" + " 1" + hash + "new\n" +
                           "earlier B 2" + hash + "new\n" + "earlier C 3" + hash + "replaced\n" + "file B 20" +
                           hash + "replaced changed\n" + "deleted C existed\n" + "file D 4" + hash + "new\n" +
                           "uninstall begun\n" + "removed A\n" + "kept D\n";
  InstallRecord record;
  std::string error;
  ASSERT_TRUE(ParseInstallRecord(text, &record, &error)) << error;
  // A is listed and later removed, C is listed and later deleted, so B and D remain. B moves up to
  // the first place with the size 20 of its "file" line, not the 2 of its "earlier" line. D stays
  // listed after "kept D", because a kept file is still in the target.
  ASSERT_EQ(record.files.size(), 2u);
  EXPECT_EQ(record.files[0].name, "B");
  EXPECT_EQ(record.files[0].size, 20u);
  EXPECT_FALSE(record.files[0].earlier);
  EXPECT_TRUE(record.files[0].changed);
  EXPECT_EQ(record.files[1].name, "D");
  EXPECT_TRUE(record.files[1].kept);
  EXPECT_TRUE(record.uninstallBegun);
  EXPECT_EQ(record.end, RECORD_END_NONE);
}

// The files a record leaves, as its lines name them in turn: a name's last
// line holds, a deleted or removed name leaves the list, and one listed
// again after that comes at the end, the others keeping their order.
TEST(InstallRecordText, FilesListedDroppedAndListedAgainKeepTheirOrder) {
  const std::string hash = " 00112233445566778899aabbccddeeff ";
  // Builds one whole line with its LF: file("earlier", "A", 1) gives "earlier A 1", the hash, then
  // "new". Only the keyword, name and size vary, as the expected strings show nothing else of a
  // line.
  auto file = [&](const char *key, const char *name, int size) {
    return std::string(key) + " " + name + " " + std::to_string(size) + hash + "new\n";
  };
  // A repeated name keeps its place, but a deletion gives the place up: A, B, A with size 10 reads
  // as "A:10 B:2", while A, B, deleted A, A with size 5 reads as "B:2 A:5". A "kept" line marks
  // only a name still listed, so "kept B" after "removed B" does not bring B back. Deleting a name
  // that is not listed is no error.
  struct Case {
    const char *label;
    std::string lines;
    const char *expected;  // name:size, kept marked '+'
  } cases[] = {
      {"each name once, in order", file("file", "A", 1) + file("file", "B", 2) + file("file", "C", 3), "A:1 B:2 C:3"},
      {"a name again keeps its place, its last line holds",
       file("earlier", "A", 1) + file("earlier", "B", 2) + file("file", "A", 10), "A:10 B:2"},
      {"a deletion drops the file", file("file", "A", 1) + file("file", "B", 2) + "deleted A existed\n", "B:2"},
      {"listed again after its deletion, at the end",
       file("file", "A", 1) + file("file", "B", 2) + "deleted A existed\n" + file("file", "A", 5), "B:2 A:5"},
      {"deleted twice, and a deletion of a name never listed",
       file("file", "A", 1) + "deleted A existed\n" + "deleted A absent\n" + "deleted Z absent\n" +
           file("file", "B", 2),
       "B:2"},
      {"removed and kept by an uninstall",
       file("file", "A", 1) + file("file", "B", 2) + file("file", "C", 3) + "uninstall begun\n" + "removed B\n" +
           "kept C\n" + "kept B\n",
       "A:1 C:3+"},
      {"the first of many dropped, the rest in order",
       file("file", "A", 1) + file("file", "B", 2) + file("file", "C", 3) + file("file", "D", 4) +
           "deleted A existed\n" + "deleted C existed\n" + file("file", "C", 30),
       "B:2 D:4 C:30"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    InstallRecord record;
    std::string error;
    ASSERT_TRUE(ParseInstallRecord("OS2-INSTALL-RECORD 1\ntarget C:\\X\n" + c.lines, &record, &error)) << error;
    std::string got;
    for (const RecordedFile &f : record.files)
      got += (got.empty() ? "" : " ") + f.name + ":" + std::to_string(f.size) + (f.kept ? "+" : "");
    EXPECT_EQ(got, c.expected);
    // Compares addresses, not names: the pointer must be the very element in record.files. Dropped
    // entries shift the later ones, so a lookup still using the old positions would be caught
    // here. Such a pointer is good only until the vector changes.
    for (const RecordedFile &f : record.files) EXPECT_EQ(FindRecordedFile(record, f.name), &f);
  }
}

// Separates what a reader must refuse from what it passes over. A known keyword with a bad or
// missing field fails the whole read; an unknown keyword is skipped, as is a last line without its
// LF.
TEST(InstallRecordText, EndConditions) {
  const std::string head = "OS2-INSTALL-RECORD 1\ntarget C:\\X\n";
  const std::string hash = " 00112233445566778899aabbccddeeff ";
  // The short hash "0011" appears twice on purpose. In "file B 1 0011" at the end of the text,
  // with no LF, it is a torn append and A alone is read; in "file A 1 0011 new" with its LF the
  // line is whole, so the read fails. The size 18446744073709551616 is 2^64, one more than a
  // 64-bit size can hold.
  struct Case {
    const char *what;
    std::string text;
    bool reads;
    std::size_t files;
  } cases[] = {
      {"empty file", "", false, 0},
      {"another magic", "INSTALL-RECORD 1\n", false, 0},
      {"a newer version", "OS2-INSTALL-RECORD 2\n", false, 0},
      {"version 0", "OS2-INSTALL-RECORD 0\n", false, 0},
      {"no version", "OS2-INSTALL-RECORD\n", false, 0},
      {"magic cut off", "OS2-INSTALL-REC", false, 0},
      {"a torn last line is passed over", head + "file A 1" + hash + "new\nfile B 1 0011", true, 1},
      {"an unknown line is passed over", head + "pinned 0123456789abcdef\nfile A 1" + hash + "new\n", true, 1},
      {"a file line without its hash", head + "file A 1\n", false, 0},
      {"a hash too short", head + "file A 1 0011 new\n", false, 0},
      {"an upper-case hash", head + "file A 1 00112233445566778899AABBCCDDEEFF new\n", false, 0},
      {"a size that is no number", head + "file A x1" + hash + "new\n", false, 0},
      {"a size past 64 bits", head + "file A 18446744073709551616" + hash + "new\n", false, 0},
      {"a before that is unknown", head + "file A 1" + hash + "old\n", false, 0},
      {"a malformed name", head + "file %G 1" + hash + "new\n", false, 0},
      {"a config outcome unknown", head + "config maybe\n", false, 0},
      {"an end without outcome", head + "end\n", false, 0},
      {"a failed end without its id", head + "end failed\n", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    InstallRecord record;
    std::string error;
    EXPECT_EQ(ParseInstallRecord(c.text, &record, &error), c.reads) << error;
    // The file count is compared just for texts that read. After a refusal only the error is
    // looked at, and it must not be empty.
    if (c.reads) EXPECT_EQ(record.files.size(), c.files);
    else EXPECT_FALSE(error.empty());
  }
}

// Runs the 6 config, 5 object and 5 end outcomes in full combination, 150 records, so that a line
// left out for a NONE value cannot disturb the reading of its neighbours.
TEST(InstallRecordText, EveryLineRoundTrips) {
  InstallRecord record;
  record.installer = "0123456789abcdef";
  record.product = "Tervalo/2";
  record.versionText = "Tervalo/2 - Installation";
  // Deliberately not in normal form: lower case, forward slashes, a trailing backslash and a
  // space. It must come back as "D:\APPS\TVL 2", so the target is the one field here that does not
  // return as it was set.
  record.target = "d:/apps/tvl 2\\";
  record.components = "0-23456789";
  record.signer = "fedcba9876543210";
  RecordedFile file;
  file.name = "A B.TXT";
  // The largest 64-bit value, 2^64 - 1, must survive being written in decimal and read back.
  file.size = 18446744073709551615ull;
  // Multiplying by 17 repeats the hex digit: byte 1 is 0x11, byte 10 is 0xaa, byte 15 is 255 or
  // 0xff. All sixteen bytes differ, so a swapped or lost byte shows.
  for (int i = 0; i < 16; ++i) file.hash[i] = static_cast<std::uint8_t>(i * 17);
  file.replaced = true;
  file.changed = true;
  record.files.push_back(file);
  record.deletions.push_back({"OLD.DLL", true});
  for (RecordConfig config : {RECORD_CONFIG_NONE, RECORD_CONFIG_ADDED, RECORD_CONFIG_PRESENT, RECORD_CONFIG_DECLINED,
                              RECORD_CONFIG_FAILED, RECORD_CONFIG_REMOVED})
    for (RecordObject object : {RECORD_OBJECT_NONE, RECORD_OBJECT_MADE, RECORD_OBJECT_EXISTED,
                                RECORD_OBJECT_DECLINED, RECORD_OBJECT_REMOVED})
      for (RecordEnd end : {RECORD_END_NONE, RECORD_END_COMPLETE, RECORD_END_FAILED, RECORD_END_CANCELLED,
                            RECORD_END_STOPPED}) {
        SCOPED_TRACE(std::to_string(config) + " " + std::to_string(object) + " " + std::to_string(end));
        record.config = config;
        // Details are filled in only for the outcome whose line carries them and are blank or 0
        // otherwise, so the comparisons below hold for the other outcomes too. The space in the
        // value checks that the before and after texts stay two separate words on the config line.
        record.configBefore = config == RECORD_CONFIG_ADDED ? "LIBPATH=C:\\OS2 DLL" : "";
        record.configAfter = config == RECORD_CONFIG_ADDED ? "LIBPATH=.;C:\\OS2 DLL" : "";
        record.configMessageId = config == RECORD_CONFIG_FAILED ? 331 : 0;
        record.configMessage = config == RECORD_CONFIG_FAILED ? "Your 'C:\\CONFIG.SYS' file was not updated." : "";
        record.object = object;
        record.objectId = object == RECORD_OBJECT_MADE || object == RECORD_OBJECT_EXISTED ? "<TVL2-D:\\X\\>" : "";
        record.end = end;
        record.endMessageId = end == RECORD_END_FAILED ? 326 : 0;
        InstallRecord back;
        std::string error;
        const std::string text = InstallRecordText(record);
        ASSERT_TRUE(ParseInstallRecord(text, &back, &error)) << error << "\n" << text;
        EXPECT_EQ(back.target, "D:\\APPS\\TVL 2");
        EXPECT_EQ(back.signer, record.signer);
        EXPECT_EQ(back.config, config);
        EXPECT_EQ(back.configBefore, record.configBefore);
        EXPECT_EQ(back.configAfter, record.configAfter);
        EXPECT_EQ(back.configMessageId, record.configMessageId);
        EXPECT_EQ(back.configMessage, record.configMessage);
        EXPECT_EQ(back.object, object);
        EXPECT_EQ(back.objectId, record.objectId);
        EXPECT_EQ(back.end, end);
        EXPECT_EQ(back.endMessageId, record.endMessageId);
        ASSERT_EQ(back.files.size(), 1u);
        EXPECT_EQ(back.files[0].name, file.name);
        EXPECT_EQ(back.files[0].size, file.size);
        EXPECT_EQ(back.files[0].hash, file.hash);
        EXPECT_TRUE(back.files[0].changed);
        // Covers the fields not compared one by one, such as the installer, product, components
        // and deletions: a loss in any of them would alter the second text.
        EXPECT_EQ(InstallRecordText(back), text);
      }
}

// An uninstall has only the target's name to go by, so spellings that differ in case, slash
// direction or trailing backslashes must lead to the same file name.
TEST(InstallRecordPlace, FoundFromTheTargetAlone) {
  struct Case {
    const char *target;
    const char *sameAs;
  } same[] = {
      {"C:\\TVL2", "c:\\tvl2\\"},
      {"C:\\TVL2", "c:/tvl2"},
      {"D:\\APPS\\TVL 2", "d:\\Apps\\Tvl 2\\\\"},
  };
  for (const Case &c : same) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(RecordFileName(c.target), RecordFileName(c.sameAs));
  }
  EXPECT_EQ(RecordFileName("C:\\TVL2").substr(0, 8), "C__TVL2-");
  // Eight characters of readable prefix with its dash, 16 hex digits and ".rec" make 28.
  EXPECT_EQ(RecordFileName("C:\\TVL2").size(), 8u + 16u + 4u);
  // Both targets read as "C__A_B" once the colon and backslashes are underscores, so only the hex
  // digits keep their records apart.
  EXPECT_NE(RecordFileName("C:\\A_B"), RecordFileName("C:\\A\\B"));
  // The target is 203 characters long, but its readable part is held to 64, which gives 64 + 1 +
  // 16 + 4 = 85 and bounds the file name's length.
  EXPECT_EQ(RecordFileName(std::string("C:\\") + std::string(200, 'X')).size(), 64u + 1u + 16u + 4u);
}

TEST(FileHash, StreamedInPiecesIsTheHashOfTheWhole) {
  std::string bytes(100000, '\0');
  // The pattern repeats after 251 bytes, which does not divide the piece size of 16384, so the
  // pieces differ and one that was dropped or hashed out of order would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  FileHashState whole;
  FileHashStart(whole);
  FileHashAdd(whole, bytes.data(), bytes.size());
  FileHashState pieces;
  FileHashStart(pieces);
  // 100000 bytes make six pieces of 16384 and a last one of 1696; std::min keeps that last one
  // inside the buffer.
  for (std::size_t at = 0; at < bytes.size(); at += 16384)
    FileHashAdd(pieces, bytes.data() + at, std::min<std::size_t>(16384, bytes.size() - at));
  EXPECT_EQ(FileHashValue(whole), FileHashValue(pieces));
  // One bit is flipped after "whole" took the bytes in. FileHashValue leaves its state as it was,
  // so "whole" can be asked again below and still answers for the unflipped bytes.
  bytes[5000] ^= 1;
  FileHashState flipped;
  FileHashStart(flipped);
  FileHashAdd(flipped, bytes.data(), bytes.size());
  EXPECT_NE(FileHashValue(flipped), FileHashValue(whole));
  // The empty file's hash is XXH3-128's of nothing, high half first.
  FileHashState empty;
  FileHashStart(empty);
  EXPECT_EQ(HashHex(FileHashValue(empty)), "99aa06d3014798d86001c324468d497f");
}

// ---------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------

InstallRecord Header(const char *target) {
  // A record with only the target, product and components set; the installer and signer keep their
  // "none", and there are no files and no end. The target is stored as given, so callers may pass
  // any spelling of it.
  InstallRecord record;
  record.target = target;
  record.product = "Tervalo/2";
  record.components = "0123456789";
  return record;
}

// Follows one record through its life in order: none, begun, appended to, finished, reopened for
// an uninstall, removed. After the steps that change it the file is read again from disk, also
// while it is still open for appending.
TEST(InstallRecordFile, BegunAppendedFinishedAndRemoved) {
  TestPrefix prefix;
  InstallRecord record;
  std::string error;
  EXPECT_EQ(ReadInstallRecord("C:\\TVL2", &record, &error), RECORD_READ_NONE);

  // Begun under the lower-case spelling and looked up below as "C:\TVL2" and "C:\TVL2\"; all three
  // must meet at one path.
  ASSERT_TRUE(StartInstallRecord(Header("c:\\tvl2")));
  const std::string path = InstallRecordPath("C:\\TVL2");
  EXPECT_EQ(path, Os2Prefix() + "/records/" + RecordFileName("C:\\TVL2"));
  RecordedFile file;
  file.name = "A.TXT";
  file.size = 3;
  ASSERT_TRUE(AppendInstallRecord(RecordFileLine(file)));
  // A kill here: the record read as it stands lists the file, and no end.
  ASSERT_EQ(ReadInstallRecord("C:\\TVL2\\", &record, &error), RECORD_READ_OK) << error;
  ASSERT_EQ(record.files.size(), 1u);
  EXPECT_EQ(record.end, RECORD_END_NONE);
  // Another target's name finds nothing even at this place.
  EXPECT_EQ(ReadInstallRecord("C:\\OTHER", &record, &error), RECORD_READ_NONE);

  // The lookup of the other target was given the same struct, so the record is read afresh before
  // its end is set and it is written back.
  ASSERT_EQ(ReadInstallRecord("C:\\TVL2", &record, &error), RECORD_READ_OK);
  record.end = RECORD_END_COMPLETE;
  ASSERT_TRUE(FinishInstallRecord(record));
  EXPECT_FALSE(AppendInstallRecord("late\n")) << "finished: closed";
  ASSERT_EQ(ReadInstallRecord("C:\\TVL2", &record, &error), RECORD_READ_OK);
  EXPECT_EQ(record.end, RECORD_END_COMPLETE);
  EXPECT_EQ(ScratchFolder::Read(path), InstallRecordText(record));

  ASSERT_TRUE(ReopenInstallRecord("C:\\TVL2"));
  // This line lands after "end complete" in the file. The reader must go on past the end line, or
  // A.TXT would still be listed.
  ASSERT_TRUE(AppendInstallRecord(RecordNameLine("removed", "A.TXT")));
  ASSERT_EQ(ReadInstallRecord("C:\\TVL2", &record, &error), RECORD_READ_OK);
  EXPECT_TRUE(record.files.empty());
  ASSERT_TRUE(RemoveInstallRecord("C:\\TVL2"));
  EXPECT_EQ(ReadInstallRecord("C:\\TVL2", &record, &error), RECORD_READ_NONE);
  // Nothing but the record was ever in the folder: no temporary stays.
  EXPECT_TRUE(std::filesystem::is_empty(Os2Prefix() + "/records"));
}

// Walks a failure through the calls of a begin, one position at a time, and looks at the record on
// disk after each. What must hold is that a reader finds one complete text, old or new, and that
// no second file stays in the folder.
TEST(InstallRecordFile, AFailureAtEveryCallOfABeginLeavesTheEarlierRecordWhole) {
  TestPrefix prefix;
  InstallRecord earlier = Header("C:\\TVL2");
  earlier.end = RECORD_END_COMPLETE;
  // No record has been started here: FinishInstallRecord writes the whole file from the struct
  // alone, so the test can use it to put the earlier record in place and to restore it between
  // rounds.
  ASSERT_TRUE(FinishInstallRecord(earlier));
  const std::string path = InstallRecordPath("C:\\TVL2");
  const std::string before = ScratchFolder::Read(path);

  InstallRecord next = Header("C:\\TVL2");
  next.components = "0-23456789";
  for (Syscall call : {SYS_MKDIR, SYS_OPEN, SYS_WRITE, SYS_FSYNC, SYS_CLOSE, SYS_RENAME}) {
    ResetSyscalls();
    ASSERT_TRUE(StartInstallRecord(next));
    CloseInstallRecord();
    ASSERT_TRUE(FinishInstallRecord(earlier));
    // The count comes from a run without failures and includes the calls of the restoring finish
    // as well as those of the begin. For the higher values of n the begin may therefore succeed,
    // which is why both results are handled below.
    const unsigned long calls = SyscallCount(call);
    for (unsigned long n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::to_string(call) + " #" + std::to_string(n));
      ResetSyscalls();
      FailNthSyscall(call, static_cast<unsigned>(n), EIO);
      const bool started = StartInstallRecord(next);
      // The reset stands before the close and the restoring finish, since both must run without
      // the injected failure.
      ResetSyscalls();
      CloseInstallRecord();
      const std::string now = ScratchFolder::Read(path);
      // The old record whole, or the new one whole: never anything else.
      if (started) EXPECT_EQ(now, RecordHeaderText(next));
      else EXPECT_TRUE(now == before || now == RecordHeaderText(next)) << now;
      // Puts the earlier record back so that the next round starts from the same bytes; the folder
      // is counted after that.
      ASSERT_TRUE(FinishInstallRecord(earlier));
      std::size_t entries = 0;
      for ([[maybe_unused]] auto &entry : std::filesystem::directory_iterator(Os2Prefix() + "/records")) ++entries;
      EXPECT_EQ(entries, 1u) << "a temporary stayed behind";
    }
  }
  ResetSyscalls();
}

TEST(InstallRecordFile, AFailedAppendLeavesEveryWholeLineAndNoHalfOne) {
  TestPrefix prefix;
  ASSERT_TRUE(StartInstallRecord(Header("C:\\TVL2")));
  RecordedFile file;
  file.name = "A.TXT";
  ASSERT_TRUE(AppendInstallRecord(RecordFileLine(file)));
  // Fails the write of B's line with a full disk. The line for A is already in the file and must
  // still read back, with nothing of B after it.
  FailNthSyscall(SYS_WRITE, 1, ENOSPC);
  file.name = "B.TXT";
  EXPECT_FALSE(AppendInstallRecord(RecordFileLine(file)));
  ResetSyscalls();
  InstallRecord record;
  std::string error;
  ASSERT_EQ(ReadInstallRecord("C:\\TVL2", &record, &error), RECORD_READ_OK) << error;
  ASSERT_EQ(record.files.size(), 1u);
  EXPECT_EQ(record.files[0].name, "A.TXT");
  CloseInstallRecord();
}

// A file that is there but cannot be read must not pass for a missing one, or a caller would treat
// the target as never installed.
TEST(InstallRecordFile, AnUnreadableRecordIsBadNotNone) {
  TestPrefix prefix;
  ASSERT_TRUE(StartInstallRecord(Header("C:\\TVL2")));
  CloseInstallRecord();
  // Version 9 is refused because only version 1 is known. The record was begun first so that its
  // folder exists, and closed before its file is overwritten from outside.
  ScratchFolder::Write(InstallRecordPath("C:\\TVL2"), "OS2-INSTALL-RECORD 9\n");
  InstallRecord record;
  std::string error;
  EXPECT_EQ(ReadInstallRecord("C:\\TVL2", &record, &error), RECORD_READ_BAD);
  // The error has to name the record's file as well as the cause, so that the one line is enough
  // to find the file.
  EXPECT_NE(error.find(RecordFileName("C:\\TVL2")), std::string::npos) << error;
  EXPECT_NE(error.find("version"), std::string::npos) << error;
}

}  // namespace
