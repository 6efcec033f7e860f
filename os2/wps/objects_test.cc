// WinCreateObject / WinQueryObject on a temporary prefix's desktop folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os2/dos/syscalls.h"
#include "os2/dos/testprefix.h"
#include "os2/os2.h"
#include "os2/pm/session_testing.h"
#include "os2/pm/resource.h"
#include "os2/trace.h"
#include "os2/wps/wps.h"
#include "state/INSTALL.H"

namespace {

// Key -> value of the [Desktop Entry] group, values as written.
std::map<std::string, std::string> ReadEntry(const std::string &path) {
  std::map<std::string, std::string> keys;
  std::istringstream in(TestPrefix::Read(path));
  bool main = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      main = line == "[Desktop Entry]";
    } else if (main && line.find('=') != std::string::npos) {
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return keys;
}

// What a launcher makes of an Exec value: the string escapes undone, then
// split into arguments by the quoting rules. fieldCodes counts every %x other
// than %%.
struct ExecLine {
  std::vector<std::string> arguments;
  int fieldCodes = 0;
  bool broken = false;
};

ExecLine ParseExec(const std::string &value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      text += value[i];
    }
  }
  ExecLine line;
  std::string argument;
  bool inArgument = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size()) {
        // Only these four may be escaped; the rest is undefined.
        if (std::string("\"`$\\").find(text[i + 1]) == std::string::npos) line.broken = true;
        argument += text[++i];
      } else if (c == '`' || c == '$') {
        line.broken = true;  // a shell would expand it
        argument += c;
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
        argument += '%';
        ++i;
      } else {
        if (c == '%') ++line.fieldCodes;
        argument += c;
      }
    } else if (c == ' ') {
      if (inArgument) line.arguments.push_back(argument);
      argument.clear();
      inArgument = false;
    } else if (c == '"') {
      quoted = inArgument = true;
    } else {
      // Outside quotes every reserved character is a fault of the writer.
      if (std::string("\t\n\"'\\><~|&;$*?#()`").find(c) != std::string::npos) line.broken = true;
      if (c == '%') ++line.fieldCodes;
      argument += c;
      inArgument = true;
    }
  }
  if (quoted) line.broken = true;
  if (inArgument) line.arguments.push_back(argument);
  return line;
}

// "" when the validator accepts the file, else its complaint.
std::string Validate(const std::string &path) {
  std::string command = "desktop-file-validate '" + path + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  char block[512];
  while (pipe && fgets(block, sizeof block, pipe)) out += block;
  int status = pipe ? pclose(pipe) : -1;
  if (status != 0 && out.empty()) out = "exit status " + std::to_string(status);
  return out;
}

// The validator comes with the test dependencies; without it the test is
// reported as skipped, after all its other checks.
void ExpectValidEntry(const std::string &path) {
  if (system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "desktop-file-validate is not installed";
  EXPECT_EQ(Validate(path), "") << TestPrefix::Read(path);
}

std::vector<std::string> FolderNames(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *item = readdir(dir))
      if (std::string(item->d_name) != "." && std::string(item->d_name) != "..") names.push_back(item->d_name);
    closedir(dir);
  }
  return names;
}

// A new prefix whose drive C: is a folder in it, drive_c or one named
// `driveName` (anything a host file name can hold).
class DesktopObject : public ::testing::Test {
 protected:
  void SetUp() override {
    session_testing::TraceFile();  // before the layer's first line
    driveFolder = prefix.Host('c');
    ResetSyscalls();
  }
  void TearDown() override { ResetSyscalls(); }

  // Points c: at a new folder driveName in the prefix.
  void UseDriveFolder(const std::string &driveName) {
    driveFolder = prefix.Root() + "/" + driveName;
    ASSERT_EQ(mkdir(driveFolder.c_str(), 0755), 0);
    prefix.MapDrive('c', driveFolder);
  }

  // Makes C:\<dir> with TVL.EXE in it; returns the OS/2 InstallPath form
  // "C:\<DIR>\".
  std::string MakeInstallDir(const std::string &dir) {
    std::string host = driveFolder + "/" + dir;
    EXPECT_EQ(mkdir(host.c_str(), 0755), 0);
    std::ofstream(host + "/TVL.EXE") << "#!/bin/sh\n";
    return "C:\\" + dir + "\\";
  }

  static std::string SetupFor(const std::string &path) {
    return "EXENAME=" + path + "TVL.EXE;STARTUPDIR=" + path + ";CCVIEW=NO;ICON=" + path +
           "TVL.ICO;OBJECTID=<TVL2-" + path + ">";
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (const std::string &name : FolderNames(WpsDesktopFolder()))
      if (name.size() > 8 && name.substr(name.size() - 8) == ".desktop") entries.push_back(name);
    return entries;
  }

  TestPrefix prefix;
  std::string driveFolder;
};

TEST_F(DesktopObject, CreatesAValidEntryThatQueryFinds) {
  std::string path = MakeInstallDir("TVL2");
  // The program's own icon array stands in for the product's icon.
  const BinaryResource *icon = FindPointerResource(ID_PROGRAM_ICON);
  ASSERT_NE(icon, nullptr);
  TestPrefix::Write(driveFolder + "/TVL2/TVL.ICO", std::string(reinterpret_cast<const char *>(icon->data), icon->size));
  std::string id = "<TVL2-" + path + ">";
  ASSERT_EQ(WinQueryObject(id.c_str()), NULLHANDLE);

  HOBJECT made = WinCreateObject("WPProgram", "Tervalo/2", SetupFor(path).c_str(), "<WP_DESKTOP>",
                                 CO_REPLACEIFEXISTS);
  ASSERT_NE(made, NULLHANDLE);
  EXPECT_EQ(WinQueryObject(id.c_str()), made);
  EXPECT_EQ(WinQueryObject("<TVL2-C:\\OTHER\\>"), NULLHANDLE);

  EXPECT_EQ(WpsDesktopFolder(), prefix.Root() + "/desktop");
  ASSERT_EQ(Entries().size(), 1u);
  std::string file = WpsDesktopFolder() + "/" + Entries()[0];
  auto keys = ReadEntry(file);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Tervalo/2");
  EXPECT_EQ(keys["X-OS2-ObjectId"], "<TVL2-C:\\\\TVL2\\\\>");
  EXPECT_EQ(keys["Path"], driveFolder + "/TVL2");
  ExecLine exec = ParseExec(keys["Exec"]);
  EXPECT_FALSE(exec.broken);
  EXPECT_EQ(exec.fieldCodes, 0);
  EXPECT_EQ(exec.arguments, std::vector<std::string>{driveFolder + "/TVL2/TVL.EXE"});
  // Icon: an absolute path to a PNG beside the entry, of the array's largest
  // image (40 x 40).
  ASSERT_EQ(keys["Icon"].substr(0, WpsDesktopFolder().size() + 1), WpsDesktopFolder() + "/");
  std::string png = TestPrefix::Read(keys["Icon"]);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x28\0\0\0\x28", 8));
  ExpectValidEntry(file);

  auto trace = session_testing::TraceLines();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "object create \"<TVL2-C:\\\\TVL2\\\\>\"");
  EXPECT_EQ(trace.back(), "object exists \"<TVL2-C:\\\\TVL2\\\\>\"");
}

TEST_F(DesktopObject, ReplaceKeepsOneEntryPerId) {
  std::string first = MakeInstallDir("TVL2");
  std::string second = MakeInstallDir("OTHER");
  ASSERT_NE(WinCreateObject("WPProgram", "Old", SetupFor(first).c_str(), "<WP_DESKTOP>", CO_REPLACEIFEXISTS),
            NULLHANDLE);
  ASSERT_NE(WinCreateObject("WPProgram", "Tervalo/2", SetupFor(second).c_str(), "<WP_DESKTOP>",
                            CO_REPLACEIFEXISTS),
            NULLHANDLE);
  ASSERT_NE(WinCreateObject("WPProgram", "New", SetupFor(first).c_str(), "<WP_DESKTOP>", CO_REPLACEIFEXISTS),
            NULLHANDLE);
  EXPECT_EQ(WinCreateObject("WPProgram", "Refused", SetupFor(first).c_str(), "<WP_DESKTOP>", CO_FAILIFEXISTS),
            NULLHANDLE);

  // Two ids, two entries; the first holds the newest title. Nothing else
  // (no temporary file) is left in the folder.
  ASSERT_EQ(Entries().size(), 2u);
  EXPECT_EQ(FolderNames(WpsDesktopFolder()).size(), 2u);
  std::map<std::string, std::string> titles;
  for (const std::string &name : Entries()) {
    auto keys = ReadEntry(WpsDesktopFolder() + "/" + name);
    titles[keys["X-OS2-ObjectId"]] = keys["Name"];
  }
  EXPECT_EQ(titles["<TVL2-C:\\\\TVL2\\\\>"], "New");
  EXPECT_EQ(titles["<TVL2-C:\\\\OTHER\\\\>"], "Tervalo/2");
}

TEST_F(DesktopObject, FindsAnEntryByItsIdWhateverItsFileName) {
  std::string path = MakeInstallDir("TVL2");
  ASSERT_NE(WinCreateObject("WPProgram", "Tervalo/2", SetupFor(path).c_str(), "<WP_DESKTOP>",
                            CO_REPLACEIFEXISTS),
            NULLHANDLE);
  std::string folder = WpsDesktopFolder();
  ASSERT_EQ(rename((folder + "/" + Entries()[0]).c_str(), (folder + "/renamed.desktop").c_str()), 0);
  EXPECT_NE(WinQueryObject(("<TVL2-" + path + ">").c_str()), NULLHANDLE);
  ASSERT_NE(WinCreateObject("WPProgram", "Again", SetupFor(path).c_str(), "<WP_DESKTOP>", CO_REPLACEIFEXISTS),
            NULLHANDLE);
  ASSERT_EQ(Entries(), std::vector<std::string>{"renamed.desktop"});
  EXPECT_EQ(ReadEntry(folder + "/renamed.desktop")["Name"], "Again");
}

// A directory name that a shell or a launcher would read as more than a file
// name: quotes, blanks, '%' field codes, '$' and '`' expansions, ';', '\'.
// Both the drive's host folder and the OS/2 directory carry such bytes (OS/2
// names cannot hold '"', the host folder can).
TEST_F(DesktopObject, HostilePathStaysOneQuotedArgument) {
  struct Case {
    const char *driveFolder;
    const char *dir;
    bool entry;  // false: no Exec line can hold it, so no entry is made
  };
  const Case cases[] = {
      {"plain", "MY DIR 100% $HOME;X", true},
      {"we \"ird\" `id` $(id) %f %U \\x \\\\y & | ; > <", "A;B %F $PATH", true},
      {"quote'", "'SINGLE' ~ # ( ) = ^;^", true},
      {"ütf-8 ✓", "%%%", true},
      {"tab\there", "TVL2", false},
      {"newline\nhere", "TVL2", false},
  };
  int serial = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.driveFolder) + " / " + c.dir);
    std::string clear = "rm -rf '" + WpsDesktopFolder() + "'";
    ASSERT_EQ(system(clear.c_str()), 0);
    UseDriveFolder(std::string(c.driveFolder) + std::to_string(serial++));
    std::string path = MakeInstallDir(c.dir);
    std::string id = "<TVL2-" + path + ">";
    HOBJECT made = WinCreateObject("WPProgram", "Tervalo/2", SetupFor(path).c_str(), "<WP_DESKTOP>",
                                   CO_REPLACEIFEXISTS);
    if (!c.entry) {
      EXPECT_EQ(made, NULLHANDLE);
      EXPECT_EQ(WinQueryObject(id.c_str()), NULLHANDLE);
      EXPECT_TRUE(Entries().empty());
      continue;
    }
    ASSERT_NE(made, NULLHANDLE);
    EXPECT_EQ(WinQueryObject(id.c_str()), made);
    ASSERT_EQ(Entries().size(), 1u);
    std::string file = WpsDesktopFolder() + "/" + Entries()[0];
    auto keys = ReadEntry(file);
    ExecLine exec = ParseExec(keys["Exec"]);
    EXPECT_FALSE(exec.broken) << keys["Exec"];
    EXPECT_EQ(exec.fieldCodes, 0) << keys["Exec"];
    EXPECT_EQ(exec.arguments, std::vector<std::string>{driveFolder + "/" + c.dir + "/TVL.EXE"})
        << keys["Exec"];
    EXPECT_EQ(keys["Name"], "Tervalo/2");
    ExpectValidEntry(file);
  }
}

TEST_F(DesktopObject, RefusesOtherClassesLocationsAndSetups) {
  std::string path = MakeInstallDir("TVL2");
  std::string setup = SetupFor(path);
  struct Case {
    const char *what;
    const char *className;
    const char *location;
    std::string setup;
  };
  const Case cases[] = {
      {"folder class", "WPFolder", "<WP_DESKTOP>", setup},
      {"class in other case", "wpprogram", "<WP_DESKTOP>", setup},
      {"null class", nullptr, "<WP_DESKTOP>", setup},
      {"other location", "WPProgram", "<WP_START>", setup},
      {"null location", "WPProgram", nullptr, setup},
      {"no object id", "WPProgram", "<WP_DESKTOP>", "EXENAME=" + path + "TVL.EXE"},
      {"no program", "WPProgram", "<WP_DESKTOP>", "STARTUPDIR=" + path + ";OBJECTID=<X>"},
      {"program on no drive", "WPProgram", "<WP_DESKTOP>", "EXENAME=Q:\\TVL.EXE;OBJECTID=<X>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WinCreateObject(c.className, "Tervalo/2", c.setup.c_str(), c.location, CO_REPLACEIFEXISTS),
              NULLHANDLE);
    EXPECT_TRUE(Entries().empty());
  }
}

// A refusal is not silent: the trace gets `object failed "ID" REASON` and
// standard error one line naming the id, whatever the caller does with the
// null handle.
TEST_F(DesktopObject, EachRefusalIsTracedAndSaidOnStandardError) {
  std::string path = MakeInstallDir("TVL2");
  const std::string id = "<TVL2-" + path + ">";
  struct Case {
    const char *what;
    std::function<void(DesktopObject &)> prepare;
    std::string className;
    std::string setup;
    const char *reason;  // a part of the reason
  };
  const Case cases[] = {
      {"desktop is a file",
       [](DesktopObject &) { std::ofstream(WpsDesktopFolder()) << "not a folder"; }, "WPProgram", SetupFor(path),
       "is no folder that can be made"},
      {"desktop cannot be written",
       [](DesktopObject &) {
         mkdir(WpsDesktopFolder().c_str(), 0755);
         FailNthSyscall(SYS_OPEN, 1, EACCES, true);
       },
       "WPProgram", SetupFor(path), "cannot write"},
      {"program on no drive", [](DesktopObject &) {}, "WPProgram", "EXENAME=Q:\\TVL.EXE;OBJECTID=" + id,
       "is on no drive"},
      {"other class", [](DesktopObject &) {}, "WPFolder", SetupFor(path), "only class WPProgram"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(WpsDesktopFolder());
    ResetSyscalls();
    c.prepare(*this);
    session_testing::TraceMark mark;
    ::testing::internal::CaptureStderr();
    HOBJECT made = WinCreateObject(c.className.c_str(), "Tervalo/2", c.setup.c_str(), "<WP_DESKTOP>",
                                   CO_REPLACEIFEXISTS);
    const std::string error = ::testing::internal::GetCapturedStderr();
    ResetSyscalls();
    EXPECT_EQ(made, NULLHANDLE);
    const std::vector<std::string> lines = mark.Lines("object ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("object failed " + TraceQuote(id) + " ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(error.rfind("WinCreateObject: " + id + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  }
  std::filesystem::remove_all(WpsDesktopFolder());
}

// The entry is replaced whole or not at all: a failure at any step of the
// write leaves the old entry as it was and no temporary file behind.
TEST_F(DesktopObject, FailedReplaceKeepsTheOldEntry) {
  std::string path = MakeInstallDir("TVL2");
  ASSERT_NE(WinCreateObject("WPProgram", "Old", SetupFor(path).c_str(), "<WP_DESKTOP>", CO_REPLACEIFEXISTS),
            NULLHANDLE);
  ASSERT_EQ(Entries().size(), 1u);
  std::string file = WpsDesktopFolder() + "/" + Entries()[0];
  std::string before = TestPrefix::Read(file);
  const Syscall steps[] = {SYS_OPEN, SYS_WRITE, SYS_FSYNC, SYS_CLOSE, SYS_RENAME};
  for (Syscall step : steps) {
    SCOPED_TRACE(step);
    ResetSyscalls();
    // Fail every call of this kind from now on, so it does not matter how
    // many the lookup before the write makes.
    FailNthSyscall(step, 1, step == SYS_WRITE ? ENOSPC : EIO, true);
    HOBJECT made = WinCreateObject("WPProgram", "New", SetupFor(path).c_str(), "<WP_DESKTOP>",
                                   CO_REPLACEIFEXISTS);
    ResetSyscalls();
    EXPECT_EQ(made, NULLHANDLE);
    EXPECT_EQ(TestPrefix::Read(file), before);
    EXPECT_EQ(FolderNames(WpsDesktopFolder()).size(), 1u);
  }
}

TEST(WpsEntryName, IsOnePlainFileNameForAnyId) {
  const std::string ids[] = {
      "<TVL2-C:\\TVL2\\>", "../../etc/passwd", "/", ".", "..", "", std::string(300, '/'),
      std::string(1000, 'A'), "<TVL2-C:\\\x01\x7f\xff>",
  };
  std::map<std::string, std::string> seen;
  for (const std::string &id : ids) {
    SCOPED_TRACE(id);
    std::string name = WpsEntryName(id);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name[0], '.');
    EXPECT_LE(name.size(), 100u);
    EXPECT_EQ(name.substr(name.size() - 8), ".desktop");
    for (char c : name)
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') << name;
    EXPECT_TRUE(seen.emplace(name, id).second) << "same name as " << seen[name];
  }
  EXPECT_EQ(WpsEntryName(ids[0]).substr(0, 12), "TVL2-C-TVL2-");
}

}  // namespace
