// The shipped stub and the demo installer built on it carry no debug
// information and no symbol table; INSTALL.EXE.debug beside each holds them,
// and the debug link in the file names it with its checksum, so a debugger
// given only the program and a core reads the installer's frames by name and
// line, and without the debug file does not.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path StubInstaller = STUB_INSTALLER;
const fs::path DemoInstaller = DEMO_INSTALLER;

std::string ReadFile(const fs::path &path) {
  std::string bytes;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, got);
    std::fclose(f);
  }
  return bytes;
}

struct Section {
  std::uint32_t type;
  std::string bytes;  // empty for SHT_NOBITS
};

// The sections of a 64-bit ELF image by name; empty when it is not one.
std::map<std::string, Section> Sections(const std::string &image) {
  std::map<std::string, Section> out;
  Elf64_Ehdr eh;
  if (image.size() < sizeof eh || image.compare(0, SELFMAG, ELFMAG) != 0 || image[EI_CLASS] != ELFCLASS64) return out;
  std::memcpy(&eh, image.data(), sizeof eh);
  auto header = [&](std::size_t i) {
    Elf64_Shdr sh{};
    const std::size_t at = eh.e_shoff + i * sizeof sh;
    if (at + sizeof sh <= image.size()) std::memcpy(&sh, image.data() + at, sizeof sh);
    return sh;
  };
  auto contents = [&](const Elf64_Shdr &sh) {
    if (sh.sh_type == SHT_NOBITS || sh.sh_offset > image.size() || sh.sh_size > image.size() - sh.sh_offset)
      return std::string();
    return image.substr(sh.sh_offset, sh.sh_size);
  };
  const std::string names = contents(header(eh.e_shstrndx));
  for (std::size_t i = 1; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = header(i);
    if (sh.sh_name >= names.size()) continue;
    out[names.c_str() + sh.sh_name] = Section{sh.sh_type, contents(sh)};
  }
  return out;
}

// The checksum a debug link carries (the CRC-32 of zlib and gzip).
std::uint32_t Crc32(const std::string &bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Standard output and error of a shell command line.
std::string Output(const std::string &command) {
  std::string out;
  if (std::FILE *p = ::popen((command + " 2>&1").c_str(), "r")) {
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, p)) > 0) out.append(block, got);
    ::pclose(p);
  }
  return out;
}

std::string Quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "stub_test.XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(ShippedStub, CarriesNoDebugInformationButALinkToItsDebugFile) {
  for (const fs::path &program : {StubInstaller, DemoInstaller}) {
    SCOPED_TRACE(program);
    const std::map<std::string, Section> sections = Sections(ReadFile(program));
    ASSERT_TRUE(sections.count(".text")) << "not an ELF program";
    for (const auto &[name, section] : sections) {
      EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
      EXPECT_NE(name.rfind(".zdebug", 0), 0u) << name;
    }
    EXPECT_FALSE(sections.count(".symtab"));
    EXPECT_FALSE(sections.count(".strtab"));

    // The link: the debug file's name, padding to four bytes, its CRC.
    ASSERT_TRUE(sections.count(".gnu_debuglink"));
    const std::string &link = sections.at(".gnu_debuglink").bytes;
    const std::string name = link.c_str();
    EXPECT_EQ(name, "INSTALL.EXE.debug");
    const std::size_t crcAt = (name.size() + 4) & ~std::size_t{3};
    ASSERT_EQ(link.size(), crcAt + 4);
    std::uint32_t crc;
    std::memcpy(&crc, link.data() + crcAt, 4);

    const std::string debug = ReadFile(program.parent_path() / name);
    ASSERT_FALSE(debug.empty()) << "no " << name << " beside the program";
    EXPECT_EQ(crc, Crc32(debug));
    const std::map<std::string, Section> debugSections = Sections(debug);
    for (const char *wanted : {".debug_info", ".debug_line", ".symtab"}) {
      SCOPED_TRACE(wanted);
      ASSERT_TRUE(debugSections.count(wanted));
      EXPECT_FALSE(debugSections.at(wanted).bytes.empty());
    }
  }
}

// The C++ library members a file stream, <iostream> or the demangler would
// bring into the stub (together they were more than half of it): none may
// be linked. The link map names what pulled a member in.
TEST(ShippedStub, LinksNoLocaleStreamsOrDemangler) {
  const std::string map = ReadFile(STUB_MAP);
  ASSERT_FALSE(map.empty()) << "no link map " << STUB_MAP;
  std::vector<std::string> unwanted = {"locale-inst.o", "wlocale-inst.o", "cxx11-locale-inst.o", "locale_init.o",
                                       "fstream-inst.o", "sstream-inst.o", "istream-inst.o", "ostream-inst.o",
                                       "ios_init.o", "globals_io.o"};
#ifdef STUB_WITHOUT_DEMANGLER
  unwanted.push_back("cp-demangle.o");
#endif
  // The members taken from archives come first, each as "ARCHIVE(MEMBER)"
  // with the file and symbol that needed it on the next line.
  const std::string members = map.substr(0, map.find("\nDiscarded input sections"));
  ASSERT_NE(members.find("Archive member included"), std::string::npos);
  for (const std::string &member : unwanted) {
    SCOPED_TRACE(member);
    const std::size_t at = members.find("libstdc++.a(" + member + ")");
    EXPECT_EQ(at, std::string::npos) << members.substr(at, members.find('\n', members.find('\n', at) + 1) - at);
  }
}

// The signature check's cryptography is libsodium's, linked from its static
// library: the stub names no libsodium to load, and of libsodium it takes
// the verification and the digest, not its start-up (sodium_init, which
// would bring every primitive's implementation) nor its random generator.
TEST(ShippedStub, LinksLibsodiumStaticallyAndOnlyTheCheck) {
  const std::string map = ReadFile(STUB_MAP);
  ASSERT_FALSE(map.empty()) << "no link map " << STUB_MAP;
  const std::string members = map.substr(0, map.find("\nDiscarded input sections"));
  for (const char *wanted : {"open.o)", "ed25519_ref10.o)", "generichash_blake2b.o)"}) {
    SCOPED_TRACE(wanted);
    EXPECT_NE(members.find(std::string("-") + wanted), std::string::npos);
  }
  for (const char *unwanted : {"libsodium_la-core.o)", "randombytes", "argon2", "chacha20", "libsodium_la-utils.o)"}) {
    SCOPED_TRACE(unwanted);
    const std::size_t at = members.find(unwanted);
    EXPECT_EQ(at, std::string::npos) << members.substr(at == std::string::npos ? 0 : at, 200);
  }
  const std::string command = std::string(READELF_PROGRAM) + " -dW '" + STUB_INSTALLER + "'";
  std::string dynamic;
  if (std::FILE *pipe = popen(command.c_str(), "r")) {
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) dynamic.append(block, got);
    pclose(pipe);
  }
  ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("sodium"), std::string::npos) << dynamic;
}

// Each compilation unit's producer string in the debug file holds the
// options it was compiled with; the last -O is the one in force. The code
// that runs at a person's pace is small, the decoder and the file layer it
// writes through are fast, whatever folder layout the build files grow.
TEST(ShippedStub, ColdCodeIsOptimisedForSizeAndTheDecoderForSpeed) {
  const std::string dump = Output(std::string(READELF_PROGRAM) + " --debug-dump=info --dwarf-depth=1 " +
                                  Quote(STUB_DEBUG));
  std::map<std::string, std::string> producers;  // source file -> producer
  std::string producer;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = line.rfind("): ");
    if (colon == std::string::npos) continue;
    if (line.find("DW_AT_producer") != std::string::npos) producer = line.substr(colon + 3);
    if (line.find("DW_AT_name") != std::string::npos && !producer.empty()) {
      producers[line.substr(colon + 3)] = producer;
      producer.clear();
    }
  }
  ASSERT_FALSE(producers.empty()) << dump.substr(0, 2000);
  if (producers.begin()->second.rfind("GNU ", 0) != 0) GTEST_SKIP() << "not GCC: " << producers.begin()->second;

  struct Case {
    const char *source;
    const char *level;
  };
  const Case cases[] = {
      {"archive/decoder.cc", "-O2"}, {"archive/reader.cc", "-O2"},      {"os2/dos/file.cc", "-O2"},
      {"os2/pm/window.cc", "-Os"},   {"os2/pm/gui/draw.cc", "-Os"},    {"dialogs/progress.cc", "-Os"},
      {"os2/dos/drives.cc", "-Os"},  {"os2/pm/tty/tty_backend.cc", "-Os"}, {"os2/pm/tty/state.cc", "-Os"},
      {"os2/pm/tty/signals.cc", "-Os"}, {"os2/pm/tty/colours.cc", "-Os"},  {"os2/pm/tty/cells.cc", "-Os"},
      {"os2/pm/tty/draw.cc", "-Os"},  {"os2/pm/tty/keys.cc", "-Os"},       {"os2/pm/tty/mouse.cc", "-Os"},
      {"os2/pm/tty/input.cc", "-Os"}, {"os2/pm/tty/layout.cc", "-Os"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(producers.count(c.source));
    const std::string &p = producers.at(c.source);
    const std::size_t last = p.rfind(" -O");
    ASSERT_NE(last, std::string::npos) << p;
    EXPECT_EQ(p.substr(last + 1, p.find(' ', last + 1) - last - 1), c.level) << p;
  }
}

// The stub's run-time without the demangler still says what ended it: the
// type, mangled, and what().
TEST(ShippedStub, TerminateMessageNamesTheExceptionAndItsWhat) {
  const std::string command = std::string(TERMINATE_PROBE) + " 2>&1";
  std::string out;
  std::FILE *p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, p)) > 0) out.append(block, got);
  const int status = ::pclose(p);
  // The shell reports a child killed by SIGABRT as 128 + 6.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT) << status;
  EXPECT_NE(out.find("terminate called after throwing an instance of 'St13runtime_error'"), std::string::npos) << out;
  EXPECT_NE(out.find("what():  probe's own exception"), std::string::npos) << out;
}

// A core of the demo installer stopped in its archive scan, read afterwards
// by a debugger that is handed only the program and the core.
TEST(ShippedStub, CoreIsReadByNameAndLineThroughTheDebugLink) {
  ASSERT_TRUE(std::strlen(GDB_PROGRAM) > 0 && ::access(GDB_PROGRAM, X_OK) == 0)
      << "no gdb (scripts/install-deps.sh installs it)";
  const std::string gdb = std::string(GDB_PROGRAM) + " -batch -nx";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const fs::path core = dir.path / "core";
  ::setenv("OS2_PREFIX", (dir.path / "prefix").c_str(), 1);
  ::setenv("OS2_UI", "none", 1);
  ::unsetenv("OS2_UI_SCRIPT");
  const std::string made = Output(gdb + " -ex 'break FindArchive' -ex run -ex " + Quote("generate-core-file " + core.string()) +
                                  " -ex kill --args " + Quote(DemoInstaller.string()) + " 'C:\\TVL2'");
  ASSERT_TRUE(fs::exists(core)) << made;

  const std::string read = Output(gdb + " -ex bt " + Quote(DemoInstaller.string()) + " " + Quote(core.string()));
  EXPECT_NE(read.find("FindArchive ()"), std::string::npos) << read;
  EXPECT_NE(read.find("in UnpackThread () at "), std::string::npos) << read;
  EXPECT_NE(read.find("unpack.cc:"), std::string::npos) << read;

  // The same program without its debug file beside it: no names, no lines.
  const fs::path bare = dir.path / "bare" / "INSTALL.EXE";
  fs::create_directories(bare.parent_path());
  fs::copy_file(DemoInstaller, bare);
  const std::string unread = Output(gdb + " -ex bt " + Quote(bare.string()) + " " + Quote(core.string()));
  EXPECT_NE(unread.find("#1 "), std::string::npos) << unread;
  EXPECT_EQ(unread.find("UnpackThread"), std::string::npos) << unread;
  EXPECT_EQ(unread.find("unpack.cc:"), std::string::npos) << unread;
}

}  // namespace
