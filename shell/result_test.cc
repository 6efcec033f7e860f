// The result document's rules, one table: which outcome and category each
// end gets, what counts as changed, and how texts are written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/shell.h"
#include "state/INSTALL.H"
#include "state/installer_testing.h"
#include "state/result.h"
#include "state/state.h"

namespace {

// The raw JSON value of a field, as the writer puts each on its own line.
std::string Field(const std::string &document, const std::string &name) {
  // The key carries its quotes, the colon and one space, so "created" cannot match inside a longer
  // name. A quoted text in a value does not match either, because its quotes are written as \".
  // The first match wins, so a name that occurred twice would give its earlier value.
  const std::string key = "\"" + name + "\": ";
  const std::size_t at = document.find(key);
  if (at == std::string::npos) return "(missing)";
  // The value runs from the end of the key to the end of its line, which is why an array written
  // on one line comes back whole. Without a newline the length wraps to a huge number and substr
  // stops at the document's end.
  std::string value = document.substr(at + key.size(), document.find('\n', at) - at - key.size());
  // One comma separates a field from the next and is not part of the value; the last field has
  // none.
  if (!value.empty() && value.back() == ',') value.pop_back();
  return value;
}

// ComposeResult works from process-wide variables, so each test has to start from known values and
// leave none behind. Forget does both, inside the session that SetUp opens and TearDown closes.
class RunResultDocument : public testing::Test {
 protected:
  void SetUp() override {
    installer_testing::StartSession();
    Forget();
  }
  void TearDown() override {
    Forget();
    installer_testing::EndSession();
  }
  // Static and callable at any point: the table tests run many rows within one SetUp and call this
  // before each row, or a stop reason or a noted file would leak into the next. A new result
  // variable that ComposeResult reads belongs here too.
  static void Forget() {
    ForgetNotedFiles();
    ResultKind = RunKind::install;
    ResultTarget[0] = '\0';
    ResultMessageId = 0;
    ResultMessageText.clear();
    // Null means that no stop happened; the "stopped" row differs from "324" only in this pointer
    // and ends as "stopped" instead of "cancelled".
    ResultStopReason.store(nullptr);
    ResultSkipped = false;
    ResultDiskFull.store(false);
    ResultRecordFound = false;
    ResultTargetCreated.store(false);
    ResultConfigSys = ConfigSysAction::none;
    ResultDesktop = DesktopAction::none;
    ResultConfigMessage = 0;
    ResultConfigBackup[0] = '\0';
    // An empty LIBPATH text is written as null, not as "".
    ResultLibpathBefore[0] = ResultLibpathAfter[0] = '\0';
    ComponentsAdded[0] = '\0';
    DesktopObjectId[0] = '\0';
    InstallError.store(0);
    // With exit code 0 this is what separates "left" from "complete", so a row that wants a
    // finished install has to set UNPACK_DONE itself.
    UnpackStatus.store(UNPACK_NOT_BEGUN);
  }
};

TEST_F(RunResultDocument, EachEndHasItsOutcomeAndCategory) {
  struct Case {
    const char *name;
    RunKind kind;
    ULONG code;
    USHORT error;         // InstallError
    // Rows are filled by position, and five bools stand side by side: two of them swapped still
    // compile and test another case.
    bool began, diskFull, stopped, skipped, recordFound;
    const char *outcome, *category;
  };
  // The same exit code splits on the other inputs. Code 2 in an uninstall is "notRecorded" without
  // a record and "failed" with one; code 5 is "deviations" for a verify but "keptChanged" for an
  // uninstall. A dry run that fails has the outcome "failed", not "dryRun".
  const Case cases[] = {
      {"complete", RunKind::install, 0, 0, true, false, false, false, false, "complete", "none"},
      {"328", RunKind::install, 4, 0, true, false, false, false, false, "complete", "configSysDamaged"},
      {"left", RunKind::install, 0, 0, false, false, false, false, false, "left", "none"},
      {"skipped", RunKind::install, 0, 0, false, false, false, true, false, "unchanged", "none"},
      {"321", RunKind::install, 2, IDS_ERR_NOT_FOUND, true, false, false, false, false, "failed", "installerMissing"},
      {"322", RunKind::install, 2, IDS_ERR_NO_HEADER, true, false, false, false, false, "failed", "noArchive"},
      {"323", RunKind::install, 2, IDS_ERR_DAMAGED, true, false, false, false, false, "failed", "damaged"},
      {"324", RunKind::install, 2, IDS_ERR_CANCELED, true, false, false, false, false, "cancelled", "cancelled"},
      {"325", RunKind::install, 2, IDS_ERR_OPEN_WRITE, true, false, false, false, false, "failed", "busy"},
      {"326", RunKind::install, 2, IDS_ERR_WRITE, true, false, false, false, false, "failed", "writeFailed"},
      {"326 full", RunKind::install, 2, IDS_ERR_WRITE, true, true, false, false, false, "failed", "diskFull"},
      {"327", RunKind::install, 2, IDS_ERR_MKDIR, true, false, false, false, false, "failed", "targetRefused"},
      {"refused target", RunKind::install, 2, 0, false, false, false, false, false, "failed", "targetRefused"},
      {"stopped", RunKind::install, 2, IDS_ERR_CANCELED, true, false, true, false, false, "stopped", "stopped"},
      {"setting", RunKind::install, 1, 0, false, false, false, false, false, "failed", "startup"},
      {"script", RunKind::install, 3, 0, true, false, false, false, false, "failed", "script"},
      {"plan", RunKind::dryRun, 0, 0, true, false, false, false, false, "dryRun", "none"},
      {"plan that fails", RunKind::dryRun, 2, IDS_ERR_WRITE, true, true, false, false, false, "failed", "diskFull"},
      {"verify clean", RunKind::verify, 0, 0, false, false, false, false, true, "verify", "none"},
      {"verify deviates", RunKind::verify, 5, 0, false, false, false, false, true, "verify", "deviations"},
      {"verify no record", RunKind::verify, 2, 0, false, false, false, false, false, "verify", "notRecorded"},
      {"uninstall", RunKind::uninstall, 0, 0, false, false, false, false, true, "uninstall", "none"},
      {"uninstall kept", RunKind::uninstall, 5, 0, false, false, false, false, true, "uninstall", "keptChanged"},
      {"uninstall no record", RunKind::uninstall, 2, 0, false, false, false, false, false, "uninstall",
       "notRecorded"},
      {"uninstall step failed", RunKind::uninstall, 2, 0, false, false, false, false, true, "uninstall", "failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    ResultKind = c.kind;
    InstallError.store(c.error);
    if (c.began) UnpackStatus.store(UNPACK_DONE);
    ResultDiskFull.store(c.diskFull);
    if (c.stopped) ResultStopReason.store("SIGTERM");
    ResultSkipped = c.skipped;
    ResultRecordFound = c.recordFound;
    const std::string document = ComposeResult(c.code);
    // Field returns raw JSON, so the expected text needs its quotes; exitCode is a bare number and
    // has none.
    EXPECT_EQ(Field(document, "outcome"), std::string("\"") + c.outcome + "\"");
    EXPECT_EQ(Field(document, "category"), std::string("\"") + c.category + "\"");
    EXPECT_EQ(Field(document, "exitCode"), std::to_string(c.code));
    // The error dialog's message is the one the document names.
    if (c.error != 0 && !c.stopped) {
      EXPECT_EQ(Field(document, "messageId"), std::to_string(c.error));
    }
  }
}

TEST_F(RunResultDocument, ChangedIsAnythingDoneOrPlanned) {
  struct Case {
    const char *name;
    // The lambdas capture nothing and so convert to plain function pointers. They run in the loop
    // after Forget, not while the table is built, so their effects do not pile up.
    void (*set)();
    const char *changed;
  };
  // Planned actions count like done ones: wouldAdd and wouldCreate give "true". Outcomes that left
  // things as they were, such as present, exists, declined or failed, give "false".
  const Case cases[] = {
      {"nothing", [] {}, "false"},
      {"a file created", [] { NoteFile(FileAction::created, "C:\\TVL2\\A"); }, "true"},
      {"a file replaced", [] { NoteFile(FileAction::replaced, "C:\\TVL2\\A"); }, "true"},
      {"a file deleted", [] { NoteFile(FileAction::deleted, "C:\\TVL2\\A"); }, "true"},
      {"a file unchanged", [] { NoteFile(FileAction::unchanged, "C:\\TVL2\\A"); }, "false"},
      {"the folder made", [] { ResultTargetCreated.store(true); }, "true"},
      {"LIBPATH added", [] { ResultConfigSys = ConfigSysAction::added; }, "true"},
      {"LIBPATH would be added", [] { ResultConfigSys = ConfigSysAction::wouldAdd; }, "true"},
      {"LIBPATH taken back", [] { ResultConfigSys = ConfigSysAction::removed; }, "true"},
      {"LIBPATH present", [] { ResultConfigSys = ConfigSysAction::present; }, "false"},
      {"LIBPATH declined", [] { ResultConfigSys = ConfigSysAction::declined; }, "false"},
      {"LIBPATH failed", [] { ResultConfigSys = ConfigSysAction::failed; }, "false"},
      {"object made", [] { ResultDesktop = DesktopAction::created; }, "true"},
      {"object would be made", [] { ResultDesktop = DesktopAction::wouldCreate; }, "true"},
      {"object removed", [] { ResultDesktop = DesktopAction::removed; }, "true"},
      {"object there", [] { ResultDesktop = DesktopAction::exists; }, "false"},
      {"object declined", [] { ResultDesktop = DesktopAction::declined; }, "false"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    UnpackStatus.store(UNPACK_DONE);
    c.set();
    EXPECT_EQ(Field(ComposeResult(0), "changed"), c.changed);
  }
}

// Texts are JSON strings of UTF-8: the program's code page converted (0x81
// is the u with two dots), quotes, backslashes and control bytes escaped.
TEST_F(RunResultDocument, TextsAreEscapedUtf8) {
  // A hex escape takes every hex digit that follows; the V ends \x81 here, where a letter from A
  // to F would be swallowed into it.
  std::strcpy(ResultTarget, "C:\\T\x81V \"Q\"");
  NoteFile(FileAction::created, "C:\\T\x81V\\A\tB");
  ResultMessageText = "line one\nline two";
  std::strcpy(ResultLibpathBefore, "LIBPATH=C:\\OS2\\DLL;");
  const std::string document = ComposeResult(2);
  EXPECT_EQ(Field(document, "target"), "\"C:\\\\T\xc3\xbcV \\\"Q\\\"\"");
  EXPECT_EQ(Field(document, "created"), "[\"C:\\\\T\xc3\xbcV\\\\A\\u0009B\"]");
  EXPECT_EQ(Field(document, "message"), "\"line one\\u000aline two\"");
  EXPECT_EQ(Field(document, "before"), "\"LIBPATH=C:\\\\OS2\\\\DLL;\"");
  EXPECT_EQ(Field(document, "after"), "null");
  // The message text was set directly, with neither ResultMessageId nor InstallError, so there is
  // no number to name.
  EXPECT_EQ(Field(document, "messageId"), "null");
}

// A message of the string table is loaded, its '$' the boot drive.
TEST_F(RunResultDocument, TheMessageIsTheStringTablesWithTheBootDrive) {
  BootDriveLetter = 'D';
  UnpackStatus.store(UNPACK_DONE);
  ResultMessageId = IDS_DONE_NO_ICON;
  EXPECT_EQ(Field(ComposeResult(0), "messageId"), "312");
  EXPECT_NE(Field(ComposeResult(0), "message").find("Installation was successful.  Start Tervalo/2"),
            std::string::npos);
  // ResultMessageId still holds IDS_DONE_NO_ICON at this point: the expectation below shows that
  // an install error takes precedence over it.
  InstallError.store(IDS_ERR_WRITE);
  EXPECT_EQ(Field(ComposeResult(2), "message"), "\"Error writing output file.\"");
  // Forget does not touch the drive letter, so it is put back by hand; the EXPECT checks above do
  // not return early, so this line is reached even when one fails.
  BootDriveLetter = 'C';
}

}  // namespace
