// OS2_UNCHANGED=skip: an install that would change nothing is not run. The
// target's record must show a finished install by this very build (the
// archive record's whole checksum; an installer without one is never taken
// for the same build), with the components and answers of this run, and a
// verify of it must find nothing deviating: every file as recorded, the ".;"
// it added still in front of LIBPATH, the desktop object it made still the
// one it made. Anything else, and the install runs exactly as without the
// setting.
#include <cstdio>

#include "archive/record.h"
#include "os2/dos/codepage.h"
#include "shell/shell.h"
#include "state/instrecord.h"
#include "state/result.h"
#include "state/state.h"
#include "sysconfig/sysconfig.h"
#include "unpack/unpack.h"

namespace {

// This installer's identity as the record keeps it; empty when it has none.
// Reads and checks the archive as the worker will, on the main thread before
// the worker starts, and leaves the reader as it found it.
std::string ThisBuild() {
  const USHORT before = InstallError.load();
  OpenProgramArchive();
  std::string identity;
  if (InstallError.load() == 0 && RecordPresent) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(RecordWholeChecksum));
    identity = hex;
  }
  if (ArchiveStream) std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  ResetArchiveReader();
  InstallError.store(before);
  return identity;
}

}  // namespace

bool InstallIsUnchanged() {
  const std::string target = NormalRecordTarget(InstallPath);
  InstallRecord record;
  std::string error;
  if (ReadInstallRecord(target, &record, &error) != RECORD_READ_OK) return false;
  if (record.end != RECORD_END_COMPLETE || record.components != SelectedComponents) return false;
  const bool wantsConfig = AnswerConfigSys != 0;
  const bool wantsObject = AnswerDesktop != 0;
  if (BootDrive > 2) {
    if (wantsConfig ? record.config != RECORD_CONFIG_ADDED && record.config != RECORD_CONFIG_PRESENT
                    : record.config != RECORD_CONFIG_DECLINED)
      return false;
    if (record.config != RECORD_CONFIG_DECLINED && !LibpathBeginsWithDot()) return false;
  }
  if (wantsObject ? record.object != RECORD_OBJECT_MADE && record.object != RECORD_OBJECT_EXISTED
                  : record.object != RECORD_OBJECT_DECLINED)
    return false;
  if (record.object == RECORD_OBJECT_MADE && !ObjectIsTheOneMade(record)) return false;
  for (const RecordedFile &file : record.files)
    if (CompareWithRecord(target, file) != FILE_AS_INSTALLED) return false;
  const std::string identity = ThisBuild();
  if (identity.empty() || identity != record.installer) return false;
  std::fprintf(stderr,
               "INSTALL: %s holds this install already (the same build and answers, and as installed); "
               "nothing was written\n",
               Cp437ToTerminalText(target).c_str());
  std::fflush(stderr);
  ResultSkipped = true;
  return true;
}
