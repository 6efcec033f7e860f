// Installs an administrator drives across many machines: the unattended
// answers (OS2_COMPONENTS, OS2_CONFIGSYS, OS2_DESKTOP), the dry run, and the
// result document (OS2_RESULT) at every end, each document held to the schema
// by scripts/validate-result.py (Debian's python3-jsonschema).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/machine.h"

namespace fs = std::filesystem;

namespace {

const fs::path DemoInstaller = DEMO_INSTALLER;
// PayloadSize takes the sizes from this folder, so the space figure in a plan is checked against
// the payload files themselves and not against numbers kept in the test.
const fs::path PayloadFiles = PAYLOAD_FILES_DIR;
const fs::path Validator = VALIDATE_RESULT;

// LIBPATH here lacks the leading ".;", which gives an install something to change. The tests
// compare whole files, so the CR LF line ends and the REM line have to come through a rewrite
// untouched.
const char PlainConfig[] = "REM demo\r\nLIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n";
// PlainConfig with ".;" put in straight after "LIBPATH=" and no other byte changed.
const char RewrittenConfig[] = "REM demo\r\nLIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n";

// The demo product's files by component (payload/MANIFEST).
const std::map<char, std::vector<std::string>> ComponentFiles = {
    {'0', {"TVL.EXE", "TVL.ICO", "TVL.HLP", "TVLKEYB.DAT", "TVLCPG.DAT"}},
    {'1', {"HLLAPI32.DLL", "HLLPM.DLL", "HLLDEMO.CMD"}},
    {'2', {"SEND.EXE", "RECEIVE.EXE"}},
    {'3', {"DAS2REXX.EXE", "DASVERBS.DAT"}},
    {'4', {"KEYSHOW.EXE"}},
    {'5', {"TVLGUIDE.INF"}},
};
// The order in which plans and result lists name the files. It isn't the order of the component
// keys: TVLGUIDE.INF belongs to component 5 but stands sixth, before the files of component 1. The
// 14 names here are the same 14 as in ComponentFiles, so a change to the payload has to be made in
// both.
const char *const ArchiveOrder[] = {"TVL.EXE",      "TVL.ICO",      "TVL.HLP",   "TVLKEYB.DAT",  "TVLCPG.DAT",
                                    "TVLGUIDE.INF", "HLLAPI32.DLL", "HLLPM.DLL", "HLLDEMO.CMD",  "SEND.EXE",
                                    "RECEIVE.EXE",  "DAS2REXX.EXE", "DASVERBS.DAT", "KEYSHOW.EXE"};

// Joins the files of the components given as digits, so "013" gives 5 + 3 + 2 = 10 names. A digit
// without an entry in ComponentFiles makes at() throw, which fails the test. The result is a set
// so that it compares directly with Listing, whatever the order on disk.
std::set<std::string> FilesOf(const std::string &components) {
  std::set<std::string> names;
  for (char c : components)
    for (const std::string &name : ComponentFiles.at(c)) names.insert(name);
  return names;
}

// Gives the names directly in a folder, subfolders included but not entered. A folder that does
// not exist gives the empty set, so callers can count entries in a folder the install may not have
// made.
std::set<std::string> Listing(const fs::path &dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Everything under a folder, as names with their type, mode, size, time and
// bytes: two snapshots are equal only when nothing at all was written.
std::map<std::string, std::string> Snapshot(const fs::path &root) {
  // Keys are paths relative to root, and root itself has no entry. A file that appears, disappears
  // or changes between two snapshots makes the maps differ.
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none); it != fs::end(it); ++it) {
    struct stat st {};
    // lstat describes a link itself and not what it points to, so a dangling link works and a
    // changed link shows. The time goes into the line down to the nanosecond, so a file rewritten
    // with the same bytes normally still differs.
    lstat(it->path().c_str(), &st);
    std::ostringstream line;
    line << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
    // Bytes are read from regular files alone; reading something like a FIFO here could block the
    // test.
    if (S_ISREG(st.st_mode)) line << ' ' << ReadFile(it->path());
    if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(it->path()).string();
    state[fs::relative(it->path(), root).string()] = line.str();
    // Keeps the walk from leaving root through a link to a folder. The flag counts for the next
    // increment only, so it is set again at each link.
    if (S_ISLNK(st.st_mode)) it.disable_recursion_pending();
  }
  return state;
}

// A folder of the test's own outside the machine, for what a run writes
// beside it (its output, its result), removed at the end.
class Scratch {
 public:
  // mkdtemp replaces the X characters in the string it is given and makes the folder, hence the
  // local, writable string. If it fails the constructor throws, and the destructor then does not
  // run, so there is no attempt to remove an unset path.
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "fleetrun.XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    dir_ = templ;
  }
  ~Scratch() {
    // The overload with an error code reports failure through it, so a folder that cannot be
    // removed does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path &Dir() const { return dir_; }

 private:
  fs::path dir_;
};

// What is left of a run once it has ended. exitCode stays -1 when the process was killed or ended
// by a signal, which matches no code the tests expect. result stays empty when no document was
// found, and ExpectValidResult reports that.
struct FleetRun {
  int exitCode = -1;
  std::string out, err, trace, result;
};

// A run that may still be going. The paths are kept so that a test can follow the trace while the
// installer works. Pass it to Finish once, since that is where the child is reaped.
struct Started {
  pid_t pid = -1;
  fs::path out, err, trace;
};

Started Start(const Machine &machine, const Scratch &scratch, const fs::path &installer,
              const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
  // The number is shared by all runs of this test program, so several runs in one Scratch, even at
  // the same time, write to output, error and trace files of their own.
  static int serial = 0;
  const std::string id = std::to_string(++serial);
  Started run;
  run.out = scratch.Dir() / ("out-" + id);
  run.err = scratch.Dir() / ("err-" + id);
  run.trace = scratch.Dir() / ("trace-" + id);
  std::map<std::string, std::string> vars = {
      {"OS2_PREFIX", machine.Prefix().string()}, {"OS2_UI", "none"}, {"OS2_TRACE", run.trace.string()}};
  // The caller's values go in after the defaults, so a test can replace any of the three defaults
  // as well as add settings.
  for (const auto &[name, value] : env) vars[name] = value;
  StartOptions options;
  options.env = vars;
  // These would change a run if they came in from the shell that started the tests. Some of them
  // are also set through env, as OS2_RESULT is by RunWithResult, and the tests depend on such a
  // name ending up set.
  options.unset = {"OS2_RESULT", "OS2_COMPONENTS", "OS2_CONFIGSYS", "OS2_DESKTOP", "OS2_UNCHANGED", "OS2_FAULT"};
  options.output = run.out;
  options.error = run.err;
  run.pid = StartInstaller(installer, args, options);
  return run;
}

// Waits for the child and then collects its files. It polls because waitpid has no time limit of
// its own: a run that hangs is killed after 120 seconds and fails its test instead of stopping the
// whole program.
FleetRun Finish(const Started &started, const fs::path &resultFile = {}) {
  FleetRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (waitpid(started.pid, &status, WNOHANG) == started.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The second waitpid blocks, which is short after SIGKILL, and reaps the child. The status
      // of -1 then marks the run as killed here, so that exitCode keeps its -1.
      kill(started.pid, SIGKILL);
      waitpid(started.pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  // The files are read after the process has ended, so they hold all it wrote.
  run.out = ReadFile(started.out);
  run.err = ReadFile(started.err);
  run.trace = ReadFile(started.trace);
  // The path is left empty when several runs share one document, because what lies there need not
  // come from this run.
  if (!resultFile.empty() && fs::exists(resultFile)) run.result = ReadFile(resultFile);
  return run;
}

// Runs the installer with OS2_RESULT in the scratch folder; the document
// read back is in run.result.
FleetRun RunWithResult(const Machine &machine, const Scratch &scratch, const std::vector<std::string> &args,
                       std::map<std::string, std::string> env = {}, const fs::path &installer = DemoInstaller) {
  const fs::path result = scratch.Dir() / "result.json";
  // Whatever lies at this name is removed before the start. A run that writes no document
  // therefore leaves run.result empty, and the document of an earlier run in the same Scratch is
  // not taken for its own.
  fs::remove(result);
  // A caller may name another place for the document. Finish still reads result.json in the
  // scratch folder, so run.result is then empty unless both are the same path.
  if (!env.count("OS2_RESULT")) env["OS2_RESULT"] = result.string();
  return Finish(Start(machine, scratch, installer, args, env), result);
}

// Runs a one-line import and takes exit status 0 as present. A missing interpreter and a missing
// module both give another status, and the error text is thrown away because absence is an
// expected case.
bool ValidatorPresent() {
  const std::string command = "/usr/bin/python3 -c 'import jsonschema' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Holds one document to the schema.
void ExpectValidResult(const std::string &document, const Scratch &scratch) {
  // ASSERT leaves this helper, not the test that called it. The caller goes on, and its Field
  // checks on the empty document then compare against "(missing)".
  ASSERT_FALSE(document.empty()) << "no result was written";
  const fs::path file = scratch.Dir() / "to-validate.json";
  WriteFile(file, document);
  // Standard error is joined to standard output, so the validator's complaint is in the failure
  // message together with the document.
  const auto [said, code] = CommandOutput(Validator.string() + " " + file.string() + " 2>&1");
  EXPECT_EQ(code, 0) << said << document;
  fs::remove(file);
}

// The raw JSON value of a field of the document (the writer puts each on a
// line of its own): "\"complete\"", "true", "[\"C:\\\\TVL2\\\\TVL.EXE\"]".
std::string Field(const std::string &document, const std::string &name) {
  const std::string key = "\"" + name + "\": ";
  // Finds the first place where the name stands as a key, at any depth. That suits names that
  // occur once. "action" appears for CONFIG.SYS and for the desktop, so the tests search for the
  // whole pair of key and value instead.
  const std::size_t at = document.find(key);
  if (at == std::string::npos) return "(missing)";
  const std::size_t begin = at + key.size();
  // Without a newline end is npos, and substr then stops at the end of the document by itself.
  std::size_t end = document.find('\n', begin);
  std::string value = document.substr(begin, end - begin);
  // Takes off the comma that separates this field from the next, so a line ending in `"exitCode":
  // 2,` gives 2. Commas inside a list stay, since the closing bracket comes after them.
  if (!value.empty() && value.back() == ',') value.pop_back();
  return value;
}

// Turns a path into a JSON string as the document spells it: C:\TVL2 becomes "C:\\TVL2", quotes
// included. Backslashes are all it escapes, so it is meant for plain names without quotes or
// control characters.
std::string JsonPath(const std::string &os2) {
  std::string out = "\"";
  for (char c : os2) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Builds the list as one line of text to compare with Field. The order of the paths and the ", "
// between them must match the document exactly. The size is above 1 once something follows the
// opening bracket, so an empty list gives "[]".
std::string JsonList(const std::vector<std::string> &os2Paths) {
  std::string out = "[";
  for (const std::string &p : os2Paths) out += (out.size() > 1 ? ", " : "") + JsonPath(p);
  return out + "]";
}

// The newline at the end of a text does not start another line: "a\nb\n" gives two lines and an
// empty text gives none. The tests that count lines rely on this. A CR, if there is one, stays on
// its line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::uintmax_t PayloadSize(const std::string &name) { return fs::file_size(PayloadFiles / name); }

// This has to be a macro. GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and let the test run on.
#define REQUIRE_VALIDATOR() \
  if (!ValidatorPresent()) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/install-deps.sh)"

// ---------------------------------------------------------------------------
// The answers
// ---------------------------------------------------------------------------

TEST(UnattendedAnswers, ComponentsChooseTheFilesAndBringInTheirPrerequisites) {
  REQUIRE_VALIDATOR();
  struct Case {
    const char *value;
    std::string installed;  // components whose files are there
    const char *added;      // componentsAdded in the result
  };
  // Component 0 is installed in all the rows, even for "none". Components 2 and 3 need 1: "2"
  // installs 012 and reports [1], while "1,2,3,4,5" names 1 itself and reports nothing added.
  // "5,3,3" shows that order and duplicates do not matter, and " 4 , 5 " that blanks around the
  // numbers are accepted.
  const Case cases[] = {
      {"all", "012345", "[]"}, {"none", "0", "[]"},     {"1", "01", "[]"},        {"2", "012", "[1]"},
      {"2,3", "0123", "[1]"},  {" 4 , 5 ", "045", "[]"}, {"5,3,3", "0135", "[1]"}, {"1,2,3,4,5", "012345", "[]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    // A new machine for each row, since files left by an earlier row would show up in the listing
    // of the target.
    Machine machine;
    Scratch scratch;
    FleetRun run = RunWithResult(machine, scratch, {"C:\\TVL2"}, {{"OS2_COMPONENTS", c.value}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The sets must be equal, so a file too many in the target, such as a leftover temporary,
    // fails as surely as a missing one.
    EXPECT_EQ(Listing(machine.DriveC() / "TVL2"), FilesOf(c.installed));
    ExpectValidResult(run.result, scratch);
    EXPECT_EQ(Field(run.result, "componentsAdded"), c.added);
    const std::string warning =
        "INSTALL: You did not enable one or more options that were required by other enabled options.  The "
        "required options have been enabled automatically.  Added: 1\n";
    // With nothing added the warning must be absent. Otherwise its full text is expected, ending
    // in "Added: 1", as 1 is the one prerequisite these rows can bring in.
    if (std::string(c.added) == "[]")
      EXPECT_EQ(run.err.find("Added:"), std::string::npos) << run.err;
    else
      EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
  }
}

TEST(UnattendedAnswers, AMalformedValueIsAStartupErrorNamingTheVariable) {
  REQUIRE_VALIDATOR();
  // The near misses matter most. "0" is refused although component 0 is installed anyway, "12" is
  // not read as 1 and 2, "All" and "YES" show that case counts, and "no " shows that OS2_DESKTOP
  // takes no trailing blank although the component list allows blanks.
  const std::pair<const char *, const char *> cases[] = {
      {"OS2_COMPONENTS", "6"},     {"OS2_COMPONENTS", "0"},   {"OS2_COMPONENTS", "1,,2"},
      {"OS2_COMPONENTS", "12"},    {"OS2_COMPONENTS", "1;2"}, {"OS2_COMPONENTS", "All"},
      {"OS2_COMPONENTS", "1,"},    {"OS2_COMPONENTS", "x"},   {"OS2_CONFIGSYS", "YES"},
      {"OS2_CONFIGSYS", "true"},   {"OS2_DESKTOP", "1"},      {"OS2_DESKTOP", "no "},
      {"OS2_UNCHANGED", "yes"},
  };
  for (const auto &[name, value] : cases) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    // Taken after CONFIG.SYS is in place. The run's output and its result go to the scratch folder
    // outside the machine, so they cannot make the snapshots differ.
    const auto before = Snapshot(machine.Prefix());
    Scratch scratch;
    FleetRun run = RunWithResult(machine, scratch, {"C:\\TVL2"}, {{name, value}});
    EXPECT_EQ(run.exitCode, 1);
    // rfind with position 0 tests whether the text starts with the string. For the first row the
    // line has to begin with INSTALL: OS2_COMPONENTS: "6": and the reason after it is left open.
    EXPECT_EQ(run.err.rfind(std::string("INSTALL: ") + name + ": \"" + value + "\": ", 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(Snapshot(machine.Prefix()), before);
    // OS2_RESULT itself is good in these rows, so a run refused for another setting still has to
    // leave a document.
    ExpectValidResult(run.result, scratch);
    EXPECT_EQ(Field(run.result, "outcome"), "\"failed\"");
    EXPECT_EQ(Field(run.result, "category"), "\"startup\"");
    EXPECT_EQ(Field(run.result, "changed"), "false");
  }
  // The result's own setting: a folder that is not there, or a folder.
  for (const char *where : {"/nonexistent-folder/result.json", "/tmp"}) {
    SCOPED_TRACE(where);
    Machine machine;
    Scratch scratch;
    // Here the place for the document is what is wrong, so there is none to validate. The exit
    // code, the message and a target that was not created show that the run stopped before
    // installing.
    FleetRun run = RunWithResult(machine, scratch, {"C:\\TVL2"}, {{"OS2_RESULT", where}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind(std::string("INSTALL: OS2_RESULT: \"") + where + "\": ", 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "TVL2"));
  }
}

TEST(UnattendedAnswers, ConfigSysAndDesktopAnswersReplaceTheSilentYes) {
  REQUIRE_VALIDATOR();
  struct Case {
    const char *configsys, *desktop;  // "" = not given
    bool rewritten, icon;
    const char *configAction, *desktopAction;
    int finalMessage;
  };
  // The first two rows expect the same, so leaving an answer out means yes. The final message
  // follows the desktop answer alone: 311 with an icon and 312 without, whatever was said about
  // CONFIG.SYS.
  const Case cases[] = {
      {"", "", true, true, "added", "created", 311},
      {"yes", "yes", true, true, "added", "created", 311},
      {"no", "yes", false, true, "declined", "created", 311},
      {"yes", "no", true, false, "added", "declined", 312},
      {"no", "no", false, false, "declined", "declined", 312},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.configsys) + "/" + c.desktop);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Scratch scratch;
    std::map<std::string, std::string> env;
    // An empty string stands for a variable that is not set at all. Passing it on as an empty
    // value would be a different case.
    if (*c.configsys) env["OS2_CONFIGSYS"] = c.configsys;
    if (*c.desktop) env["OS2_DESKTOP"] = c.desktop;
    FleetRun run = RunWithResult(machine, scratch, {"C:\\TVL2"}, env);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(machine.DriveC() / "CONFIG.SYS"), c.rewritten ? RewrittenConfig : PlainConfig);
    // The backup goes with the rewrite: no CONFIG.BAK may appear when the change was declined.
    // CONFIG.TMP must be gone in both cases.
    EXPECT_EQ(fs::exists(machine.DriveC() / "CONFIG.BAK"), c.rewritten);
    EXPECT_FALSE(fs::exists(machine.DriveC() / "CONFIG.TMP"));
    int entries = 0;
    for (const std::string &name : Listing(machine.Prefix() / "desktop"))
      if (fs::path(name).extension() == ".desktop") ++entries;
    EXPECT_EQ(entries, c.icon ? 1 : 0);
    ExpectValidResult(run.result, scratch);
    EXPECT_NE(run.result.find(std::string("\"action\": \"") + c.configAction + "\""), std::string::npos)
        << run.result;
    EXPECT_NE(run.result.find(std::string("\"action\": \"") + c.desktopAction + "\""), std::string::npos)
        << run.result;
    EXPECT_EQ(Field(run.result, "messageId"), std::to_string(c.finalMessage));
    // Both lines are reported even when the change is declined; "after" is then the line as it
    // would have become. The backup field tells the two apart, as it is null when nothing was
    // rewritten.
    EXPECT_EQ(Field(run.result, "before"), "\"LIBPATH=C:\\\\OS2\\\\DLL;C:\\\\MMOS2\\\\DLL;\"");
    EXPECT_EQ(Field(run.result, "after"), "\"LIBPATH=.;C:\\\\OS2\\\\DLL;C:\\\\MMOS2\\\\DLL;\"");
    EXPECT_EQ(Field(run.result, "backup"), c.rewritten ? "\"C:\\\\CONFIG.BAK\"" : "null");
  }
}

// ---------------------------------------------------------------------------
// The dry run
// ---------------------------------------------------------------------------

TEST(DryRun, PrintsThePlanAndWritesNothingAtAll) {
  REQUIRE_VALIDATOR();
  for (const char *spelling : {"--dry-run", "/DRYRUN", "/dryrun"}) {
    SCOPED_TRACE(spelling);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    const auto before = Snapshot(machine.Prefix());
    Scratch scratch;
    // The target is given in lower case, while the plan and the document are expected to name it
    // C:\TVL2.
    FleetRun run = RunWithResult(machine, scratch, {spelling, "c:\\tvl2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Snapshot(machine.Prefix()), before);

    // The plan in full and in order: the folder, the files in archive order, the LIBPATH line
    // before and after, the backup and the desktop entry. The line about space comes last and is
    // checked apart from these.
    std::vector<std::string> expected = {"mkdir C:\\TVL2"};
    std::uintmax_t total = 0, largest = 0;
    for (const char *name : ArchiveOrder) {
      expected.push_back(std::string("create C:\\TVL2\\") + name);
      // The space needed is expected to be the sum of all files plus the largest one once more.
      // With files of 10, 30 and 20 bytes that would be 60 + 30 = 90.
      total += PayloadSize(name);
      largest = std::max(largest, PayloadSize(name));
    }
    expected.push_back("libpath before LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;");
    expected.push_back("libpath after LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;");
    expected.push_back("backup C:\\CONFIG.BAK");
    expected.push_back("desktop create <TVL2-C:\\TVL2\\>");
    std::vector<std::string> lines = Lines(run.out);
    // The one extra line is the space line. This has to be an ASSERT, because the lines below use
    // end() - 1 and back(), which need a last line to exist.
    ASSERT_EQ(lines.size(), expected.size() + 1) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
    // Compared only up to "free ", because the free space depends on the machine running the test.
    EXPECT_EQ(lines.back().rfind("space needed " + std::to_string(total + largest) + " free ", 0), 0u)
        << lines.back();

    ExpectValidResult(run.result, scratch);
    EXPECT_EQ(Field(run.result, "run"), "\"dryRun\"");
    EXPECT_EQ(Field(run.result, "outcome"), "\"dryRun\"");
    // In a dry run this field tells whether the install would change something. It is true here
    // although the snapshot shows that nothing was written.
    EXPECT_EQ(Field(run.result, "changed"), "true");
    EXPECT_EQ(Field(run.result, "target"), "\"C:\\\\TVL2\"");
    EXPECT_EQ(run.result.find("\"action\": \"wouldAdd\"") != std::string::npos, true) << run.result;
    EXPECT_EQ(run.result.find("\"action\": \"wouldCreate\"") != std::string::npos, true) << run.result;
  }
}

TEST(DryRun, TellsUnchangedFromReplacedAndCreatedOnAnInstalledTarget) {
  REQUIRE_VALIDATOR();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  Scratch scratch;
  ASSERT_EQ(RunWithResult(machine, scratch, {"C:\\TVL2"}).exitCode, 0);
  const fs::path target = machine.DriveC() / "TVL2";
  // Gives the plan one file of each kind to tell apart: other bytes here, then a file that is
  // gone, then the right bytes with a new time. The rest stay as installed.
  WriteFile(target / "TVL.HLP", "changed by the user");
  fs::remove(target / "KEYSHOW.EXE");
  // The same bytes under another stamp: the install would stamp it again.
  fs::last_write_time(target / "TVL.ICO", fs::file_time_type::clock::now());
  const auto before = Snapshot(machine.Prefix());

  FleetRun run = RunWithResult(machine, scratch, {"--dry-run", "C:\\TVL2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Snapshot(machine.Prefix()), before);
  std::vector<std::string> unchanged;
  const std::vector<std::string> lines = Lines(run.out);
  // The target exists, so the plan has no mkdir line and starts with the files: line i belongs to
  // ArchiveOrder[i]. The check keeps the index inside the vector.
  ASSERT_GE(lines.size(), std::size(ArchiveOrder)) << run.out;
  for (std::size_t i = 0; i < std::size(ArchiveOrder); ++i) {
    const std::string &line = lines[i];
    const std::string n = ArchiveOrder[i];
    SCOPED_TRACE(n);
    if (n == "TVL.HLP" || n == "TVL.ICO") {
      EXPECT_EQ(line, "replace C:\\TVL2\\" + n);
    } else if (n == "KEYSHOW.EXE") {
      EXPECT_EQ(line, "create C:\\TVL2\\" + n);
    } else {
      EXPECT_EQ(line, "unchanged C:\\TVL2\\" + n);
      unchanged.push_back("C:\\TVL2\\" + n);
    }
  }
  EXPECT_NE(run.out.find("\nlibpath unchanged LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\n"), std::string::npos);
  EXPECT_NE(run.out.find("\ndesktop exists <TVL2-C:\\TVL2\\>\n"), std::string::npos);
  EXPECT_EQ(run.out.find("mkdir"), std::string::npos);
  ExpectValidResult(run.result, scratch);
  EXPECT_EQ(Field(run.result, "unchanged"), JsonList(unchanged));
  // Lists follow the archive and not the order in which the test made its changes, so TVL.ICO
  // comes before TVL.HLP.
  EXPECT_EQ(Field(run.result, "replaced"), JsonList({"C:\\TVL2\\TVL.ICO", "C:\\TVL2\\TVL.HLP"}));
  EXPECT_EQ(Field(run.result, "created"), JsonList({"C:\\TVL2\\KEYSHOW.EXE"}));
  EXPECT_EQ(Field(run.result, "changed"), "true");
}

TEST(DryRun, FollowsTheAnswers) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  const auto before = Snapshot(machine.Prefix());
  Scratch scratch;
  FleetRun run = RunWithResult(machine, scratch, {"/DRYRUN", "C:\\TVL2"},
                               {{"OS2_COMPONENTS", "3"}, {"OS2_CONFIGSYS", "no"}, {"OS2_DESKTOP", "no"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Snapshot(machine.Prefix()), before);
  // The names are cut out of the create lines. sizeof counts the ending NUL of the literal, hence
  // the minus 1: the prefix has 15 characters and sizeof gives 16.
  std::set<std::string> planned;
  for (const std::string &line : Lines(run.out))
    if (line.rfind("create C:\\TVL2\\", 0) == 0) planned.insert(line.substr(sizeof "create C:\\TVL2\\" - 1));
  // Component 3 was asked for, 0 is always there and 1 comes in as the prerequisite of 3. The
  // warning about the added component goes to standard error in a dry run too.
  EXPECT_EQ(planned, FilesOf("013"));
  EXPECT_NE(run.out.find("\nlibpath declined LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("backup"), std::string::npos);
  EXPECT_NE(run.out.find("\ndesktop declined <TVL2-C:\\TVL2\\>\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Added: 1"), std::string::npos) << run.err;
}

std::map<std::string, unsigned long> CountCalls(const Machine &machine, const Scratch &scratch,
                                               const std::vector<std::string> &args) {
  const fs::path counts = scratch.Dir() / "counts";
  // Counts left by an earlier call would otherwise be read as those of this run if it wrote none.
  fs::remove(counts);
  // Goes through Start and not RunWithResult, so OS2_RESULT is unset and the calls that write a
  // result document are not among those counted.
  FleetRun run = Finish(Start(machine, scratch, DemoInstaller, args, {{"OS2_SYSCALL_COUNTS", counts.string()}}));
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns the map.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return ReadCallCounts(counts);
}

// The dry run makes no call that could change a file system: on a new
// target and on an installed one, not one write, rename, sync, unlink,
// mkdir, rmdir, new file, link or lock goes through the layer.
TEST(DryRun, MakesNoCallThatWrites) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  Scratch scratch;
  // Both passes use one machine. The first plans on an empty target; the second installs for real
  // and then plans again over the files now there.
  for (int installed = 0; installed < 2; ++installed) {
    SCOPED_TRACE(installed ? "installed target" : "new target");
    if (installed) {
      ASSERT_EQ(RunWithResult(machine, scratch, {"C:\\TVL2"}).exitCode, 0);
    }
    const auto calls = CountCalls(machine, scratch, {"--dry-run", "C:\\TVL2"});
    // Shows that counting works at all. Without some reads, zeros for the writing calls would
    // prove nothing.
    ASSERT_GT(calls.count("read"), 0u);
    EXPECT_GT(calls.at("read"), 0u);
    for (const char *name : {"write", "rename", "fsync", "unlink", "mkdir", "rmdir", "tmpfile", "linkat", "flock"}) {
      SCOPED_TRACE(name);
      // A name missing from the counts is not the same as a count of zero. This keeps a renamed
      // counter from passing unnoticed and at() from throwing.
      ASSERT_TRUE(calls.count(name)) << "the layer no longer counts " << name;
      EXPECT_EQ(calls.at(name), 0u);
    }
  }
}

// Whichever call of a dry run fails, it writes nothing, and it ends with a
// plan (exit 0) or as the install would (exit 2, one line).
TEST(DryRun, WritesNothingWhicheverCallFails) {
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  Scratch scratch;
  ASSERT_EQ(RunWithResult(machine, scratch, {"C:\\TVL2"}).exitCode, 0);
  WriteFile(machine.DriveC() / "TVL2" / "TVL.HLP", "changed, so that a file is compared and replaced");
  const auto calls = CountCalls(machine, scratch, {"--dry-run", "C:\\TVL2"});
  // Taken after the counting run, so it is the state that each faulted run below has to leave as
  // it is.
  const auto before = Snapshot(machine.Prefix());
  int failedPlans = 0, runs = 0;
  for (const char *name : {"open", "read", "close", "lseek"}) {
    // A name that was not counted gives 0, so its loop is skipped.
    const unsigned long count = calls.count(name) ? calls.at(name) : 0;
    // Every read would take long; one in five, and the first and last ten.
    for (unsigned long n = 1; n <= count; ++n) {
      // With 60 reads this runs 1 to 10, then 15, 20 and so on to 45, then 50 to 60. The test is
      // written as n + 10 < count because count - 10 would wrap round for an unsigned count below
      // 10.
      if (std::string(name) == "read" && n > 10 && n + 10 < count && n % 5 != 0) continue;
      // Calls are numbered from 1, so "read:7:EIO" makes the seventh read fail with EIO.
      const std::string fault = std::string(name) + ":" + std::to_string(n) + ":EIO";
      SCOPED_TRACE(fault);
      FleetRun run = Finish(Start(machine, scratch, DemoInstaller, {"--dry-run", "C:\\TVL2"}, {{"OS2_FAULT", fault}}));
      ++runs;
      // Either end is allowed, since a plan can still come out although one call failed. Any other
      // code, including the -1 of a crash or a hang, fails.
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run.exitCode << run.err;
      if (run.exitCode == 2) {
        ++failedPlans;
        // The install's lines: the reason where one is given, then the
        // error dialog's path and message.
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_FALSE(lines.empty());
        for (const std::string &line : lines) EXPECT_EQ(line.rfind("INSTALL: ", 0), 0u) << line;
        // A plan that fails prints nothing to standard output, so half a plan cannot be taken for
        // a whole one.
        EXPECT_EQ(run.out, "");
      }
      EXPECT_EQ(Snapshot(machine.Prefix()), before);
    }
  }
  // Guards the loop itself. Few runs would mean that the counts had dried up, and no failed plan
  // that the faults no longer reach the installer.
  EXPECT_GT(runs, 50);
  EXPECT_GT(failedPlans, 0);
}

// A plan that would fail ends as the install would: the same exit code and
// the same message, and nothing written.
TEST(DryRun, APlanThatWouldFailEndsAsTheInstallWould) {
  struct Case {
    const char *name;
    std::string target;
    std::function<void(Machine &, const fs::path &installer)> prepare;
    int exitCode;
  };
  // 3 + 190 = 193 characters. The longest file names have 12, so with the backslash between them a
  // full path reaches 206.
  const std::string longTarget = "C:\\" + std::string(190, 'L');
  const Case cases[] = {
      {"refused target", "A:\\TVL2", [](Machine &, const fs::path &) {}, 2},
      {"drive root", "C:\\", [](Machine &, const fs::path &) {}, 2},
      {"target is a file", "C:\\TVL2", [](Machine &m, const fs::path &) { WriteFile(m.DriveC() / "TVL2", "x"); },
       2},
      {"parent missing", "C:\\NO\\TVL2", [](Machine &, const fs::path &) {}, 2},
      {"no such drive", "Q:\\TVL2", [](Machine &, const fs::path &) {}, 2},
      {"target too long for the names", longTarget, [](Machine &, const fs::path &) {}, 2},
      {"a folder at an entry's name", "C:\\TVL2",
       [](Machine &m, const fs::path &) { fs::create_directories(m.DriveC() / "TVL2" / "TVL.HLP"); }, 2},
      {"damaged installer", "C:\\TVL2",
       [](Machine &, const fs::path &installer) {
         // One bit is flipped 300 bytes before the end, so the length stays the same and the
         // damage has to be noticed from the content.
         std::string bytes = ReadFile(installer);
         bytes[bytes.size() - 300] ^= 0x10;
         WriteFile(installer, bytes);
       },
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::string outputs[2];
    // Pass 0 is the install and pass 1 the dry run. Each gets a newly prepared machine, because
    // whatever the failed install leaves behind could change what the plan finds.
    for (int dry = 0; dry < 2; ++dry) {
      Machine machine;
      machine.WriteConfigSys(PlainConfig);
      const fs::path installer = machine.DriveC() / "SETUP" / "INSTALL.EXE";
      fs::create_directories(installer.parent_path());
      // The run uses a copy on the machine, so the row that damages the installer does not touch
      // the one the other tests share.
      fs::copy_file(DemoInstaller, installer);
      c.prepare(machine, installer);
      const auto before = Snapshot(machine.Prefix());
      std::vector<std::string> args = {c.target};
      if (dry) args.insert(args.begin(), "--dry-run");
      FleetRun run = RunWithResult(machine, scratch, args, {}, installer);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      outputs[dry] = run.err;
      if (dry) {
        EXPECT_EQ(Snapshot(machine.Prefix()), before);
        EXPECT_EQ(run.out, "");
        // The schema check is optional here. The comparison of install and dry run needs no
        // validator, so the test runs without it and is not skipped.
        if (ValidatorPresent()) ExpectValidResult(run.result, scratch);
        EXPECT_EQ(Field(run.result, "outcome"), "\"failed\"");
        EXPECT_EQ(Field(run.result, "run"), "\"dryRun\"");
      }
    }
    // The dry run says what the install says (the install may say more,
    // such as a CONFIG.SYS notice), ending with the same message. The
    // install's line may end with the system's reason in parentheses, which
    // only the call the plan does not make can give.
    const std::vector<std::string> dry = Lines(outputs[1]), real = Lines(outputs[0]);
    // The loop below would pass with nothing to compare, so a dry run that failed without a word
    // has to be caught here.
    ASSERT_FALSE(dry.empty());
    for (const std::string &planned : dry) {
      bool found = false;
      for (const std::string &line : real)
        found = found || line == planned || (line.rfind(planned + " (", 0) == 0 && line.back() == ')');
      EXPECT_TRUE(found) << planned << "\n" << outputs[0];
    }
  }
}

// ---------------------------------------------------------------------------
// The result at every end
// ---------------------------------------------------------------------------

TEST(RunResult, EveryEndWritesOneValidDocument) {
  REQUIRE_VALIDATOR();
  struct Case {
    const char *name;
    std::vector<std::string> args;
    // Lines for the script that drives the dialogs. When the list is empty no script is written
    // and OS2_UI_SCRIPT is not set.
    std::vector<std::string> script;
    std::map<std::string, std::string> env;
    std::function<void(Machine &)> prepare;
    int exitCode;
    const char *outcome, *category, *changed;
  };
  const auto none = [](Machine &) {};
  // Whether "changed" is true depends on how far the run got. A file in place of the target stops
  // it before anything is made, so false; a folder at TVL.ICO, the second entry, stops it with
  // TVL.EXE already written, so true. In the cancelled row write 8 waits 4 seconds while the
  // script clicks after 1.5, so the click comes in the middle of the files.
  const Case cases[] = {
      {"complete", {"C:\\TVL2"}, {}, {}, none, 0, "complete", "none", "true"},
      {"left the main dialog", {}, {"click 603"}, {}, none, 0, "left", "none", "false"},
      {"target refused", {"A:\\TVL2"}, {}, {}, none, 2, "failed", "targetRefused", "false"},
      {"directory not made", {"C:\\TVL2"}, {}, {}, [](Machine &m) { WriteFile(m.DriveC() / "TVL2", "x"); }, 2,
       "failed", "targetRefused", "false"},
      {"a file in use", {"C:\\TVL2"}, {}, {},
       [](Machine &m) { fs::create_directories(m.DriveC() / "TVL2" / "TVL.ICO"); }, 2, "failed", "busy", "true"},
      // Write 16 is inside TVLGUIDE.INF, write 8 TVL.HLP's first (entries
      // are written in pieces of 256 KiB).
      {"disk full", {"C:\\TVL2"}, {}, {{"OS2_FAULT", "write:16:ENOSPC"}}, none, 2, "failed", "diskFull", "true"},
      {"write error", {"C:\\TVL2"}, {}, {{"OS2_FAULT", "write:16:EIO"}}, none, 2, "failed", "writeFailed", "true"},
      {"cancelled", {"C:\\TVL2"}, {"sleep 1500", "click 603"}, {{"OS2_FAULT", "write:8:delay=4000"}}, none, 2,
       "cancelled", "cancelled", "true"},
      {"script that does not fit", {}, {"click 999"}, {{"OS2_UI_SCRIPT_TIMEOUT_MS", "300"}}, none, 3, "failed",
       "script", "false"},
      {"setting", {"C:\\TVL2"}, {}, {{"OS2_DESKTOP", "maybe"}}, none, 1, "failed", "startup", "false"},
      {"dry run", {"--dry-run", "C:\\TVL2"}, {}, {}, none, 0, "dryRun", "none", "true"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    c.prepare(machine);
    Scratch scratch;
    std::map<std::string, std::string> env = c.env;
    if (!c.script.empty()) {
      const fs::path script = scratch.Dir() / "script";
      std::string text;
      for (const std::string &line : c.script) text += line + "\n";
      WriteFile(script, text);
      env["OS2_UI_SCRIPT"] = script.string();
    }
    FleetRun run = RunWithResult(machine, scratch, c.args, env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    ExpectValidResult(run.result, scratch);
    // The code in the document has to be the one the process ended with.
    EXPECT_EQ(Field(run.result, "exitCode"), std::to_string(c.exitCode));
    EXPECT_EQ(Field(run.result, "outcome"), std::string("\"") + c.outcome + "\"") << run.result;
    EXPECT_EQ(Field(run.result, "category"), std::string("\"") + c.category + "\"") << run.result;
    EXPECT_EQ(Field(run.result, "changed"), c.changed) << run.result;
    // Nothing beside it: the temporary went into the document's place.
    std::set<std::string> names = Listing(scratch.Dir());
    for (const std::string &name : names) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

TEST(RunResult, AStoppedRunSaysSoAndListsWhatItWrote) {
  REQUIRE_VALIDATOR();
  Machine machine;
  Scratch scratch;
  // The signal has to be sent while the installer runs, so this test uses Start and Finish itself;
  // RunWithResult returns only after the end.
  const fs::path result = scratch.Dir() / "result.json";
  // A write early in the run (TVL.HLP's first, the third entry) waits 4 s,
  // so the signal finds the worker in the middle of the files.
  Started started = Start(machine, scratch, DemoInstaller, {"C:\\TVL2"},
                          {{"OS2_RESULT", result.string()}, {"OS2_FAULT", "write:8:delay=4000"}});
  // The run has 1.5 seconds to get through its first seven writes. The eighth then waits 4
  // seconds, which leaves room on both sides of the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(started.pid, SIGTERM);
  FleetRun run = Finish(started, result);
  EXPECT_EQ(run.exitCode, 2) << run.err;
  ExpectValidResult(run.result, scratch);
  EXPECT_EQ(Field(run.result, "outcome"), "\"stopped\"");
  EXPECT_EQ(Field(run.result, "category"), "\"stopped\"");
  EXPECT_EQ(Field(run.result, "changed"), "true");
  // What the document lists is exactly what the target holds: the files
  // written before the stop, in archive order, and not all of them.
  const std::set<std::string> present = Listing(machine.DriveC() / "TVL2");
  std::vector<std::string> written;
  for (const char *name : ArchiveOrder)
    if (present.count(name)) written.push_back(std::string("C:\\TVL2\\") + name);
  EXPECT_FALSE(written.empty());
  EXPECT_LT(written.size(), std::size(ArchiveOrder));
  // written holds names from the archive alone, while present holds all that is in the folder.
  // Equal sizes therefore mean that no half-written or temporary file stayed in the target.
  EXPECT_EQ(written.size(), present.size());
  EXPECT_EQ(Field(run.result, "created"), JsonList(written));
}

// A stop that cannot finish (a write hangs for 30 s) is cut short by the
// stop's bound or by a second signal; the document written as the stop
// began is there all the same, saying stopped.
TEST(RunResult, AStopCutShortStillLeavesTheDocument) {
  REQUIRE_VALIDATOR();
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "a second signal" : "the bound");
    Machine machine;
    Scratch scratch;
    const fs::path result = scratch.Dir() / "result.json";
    Started started = Start(machine, scratch, DemoInstaller, {"C:\\TVL2"},
                            {{"OS2_RESULT", result.string()}, {"OS2_FAULT", "write:30:delay=30000"}});
    // The signal must not come before the files are being written, so the test watches the trace
    // for "text 502" and then waits another half second for the run to reach write 30. The 20
    // seconds keep it from looping for ever if the run ends early; the checks below then fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(started.trace).find("text 502") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(started.pid, SIGTERM);
    if (second) {
      // The pause lets the first signal begin the stop, so that the second finds it under way.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(started.pid, SIGINT);
    }
    FleetRun run = Finish(started, result);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    // The message tells which of the two cut the stop short, so each pass proves its own way out.
    EXPECT_TRUE(run.err.find(second ? "a second stop request ended the run at once" : "was cut short") !=
                std::string::npos)
        << "the stop was not cut short: " << run.err;
    ExpectValidResult(run.result, scratch);
    EXPECT_EQ(Field(run.result, "outcome"), "\"stopped\"");
    EXPECT_EQ(Field(run.result, "exitCode"), "2");
    for (const std::string &name : Listing(scratch.Dir())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

// A second install into a target another holds waits for it; its document
// counts the wait (and the first's counts none).
TEST(RunResult, TheWaitForAnotherInstallsLockIsCounted) {
  REQUIRE_VALIDATOR();
  Machine machine;
  Scratch scratch;
  // One document for each run, as both use the same machine and target and their waiting times are
  // compared.
  const fs::path first = scratch.Dir() / "first.json", second = scratch.Dir() / "second.json";
  Started holder = Start(machine, scratch, DemoInstaller, {"C:\\TVL2"},
                         {{"OS2_RESULT", first.string()}, {"OS2_FAULT", "write:30:delay=2000"}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Until the first install is at its files, the second could take the lock first and the parts
  // would be swapped. The 2 seconds of write 30 then keep the lock held while the second starts.
  while (ReadFile(holder.trace).find("text 502") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Started waiter = Start(machine, scratch, DemoInstaller, {"C:\\TVL2"}, {{"OS2_RESULT", second.string()}});
  FleetRun one = Finish(holder, first), two = Finish(waiter, second);
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_NE(two.err.find("INSTALL: another install into C:\\TVL2 is running; waiting for it to end"), std::string::npos)
      << two.err;
  ExpectValidResult(one.result, scratch);
  ExpectValidResult(two.result, scratch);
  // Compared as text: the field has three decimals, and a run that did not wait writes exactly
  // 0.000.
  EXPECT_EQ(Field(one.result, "lockWaitSeconds"), "0.000");
  EXPECT_NE(Field(two.result, "lockWaitSeconds"), "0.000");
  EXPECT_GT(std::stod(Field(two.result, "lockWaitSeconds")), 0.0);
  // The wait is part of the run's whole time, so it cannot be longer than "seconds".
  EXPECT_LE(std::stod(Field(two.result, "lockWaitSeconds")), std::stod(Field(two.result, "seconds")));
}

TEST(RunResult, ASecondInstallListsReplacedFilesAndItsDeletions) {
  REQUIRE_VALIDATOR();
  Machine machine;
  Scratch scratch;
  ASSERT_EQ(RunWithResult(machine, scratch, {"C:\\TVL2"}, {{"OS2_COMPONENTS", "none"}}).exitCode, 0);
  FleetRun run = RunWithResult(machine, scratch, {"C:\\TVL2"}, {{"OS2_COMPONENTS", "4"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectValidResult(run.result, scratch);
  std::vector<std::string> base;
  // The five base files count as replaced although their bytes are the same: without OS2_UNCHANGED
  // a second install writes them again. Their order in ComponentFiles is also their order in the
  // archive, which the list comparison needs.
  for (const std::string &name : ComponentFiles.at('0')) base.push_back("C:\\TVL2\\" + name);
  EXPECT_EQ(Field(run.result, "replaced"), JsonList(base));
  EXPECT_EQ(Field(run.result, "created"), JsonList({"C:\\TVL2\\KEYSHOW.EXE"}));
  EXPECT_EQ(Field(run.result, "deleted"), "[]");
  EXPECT_NE(run.result.find("\"action\": \"exists\""), std::string::npos) << run.result;
}

// The document replaces what is at its name in one rename: an older
// document, or a link planted there (replaced, never followed).
TEST(RunResult, ReplacesTheOlderDocumentAndNeverWritesThroughALink) {
  REQUIRE_VALIDATOR();
  Machine machine;
  Scratch scratch;
  const fs::path result = scratch.Dir() / "result.json";
  const fs::path elsewhere = scratch.Dir() / "elsewhere";
  WriteFile(elsewhere, "not yours");
  fs::create_symlink(elsewhere, result);
  FleetRun run = RunWithResult(machine, scratch, {"--dry-run", "C:\\TVL2"}, {{"OS2_RESULT", result.string()}});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_FALSE(fs::is_symlink(result));
  EXPECT_EQ(ReadFile(elsewhere), "not yours");
  ExpectValidResult(ReadFile(result), scratch);
}

// Six runs at once with one OS2_RESULT: the file is always one whole
// document of one of them, and no temporary is left; a FIFO planted at the
// name is replaced, never opened (a run must not wait for a reader).
TEST(RunResult, SixRunsAtOnceLeaveOneWholeDocument) {
  REQUIRE_VALIDATOR();
  Scratch scratch;
  const fs::path result = scratch.Dir() / "result.json";
  // The FIFO has to be there when the runs begin, so they are started through Start; RunWithResult
  // would remove it first.
  ASSERT_EQ(mkfifo(result.c_str(), 0644), 0);
  // The machines live until the end of the test, past the last Finish, because the runs work in
  // their folders. Holding them by pointer lets the vector grow without moving a Machine.
  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<Started> runs;
  for (int i = 0; i < 6; ++i) {
    machines.push_back(std::make_unique<Machine>());
    // Installs and dry runs, each on a machine of its own.
    const std::vector<std::string> args =
        i % 2 ? std::vector<std::string>{"--dry-run", "C:\\TVL2"} : std::vector<std::string>{"C:\\TVL2"};
    runs.push_back(Start(*machines.back(), scratch, DemoInstaller, args, {{"OS2_RESULT", result.string()}}));
  }
  // Waiting for one run does not hold up the others. No result path is given, since the one
  // document belongs to whichever run wrote last.
  for (const Started &run : runs) EXPECT_EQ(Finish(run).exitCode, 0);
  EXPECT_TRUE(fs::is_regular_file(result));
  ExpectValidResult(ReadFile(result), scratch);
  for (const std::string &name : Listing(scratch.Dir())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// A document that cannot be written leaves no older one to be mistaken for
// it: each call of its writing (the open of its temporary, the write, the
// sync, the close, the rename: the run's next one of each, after the dry
// run's own) fails in turn; the old file goes, standard error says why, no
// temporary stays, and the exit code is the run's.
TEST(RunResult, ADocumentThatCannotBeWrittenLeavesNoOlderOne) {
  Machine machine;
  Scratch scratch;
  const fs::path counts = scratch.Dir() / "counts";
  ASSERT_EQ(RunWithResult(machine, scratch, {"--dry-run", "C:\\TVL2"}, {{"OS2_SYSCALL_COUNTS", counts.string()}})
                .exitCode,
            0);
  std::map<std::string, unsigned long> calls = ReadCallCounts(counts);
  // operator[] gives 0 for a name that is missing, so an empty map would go unnoticed in the sums
  // below. This check catches it.
  ASSERT_GT(calls["open"], 0u);
  for (const char *call : {"open", "write", "fsync", "close", "rename"}) {
    SCOPED_TRACE(call);
    const fs::path result = scratch.Dir() / "result.json";
    WriteFile(result, "{\"an older run\": true}");
    // One more than the calls counted is the first call after them. A dry run makes no write of
    // its own, so for "write" this comes to "write:1:EIO".
    const std::string fault = std::string(call) + ":" + std::to_string(calls[call] + 1) + ":EIO";
    FleetRun run = RunWithResult(machine, scratch, {"--dry-run", "C:\\TVL2"},
                                 {{"OS2_RESULT", result.string()}, {"OS2_FAULT", fault}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(result)) << ReadFile(result);
    EXPECT_NE(run.err.find("OS2_RESULT: \"" + result.string() + "\": the result could not be written: "),
              std::string::npos)
        << run.err;
    for (const std::string &name : Listing(scratch.Dir())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// OS2_UNCHANGED=skip
// ---------------------------------------------------------------------------

TEST(UnchangedSkip, ASecondRunOfTheSameInstallWritesNothing) {
  REQUIRE_VALIDATOR();
  Machine machine;
  machine.WriteConfigSys(PlainConfig);
  Scratch scratch;
  // Both runs get the same components, because a different choice counts as a difference and the
  // second run would then install again.
  const std::map<std::string, std::string> skip = {{"OS2_UNCHANGED", "skip"}, {"OS2_COMPONENTS", "1,4"}};
  FleetRun first = RunWithResult(machine, scratch, {"C:\\TVL2"}, skip);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(Field(first.result, "outcome"), "\"complete\"");
  const auto before = Snapshot(machine.Prefix());
  for (const char *spelling : {"install", "dry run"}) {
    SCOPED_TRACE(spelling);
    std::vector<std::string> args = {"C:\\TVL2"};
    if (std::string(spelling) == "dry run") args.insert(args.begin(), "--dry-run");
    FleetRun again = RunWithResult(machine, scratch, args, skip);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Snapshot(machine.Prefix()), before);
    ExpectValidResult(again.result, scratch);
    // One argument means the install, two the dry run. An install that is skipped ends as
    // "unchanged", while a dry run keeps its own outcome; "changed" is false for both.
    EXPECT_EQ(Field(again.result, "outcome"), args.size() == 1 ? "\"unchanged\"" : "\"dryRun\"");
    EXPECT_EQ(Field(again.result, "changed"), "false");
    EXPECT_NE(again.err.find("INSTALL: C:\\TVL2 holds this install already"), std::string::npos) << again.err;
    // The skip is decided before dialog 403 opens, so the trace must not mention it.
    EXPECT_TRUE(again.trace.find("dialog 403") == std::string::npos) << again.trace;
  }
}

// Whatever differs from the record, the install runs as without the setting.
TEST(UnchangedSkip, AnyDifferenceRunsTheInstall) {
  REQUIRE_VALIDATOR();
  struct Case {
    const char *name;
    std::map<std::string, std::string> env;
    std::function<void(Machine &)> change;
  };
  const auto none = [](Machine &) {};
  // Each row departs in one point from an install of "1,4" with the setting on. The first leaves
  // the setting out, so the install runs although nothing differs. The last puts PlainConfig back,
  // which takes the ".;" away again.
  const Case cases[] = {
      {"without the setting", {{"OS2_COMPONENTS", "1,4"}}, none},
      {"other components", {{"OS2_UNCHANGED", "skip"}, {"OS2_COMPONENTS", "1"}}, none},
      {"other CONFIG.SYS answer", {{"OS2_UNCHANGED", "skip"}, {"OS2_COMPONENTS", "1,4"}, {"OS2_CONFIGSYS", "no"}},
       none},
      {"a file changed by the user", {{"OS2_UNCHANGED", "skip"}, {"OS2_COMPONENTS", "1,4"}},
       [](Machine &m) { WriteFile(m.DriveC() / "TVL2" / "HLLPM.DLL", "mine"); }},
      {"a file removed", {{"OS2_UNCHANGED", "skip"}, {"OS2_COMPONENTS", "1,4"}},
       [](Machine &m) { fs::remove(m.DriveC() / "TVL2" / "KEYSHOW.EXE"); }},
      {".; taken out of LIBPATH", {{"OS2_UNCHANGED", "skip"}, {"OS2_COMPONENTS", "1,4"}},
       [](Machine &m) { m.WriteConfigSys(PlainConfig); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Scratch scratch;
    ASSERT_EQ(RunWithResult(machine, scratch, {"C:\\TVL2"}, {{"OS2_COMPONENTS", "1,4"}}).exitCode, 0);
    c.change(machine);
    FleetRun run = RunWithResult(machine, scratch, {"C:\\TVL2"}, c.env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectValidResult(run.result, scratch);
    EXPECT_EQ(Field(run.result, "outcome"), "\"complete\"") << run.result;
    EXPECT_EQ(Field(run.result, "changed"), "true");
    // One difference is enough for a whole install: files that were still right are written again
    // too, so the list is not empty even where a single file had been removed.
    EXPECT_NE(Field(run.result, "replaced"), "[]");
    EXPECT_EQ(run.err.find("holds this install already"), std::string::npos) << run.err;
  }
}

// ---------------------------------------------------------------------------
// The result of --verify and --uninstall
// ---------------------------------------------------------------------------

TEST(RunResult, VerifyAndUninstallEndWithTheirOutcome) {
  REQUIRE_VALIDATOR();
  struct Case {
    const char *name;
    const char *switchName;
    bool install;
    std::function<void(Machine &)> change;
    int exitCode;
    const char *category, *changed;
  };
  const auto none = [](Machine &) {};
  const auto changeOne = [](Machine &m) { WriteFile(m.DriveC() / "TVL2" / "TVL.HLP", "mine"); };
  // Exit code 5 means that the run did its work but found a file that was changed, and 2 that
  // there was no record to go by. Verify leaves "changed" false even when it finds deviations,
  // while an uninstall that keeps a changed file still removed the others, so true.
  const Case cases[] = {
      {"verify, as installed", "--verify", true, none, 0, "none", "false"},
      {"verify, a file changed", "/VERIFY", true, changeOne, 5, "deviations", "false"},
      {"verify, nothing recorded", "--verify", false, none, 2, "notRecorded", "false"},
      {"uninstall", "--uninstall", true, none, 0, "none", "true"},
      {"uninstall, a file kept", "--uninstall", true, changeOne, 5, "keptChanged", "true"},
      {"uninstall, nothing recorded", "/uninstall", false, none, 2, "notRecorded", "false"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.WriteConfigSys(PlainConfig);
    Scratch scratch;
    if (c.install) {
      ASSERT_EQ(RunWithResult(machine, scratch, {"C:\\TVL2"}).exitCode, 0);
    }
    c.change(machine);
    FleetRun run = RunWithResult(machine, scratch, {c.switchName, "C:\\TVL2"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    ExpectValidResult(run.result, scratch);
    // Told from the switch in the row: "--verify" contains "erify" and "/VERIFY" contains "ERIFY",
    // while neither spelling of uninstall contains one of them.
    const bool verify = std::string(c.switchName).find("erify") != std::string::npos ||
                        std::string(c.switchName).find("ERIFY") != std::string::npos;
    EXPECT_EQ(Field(run.result, "run"), verify ? "\"verify\"" : "\"uninstall\"");
    EXPECT_EQ(Field(run.result, "outcome"), verify ? "\"verify\"" : "\"uninstall\"");
    EXPECT_EQ(Field(run.result, "category"), std::string("\"") + c.category + "\"");
    EXPECT_EQ(Field(run.result, "changed"), c.changed);
    // A full uninstall has to name all 14 files as deleted. They are looked for one by one, so the
    // order is free and the list may hold more; the quotes that JsonPath adds keep a name from
    // matching as part of a longer one.
    if (!verify && c.exitCode == 0) {
      std::vector<std::string> all;
      for (const char *name : ArchiveOrder) all.push_back(std::string("C:\\TVL2\\") + name);
      const std::string deleted = Field(run.result, "deleted");
      for (const std::string &path : all) EXPECT_NE(deleted.find(JsonPath(path)), std::string::npos) << path;
      EXPECT_NE(run.result.find("\"action\": \"removed\""), std::string::npos) << run.result;
    }
  }
}

}  // namespace
