// Stubs bound at run time (os2/crt/dynlib.h, scripts/dynlib-stubs.sh): the
// probe program calls a library it was not linked with, through stubs made
// from the newer build of it, and finds on its path the newer build, the
// older one (which lacks a function) or none.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Ran {
  std::string out;  // standard output and error together
  int exitCode;     // -1: ended by a signal
  int signal;
};

Ran Probe(const std::string &libraryPath, const std::string &mode, const std::string &env = "") {
  std::string command = "env LD_LIBRARY_PATH='" + libraryPath + "' " + env + " '" DYNLIB_PROBE "' " + mode + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  Ran ran{"", -1, 0};
  if (!pipe) return ran;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) ran.out.append(buffer.data(), n);
  int status = pclose(pipe);
  if (WIFEXITED(status)) ran.exitCode = WEXITSTATUS(status);
  // The shell reports a child's signal as 128 + its number.
  if (ran.exitCode > 128) ran.signal = ran.exitCode - 128;
  return ran;
}

bool Has(const Ran &r, const std::string &text) { return r.out.find(text) != std::string::npos; }

// Plain arguments, a variadic list of doubles (the stub leaves %al, the count
// of vector registers, as the caller set it) and arguments on the stack all
// reach the library as the caller passed them, with either build of it.
TEST(DynamicLibraries, StubsForwardEveryKindOfArgument) {
  for (const char *dir : {NEWER_DIR, OLDER_DIR}) {
    SCOPED_TRACE(dir);
    Ran r = Probe(dir, "calls");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r, "add 42\n")) << r.out;
    EXPECT_TRUE(Has(r, "mean 3.000\n")) << r.out;
    EXPECT_TRUE(Has(r, "weigh 204\n")) << r.out;
  }
}

TEST(DynamicLibraries, AMissingLibraryIsNamedAndItsStubsStayUnbound) {
  Ran r = Probe(EMPTY_DIR, "calls");
  EXPECT_TRUE(Has(r, "not loaded: libdynprobe.so.1: cannot open shared object file")) << r.out;
  // A call after the failed load names its function and ends the run.
  EXPECT_TRUE(Has(r, "INSTALL: DynProbeAdd was called, but libdynprobe.so.1 was never loaded\n")) << r.out;
  EXPECT_EQ(r.signal, 6) << r.out;
}

TEST(DynamicLibraries, APlantedDlopenFailureStandsForAMissingLibrary) {
  Ran r = Probe(NEWER_DIR, "calls", "OS2_FAULT=dlopen:1:ENOENT");
  EXPECT_TRUE(Has(r, "not loaded: libdynprobe.so.1: No such file or directory")) << r.out;
  EXPECT_TRUE(Has(r, "INSTALL: DynProbeAdd was called, but libdynprobe.so.1 was never loaded\n")) << r.out;
  EXPECT_EQ(r.signal, 6) << r.out;
}

TEST(DynamicLibraries, ACallBeforeLoadingNamesItsFunction) {
  Ran r = Probe(NEWER_DIR, "before");
  EXPECT_TRUE(Has(r, "INSTALL: DynProbeAdd was called, but libdynprobe.so.1 was never loaded\n")) << r.out;
  EXPECT_EQ(r.signal, 6) << r.out;
}

// The older library loads (every other function is there); only a call of
// the function it lacks ends the run, naming it, as lazy binding would.
TEST(DynamicLibraries, AFunctionTheLibraryLacksIsNamedWhenCalled) {
  Ran newer = Probe(NEWER_DIR, "later");
  EXPECT_EQ(newer.exitCode, 0) << newer.out;
  EXPECT_TRUE(Has(newer, "later 25\n")) << newer.out;
  Ran older = Probe(OLDER_DIR, "later");
  EXPECT_TRUE(Has(older, "INSTALL: DynProbeLater was called, but libdynprobe.so.1 has no such function\n"))
      << older.out;
  EXPECT_EQ(older.signal, 6) << older.out;
}

}  // namespace
