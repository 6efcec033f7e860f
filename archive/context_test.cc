// The library's context: the decoder and the walk work on the words, the
// sink, the selection and the name buffer they are bound to, and on nothing
// else (the library's own defaults stay untouched while another context is
// bound).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_testing.h"

namespace {

using namespace archive_testing;

// A sink of the test's own: every call recorded, the n-th refused.
struct Sink {
  std::vector<std::size_t> sizes;
  std::string data;
  std::size_t refuseAt = 0;  // 1 = the first call
};

bool SinkWrite(void *cookie, const unsigned char *data, std::size_t size) {
  auto &sink = *static_cast<Sink *>(cookie);
  sink.sizes.push_back(size);
  if (sink.refuseAt != 0 && sink.sizes.size() == sink.refuseAt) return false;
  sink.data.append(reinterpret_cast<const char *>(data), size);
  return true;
}

// A context of the test's own words, name buffer and sink.
struct Bound {
  std::atomic<USHORT> error{0};
  std::atomic<USHORT> status{0};
  char names[NAME_BUFFER] = {};
  Sink sink;
  void Bind(const char *components = "0123456789") {
    Archive = {SinkWrite, &sink, components, &error, &status, names};
  }
};

// One entry's packed bytes (literals only) from `in`, decoded as a caller
// decodes a selected one.
void DecodeOne(const std::string &data, UCHAR selected) {
  const std::string packed = PackLiterals(data);
  FILE *in = OpenBytes(ToBytes(packed));
  ASSERT_NE(in, nullptr);
  ArchiveStream = in;
  ResetArchiveReader();
  EntrySelected = selected;
  PackedRemaining = static_cast<std::int32_t>(packed.size());
  DecodeEntry();
  FlushOutput();
  std::fclose(in);
  ArchiveStream = nullptr;
}

TEST(ArchiveContext, TheDecoderStoresInAndTestsTheBoundWords) {
  // 40000 bytes: the fast path's refills and three blocks.
  const std::string data = Pattern(40000, 7);
  struct Case {
    const char *name;
    USHORT boundStatus;
    USHORT defaultStatus;
    USHORT error;  // in the bound word
    bool written;
  } cases[] = {
      {"no request anywhere", 0, 0, 0, true},
      {"a request in the bound word", ARCHIVE_CANCEL, 0, ARCHIVE_ERR_CANCELED, false},
      {"a request in the library's own word only", 0, ARCHIVE_CANCEL, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bound bound;
    bound.status = c.boundStatus;
    bound.Bind();
    ArchiveError = 0;
    ArchiveStatus = c.defaultStatus;
    DecodeOne(data, 1);
    EXPECT_EQ(bound.error.load(), c.error);
    EXPECT_EQ(ArchiveError.load(), 0) << "the library's own word was written";
    EXPECT_EQ(bound.sink.data == data, c.written);
    if (!c.written) {
      EXPECT_TRUE(bound.sink.data.empty());
    }
    ResetArchiveContext();
    ArchiveStatus = 0;
  }
}

// A cancel stored into the bound status word by another thread while the
// entry is decoded (here from the sink's first block, as the progress
// dialog's Cancel comes on the main thread) stops the decoder at a later
// refill: 324 in the bound error word, only a prefix of the entry written,
// and the library's own words untouched.
bool CancelFromAnotherThread(void *cookie, const unsigned char *data, std::size_t size) {
  auto *bound = static_cast<std::pair<Sink *, std::atomic<USHORT> *> *>(cookie);
  if (bound->first->sizes.empty()) {
    std::thread main([status = bound->second] { status->store(ARCHIVE_CANCEL); });
    main.join();
  }
  return SinkWrite(bound->first, data, size);
}

TEST(ArchiveContext, AnotherThreadsCancelInTheBoundWordStopsTheEntry) {
  // Literals only: a refill of the input every 16 KiB or so of output.
  const std::string data = Pattern(200000, 9);
  Bound bound;
  bound.Bind();
  std::pair<Sink *, std::atomic<USHORT> *> cookie{&bound.sink, &bound.status};
  Archive.write = CancelFromAnotherThread;
  Archive.cookie = &cookie;
  ArchiveError = 0;
  ArchiveStatus = 0;
  DecodeOne(data, 1);
  EXPECT_EQ(bound.error.load(), ARCHIVE_ERR_CANCELED);
  EXPECT_EQ(bound.status.load(), ARCHIVE_CANCEL) << "the request was taken away";
  EXPECT_FALSE(bound.sink.sizes.empty());
  EXPECT_LT(bound.sink.data.size(), data.size()) << "the whole entry was written after the cancel";
  EXPECT_EQ(data.compare(0, bound.sink.data.size(), bound.sink.data), 0) << "what was written is not the entry's start";
  EXPECT_EQ(ArchiveError.load(), 0);
  EXPECT_EQ(ArchiveStatus.load(), 0);
  ResetArchiveContext();
}

TEST(ArchiveContext, TheSinkTakesEachBlockOfASelectedEntryOnce) {
  const std::string data = Pattern(40000, 3);
  struct Case {
    const char *name;
    UCHAR selected;
    std::size_t refuseAt;
    bool noSink;
    std::vector<std::size_t> sizes;  // the calls the sink sees
    USHORT error;
  } cases[] = {
      {"selected", 1, 0, false, {16384, 16384, 7232}, 0},
      {"not selected: discarded", 0, 0, false, {}, 0},
      {"the second block refused", 1, 2, false, {16384, 16384}, ARCHIVE_ERR_WRITE},
      {"no sink bound", 1, 0, true, {}, ARCHIVE_ERR_WRITE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bound bound;
    bound.sink.refuseAt = c.refuseAt;
    bound.Bind();
    if (c.noSink) Archive.write = nullptr;
    DecodeOne(data, c.selected);
    EXPECT_EQ(bound.sink.sizes, c.sizes);
    EXPECT_EQ(bound.error.load(), c.error);
    if (c.error == 0 && c.selected) {
      EXPECT_EQ(bound.sink.data, data);
    }
    ResetArchiveContext();
  }
}

// The walk's record of what it did, through its actions.
std::string Steps;
void Announce() { Steps += std::string("a ") + EntryNamePos + ";"; }
void Remove() { Steps += std::string("d ") + EntryNamePos + ";"; }
void Extract() {
  Steps += std::string("w ") + EntryNamePos + ";";
  DecodeEntry();
  FlushOutput();
}

TEST(ArchiveContext, TheWalkSelectsCountsAndNamesInTheBoundContext) {
  const std::string a = Pattern(300, 1), c = Pattern(20000, 2);
  const std::string file = BuildInstaller(
      {{'0', "A.DAT", a}, {'1', "B.DAT", Pattern(10, 9)}, {'1', "GONE.DAT", std::nullopt}, {'2', "C.DAT", c}});
  FILE *in = OpenBytes(ToBytes(file));
  ASSERT_NE(in, nullptr);
  Bound bound;
  bound.Bind("0-2-------");
  std::strcpy(bound.names, "C:\\DIR\\");
  ArchiveStream = in;
  ResetArchiveReader();
  ArchiveStatus = 0;
  std::strcpy(ArchiveNames, "untouched");
  ASSERT_EQ(FindArchive(), 1);
  EntryNamePos = bound.names + std::strlen(bound.names);
  Steps.clear();
  WalkEntries({Announce, Remove, Extract});
  std::fclose(in);
  ArchiveStream = nullptr;

  EXPECT_EQ(Steps, "a A.DAT;w A.DAT;a A.DAT;d GONE.DAT;a C.DAT;w C.DAT;a C.DAT;");
  EXPECT_EQ(bound.error.load(), 0);
  EXPECT_EQ(bound.status.load(), 2) << "the selected entries with data, counted in the bound word";
  EXPECT_EQ(bound.sink.data, a + c);
  EXPECT_STREQ(bound.names, "C:\\DIR\\") << "the end byte empties the name";
  EXPECT_EQ(ArchiveStatus.load(), 0);
  EXPECT_STREQ(ArchiveNames, "untouched");
  ResetArchiveContext();
}

TEST(ArchiveContext, ANameBeyondTheBoundBufferIsDamage) {
  // The reader keeps names inside the bound buffer: EntryNamePos anywhere
  // else is refused before a byte is stored.
  const std::string file = BuildInstaller({{'0', "A.DAT", Pattern(5, 1)}});
  struct Case {
    const char *name;
    std::ptrdiff_t at;  // EntryNamePos - names
    USHORT error;
  } cases[] = {
      {"at the buffer's start", 0, 0},
      {"at its last byte", NAME_BUFFER - 1, ARCHIVE_ERR_DAMAGED},  // no room for the name
      {"one behind it", NAME_BUFFER, ARCHIVE_ERR_DAMAGED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FILE *in = OpenBytes(ToBytes(file));
    ASSERT_NE(in, nullptr);
    // One buffer holding the bound names and bytes behind them, so that a
    // pointer past the names is still a valid one to compare.
    static char both[2 * NAME_BUFFER];
    std::memset(both, 'x', sizeof both);
    Bound bound;
    bound.Bind();
    Archive.names = both;
    ArchiveStream = in;
    ResetArchiveReader();
    ASSERT_EQ(FindArchive(), 1);
    EntryNamePos = both + c.at;
    const UCHAR length = ReadEntryHeader();
    EXPECT_EQ(bound.error.load(), c.error);
    EXPECT_EQ(length, c.error == 0 ? 5 : 0);
    EXPECT_EQ(both[NAME_BUFFER], 'x') << "a byte stored behind the bound buffer";
    std::fclose(in);
    ArchiveStream = nullptr;
    ResetArchiveContext();
  }
}

}  // namespace
