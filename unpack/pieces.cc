// The piece writer (pieces.h): a ring of ENTRY_PIECES pieces, filled by
// the worker in order and written by one thread in the same order.
#include "unpack/pieces.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "os2/dos/syscalls.h"
#include "state/state.h"
#include "unpack/unpack.h"

namespace {

struct Piece {
  alignas(64) unsigned char bytes[ENTRY_PIECE_BYTES];
  std::size_t size;
};
Piece Pieces[ENTRY_PIECES];

// The ring: the queued pieces are the `queued` ones from `oldest` on (the
// first of them possibly being written); the worker fills the one behind
// them. Under `lock`; `failed` is also read without it by the worker's sink.
struct Ring {
  std::mutex lock;
  std::condition_variable queuedOne;   // a piece queued, or the end
  std::condition_variable writtenOne;  // a piece written (or passed over)
  std::size_t oldest = 0;
  std::size_t queued = 0;
  std::size_t taken = 0;   // pieces of the entry the writer has taken
  bool cancelled = false;  // a Cancel seen at one of them
  bool quit = false;
  std::atomic<int> failed{0};  // errno of the entry's first failed write
};
Ring Queue;
pthread_t Writer;
bool WriterRunning = false;
bool WriterAsked = false;  // asked for during this entry already

// Worker-owned between entries, read by the writer while pieces are queued.
FILE *EntryStream;
std::size_t Filling;  // the piece being filled
std::size_t Filled;   // its bytes so far

// One piece into the entry's file, and into the install record's hash: by
// the writer, or by the worker where there is no writer.
int WritePiece(const Piece &piece) {
  if (WrittenHashOn != 0) {
    FileHashAdd(WrittenHash, piece.bytes, piece.size);
    WrittenBytes += piece.size;
  }
  errno = 0;
  if (std::fwrite(piece.bytes, piece.size, 1, EntryStream) == 1) return 0;
  return errno != 0 ? errno : EIO;
}

// After a failed write the entry's later pieces are passed over: nothing
// may be written behind the gap (the stream would refuse them anyway).
// A Cancel that has come by the time a piece after the entry's first is
// taken ends the entry there, and its later pieces are passed over too: a
// decoder that wrote its pieces itself would have seen it at its next
// refill, behind the write it was in. One that comes while the last piece
// is written leaves the entry whole, as it did then.
void *PieceWriter(void *) {
  std::unique_lock<std::mutex> hold(Queue.lock);
  for (;;) {
    Queue.queuedOne.wait(hold, [] { return Queue.queued > 0 || Queue.quit; });
    if (Queue.queued == 0) return nullptr;
    const Piece &piece = Pieces[Queue.oldest];
    if (Queue.taken++ > 0 && UnpackStatus.load() == UNPACK_CANCEL) Queue.cancelled = true;
    const bool passOver = Queue.failed.load() != 0 || Queue.cancelled;
    hold.unlock();
    const int err = passOver ? 0 : WritePiece(piece);
    hold.lock();
    if (err != 0) Queue.failed.store(err);
    Queue.oldest = (Queue.oldest + 1) % ENTRY_PIECES;
    --Queue.queued;
    Queue.writtenOne.notify_one();
  }
}

// The piece being filled goes out (queued, or written here), and the next
// free one is taken. The thread is asked for at the entry's first full
// piece, so a run of small entries alone never starts it. False once a
// write of the entry has failed.
bool PutPiece() {
  Pieces[Filling].size = Filled;
  Filled = 0;
  if (!WriterRunning && !WriterAsked) {
    WriterAsked = true;
    std::lock_guard<std::mutex> hold(Queue.lock);
    Queue.quit = false;
    Queue.oldest = Filling;
    Queue.queued = 0;
    WriterRunning = SysPthreadCreate(&Writer, nullptr, PieceWriter, nullptr) == 0;
  }
  if (WriterRunning) {
    std::unique_lock<std::mutex> hold(Queue.lock);
    ++Queue.queued;
    Queue.queuedOne.notify_one();
    Queue.writtenOne.wait(hold, [] { return Queue.queued < ENTRY_PIECES; });
    Filling = (Queue.oldest + Queue.queued) % ENTRY_PIECES;
  } else if (Queue.failed.load() == 0) {
    if (const int err = WritePiece(Pieces[Filling])) Queue.failed.store(err);
  }
  if (const int err = Queue.failed.load()) {
    errno = err;
    return false;
  }
  return true;
}

}  // namespace

void BeginEntryPieces(FILE *stream) {
  std::setvbuf(stream, nullptr, _IONBF, 0);
  EntryStream = stream;
  Filled = 0;
  WriterAsked = false;
  Queue.failed.store(0);
  std::lock_guard<std::mutex> hold(Queue.lock);
  Queue.taken = 0;
  Queue.cancelled = false;
  Filling = (Queue.oldest + Queue.queued) % ENTRY_PIECES;
}

bool GatherEntryBlock(void *, const unsigned char *data, std::size_t size) {
  if (const int err = Queue.failed.load()) {
    errno = err;
    return false;
  }
  while (size > 0) {
    const std::size_t room = ENTRY_PIECE_BYTES - Filled;
    const std::size_t part = size < room ? size : room;
    std::memcpy(Pieces[Filling].bytes + Filled, data, part);
    Filled += part;
    data += part;
    size -= part;
    if (Filled == ENTRY_PIECE_BYTES && !PutPiece()) return false;
  }
  return true;
}

int EndEntryPieces(bool keep, bool *cancelled) {
  *cancelled = false;
  bool queuedAny = false;
  if (WriterRunning) {
    std::unique_lock<std::mutex> hold(Queue.lock);
    Queue.writtenOne.wait(hold, [] { return Queue.queued == 0; });
    *cancelled = Queue.cancelled;
    queuedAny = Queue.taken > 0;
  }
  // The last piece is written here, behind the queued ones: handed over,
  // it would only be waited for at once (and a small entry, all of it in
  // its last piece, never wakes the writer). A Cancel that has come by now
  // behind a queued piece ends the entry, as it would at the writer.
  if (keep && Filled > 0 && Queue.failed.load() == 0 && !*cancelled) {
    if (queuedAny && UnpackStatus.load() == UNPACK_CANCEL) {
      *cancelled = true;
    } else {
      Pieces[Filling].size = Filled;
      if (const int err = WritePiece(Pieces[Filling])) Queue.failed.store(err);
    }
  }
  Filled = 0;
  EntryStream = nullptr;
  return Queue.failed.exchange(0);
}

void EndPieceWriter() {
  if (!WriterRunning) return;
  {
    std::lock_guard<std::mutex> hold(Queue.lock);
    Queue.quit = true;
    Queue.queuedOne.notify_one();
  }
  pthread_join(Writer, nullptr);
  WriterRunning = false;
}
