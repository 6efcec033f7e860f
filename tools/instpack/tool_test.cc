// instpack run in-process on files in a scratch folder.
#include <algorithm>
#include "tools/instpack/tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "os2/dos/testprefix.h"
#include "tools/instpack/compress.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The length is given because a plain C string would stop at the NUL: the marker is nine letters
// and one zero byte, ten in all.
const std::string MARKER("ZIPZIPZIP\0", 10);

// The scratch folder and the captured output the tests share. Run calls RunInstpack in this
// process with the default options, so no progress line is asked for, and leaves what was printed
// in out and err.
class InstpackTest : public ::testing::Test {
 protected:
  // The stub has to hold the marker exactly once, since build refuses it otherwise. The three data
  // files give a short text, an empty input and one of several decoder blocks.
  void SetUp() override {
    // A stand-in program image: some code bytes, the marker once, more code.
    Write("stub", "\x7f" "ELF image " + MARKER + " rest of the image");
    // Tests expect a newly built installer to have mode 0755, the mode given to the stub here.
    chmod(Path("stub").c_str(), 0755);
    Write("a.txt", "a file of text, a file of text, a file of text\n");
    Write("empty.dat", "");
    std::string big;
    // A fixed seed gives the same file on every run. A line is 19 to 21 bytes long, so the loop
    // stops with 70000 to 70020 bytes, more than four of the decoder's blocks of 16384.
    std::mt19937 random(3);
    while (big.size() < 70000) big += "line " + std::to_string(random() % 1000) + " of the data\n";
    Write("big.dat", big);
  }
  std::string Path(const std::string &name) const { return scratch.Path(name); }
  void Write(const std::string &name, const std::string &content) const { ScratchFolder::Write(Path(name), content); }
  std::string Read(const std::string &name) const { return ScratchFolder::Read(Path(name)); }
  // Both strings are emptied first because RunInstpack appends to them; without that, an
  // expectation could be met by the text of an earlier command.
  int Run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    return RunInstpack(args, out, err);
  }
  // SOURCE names are relative to the manifest's folder. As the manifest lies in the scratch
  // folder, a bare a.txt finds the file SetUp wrote there. The output is INSTALL.EXE in the same
  // folder, replacing one built before.
  int BuildWith(const std::string &manifest) {
    Write("manifest", manifest);
    return Run({"build", "--stub", Path("stub"), "--manifest", Path("manifest"), "-o", Path("INSTALL.EXE")});
  }

  ScratchFolder scratch{"instpack_test"};
  std::string out, err;
};

// The manifest mixes the forms a line can take: a comment line, a comment behind an entry, a blank
// line, a quoted name with a blank, a CR LF ending and a deletion. Four entries must come of it,
// one of them without data.
TEST_F(InstpackTest, BuildThenListAndVerify) {
  ASSERT_EQ(BuildWith("# the product\n"
                      "0 0 A.TXT a.txt\n"
                      "0 0 EMPTY.DAT empty.dat   # an empty file is still written\n"
                      "\n"
                      "1 0 \"BIG DATA.DAT\" big.dat\r\n"
                      "2 1 OLD.DLL -\n"),
            INSTPACK_OK)
      << err;
  const std::string file = Read("INSTALL.EXE");
  const std::string stub = Read("stub");
  ASSERT_EQ(file.compare(0, stub.size(), stub), 0);
  // Ten bytes of lead and ten of marker stand directly behind the stub; this lead is the one that
  // announces a record.
  EXPECT_EQ(file.substr(stub.size(), 20), "--RECORD--" + MARKER);
  // The record closes the file: 64 bytes and 24 for each of the 4 entries.
  EXPECT_EQ(file.substr(file.size() - 4), "IREC");
  // With four entries the record takes 64 + 4 * 24 = 160 bytes, and it opens with the same four
  // letters that close it.
  EXPECT_EQ(file.substr(file.size() - 160, 4), "IREC");
  // The end byte of the archive is the last byte before the record.
  EXPECT_EQ(file[file.size() - 161], '\0');
  struct stat status;
  ASSERT_EQ(stat(Path("INSTALL.EXE").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);

  ASSERT_EQ(Run({"verify", Path("INSTALL.EXE")}), INSTPACK_OK) << err;
  // The number is matched by its first two digits: the sources hold 47, 0 and 70000 to 70020
  // bytes, so their sum begins with 70 whatever the exact length of big.dat.
  EXPECT_NE(out.find("4 entries (1 deletions), 70"), std::string::npos) << out;
  EXPECT_NE(out.find("record: 4 entries at offset " + std::to_string(file.size() - 160) + ", every checksum holds"),
            std::string::npos) << out;

  ASSERT_EQ(Run({"list", Path("INSTALL.EXE")}), INSTPACK_OK) << err;
  EXPECT_NE(out.find("0    0    A.TXT"), std::string::npos) << out;
  // An empty file still packs into one byte. That sets it apart from a deletion, whose packed size
  // is 0 and which shows "delete" in place of an expanded size.
  EXPECT_NE(out.find("EMPTY.DAT                         1          0"), std::string::npos) << out;
  EXPECT_NE(out.find("1    0    BIG DATA.DAT"), std::string::npos) << out;
  EXPECT_NE(out.find("2    1    OLD.DLL                           0     delete"), std::string::npos) << out;
  EXPECT_NE(out.find(" " + std::to_string(Read("big.dat").size()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("record: 4 entries"), std::string::npos) << out;
}

// Each case must fail with exit code 1 and a message that names the cause, and must leave the
// installer already there as it was.
TEST_F(InstpackTest, BuildRefusesWithTheEntryAndTheReason) {
  Write("two-markers", "image " + MARKER + " and again " + MARKER);
  Write("no-marker", "image without it");
  // The marker is there once, so counting it finds nothing wrong. The extra Z before it is what
  // makes the scan pass over it, and build has to notice that separately.
  Write("hidden-marker", "image Z" + MARKER);
  // Random bytes do not shrink, so these 25165824 bytes stay above the 16777215 that the 24-bit
  // packed size of an entry can hold.
  std::string huge(24 << 20, '\0');
  std::mt19937 random(5);
  for (auto &c : huge) c = static_cast<char>(random());
  Write("huge.bin", huge);
  // stub is the name of a file in the scratch folder and message a part of the expected error
  // text. In the cases with the good stub the refused entry is the manifest's last line, which the
  // line number check below relies on. The case with a NUL gives its length of 14, or the string
  // would end inside the name.
  struct Case {
    std::string what, manifest, stub, message;
  } cases[] = {
      {"empty name", "0 0 \"\" a.txt\n", "stub", "entry \"\": the name is empty"},
      {"backslash", "0 0 SUB\\A.TXT a.txt\n", "stub", "entry \"SUB\\A.TXT\": the name holds '\\', '/' or ':'"},
      {"slash", "0 0 ../A.TXT a.txt\n", "stub", "holds '\\', '/' or ':'"},
      {"colon", "0 0 C:A.TXT a.txt\n", "stub", "holds '\\', '/' or ':'"},
      {"dot", "0 0 . a.txt\n", "stub", "entry \".\": the name is \".\" or \"..\""},
      {"dot dot", "0 0 .. a.txt\n", "stub", "the name is \".\" or \"..\""},
      {"NUL in name", std::string("0 0 A\0B a.txt\n", 14), "stub", "the name holds a NUL byte"},
      {"long name", "0 0 " + std::string(192, 'N') + " a.txt\n", "stub", "longer than the 191 that fit behind"},
      {"wild card", "0 0 A*.TXT a.txt\n", "stub", "entry \"A*.TXT\": the name holds '*'"},
      {"component letter", "A 0 A.TXT a.txt\n", "stub", "entry \"A.TXT\": the component 'A' is not one digit"},
      {"component two digits", "10 0 A.TXT a.txt\n", "stub", "the component '10' is not one digit"},
      {"prerequisite", "0 x A.TXT a.txt\n", "stub", "the prerequisite 'x' is not one digit"},
      {"missing source", "0 0 A.TXT nowhere.txt\n", "stub", "entry \"A.TXT\": source "},
      {"folder as source", "0 0 A.TXT .\n", "stub", "is not a plain file"},
      {"packed too large", "0 0 HUGE.BIN huge.bin\n", "stub", "entry \"HUGE.BIN\": packs into"},
      {"1002 entries with data", [] {
         std::string m;
         // The names count from 0, so F1001.DAT is the 1002nd entry and the first one over the
         // limit of 1001.
         for (int i = 0; i < 1002; ++i) m += "0 0 F" + std::to_string(i) + ".DAT a.txt\n";
         return m;
       }(), "stub", "entry \"F1001.DAT\": more than 1001 entries with data"},
      {"three fields", "0 0 A.TXT\n", "stub", "expected COMPONENT PREREQUISITE NAME SOURCE, found 3"},
      {"open quote", "0 0 \"A.TXT a.txt\n", "stub", "a quoted field is not closed"},
      {"stub marker twice", "0 0 A.TXT a.txt\n", "two-markers", "holds the archive marker 2 times"},
      {"stub without marker", "0 0 A.TXT a.txt\n", "no-marker", "holds the archive marker 0 times"},
      {"stub marker behind a Z", "0 0 A.TXT a.txt\n", "hidden-marker", "passes over the stub's own marker"},
      {"missing stub", "0 0 A.TXT a.txt\n", "no-such-stub", "stub "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that one case which damages the output cannot make the
    // following ones fail too.
    Write("INSTALL.EXE", "the installer built before");
    Write("manifest", c.manifest);
    EXPECT_EQ(Run({"build", "--stub", Path(c.stub), "--manifest", Path("manifest"), "-o", Path("INSTALL.EXE")}),
              INSTPACK_FAILED);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The other stubs are at fault themselves, so no manifest line is looked for in their
    // messages.
    if (c.stub == "stub") {
      // The message names the manifest line of the entry refused: the last one.
      const auto lines = std::count(c.manifest.begin(), c.manifest.end(), '\n');
      EXPECT_NE(err.find("manifest:" + std::to_string(lines) + ": "), std::string::npos) << err;
    }
    EXPECT_EQ(Read("INSTALL.EXE"), "the installer built before");
  }
  // Nothing half-written is left beside the output either.
  for (const auto &file : fs::directory_iterator(scratch.Root()))
    EXPECT_EQ(file.path().filename().string().find("INSTALL.EXE."), std::string::npos) << file.path();
}

TEST_F(InstpackTest, VerifyAndListReportDamage) {
  ASSERT_EQ(BuildWith("0 0 A.TXT a.txt\n1 0 BIG.DAT big.dat\n"), INSTPACK_OK) << err;
  const std::string good = Read("INSTALL.EXE");
  const std::size_t block = Read("stub").size();
  struct Case {
    std::string what, file, message;
  } cases[] = {
      {"cut inside the data", good.substr(0, good.size() - 100), "323"},
      {"no end byte", good.substr(0, good.size() - 1), "323"},
      {"cut inside a name", good.substr(0, block + 20 + 5), "323"},
      {"bad separator", good.substr(0, block + 22) + "!" + good.substr(block + 23), "323"},
      {"no archive", Read("stub"), "322"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Write("damaged.exe", c.file);
    EXPECT_EQ(Run({"verify", Path("damaged.exe")}), INSTPACK_DAMAGED);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(Run({"list", Path("damaged.exe")}), INSTPACK_DAMAGED);
  }
  // Bytes behind the record (a transfer's padding) are no part of the
  // archive: the installer passes over them, verify warns and counts them.
  for (const std::string &behind : {std::string("junk"), std::string(128 - good.size() % 128, '\x1A')}) {
    SCOPED_TRACE(behind.size());
    Write("padded.exe", good + behind);
    EXPECT_EQ(Run({"verify", Path("padded.exe")}), INSTPACK_OK) << err;
    EXPECT_NE(err.find("warning: " + std::to_string(behind.size()) + " bytes behind the record"), std::string::npos)
        << err;
    EXPECT_EQ(Run({"list", Path("padded.exe")}), INSTPACK_OK) << err;
    EXPECT_NE(out.find("every checksum holds"), std::string::npos) << out;
    EXPECT_NE(err.find("warning: " + std::to_string(behind.size()) + " bytes behind the record"), std::string::npos)
        << err;
  }
}

// build refuses a name ending in a dot; verify reports each name the
// installer could not create: a name no OS/2
// file system takes, and one equal to another when case is ignored (here
// made by changing the names of a built installer's entries in place).
TEST_F(InstpackTest, VerifyReportsNamesEqualButForCaseAndBuildRefusesThem) {
  ASSERT_EQ(BuildWith("0 0 A.TXT a.txt\n0 0 B.TXT a.txt\n0 0 CXD a.txt\n0 0 E.TX. a.txt\n"), INSTPACK_FAILED);
  EXPECT_NE(err.find("the name ends in a dot"), std::string::npos) << err;
  ASSERT_EQ(BuildWith("0 0 A.TXT a.txt\n0 0 B.TXT a.txt\n0 0 CXD a.txt\n"), INSTPACK_OK) << err;
  std::string file = Read("INSTALL.EXE");
  file.replace(file.find("B.TXT"), 5, "a.txt");
  file.replace(file.find("CXD"), 3, "C*D");
  Write("renamed.exe", file);
  EXPECT_EQ(Run({"verify", Path("renamed.exe")}), INSTPACK_DAMAGED);
  EXPECT_NE(err.find("entry \"a.txt\": the same name as \"A.TXT\" when case is ignored"), std::string::npos) << err;
  EXPECT_NE(err.find("entry \"C*D\": the name holds '*'"), std::string::npos) << err;
}

// verify names what the record finds damaged: each entry by its name and
// offset, the stub, the record itself; list says whether there is a record.
TEST_F(InstpackTest, VerifyNamesEachDamagedEntryOrTheStub) {
  ASSERT_EQ(BuildWith("0 0 A.TXT a.txt\n1 0 BIG.DAT big.dat\n0 0 OLD.DLL -\n"), INSTPACK_OK) << err;
  const std::string good = Read("INSTALL.EXE");
  const std::size_t stub = Read("stub").size();
  // The first entry follows the lead and the marker. For the second, the name is searched and 3
  // taken off for the two digits and the dot, because an entry's offset is that of its component
  // byte.
  const std::size_t a = stub + 20, big = good.find("BIG.DAT") - 3;
  // Three entries, the deletion included, have a line each: 64 + 3 * 24 = 136 bytes.
  const std::size_t record = good.size() - (64 + 3 * 24);
  // Flipping one bit changes the byte whatever it held and keeps the file's length, so every
  // offset worked out from the good file still holds.
  auto flipped = [&](std::vector<std::size_t> at) {
    std::string bad = good;
    for (std::size_t i : at) bad[i] = static_cast<char>(bad[i] ^ 0x08);
    return bad;
  };
  const std::string aName = "entry \"A.TXT\" at offset " + std::to_string(a);
  const std::string bigName = "entry \"BIG.DAT\" at offset " + std::to_string(big);
  // Texts in named must appear in the errors and those in notNamed must not, so damage in one
  // place may not be blamed on another. Byte 3 of the stub lies before its marker, so the archive
  // is still found. The offset record + 48 + 24 + 8 passes the 48 bytes before the lines and the
  // first line, and reaches the expanded size in BIG.DAT's line: both the record and that entry's
  // expansion then fail to match.
  struct Case {
    std::string what, file;
    std::vector<std::string> named, notNamed;
  } cases[] = {
      {"a literal of BIG.DAT", flipped({big + 2000}), {bigName + ": its checksum does not match"}, {aName, "the stub"}},
      {"both entries with data", flipped({a + 20, big + 3000}), {aName + ": its checksum", bigName + ": its checksum"}, {"the stub"}},
      {"the stub", flipped({3}), {"the stub: its checksum does not match"}, {aName, bigName}},
      {"the record's own bytes", flipped({record + 50}), {"the record itself"}, {}},
      {"an expanded size", flipped({record + 48 + 24 + 8}), {"the record itself", bigName + ": expands to"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Write("damaged.exe", c.file);
    EXPECT_EQ(Run({"verify", Path("damaged.exe")}), INSTPACK_DAMAGED);
    for (const std::string &text : c.named) EXPECT_NE(err.find(text), std::string::npos) << err;
    for (const std::string &text : c.notNamed) EXPECT_EQ(err.find(text), std::string::npos) << err;
    EXPECT_NE(err.find("refuse it with 323"), std::string::npos) << err;
    EXPECT_EQ(Run({"list", Path("damaged.exe")}), INSTPACK_DAMAGED);
    EXPECT_NE(out.find("record: damaged"), std::string::npos) << out;
  }

  // Without the record (the lead of ten '-' and nothing behind the end
  // byte), the file is an installer of before: verified, listed, unchecked.
  std::string old = good.substr(0, record);
  // Cutting the record off is not enough: the lead also says that one is there, so it has to go
  // back to plain dashes or the record would be missed.
  old.replace(stub, 10, std::string(10, '-'));
  Write("old.exe", old);
  EXPECT_EQ(Run({"verify", Path("old.exe")}), INSTPACK_OK) << err;
  EXPECT_NE(out.find("record: none"), std::string::npos) << out;
  EXPECT_EQ(Run({"list", Path("old.exe")}), INSTPACK_OK) << err;
  EXPECT_NE(out.find("record: none"), std::string::npos) << out;
}

// An installer of before the record, assembled by hand, so that it can hold
// names build refuses: verify names each one the installer cannot create
// behind the default target (exit 3), as it names a damaged entry; a name
// that fits is not named.
TEST_F(InstpackTest, VerifyReportsNamesTheInstallerCannotCreate) {
  const auto assemble = [&](const std::vector<std::string> &names) {
    // The lead is ten dashes, which promise no record, and the function adds none behind the end
    // byte.
    std::string file = Read("stub") + std::string(10, '-') + MARKER;
    Bytes packed;
    // One small stream serves every entry, since just the names matter here.
    PackStream(Bytes{'d', 'a', 't', 'a'}, packed);
    for (const std::string &name : names) {
      file += "00." + name + std::string(1, '\0');
      // The packed size takes three bytes, lowest first. Writing the low byte and two zeros is
      // right as long as the stream is shorter than 256 bytes, so a larger test input would need
      // all three bytes worked out.
      file += static_cast<char>(packed.size());
      file += std::string(2, '\0');
      file.append(packed.begin(), packed.end());
    }
    return file + std::string(1, '\0');
  };
  // The names of 191 and 192 bytes stand on either side of the limit. The literal with the control
  // character is split because D is a hexadecimal digit and would otherwise be read as part of the
  // escape.
  struct Case {
    std::string what;
    std::vector<std::string> names;
    std::vector<std::string> named;  // empty: verify passes
  } cases[] = {
      {"names that fit", {"A.TXT", std::string(191, 'N'), "TVL2 BOOK.INF"}, {}},
      {"a wild card", {"A.TXT", "A*.TXT"}, {"entry \"A*.TXT\": the name holds '*'"}},
      {"a pipe and a control character", {"A|B", "C\x07" "D", "E.TXT"},
       {"entry \"A|B\": the name holds '|'", "the name holds the control character 0x07"}},
      {"too long for the default target", {std::string(192, 'N')},
       {"the name is 192 bytes, longer than the 191 that fit behind the default target"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Write("named.exe", assemble(c.names));
    const int code = Run({"verify", Path("named.exe")});
    if (c.named.empty()) {
      EXPECT_EQ(code, INSTPACK_OK) << err;
      continue;
    }
    EXPECT_EQ(code, INSTPACK_DAMAGED);
    for (const std::string &text : c.named) EXPECT_NE(err.find(text), std::string::npos) << err;
    EXPECT_NE(err.find("the installer cannot create it"), std::string::npos) << err;
    // The name that fits must not be reported. The refused "A*.TXT" does not contain this text, so
    // the check holds beside it.
    EXPECT_EQ(err.find("A.TXT"), std::string::npos) << err;
  }
}

// The inputs are a repetitive text, an empty file, one longer than a decoder block and one with a
// zero byte inside. The same two file names serve each round, so every round also replaces
// existing outputs.
TEST_F(InstpackTest, PackAndUnpackRoundTrip) {
  for (const char *name : {"a.txt", "empty.dat", "big.dat", "stub"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Run({"pack", Path(name), Path("packed")}), INSTPACK_OK) << err;
    ASSERT_EQ(Run({"unpack", Path("packed"), Path("unpacked")}), INSTPACK_OK) << err;
    EXPECT_EQ(Read("unpacked"), Read(name));
  }
  Bytes packed;
  PackStream(Bytes{'A', 'B', 'C'}, packed);
  Write("cut", std::string("\xFF", 1));  // 17 spaces, then a match with 2 of its 9 bits
  EXPECT_EQ(Run({"unpack", Path("cut"), Path("unpacked")}), INSTPACK_DAMAGED);
  EXPECT_NE(err.find("323"), std::string::npos) << err;
}

// What a reader of a FIFO gets while the tool writes it.
class FifoReader {
 public:
  // Opening a FIFO for reading waits until someone opens it for writing. The reading therefore has
  // a thread of its own, while the test's thread runs the command that writes.
  explicit FifoReader(const std::string &path) : thread_([this, path] {
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) return;
      char block[65536];
      ssize_t got;
      while ((got = read(fd, block, sizeof block)) > 0) text_.append(block, static_cast<std::size_t>(got));
      close(fd);
    }) {}
  // Waits for the writer's end.
  std::string Text() {
    // After the join the thread no longer touches text_, so it can be read without a lock. The
    // test for joinable lets Text be called again, as the destructor does.
    if (thread_.joinable()) thread_.join();
    return text_;
  }
  // Destroying a std::thread that has not been joined ends the program, so a test that leaves
  // early must still wait here.
  ~FifoReader() { Text(); }

 private:
  // Declared before thread_ because members are built in this order: the thread appends to the
  // string as soon as it starts.
  std::string text_;
  std::thread thread_;
};

// pack, unpack and build given an output that is a FIFO, a device, a link
// or a file with its own mode: a FIFO or a device is written in place and
// stays what it is, a link stays a link and its file gets the bytes, a
// replaced file keeps its mode.
TEST_F(InstpackTest, OutputsKeepWhatTheyAre) {
  Write("manifest", "0 0 A.TXT a.txt\n1 0 BIG.DAT big.dat\n");
  // The expected bytes come from runs into plain files; the loop below compares the other kinds of
  // output with them.
  ASSERT_EQ(Run({"pack", Path("big.dat"), Path("big.packed")}), INSTPACK_OK) << err;
  ASSERT_EQ(Run({"build", "--stub", Path("stub"), "--manifest", Path("manifest"), "-o", Path("built")}), INSTPACK_OK);
  // An output made new gets 0666 less the umask from pack and unpack, 0644 under a umask of 022,
  // and 0755 from build. The umask can be read only by setting it, so the lambdas set it to 0 and
  // put it back.
  struct Command {
    std::string what;
    std::vector<std::string> args;  // the output last
    std::string expected;           // what the output must hold
    mode_t newMode;                 // of an output made new
  } commands[] = {
      {"pack", {"pack", Path("big.dat")}, Read("big.packed"), 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }()},
      {"unpack", {"unpack", Path("big.packed")}, Read("big.dat"), 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }()},
      {"build", {"build", "--stub", Path("stub"), "--manifest", Path("manifest"), "-o"}, Read("built"), 0755},
  };
  for (const Command &command : commands) {
    SCOPED_TRACE(command.what);
    // The output goes last for all three commands, which is why the arguments of build end in -o.
    auto run = [&](const std::string &output) {
      std::vector<std::string> args = command.args;
      args.push_back(output);
      return Run(args);
    };
    {
      SCOPED_TRACE("FIFO");
      const std::string fifo = Path("fifo");
      // The command before this one left its FIFO here, and mkfifo fails on a name that exists.
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
      // The reader has to exist before the command runs: opening a FIFO for writing waits for a
      // reader, and this thread would otherwise wait for good.
      FifoReader reader(fifo);
      EXPECT_EQ(run(fifo), INSTPACK_OK) << err;
      EXPECT_EQ(reader.Text(), command.expected);
      struct stat status;
      // lstat looks at the name itself, so a FIFO replaced by a file or a link would show.
      ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
      EXPECT_TRUE(S_ISFIFO(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, 0640u);
    }
    // Making a device node needs root, so other users pass over this part.
    if (geteuid() == 0) {
      SCOPED_TRACE("character device");
      // A node of our own with the null device's numbers, in the scratch folder.
      const std::string device = Path("null");
      unlink(device.c_str());
      ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
      EXPECT_EQ(run(device), INSTPACK_OK) << err;
      struct stat status;
      ASSERT_EQ(lstat(device.c_str(), &status), 0);
      EXPECT_TRUE(S_ISCHR(status.st_mode));
      EXPECT_EQ(status.st_rdev, makedev(1, 3));
      EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    {
      SCOPED_TRACE("link to a file, link to a link, dangling link");
      Write("target", "old");
      chmod(Path("target").c_str(), 0600);
      // The links and the new target are left from the command before. symlink fails on an
      // existing name, and new-target has to be absent for the last link to dangle.
      unlink(Path("link").c_str());
      unlink(Path("link2").c_str());
      unlink(Path("dangling").c_str());
      unlink(Path("new-target").c_str());
      // A relative target is looked up from the folder of the link, not from the current one, so
      // "target" means the file in the scratch folder. link2 goes through link by its full path,
      // which makes a chain of two.
      ASSERT_EQ(symlink("target", Path("link").c_str()), 0);
      ASSERT_EQ(symlink(Path("link").c_str(), Path("link2").c_str()), 0);
      ASSERT_EQ(symlink("new-target", Path("dangling").c_str()), 0);
      for (const char *link : {"link", "link2"}) {
        // Put back to the old bytes for each link, so the second run cannot pass on what the first
        // one wrote.
        Write("target", "old");
        EXPECT_EQ(run(Path(link)), INSTPACK_OK) << err;
        EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
        EXPECT_EQ(Read("target"), command.expected) << link;
        struct stat status;
        ASSERT_EQ(stat(Path("target").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << link;
      }
      // Here the file behind the link does not exist yet: it must be created where the link
      // points, with the mode of a new output, and the link must stay.
      EXPECT_EQ(run(Path("dangling")), INSTPACK_OK) << err;
      EXPECT_TRUE(fs::is_symlink(Path("dangling")));
      EXPECT_EQ(Read("new-target"), command.expected);
      struct stat status;
      ASSERT_EQ(stat(Path("new-target").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, command.newMode);
    }
    {
      SCOPED_TRACE("files");
      for (mode_t mode : {0600u, 0640u, 0755u}) {
        Write("file", "old");
        // The mode is set by chmod because the umask does not limit it, as it does the mode of a
        // file being created.
        chmod(Path("file").c_str(), mode);
        EXPECT_EQ(run(Path("file")), INSTPACK_OK) << err;
        EXPECT_EQ(Read("file"), command.expected);
        struct stat status;
        ASSERT_EQ(stat(Path("file").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
      }
      {
        // A second hard link keeps the old bytes: the name given is replaced.
        Write("file", "old");
        unlink(Path("file.link").c_str());
        ASSERT_EQ(link(Path("file").c_str(), Path("file.link").c_str()), 0);
        EXPECT_EQ(run(Path("file")), INSTPACK_OK) << err;
        EXPECT_EQ(Read("file"), command.expected);
        EXPECT_EQ(Read("file.link"), "old");
      }
      if (geteuid() == 0) {
        // Someone else's file, replaced by root, stays theirs.
        Write("file", "old");
        ASSERT_EQ(chown(Path("file").c_str(), 1234, 5678), 0);
        chmod(Path("file").c_str(), 0640);
        EXPECT_EQ(run(Path("file")), INSTPACK_OK) << err;
        struct stat status;
        ASSERT_EQ(stat(Path("file").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 1234u);
        EXPECT_EQ(status.st_gid, 5678u);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
      }
      // Removed so that the output is new for each command and the mode checked is that of a new
      // file, not one kept from before.
      unlink(Path("fresh").c_str());
      EXPECT_EQ(run(Path("fresh")), INSTPACK_OK) << err;
      struct stat status;
      ASSERT_EQ(stat(Path("fresh").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, command.newMode);
    }
    {
      SCOPED_TRACE("refused");
      // A link to itself cannot be resolved, and a folder cannot be an output; both must fail with
      // the reason in words.
      unlink(Path("loop").c_str());
      ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
      EXPECT_EQ(run(Path("loop")), INSTPACK_FAILED);
      EXPECT_NE(err.find("Too many levels of symbolic links"), std::string::npos) << err;
      EXPECT_EQ(run(scratch.Root()), INSTPACK_FAILED);
      EXPECT_NE(err.find("is a folder"), std::string::npos) << err;
    }
  }
  // Nothing half-written is left beside any output.
  for (const auto &file : fs::directory_iterator(scratch.Root()))
    EXPECT_EQ(file.path().filename().string().find(".XXXXXX"), std::string::npos) << file.path();
}

// A device that refuses every write (our own node with the numbers of the
// full device, 1:7): each command fails with the system's reason, exit 1,
// and the node stays what it was.
TEST_F(InstpackTest, AFullDeviceIsAFailedWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const std::string device = Path("full");
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  // Packed into a plain file first, so that unpack has a good stream to read and its failure can
  // come from the device alone.
  ASSERT_EQ(Run({"pack", Path("big.dat"), Path("big.packed")}), INSTPACK_OK) << err;
  Write("manifest", "0 0 BIG.DAT big.dat\n");
  const std::vector<std::string> commands[] = {
      {"pack", Path("big.dat"), device},
      {"unpack", Path("big.packed"), device},
      {"build", "--stub", Path("stub"), "--manifest", Path("manifest"), "-o", device},
  };
  for (const auto &args : commands) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args), INSTPACK_FAILED);
    // The message has to name the output and give the system's text for a full device.
    EXPECT_NE(err.find(device + ": No space left on device"), std::string::npos) << err;
    struct stat status;
    ASSERT_EQ(lstat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(status.st_rdev, makedev(1, 7));
  }
}

// The program itself, with standard input and output as "-". Streams come
// through pipes too, whose length is not known until they end: sizes around
// the decoder's block of 16384 and the look-ahead of two blocks.
class InstpackProgramTest : public InstpackTest {
 protected:
  // Runs the shell command with INSTPACK as the program; its exit code.
  int Shell(const std::string &command) {
    // The variable is set in a statement of its own so that the shell already knows it when it
    // expands $INSTPACK in the command. The cd lets commands use bare file names.
    const std::string line = "INSTPACK=" INSTPACK_BINARY " ; cd " + scratch.Root() + " && " + command;
    const int status = std::system(line.c_str());
    // A shell that did not exit normally gives -1, which matches none of the tool's exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(InstpackProgramTest, StandardInputAndOutput) {
  std::mt19937 random(9);
  // These are lengths of the unpacked data. 49152 is 16384 + 32768, one block and the look-ahead,
  // which is how far FillAhead reads for a request of a full block.
  for (std::size_t size : {0u, 1u, 100u, 16383u, 16384u, 16385u, 32768u, 49151u, 49152u, 49153u, 70000u, 300000u}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    // Twelve characters, three of them blanks, so the data holds short runs of blanks as well as
    // letters.
    for (char &c : data) c = static_cast<char>("abcdefgh   \n"[random() % 12]);
    Write("data", data);
    ASSERT_EQ(Shell("$INSTPACK pack - - < data > data.packed"), 0);
    ASSERT_EQ(Run({"unpack", Path("data.packed"), Path("data.back")}), INSTPACK_OK) << err;
    EXPECT_EQ(Read("data.back"), data);
    // A pipeline's exit code is that of its last command, here cat, so it is the comparison on the
    // next line that shows whether unpack worked.
    EXPECT_EQ(Shell("cat data.packed | $INSTPACK unpack - - | cat > data.piped"), 0);
    EXPECT_EQ(Read("data.piped"), data);
    EXPECT_EQ(Shell("cat data | $INSTPACK pack - packed.piped"), 0);
    // Packing from a pipe collects the input in pieces first, while a file of known size is read
    // straight into place. Both must give the same stream.
    EXPECT_EQ(Read("packed.piped"), Read("data.packed"));
    if (size > 0) {
      // Cut through a pipe: damaged, whatever the length.
      const std::string packed = Read("data.packed");
      Write("cut.packed", packed.substr(0, packed.size() / 2) + std::string(1, '\xFF'));
      // Here unpack is the last command of the pipeline, so the exit code is its own.
      EXPECT_EQ(Shell("cat cut.packed | $INSTPACK unpack - - > /dev/null 2> cut.err"), INSTPACK_DAMAGED);
      EXPECT_NE(Read("cut.err").find("323"), std::string::npos) << Read("cut.err");
    }
  }
  Write("manifest", "0 0 A.TXT a.txt\n1 0 BIG.DAT big.dat\n");
  ASSERT_EQ(Shell("$INSTPACK build --stub stub --manifest manifest -o - > built 2> built.err"), 0);
  // With the installer on standard output, the summary has to go to standard error, or it would
  // end up inside the file.
  EXPECT_NE(Read("built.err").find("-: 2 entries"), std::string::npos) << Read("built.err");
  EXPECT_EQ(Shell("cat built | $INSTPACK verify - > verify.out"), 0);
  EXPECT_NE(Read("verify.out").find("-: 2 entries (0 deletions)"), std::string::npos);
  EXPECT_EQ(Shell("cat built | $INSTPACK list - > list.out"), 0);
  EXPECT_NE(Read("list.out").find("BIG.DAT"), std::string::npos);
  // The stub is 39 bytes and the lead and marker 20, so a cut at 100 leaves 41 bytes of the
  // entries and neither the end byte nor the record.
  EXPECT_EQ(Shell("head -c 100 built | $INSTPACK verify - 2> verify.err"), INSTPACK_DAMAGED);
}

// pack has no size limit of its own: the workspace (4 bytes a byte of
// input) is had before a byte is read, and where the machine cannot give it
// the tool says how much it needs and writes nothing.
TEST_F(InstpackProgramTest, PackSaysWhatMemoryItNeedsWhereThereIsTooLittle) {
  // 1.1 TB of nothing (a sparse file): no machine here gives 4.4 TB, and the
  // sanitizers' allocator refuses it too (told to say so rather than abort).
  ASSERT_EQ(Shell("truncate -s 1100000000000 zeros && ls -A > before"), 0);
  EXPECT_EQ(Shell("ASAN_OPTIONS=allocator_may_return_null=1 $INSTPACK pack zeros zeros.packed 2> pack.err"),
            INSTPACK_FAILED);
  const std::string said = Read("pack.err");
  EXPECT_NE(said.find("zeros: packing 1100000000000 bytes needs 44000"), std::string::npos) << said;
  EXPECT_NE(said.find(" MB of memory"), std::string::npos) << said;
  EXPECT_EQ(Shell("ls -A | grep -v -x -e pack.err -e after > after && cmp -s before after"), 0) << "something was left";
}

// A build ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT while it packs: the old
// installer stays, its temporary file beside it is gone, and the tool ends
// by the signal.
TEST_F(InstpackProgramTest, SignalsLeaveTheOldInstallerAndNoTemporaryFile) {
  std::string big;
  std::mt19937 random(11);
  while (big.size() < 6000000) big += "entry " + std::to_string(random() % 100000) + " of the product\n";
  Write("huge.dat", big);
  Write("manifest", "0 0 A.TXT a.txt\n1 0 HUGE.DAT huge.dat\n");
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    Write("INSTALL.EXE", "the installer built before");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("INSTPACK_THREADS", "1", 1);
      const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
      setrlimit(RLIMIT_CORE, &noCore);
      execl(INSTPACK_BINARY, "instpack", "build", "--stub", Path("stub").c_str(), "--manifest",
            Path("manifest").c_str(), "-o", Path("INSTALL.EXE").c_str(), "--quiet", static_cast<char *>(nullptr));
      _exit(127);
    }
    // The temporary file appears once the checks are done; the packing of
    // 6 MB on one thread takes far longer than the wait for it.
    auto temporaries = [&] {
      std::vector<std::string> found;
      for (const auto &file : fs::directory_iterator(scratch.Root()))
        if (file.path().filename().string().starts_with("INSTALL.EXE.")) found.push_back(file.path());
      return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(temporaries().size(), 1u);
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(Read("INSTALL.EXE"), "the installer built before");
  }
}

// The new installer is on the disk before it takes the name, and the name
// is on the disk before the build reports success: strace shows the
// temporary synced, then renamed over the output, then its folder synced.
// After a power loss the output is the old installer or the whole new one,
// never an empty file under the name.
TEST_F(InstpackProgramTest, BuildSyncsTheFileThenRenamesThenSyncsTheFolder) {
  if (Shell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  Write("manifest", "0 0 A.TXT a.txt\n1 0 BIG.DAT big.dat\n");
  Write("INSTALL.EXE", "the installer built before");
  // The leak checker of a sanitizer build cannot run under ptrace.
  ASSERT_EQ(Shell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,open,fsync,fdatasync,rename,renameat,renameat2 -o calls.txt "
                  "$INSTPACK build --stub stub --manifest manifest -o INSTALL.EXE --quiet"),
            0);
  const std::string calls = Read("calls.txt");
  ASSERT_FALSE(calls.empty()) << "strace could not trace the tool";
  // Each call as "what fd", in the order made; fds are those of the
  // temporary and of the output's folder.
  const std::regex open(R"rx(^\d+ +open(?:at)?\((?:AT_FDCWD, )?"([^"]*)", ([A-Z_|]+).*\) += (\d+)$)rx");
  const std::regex sync(R"rx(^\d+ +f(?:data)?sync\((\d+)\) += 0$)rx");
  const std::regex renamed(R"rx(^\d+ +rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)".*\) += 0$)rx");
  std::vector<std::string> order;
  int temporaryFd = -1, folderFd = -1;
  std::string temporary;
  std::istringstream in(calls);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, open)) {
      const std::string name = m[1];
      if (name.find("INSTALL.EXE.") != std::string::npos && temporaryFd < 0) {
        temporary = name;
        temporaryFd = std::stoi(m[3]);
        order.push_back("open temporary");
      } else if (m[2].str().find("O_DIRECTORY") != std::string::npos && !order.empty() && order.back() == "rename") {
        folderFd = std::stoi(m[3]);
        order.push_back("open folder");
      }
    } else if (std::regex_match(line, m, sync)) {
      const int fd = std::stoi(m[1]);
      if (fd == folderFd && !order.empty() && order.back() == "open folder") order.push_back("sync folder");
      else if (fd == temporaryFd && !order.empty() && order.back() == "open temporary") order.push_back("sync temporary");
    } else if (std::regex_match(line, m, renamed)) {
      if (m[1] == temporary && m[2].str().ends_with("INSTALL.EXE")) order.push_back("rename");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"open temporary", "sync temporary", "rename", "open folder",
                                             "sync folder"}))
      << calls;
  EXPECT_EQ(Run({"verify", Path("INSTALL.EXE")}), INSTPACK_OK) << err;
}

// Covers no arguments, an unknown command and known commands with arguments missing. build is
// passed on whatever its arguments are, so it has to find its own mistakes, while for list and
// pack a wrong count falls through to the general message.
TEST_F(InstpackTest, CommandLineMistakesAreUsageErrors) {
  const std::vector<std::string> cases[] = {
      {}, {"frobnicate"}, {"list"}, {"pack", "one"}, {"build", "--stub"}, {"build", "--stub", "s", "-o", "o"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(Run(args), INSTPACK_USAGE);
    EXPECT_NE(err.find("usage: instpack"), std::string::npos);
  }
  // Help that was asked for is a success and goes to out; after a mistake the same text goes to
  // err.
  EXPECT_EQ(Run({"--help"}), INSTPACK_OK);
  EXPECT_NE(out.find("instpack build --stub STUB --manifest FILE -o OUT"), std::string::npos);
}

}  // namespace

// An output that is one of the command's own inputs, by its name, through a
// symbolic link, a hard link or "-": refused before anything is written,
// and every input keeps its bytes.
TEST_F(InstpackProgramTest, RefusesAnOutputThatIsOneOfItsInputs) {
  Write("manifest", "0 0 A.TXT a.txt\n1 0 BIG.DAT big.dat\n");
  ASSERT_EQ(Run({"pack", Path("a.txt"), Path("a.packed")}), INSTPACK_OK) << err;
  fs::create_symlink("a.txt", Path("link-to-a"));
  fs::create_hard_link(Path("big.dat"), Path("hard-big"));
  fs::create_symlink("stub", Path("link-to-stub"));
  const std::string inputs[] = {"stub", "manifest", "a.txt", "big.dat", "a.packed"};
  std::map<std::string, std::string> before;
  for (const std::string &name : inputs) before[name] = Read(name);
  struct Case {
    std::string command, names;
  } cases[] = {
      {"$INSTPACK build --stub stub --manifest manifest -o a.txt", "the source of entry \"A.TXT\" (./a.txt)"},
      {"$INSTPACK build --stub stub --manifest manifest -o link-to-a", "the source of entry \"A.TXT\""},
      {"$INSTPACK build --stub stub --manifest manifest -o hard-big", "the source of entry \"BIG.DAT\""},
      {"$INSTPACK build --stub stub --manifest manifest -o manifest", "is the manifest (manifest)"},
      {"$INSTPACK build --stub stub --manifest manifest -o stub", "is the stub (stub)"},
      {"$INSTPACK build --stub stub --manifest manifest -o link-to-stub", "is the stub (stub)"},
      {"$INSTPACK build --stub - --manifest manifest -o stub < stub", "is the stub (-)"},
      {"$INSTPACK build --stub stub --manifest manifest -o - >> stub", "is the stub (stub)"},
      {"$INSTPACK pack a.txt a.txt", "a.txt is the input a.txt as well"},
      {"$INSTPACK pack a.txt link-to-a", "link-to-a is the input a.txt as well"},
      {"$INSTPACK pack - a.txt < a.txt", "a.txt is the input - as well"},
      {"$INSTPACK pack a.txt - >> a.txt", "- is the input a.txt as well"},
      {"$INSTPACK unpack a.packed a.packed", "a.packed is the input a.packed as well"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Shell(c.command + " 2> refused.err"), INSTPACK_FAILED);
    EXPECT_NE(Read("refused.err").find(c.names), std::string::npos) << Read("refused.err");
    EXPECT_NE(Read("refused.err").find("nothing was written"), std::string::npos) << Read("refused.err");
    for (const std::string &name : inputs) EXPECT_EQ(Read(name), before[name]) << name;
    for (const auto &file : fs::directory_iterator(scratch.Root()))
      EXPECT_EQ(file.path().filename().string().find(".new"), std::string::npos) << file.path();
  }
  // A stream is no stored file: a FIFO's reader gets the installer.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(Shell("(cat fifo > via-fifo &) ; $INSTPACK pack a.txt fifo"), INSTPACK_OK);
  for (int i = 0; i < 500 && Read("via-fifo") != Read("a.packed"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Read("via-fifo"), Read("a.packed"));
}

// Started with standard output and error closed, or standard input and
// error: the tool's own files take no standard number. Without that, the
// input opened first would become standard output, and "-" would write into
// it (or be refused as its own input).
TEST_F(InstpackProgramTest, ClosedStandardDescriptorsAreNotTakenOver) {
  Write("manifest", "0 0 A.TXT a.txt\n1 0 BIG.DAT big.dat\n");
  ASSERT_EQ(Run({"build", "--stub", Path("stub"), "--manifest", Path("manifest"), "-o", Path("REF.EXE")}),
            INSTPACK_OK) << err;
  ASSERT_EQ(Run({"pack", Path("a.txt"), Path("a.packed")}), INSTPACK_OK) << err;
  Write("cut.exe", Read("REF.EXE").substr(0, Read("REF.EXE").size() - 7));
  const std::map<std::string, std::string> inputs = {
      {"a.txt", Read("a.txt")}, {"a.packed", Read("a.packed")}, {"stub", Read("stub")}, {"manifest", Read("manifest")}};
  struct Case {
    std::string command;
    int code;
  } cases[] = {
      {"$INSTPACK build --stub stub --manifest manifest -o INSTALL.EXE 1>&- 2>&-", INSTPACK_OK},
      {"$INSTPACK build --stub stub --manifest manifest -o INSTALL.EXE 0<&- 2>&-", INSTPACK_OK},
      {"$INSTPACK build --stub stub --manifest manifest -o - 1>&- 2>&-", INSTPACK_OK},
      {"$INSTPACK pack a.txt - 1>&-", INSTPACK_OK},
      {"$INSTPACK unpack a.packed - 0<&- 1>&- 2>&-", INSTPACK_OK},
      {"$INSTPACK verify cut.exe 1>&- 2>&-", INSTPACK_DAMAGED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(Path("INSTALL.EXE"));
    EXPECT_EQ(Shell(c.command), c.code);
    if (c.command.find("-o INSTALL.EXE") != std::string::npos) {
      EXPECT_EQ(Read("INSTALL.EXE"), Read("REF.EXE"));
    }
    for (const auto &[name, bytes] : inputs) EXPECT_EQ(Read(name), bytes) << name;
  }
}

// The manifest is UTF-8 and the archive code page 437: "üBER" goes in as
// 0x81 "BER", list shows it as the installer will name the file, and a
// name with no code page 437 form is refused with its line and character.
TEST_F(InstpackTest, ManifestNamesAreStoredInCodePage437) {
  ASSERT_EQ(BuildWith("0 0 A.TXT a.txt\n"
                      "0 0 \xC3\xBC" "BER a.txt\n"
                      "0 0 \"\xC3\x86SOP \xE2\x95\x94.TXT\" a.txt\n"),
            INSTPACK_OK) << err;
  const std::string file = Read("INSTALL.EXE");
  EXPECT_NE(file.find(std::string("00.\x81" "BER\0", 8)), std::string::npos);
  EXPECT_NE(file.find(std::string("00.\x92SOP \xC9.TXT\0", 14)), std::string::npos);
  EXPECT_EQ(file.find("\xC3\xBC" "BER"), std::string::npos);
  ASSERT_EQ(Run({"list", Path("INSTALL.EXE")}), INSTPACK_OK) << err;
  EXPECT_NE(out.find("0    0    \xC3\xBC" "BER                     "), std::string::npos) << out;
  EXPECT_NE(out.find("0    0    \xC3\x86SOP \xE2\x95\x94.TXT              "), std::string::npos) << out;
  ASSERT_EQ(Run({"verify", Path("INSTALL.EXE")}), INSTPACK_OK) << err;

  const std::string refused[][2] = {
      {"0 0 A.TXT a.txt\n0 0 PRICE\xE2\x82\xAC.TXT a.txt\n",
       ":2: entry \"PRICE\xE2\x82\xAC.TXT\": the character \xE2\x82\xAC (U+20AC) at character 6 of the name"},
      {"0 0 A.TXT a.txt\n\n0 0 \xFC" "BER a.txt\n", ":3: entry \"\\xFCBER\": the byte \\xFC, which is no UTF-8"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c[0]);
    Write("INSTALL.EXE", "the installer built before");
    EXPECT_EQ(BuildWith(c[0]), INSTPACK_FAILED);
    EXPECT_NE(err.find(c[1]), std::string::npos) << err;
    EXPECT_EQ(Read("INSTALL.EXE"), "the installer built before");
  }
}

// Names of a hand-built archive holding ESC, BEL and a line end: list and
// verify write each control byte as \xNN, so the name can neither retitle
// the terminal nor split a line.
TEST_F(InstpackTest, ListAndVerifyWriteControlBytesAsCodes) {
  ASSERT_EQ(BuildWith("0 0 AxxxxxxxB a.txt\n"), INSTPACK_OK) << err;
  std::string file = Read("INSTALL.EXE");
  const std::size_t at = file.find("AxxxxxxxB");
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 9, "A\x1B]0;X\x07\nB");
  file[at - 3] = '\x1B';  // the component byte
  Write("INSTALL.EXE", file);
  const auto raw = [](const std::string &text) {
    for (char c : text)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
  };
  Run({"list", Path("INSTALL.EXE")});
  EXPECT_NE(out.find("\\x1B 0    A\\x1B]0;X\\x07\\x0AB"), std::string::npos) << out;
  EXPECT_FALSE(raw(out)) << out;
  EXPECT_FALSE(raw(err)) << err;
  EXPECT_EQ(Run({"verify", Path("INSTALL.EXE")}), INSTPACK_DAMAGED);
  EXPECT_NE(err.find("entry \"A\\x1B]0;X\\x07\\x0AB\""), std::string::npos) << err;
  EXPECT_FALSE(raw(out)) << out;
  EXPECT_FALSE(raw(err)) << err;
}
