// The run's result nouns, as a new program holds them. What each one means
// and who owns it when: result.h.
#include "state/result.h"

#include <mutex>

int AnswerConfigSys = ANSWER_UNSET;
int AnswerDesktop = ANSWER_UNSET;
// Ten component digits and a terminating zero; static storage starts zeroed, so both selections
// begin as empty strings.
char AnswerComponents[11];
char ComponentsAdded[11];

RunKind ResultKind = RunKind::install;
char ResultTarget[200];
ULONG ResultMessageId;
std::string ResultMessageText;
std::atomic<const char *> ResultStopReason{nullptr};
bool ResultSkipped;
std::atomic<bool> ResultDiskFull{false};
bool ResultLeft;
bool ResultRecordFound;

ConfigSysAction ResultConfigSys = ConfigSysAction::none;
char ResultLibpathBefore[LIBPATH_LINE_BUFFER];
char ResultLibpathAfter[LIBPATH_LINE_BUFFER];
char ResultConfigBackup[16];
DesktopAction ResultDesktop = DesktopAction::none;
std::atomic<unsigned long> LockWaitMilliseconds{0};
// Zero is a real amount of space, so unknown needs a value of its own.
long long ResultSpaceNeeded = -1;
long long ResultSpaceFree = -1;
bool UnchangedSkip;
std::atomic<bool> ResultTargetCreated{false};
ULONG ResultConfigMessage;

namespace {

std::mutex ListsLock;
// Indexed by the FileAction value, created 0 to deleted 3; a further action needs a larger array.
std::vector<std::string> Lists[4];

}  // namespace

// The path is copied into a string, so the caller may reuse its buffer afterwards.
void NoteFile(FileAction action, const char *path) {
  std::lock_guard<std::mutex> hold(ListsLock);
  Lists[static_cast<int>(action)].emplace_back(path);
}

// The copy is made before the lock is released, so later appends do not affect the caller's list.
std::vector<std::string> NotedFiles(FileAction action) {
  std::lock_guard<std::mutex> hold(ListsLock);
  return Lists[static_cast<int>(action)];
}

void ForgetNotedFiles() {
  std::lock_guard<std::mutex> hold(ListsLock);
  for (auto &list : Lists) list.clear();
}
