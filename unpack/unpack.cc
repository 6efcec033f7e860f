// The unpack worker: locates the archive at start-up, waits for the progress
// dialog, then writes the selected entries into the target directory.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/record.h"
#include "os2/dos/codepage.h"
#include "os2/crt/crt.h"
#include "os2/dos/drives.h"
#include "os2/dos/newfile.h"
#include "os2/dos/syscalls.h"
#include "os2/trace.h"
#include "os2/dos/dos.h"
#include "state/INSTALL.H"
#include "state/result.h"
#include "state/state.h"
#include "unpack/pieces.h"
#include "unpack/trust.h"
#include "unpack/unpack.h"

namespace {

// The lock on the target directory, held from the directory step until
// install completion releases it (ReleaseTargetDirectory): two runs into one
// directory go one after the other, each as a whole run.
HFILE TargetLock = 0;
bool TargetLocked = false;

// True from the moment the worker may write (the progress dialog exists)
// until it stores 1002: what a stop waits for (StopUnpack).
std::atomic<bool> WorkerWriting{false};

// Takes the target directory's lock, waiting while another install holds it:
// one line on standard error says so, and a Cancel or a stop ends the wait
// (324). With the lock held, every temporary left in the directory is a
// killed run's and is removed. 327 when the directory cannot be locked at
// all (it cannot be opened).
void LockTargetDirectory() {
  ReleaseTargetDirectory();  // a lock of an earlier run in this process (tests run several)
  bool told = false;
  // The run's result counts the time from the first refusal to the end of
  // the wait (a lock taken at once is no wait, however long the call).
  struct AddWait {
    const bool &waited;
    std::chrono::steady_clock::time_point begin;
    ~AddWait() {
      if (!waited) return;
      LockWaitMilliseconds += static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::steady_clock::now() - begin)
                                                             .count());
    }
  } addWait{told, std::chrono::steady_clock::now()};
  for (;;) {
    const APIRET rc = Os2LockFolder(InstallPath, &TargetLock);
    if (rc == NO_ERROR) break;
    if (rc != ERROR_LOCK_VIOLATION) {
      RecordError(IDS_ERR_MKDIR);
      return;
    }
    if (!told) {
      std::fprintf(stderr, "INSTALL: another install into %s is running; waiting for it to end\n",
                   Cp437ToTerminalText(InstallPath).c_str());
      std::fflush(stderr);
      told = true;
      addWait.begin = std::chrono::steady_clock::now();
    }
    if (UnpackStatus.load() == UNPACK_CANCEL || Os2StopRequested()) {
      RecordError(IDS_ERR_CANCELED);
      return;
    }
    DosSleep(100);
  }
  TargetLocked = true;
  Os2RemoveStaleTemporaries(InstallPath);
}
// The longest entry name of the archive, found by a scan of the headers
// when the archive is found. Worker thread only.
std::size_t LongestName;

// Posts a notice to the progress dialog with a fresh copy of the path. A
// notice lost to a full queue costs nothing: the next one carries the newer
// path, and the final one is never lost (PostFinalNotice).
void PostProgress() {
  PublishProgressPath();
  WinPostMsg(ProgressWindow.load(), WM_UNPACK_PROGRESS, nullptr, nullptr);
}

// The final notice closes the dialog; while the 50-message queue is full it
// waits for the main thread to drain it instead of dropping the notice. It
// stops offering it once the dialog has closed at an earlier notice: the
// window is gone then, and every post to it fails for good. The path copy is
// left as the last entry's: the final notice never shows a path, and a stale
// notice handled after it must not show ExePath or the bare directory.
void PostFinalNotice() {
  while (!WinPostMsg(ProgressWindow.load(), WM_UNPACK_PROGRESS, nullptr, nullptr)) {
    if (FinalNoticeSeen.load() || Os2StopRequested()) return;
    DosSleep(10);
  }
}

// The directory step: DosCreateDir says "it is there already" with
// ERROR_ACCESS_DENIED, for a folder and for anything else of that name. Only
// a folder (or a link to one) will do: a file, or a link that leads nowhere
// or round in a loop, is a directory that cannot be created (327), not a
// file write error (325) at its first entry.
bool TargetMadeNow = false;  // the directory step made the directory (worker-own)

// *reason: why the directory cannot be made, an errno value (0 when the
// layer refused it without a call: a forced failure).
bool MakeTargetDirectory(int *reason) {
  errno = 0;
  const APIRET rc = DosCreateDir(InstallPath, nullptr);
  *reason = errno;
  TargetMadeNow = rc == NO_ERROR;
  if (rc == NO_ERROR) {
    ResultTargetCreated.store(true);
    return true;
  }
  if (rc != ERROR_ACCESS_DENIED) return false;
  // The name is there already: a folder is fine; anything else is no
  // folder, or (a link that leads nowhere) the look's own reason.
  FILESTATUS3 status;
  errno = 0;
  if (DosQueryPathInfo(InstallPath, FIL_STANDARD, &status, sizeof status) != NO_ERROR) {
    *reason = errno;
    return false;
  }
  *reason = ENOTDIR;
  return (status.attrFile & FILE_DIRECTORY) != 0;
}

void CopyExePathToInstallPath() { CopyText(InstallPath, ExePath, PATH_BUFFER); }

// The record's check reads the whole program file. Through the stream the C
// library would take it in pieces of its small buffer (a stream made by
// fopencookie); so the check reads the stream's descriptor itself, through
// the system-call table, at the offsets it wants (pread: the descriptor's
// own offset, which the stream relies on, is left alone).
int ProgramFd = -1;

bool ReadProgramFile(std::uint64_t offset, void *to, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = SysPread(ProgramFd, static_cast<char *>(to) + done, count - done,
                                 static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

USHORT CheckProgramFile() {
  ProgramFd = Os2StreamDescriptor(ArchiveStream);
  const off_t home = ProgramFd >= 0 ? SysLseek(ProgramFd, 0, SEEK_CUR) : -1;
  const off_t size = home >= 0 ? SysLseek(ProgramFd, 0, SEEK_END) : -1;
  if (home >= 0 && SysLseek(ProgramFd, home, SEEK_SET) != home) {
    RecordError(IDS_ERR_DAMAGED);
    return 0;
  }
  const RecordFile direct = {ReadProgramFile, static_cast<std::uint64_t>(size)};
  const USHORT result = CheckArchiveRecord(size >= 0 ? &direct : nullptr);
  ProgramFd = -1;
  return result;
}

namespace {

// Finished entries waiting for their names. Each entry's new file is
// written, checked and stamped without a name (newfile.h) and kept open
// here; a batch of them is synced together, which costs about one journal
// commit where one sync per file cost one each, and then named one by one in
// archive order. The guarantee stays the one-file one: no file has its name
// before its bytes are durable, and a kill leaves the finished files of the
// batch as it leaves the file being written: without any name (or, where
// the file system has no unnamed files, under temporary names announced by
// the run's intent record, which the next run removes).
//
// The syncs are not waited for where they are begun: a full batch is handed
// to the syncer thread (SyncBatch), which syncs it while the worker goes on
// decoding into the next batch, and the worker names it only once the sync
// has ended. At most two batches are held: the one being synced and the one
// filling; the filling one is handed over only after the one before it has
// been named, so names still come in archive order and the descriptors held
// stay bounded.
//
// Only small files wait in the batch: a file of more than BATCH_ENTRY_MAX
// bytes, whose own write outweighs a sync, is a batch of its own, handed to
// the syncer as it ends so that the next entry is decoded while it is
// synced; waiting small files are synced and named before such an entry is
// begun. The batch is handed over when it holds BatchFilesMax() files or
// BATCH_BYTES, or before an entry that would take it past BATCH_BYTES; both
// batches are named before an entry of a name either holds, before a
// deletion entry, and when the walk ends, however it ends: every file
// finished before a cancel, a failure or a damaged entry is installed, as
// when each was named at once.
struct FinishedFile {
  Os2NewFile *file;
  char name[PATH_BUFFER];  // InstallPath as the entry had it
  bool existed;            // the name held a file before
  std::string recordLine;  // its line for the install record
};
std::vector<FinishedFile> Finished;  // the batch filling
std::uint64_t FinishedBytes;
std::vector<FinishedFile> Syncing;  // the batch handed to the syncer, not yet named

// The first file of the batch that still waits for its name, for the line
// of a stop that ends the run at once (the batch then never gets its
// names): the install stands there, whatever entry is being written.
// Written by the worker as the batch fills and is named; read by the stop.
// The worker names each file holding UnnamedLock, and a stop cut short
// (which ends the process right behind its line) sets NamesFrozen before it
// looks: from then on no file gets its name, so that the line stays true of
// what is installed (it said "X was not installed" of a file the worker,
// still running while the line was written, named after the look).
std::atomic<bool> Unnamed{false};
std::mutex UnnamedLock;
char FirstUnnamed[PATH_BUFFER];
std::atomic<bool> NamesFrozen{false};

// How long a stop cut short waits for a name being given (a link, its line
// in the install record), in milliseconds: a moment, not a wedged file
// system's time.
constexpr int NAMING_WAIT_MS = 250;

// UnnamedLock held.
void NoteFirstUnnamedHeld(const char *name) {
  if (name) CopyText(FirstUnnamed, name, sizeof FirstUnnamed);
  Unnamed.store(name != nullptr);
}

void NoteFirstUnnamed(const char *name) {
  std::lock_guard<std::mutex> hold(UnnamedLock);
  NoteFirstUnnamedHeld(name);
}
constexpr std::size_t BATCH_FILES = 64;
constexpr std::uint64_t BATCH_BYTES = 4u << 20;
constexpr std::uint64_t BATCH_ENTRY_MAX = 128u << 10;

bool SyncBehindAllowed = true;

// At most 64 files, and at most a quarter of the descriptors still free
// when the first finished file is batched (an eighth a batch: two may be
// open, one with the syncer and one filling), so that the batches never
// starve an open elsewhere: the archive, the install record, the locks, the
// trace and the drive map's watch are open by then, and under a tight limit
// (ulimit -n 14) a quarter of the whole limit left too few for the opens of
// the next entry. Where fewer than sixteen are free the batch holds one
// file, and where fewer than eight no file waits for the syncer either
// (SyncBehind): each is named as soon as it is written, as without a batch.
std::size_t BatchFilesMax() {
  static const std::size_t most = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > BATCH_FILES * 64)
      return BATCH_FILES;
    std::size_t open = 0;
    for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd)
      if (fcntl(fd, F_GETFD) != -1) ++open;
    const std::size_t free = limit.rlim_cur > open ? limit.rlim_cur - open : 0;
    SyncBehindAllowed = free / 8 >= 1;
    return std::max<std::size_t>(1, std::min<std::size_t>(BATCH_FILES, free / 8));
  }();
  return most;
}

// The syncer: one thread, started by the worker when it first hands a
// batch over and ended (EndSyncer) before the worker ends. It holds one
// batch at a time: the worker hands the next over only after it has taken
// the result of the one before (SyncResult).
struct SyncJob {
  std::mutex lock;
  std::condition_variable wake;  // a batch handed over, or the end
  std::condition_variable done;  // the batch's sync ended
  std::vector<Os2NewFile *> files;
  bool queued = false;  // handed over, its sync not yet ended
  bool ended = false;   // ended, its result not yet taken
  bool quit = false;
  int err = 0;
  std::size_t failed = 0;
};
SyncJob Sync;
pthread_t Syncer;
bool SyncerRunning = false;

void *SyncerThread(void *) {
  std::unique_lock<std::mutex> hold(Sync.lock);
  for (;;) {
    Sync.wake.wait(hold, [] { return Sync.queued || Sync.quit; });
    if (!Sync.queued) return nullptr;
    const std::vector<Os2NewFile *> files = Sync.files;
    hold.unlock();
    std::size_t failed = files.size();
    const int err = Os2SyncNewFiles(files.data(), files.size(), &failed);
    hold.lock();
    Sync.err = err;
    Sync.failed = failed;
    Sync.queued = false;
    Sync.ended = true;
    Sync.done.notify_all();
  }
}

// Whether files may wait for the syncer: not where descriptors are scarce.
bool SyncBehind() {
  (void)BatchFilesMax();
  return SyncBehindAllowed;
}

// Hands the files to the syncer (started now if it is not running, through
// the system-call table). False when no thread could be started: then the
// caller syncs them itself, and tries the thread again at the next batch.
bool SyncBatch(const std::vector<FinishedFile> &batch) {
  std::unique_lock<std::mutex> hold(Sync.lock);
  if (!SyncerRunning) {
    Sync.quit = false;
    if (SysPthreadCreate(&Syncer, nullptr, SyncerThread, nullptr) != 0) return false;
    SyncerRunning = true;
  }
  Sync.files.clear();
  for (const FinishedFile &f : batch) Sync.files.push_back(f.file);
  Sync.queued = true;
  Sync.ended = false;
  Sync.wake.notify_one();
  return true;
}

// Waits for the sync of the batch handed over: its errno, and the index of
// the file it failed at in *failed.
int SyncResult(std::size_t *failed) {
  std::unique_lock<std::mutex> hold(Sync.lock);
  Sync.done.wait(hold, [] { return Sync.ended; });
  Sync.ended = false;
  *failed = Sync.failed;
  return Sync.err;
}

void EndSyncer() {
  {
    std::lock_guard<std::mutex> hold(Sync.lock);
    if (!SyncerRunning) return;
    Sync.quit = true;
    Sync.wake.notify_one();
  }
  pthread_join(Syncer, nullptr);
  SyncerRunning = false;
}

// Compared from the end: the names of one folder's entries share their
// folder and mostly differ near the end, and every entry is compared with
// each name both batches hold.
bool SameOs2Name(const char *a, const char *b) {
  const std::size_t length = std::strlen(a);
  if (std::strlen(b) != length) return false;
  for (std::size_t i = length; i-- > 0;) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x < 0x80 && y < 0x80) {  // ASCII: only a-z have another case
      if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
      continue;
    }
    if (Cp437Upper(x) != Cp437Upper(y)) return false;
  }
  return true;
}

// The first failure to sync or name a finished file: 326 at that file (its
// name shown, unless the run failed already and shows its own).
void FinishedFileFailed(const FinishedFile &finished, int err) {
  if (InstallError.load() == 0) {
    CopyText(InstallPath, finished.name, PATH_BUFFER);
    RecordSystemError(IDS_ERR_WRITE, err);
  }
}

// Names the files of a synced batch in order, given its sync's result. At
// the first file whose sync or name fails, that one and every later one are
// dropped (the run ends there with 326, as it would have at that entry),
// the filling batch's files too; the ones before it are installed.
void NameBatch(std::vector<FinishedFile> &batch, int syncErr, std::size_t failed) {
  bool lost = failed < batch.size();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    FinishedFile &f = batch[i];
    if (i < failed) {
      // The name, its record line and the first unnamed file change
      // together under the lock, and not at all once a stop cut short has
      // looked (NamesFrozen): that file and the later ones are dropped,
      // as the process ending now would drop them.
      std::unique_lock<std::mutex> naming(UnnamedLock);
      const bool frozen = NamesFrozen.load();
      const int err = frozen ? 0 : Os2LinkNewFile(f.file, false);
      if (!frozen && err == 0) {
        AfterEntryNamed(f.recordLine);
        NoteFile(f.existed ? FileAction::replaced : FileAction::created, f.name);
        const char *next = i + 1 < batch.size() ? batch[i + 1].name
                           : &batch != &Finished && !Finished.empty() ? Finished.front().name
                                                                      : nullptr;
        NoteFirstUnnamedHeld(next);
      } else if (frozen) {
        naming.unlock();
        failed = i;
        lost = true;
        Os2DropNewFile(f.file);
        if (InstallError.load() == 0) {
          CopyText(InstallPath, f.name, PATH_BUFFER);
          RecordError(IDS_ERR_CANCELED);
        }
      } else {
        naming.unlock();
        failed = i;  // Os2LinkNewFile dropped it
        lost = true;
        FinishedFileFailed(f, err);
      }
    } else {
      // The sync's errno is the reason shown at the file it failed at,
      // whatever the names before it returned.
      if (i == failed) FinishedFileFailed(f, syncErr);
      Os2DropNewFile(f.file);
    }
    delete f.file;
  }
  batch.clear();
  if (lost && !Finished.empty()) {
    for (FinishedFile &f : Finished) {
      Os2DropNewFile(f.file);
      delete f.file;
    }
    Finished.clear();
    FinishedBytes = 0;
  }
  if (Finished.empty()) NoteFirstUnnamed(nullptr);
}

// The batch with the syncer, once its sync has ended, is named.
void NameSyncedBatch() {
  if (Syncing.empty()) return;
  std::size_t failed = Syncing.size();
  const int err = SyncResult(&failed);
  NameBatch(Syncing, err, failed);
}

// The filling batch goes to the syncer, once the one before it is named.
void HandOverBatch() {
  if (Finished.empty()) return;
  NameSyncedBatch();
  if (Finished.empty()) return;  // dropped: a file before them failed
  if (SyncBehind() && SyncBatch(Finished)) {
    Syncing.swap(Finished);
    FinishedBytes = 0;
    return;
  }
  // No thread, or too few descriptors: synced and named here.
  std::vector<Os2NewFile *> files;
  for (const FinishedFile &f : Finished) files.push_back(f.file);
  std::size_t failed = files.size();
  const int err = Os2SyncNewFiles(files.data(), files.size(), &failed);
  std::vector<FinishedFile> batch;
  batch.swap(Finished);
  FinishedBytes = 0;
  NameBatch(batch, err, failed);
}

// Every finished file is synced and named (or, from a failed one on,
// dropped).
void NameFinishedFiles() {
  HandOverBatch();
  NameSyncedBatch();
}

// Before an entry of `bytes` bytes is written at InstallPath: both batches
// are named first when either holds the entry's name, or when the entry is
// large and small files wait (no small file waits unnamed while a large one
// is written); the filling batch is handed over when the entry would take
// it past its bytes. A large file alone with the syncer is named when the
// next entry ends: its sync and that entry's decoding overlap.
// Names are given only at these points, never as a sync happens to end, so
// that a run's calls come in the same order every time (a fault planted at
// the Nth call meets the same call in every run). False when that failed
// (the error is recorded).
bool MakeRoomForEntry(std::uint64_t bytes) {
  bool held = false;
  for (const std::vector<FinishedFile> *batch : {&Syncing, &Finished})
    for (const FinishedFile &f : *batch)
      if (!held && SameOs2Name(f.name, InstallPath)) held = true;
  if (held || (bytes > BATCH_ENTRY_MAX && !Finished.empty()))
    NameFinishedFiles();
  else if (FinishedBytes + bytes > BATCH_BYTES)
    HandOverBatch();
  return InstallError.load() == 0;
}

// A finished, checked and stamped entry's new file joins the batch.
void AddFinishedFile(Os2NewFile *file, bool existed, std::uint64_t bytes) {
  FinishedFile f{file, {}, existed, EntryWrittenLine()};
  CopyText(f.name, InstallPath, sizeof f.name);
  if (Finished.empty() && Syncing.empty()) NoteFirstUnnamed(f.name);
  Finished.push_back(std::move(f));
  FinishedBytes += bytes;
  if (bytes > BATCH_ENTRY_MAX || Finished.size() >= BatchFilesMax() || FinishedBytes >= BATCH_BYTES)
    HandOverBatch();
}

// A deletion entry: the file it names goes (a missing file is no failure).
// What a write leaves alone a deletion leaves alone: a folder, a FIFO, a
// device or socket, a read-only file or a program being run at the name
// (the running installer itself included; OS/2 refuses to delete a running
// program too) is 325, checked as for a write, and stays exactly as it is.
void DeleteEntryFile() {
  // What is deleted may be a name the batch holds, and a later entry may
  // write it again: the files before it are named first.
  NameFinishedFiles();
  if (InstallError.load() != 0) return;
  if (Os2CheckReplaceable(InstallPath) != NO_ERROR) {
    RecordError(IDS_ERR_OPEN_WRITE);
    return;
  }
  const bool deleted = DosDelete(InstallPath) == NO_ERROR;
  NoteDeletion(deleted);
  if (deleted) NoteFile(FileAction::deleted, InstallPath);
}

// Each selected entry is announced before it is written and again after it
// is counted.
// How far the worker came, for a stop's line (QueryUnpackReach), and the
// entry it is at: the name copied under a lock as each entry begins.
std::atomic<UnpackReach> Reach{UnpackReach::NOTHING};
std::mutex ReachNameLock;
char ReachName[PATH_BUFFER];

void NoteEntryBegins() {
  {
    std::lock_guard<std::mutex> hold(ReachNameLock);
    CopyText(ReachName, InstallPath, sizeof ReachName);
  }
  Reach.store(UnpackReach::IN_ENTRY);
}

void DeleteEntryFileNoted() {
  NoteEntryBegins();
  DeleteEntryFile();
  Reach.store(UnpackReach::AFTER_ENTRY);
}

// An entry that failed or was cancelled was not installed: the reach stays
// inside it.
void ExtractEntryNoted() {
  NoteEntryBegins();
  ExtractEntry();
  if (InstallError.load() == 0) Reach.store(UnpackReach::AFTER_ENTRY);
}

constexpr EntryActions INSTALL_ACTIONS = {PostProgress, DeleteEntryFileNoted, ExtractEntryNoted};

}  // namespace

namespace {

// What the scan of the headers found about the names (NoteEntryName): the
// first one no OS/2 name may be and why, and the one longest on the host
// (its UTF-8 form, as the drive map creates it). Worker thread only.
char UncreatableName[PATH_BUFFER];
const char *UncreatableWhy;
char LongestHostName[PATH_BUFFER];
std::size_t LongestHostLength;

void NoteEntryName(const char *name) {
  if (UncreatableWhy == nullptr) {
    for (const char *c = name; *c && UncreatableWhy == nullptr; ++c) {
      if (static_cast<unsigned char>(*c) < 0x20) UncreatableWhy = "it holds a control character";
      else if (std::strchr("<>:\"|?*", *c)) UncreatableWhy = "it holds one of < > : \" | ? *, which no OS/2 name may";
    }
    if (UncreatableWhy != nullptr) CopyText(UncreatableName, name, sizeof UncreatableName);
  }
  const std::size_t host = Cp437ToUtf8(name).size();
  if (host > LongestHostLength) {
    LongestHostLength = host;
    CopyText(LongestHostName, name, sizeof LongestHostName);
  }
}

// Whether every entry's name can be created in the target (InstallPath,
// without its backslash): the OS/2 name rules, and the host's limits for
// the name, its temporary (OS2_TEMPORARY_EXTRA bytes more) and the whole
// path. Checked before the directory is made; a name that fails is 323,
// nothing is written, and one line on standard error names it and why.
bool EntryNamesFit() {
  char why[160] = "";
  const char *name = UncreatableName;
  if (UncreatableWhy != nullptr) {
    CopyText(why, UncreatableWhy, sizeof why);
  } else if (LongestHostLength > 0) {
    name = LongestHostName;
    std::string target;
    long nameMax = NAME_MAX, pathMax = PATH_MAX;
    if (Os2ToHostPath(InstallPath, true, &target) == NO_ERROR) {
      // The target or, while it is to be made, the folder it goes in.
      std::string existing = target;
      struct stat st;
      while (stat(existing.c_str(), &st) != 0 && existing.find('/') != std::string::npos && existing != "/")
        existing = existing.rfind('/') == 0 ? "/" : existing.substr(0, existing.rfind('/'));
      const long asked = pathconf(existing.c_str(), _PC_NAME_MAX);
      if (asked > 0) nameMax = asked;
      const std::size_t longest = LongestHostLength + OS2_TEMPORARY_EXTRA;
      if (longest > static_cast<std::size_t>(nameMax))
        std::snprintf(why, sizeof why,
                      "it is %zu bytes on the host and its temporary %zu, more than the %ld a file name may have there",
                      LongestHostLength, longest, nameMax);
      else if (target.size() + 1 + longest >= static_cast<std::size_t>(pathMax))
        std::snprintf(why, sizeof why, "the path of its temporary would be %zu bytes, more than the %ld a path may have",
                      target.size() + 1 + longest, pathMax - 1);
    }
  }
  if (why[0] == '\0') return true;
  std::fprintf(stderr, "INSTALL: %s: entry \"%s\" cannot be created in %s: %s; nothing was installed\n",
               Cp437ToTerminalText(ExePath).c_str(), Cp437ToTerminalText(name).c_str(),
               Cp437ToTerminalText(InstallPath).c_str(), why);
  std::fflush(stderr);
  return false;
}

// The signer's trust checked (unpack/trust.cc): false with the refusal
// recorded in InstallError.
bool SignerTrusted() {
  CheckSigner();
  return InstallError.load() == 0;
}

// The directory step: the target made, then locked; false with the error
// recorded (327, or the lock's own: waited in vain, or the directory cannot
// be opened).
bool MakeAndLockTarget() {
  Reach.store(UnpackReach::DIRECTORY);
  int reason = 0;
  if (!MakeTargetDirectory(&reason)) {
    RecordSystemError(IDS_ERR_MKDIR, reason);
    return false;
  }
  LockTargetDirectory();
  return InstallError.load() == 0;
}

}  // namespace

// The library stores the installer's own message numbers.
static_assert(ARCHIVE_ERR_NO_HEADER == IDS_ERR_NO_HEADER && ARCHIVE_ERR_DAMAGED == IDS_ERR_DAMAGED &&
              ARCHIVE_ERR_CANCELED == IDS_ERR_CANCELED && ARCHIVE_ERR_WRITE == IDS_ERR_WRITE);

FILE *OutputStream;
FileHashState WrittenHash;
UCHAR WrittenHashOn;
std::uint64_t WrittenBytes;

bool WriteEntryBlock(void *cookie, const unsigned char *data, std::size_t size) {
  if (WrittenHashOn != 0) {
    FileHashAdd(WrittenHash, data, size);
    WrittenBytes += size;
  }
  return std::fwrite(data, size, 1, static_cast<FILE *>(cookie)) == 1;
}

void BindArchiveToInstaller() {
  Archive.write = WriteEntryBlock;
  Archive.cookie = nullptr;
  Archive.components = SelectedComponents;
  Archive.error = &InstallError;
  Archive.status = &UnpackStatus;
  Archive.names = InstallPath;
}

std::size_t OpenProgramArchive() {
  BindArchiveToInstaller();
  LongestName = 0;
  errno = 0;
  UncreatableWhy = nullptr;
  LongestHostLength = 0;
  EntryNameScanned = NoteEntryName;
  ArchiveStream = Os2Fopen(ExePath, "rb");
  if (!ArchiveStream) {
    RecordSystemError(IDS_ERR_NOT_FOUND, errno);
  } else if (FindArchive() == 0) {
    // A file that closes with a record lost its marker to damage.
    RecordError(RecordClosesFile() ? IDS_ERR_DAMAGED : IDS_ERR_NO_HEADER);
    std::fclose(ArchiveStream);
    ArchiveStream = nullptr;
  } else if (CheckProgramFile() == 0) {
    // Damaged (323): found while the user may still be in the main dialog,
    // and in any case before the directory is made, so that nothing at all
    // is written.
    if (SignatureFault != nullptr) {
      std::fprintf(stderr, "INSTALL: %s: the signature is refused: %s\n", Cp437ToTerminalText(ExePath).c_str(),
                   SignatureFault);
      std::fflush(stderr);
    } else if (RecordFault != nullptr) {
      // The dialog says only "Install file is damaged."; the line says why.
      std::fprintf(stderr, "INSTALL: %s: the integrity record is refused: %s\n",
                   Cp437ToTerminalText(ExePath).c_str(), RecordFault);
      std::fflush(stderr);
    }
    std::fclose(ArchiveStream);
    ArchiveStream = nullptr;
  } else if (!SignerTrusted()) {
    // Signed by no trusted key, or not signed where trust is set: refused
    // the same way, before anything is written.
    std::fclose(ArchiveStream);
    ArchiveStream = nullptr;
  } else if (RecordPresent) {
    // The check has read every header already.
    LongestName = RecordLongestName;
  } else {
    // The longest name is known before the directory is made, so a target
    // too long to hold it is refused before anything is written; the walk
    // then starts again at the first header.
    const long first = ArchiveTell();
    LongestName = LongestEntryName();
    if (!ArchiveSeek(first)) RecordError(IDS_ERR_DAMAGED);
  }
  return LongestName;
}

void UnpackThread(ULONG) {
  FinalNoticeSeen.store(false);
  NamesFrozen.store(false);
  Reach.store(UnpackReach::NOTHING);
  if (InstallError.load() == 0) InstallErrorReason.store(0);
  RunRecordBegun = false;
  OpenProgramArchive();

  // Until the progress dialog exists the main dialog may still be changing
  // InstallPath and SelectedComponents; neither is touched before this.
  while (ProgressWindow.load() == 0) DosSleep(200);

  // A stop asked for before this point finds the worker not writing and
  // goes on at once; from here on it waits for the worker, which sees it
  // here or, later, as the Cancel the stop keeps requesting.
  WorkerWriting.store(true);
  if (Os2StopRequested()) RecordError(IDS_ERR_CANCELED);

  if (InstallError.load() != 0) {
    CopyExePathToInstallPath();
  } else {
    if (!RecordPresent) TraceLine("archive record none");
    if (RecordTrailing != 0)
      TraceFormat("archive trailing %llu", static_cast<unsigned long long>(RecordTrailing));
    AnnounceSigner();
    std::size_t length = std::strlen(InstallPath);
    if (length > 0 && InstallPath[length - 1] == '\\') InstallPath[--length] = '\0';
    // Every entry's name, selected or not, is placed behind the directory
    // and its backslash while the archive is walked, and the path holds 199
    // characters. A directory that cannot hold the longest is not made: 327
    // with the target shown, rather than 323 naming a sound installer file
    // after some files were written.
    if (length + 1 + LongestName > PATH_BUFFER - 1) {
      RecordError(IDS_ERR_MKDIR);
    } else if (!EntryNamesFit()) {
      RecordError(IDS_ERR_DAMAGED);
    } else if (!CheckTargetSpace()) {
      RecordSystemError(IDS_ERR_WRITE, ENOSPC);
    } else if (MakeAndLockTarget()) {
      BeginRunRecord();
      if (InstallError.load() != 0) {
        // Refused by the signer the target's record pins: the directory
        // goes again when this run made it, so that nothing is left.
        if (TargetMadeNow && DosDeleteDir(InstallPath) == NO_ERROR) ResultTargetCreated.store(false);
      } else {
        InstallPath[length] = '\\';
        InstallPath[length + 1] = '\0';
        EntryNamePos = InstallPath + length + 1;
        WalkEntries(INSTALL_ACTIONS);
        NameFinishedFiles();
        EndSyncer();
        EndPieceWriter();
        // Every file of the walk is named or gone: the intent record of
        // the target (made where a name held a file) announces nothing
        // now, and its descriptor would be one fewer for the CONFIG.SYS
        // step, which makes its own at the root.
        Os2EndIntentRecords();
      }
    }
    std::fclose(ArchiveStream);
    ArchiveStream = nullptr;
    if (InstallError.load() == IDS_ERR_DAMAGED) CopyExePathToInstallPath();
  }

  if (InstallError.load() == 0) Reach.store(UnpackReach::ALL_WRITTEN);
  WorkerWriting.store(false);
  UnpackStatus.store(UNPACK_DONE);
  PostFinalNotice();
}

// The entry is written as a new file that has no name yet (or a temporary
// one its intent record announced, os2/dos/newfile.h), stamped, and, with
// the batch of finished files it joins, synced and given its own name only
// when complete: under its own name a file is at
// every moment absent, the old file or the whole new one, whatever fails and
// whenever the process is killed, and a failure or a cancel removes only
// what this run made. Before the file is made the name is checked: one that
// cannot take a new file (a folder, a FIFO or device, a read-only file, a
// program being run) is 325 and is left exactly as it is. A symbolic link at
// the name is replaced by the file, never written through.
void ExtractEntry() {
  // The entry's size: the record's, else its packed bytes as a rough
  // measure (an archive without a record).
  if (!MakeRoomForEntry(RecordPresent ? EntryExpandedLimit : PackedRemaining)) return;
  BeforeEntryWrite();
  // For the run's result: whether the name held a file before (a folder
  // there refuses the new file below).
  const bool existed = EntryNameHeldAFile();
  errno = 0;
  OutputStream = Os2FopenReplacement(InstallPath);
  if (!OutputStream) {
    RecordSystemError(IDS_ERR_OPEN_WRITE, errno);
    return;
  }
  // The decoder's 16 KiB blocks gather in pieces of ENTRY_PIECE_BYTES (a
  // sixteenth of the calls, each cheaper per byte), which the piece writer
  // writes while the decoder goes on (pieces.h); the last one at the
  // entry's end. The first failed write fails the stream for good, so a
  // full disk is 326 at this entry whichever write hit it.
  BeginEntryPieces(OutputStream);
  Archive.write = GatherEntryBlock;
  Archive.cookie = nullptr;
  DecodeEntry();
  FlushOutput();
  bool cancelledBehind = false;
  const int pieceErr = EndEntryPieces(InstallError.load() == 0, &cancelledBehind);
  Archive.write = WriteEntryBlock;
  // A failed write comes first in the entry whatever the decoder met
  // behind it while the piece waited (damage, a Cancel): the entry ends at
  // that write with 326, as when the decoder stopped there.
  if (pieceErr != 0) {
    errno = pieceErr;
    const USHORT found = InstallError.load();
    if (found == IDS_ERR_DAMAGED || found == IDS_ERR_CANCELED) {
      InstallError.store(IDS_ERR_WRITE);
      InstallErrorReason.store(0);
    }
    RecordError(IDS_ERR_WRITE);
  }
  // The decoder may finish an entry while its pieces still wait for their
  // writes: a Cancel that the piece writer saw behind one of them ends the
  // entry, as the decoder's next refill did when it wrote them itself.
  if (cancelledBehind) RecordError(IDS_ERR_CANCELED);
  // A write refused for want of space is 326 like any other; the result
  // tells it apart as a full disk.
  if (InstallError.load() == IDS_ERR_WRITE) {
    if (errno == ENOSPC || errno == EDQUOT) ResultDiskFull.store(true);
    RecordSystemError(IDS_ERR_WRITE, errno);  // the decoder's failed write
  }
  WrittenHashOn = 0;
  CheckEntryAgainstRecord();
  if (std::fflush(OutputStream) != 0) RecordSystemError(IDS_ERR_WRITE, errno);

  if (InstallError.load() == 0) {
    const HFILE file = static_cast<HFILE>(Os2StreamDescriptor(OutputStream));
    FILESTATUS3 status;
    if (DosQueryFileInfo(file, FIL_STANDARD, &status, sizeof status) == NO_ERROR) {
      status.fdateLastWrite.day = FileStamp.day & 0x1F;
      status.fdateLastWrite.month = FileStamp.month & 0x0F;
      status.fdateLastWrite.year = FileStamp.years & 0x7F;
      status.ftimeLastWrite.twosecs = FileStamp.twosecs & 0x1F;
      status.ftimeLastWrite.minutes = FileStamp.minutes & 0x3F;
      status.ftimeLastWrite.hours = FileStamp.hours & 0x1F;
      DosSetFileInfo(file, FIL_STANDARD, &status, sizeof status);
    }
    // The file joins the batch (NameFinishedFiles): a sync or name that
    // fails there leaves the name as it was and nothing of the new file.
    if (Os2NewFile *file = Os2DetachReplacement(OutputStream))
      AddFinishedFile(file, existed, WrittenBytes);
    else
      RecordSystemError(IDS_ERR_WRITE, errno);
  } else {
    Os2AbandonReplacement(OutputStream);
  }
  OutputStream = nullptr;
}

void ReleaseTargetDirectory() {
  if (!TargetLocked) return;
  Os2UnlockFolder(TargetLock);
  TargetLocked = false;
}

UnpackReach QueryUnpackReach(char *name, std::size_t size, bool wait) {
  if (size > 0) name[0] = '\0';
  // A stop cut short: no file gets its name after this look (NameBatch).
  // The look waits a moment for a name being given, then goes without.
  if (!wait) NamesFrozen.store(true);
  std::unique_lock<std::mutex> naming(UnnamedLock, std::defer_lock);
  if (wait)
    naming.lock();
  else
    for (int waited = 0; !naming.try_lock() && waited < NAMING_WAIT_MS; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (Unnamed.load()) {
    // Finished files wait for their names: the install has come to the
    // first of them, not past the entry being written.
    if (size > 0 && naming.owns_lock()) CopyText(name, FirstUnnamed, size);
    return UnpackReach::IN_ENTRY;
  }
  const UnpackReach reach = Reach.load();
  std::unique_lock<std::mutex> hold(ReachNameLock, std::defer_lock);
  if (size > 0) {
    if (wait)
      hold.lock();
    else
      (void)hold.try_lock();
    if (hold.owns_lock()) CopyText(name, ReachName, size);
  }
  return reach;
}

void StopUnpack() {
  // The Cancel is asked for again each time round: install completion stores
  // 0 in UnpackStatus when the install begins, which may come after the first.
  while (WorkerWriting.load()) {
    RequestCancel();
    DosSleep(5);
  }
}
