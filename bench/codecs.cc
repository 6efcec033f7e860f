// The installer's decoder and the optimal compressor beside zlib, libdeflate,
// lz4 HC, zstd and xz, over the Calgary and Canterbury corpora, each file one
// entry, and over 4 MiB of random bytes. Before the timed runs it prints the
// packed sizes (ours must be the minimum the stream allows), the memory
// figures, and round-trips every corpus file, the random bytes and every
// file at the top of the build tree; a failure there ends the run with exit
// code 1. See README.md.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/decoder.h"
#include "tools/instpack/compress.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// PrepareCorpus compares the summed packed sizes with this for equality, so a smaller total ends
// the run just as a larger one does. The number holds for this set of files and this stream format
// only; a change to either needs a new one.
constexpr std::uint64_t CORPUS_MINIMUM = 2712944;  // the least the stream format allows over the 29 files

struct CorpusFile {
  std::string name;
  Bytes data;
  // One packed form per codec, which the tables below select by pointer to member. The xz form is
  // made for the size table only: no entry of Decoders reads it.
  Bytes ours, gzip, deflate, lz4, zstd, xz;
};
std::vector<CorpusFile> Corpus;
// Incompressible bytes beside the corpus: 4 MiB from a fixed seed, which
// every codec stores nearly as it is (ours as literals, nine bits a byte,
// and the odd short match).
CorpusFile Random;
constexpr std::size_t RANDOM_BYTES = 4 << 20;
std::size_t CorpusBytes = 0;
// PrepareCorpus sizes it last, so the timed decodes may run only after that has succeeded.
Bytes Scratch;  // decode target, as large as the largest file

Bytes ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------
// Our decoder, driven as the unpack worker drives it: the packed bytes
// through the reader's stdio stream, the output through the library's sink.
// ---------------------------------------------------------------------------
struct MemorySink {
  std::uint8_t *base;
  // used never exceeds room; SinkWrite relies on that when it subtracts them.
  std::size_t used, room;
};

bool SinkWrite(void *cookie, const unsigned char *data, std::size_t size) {
  auto *sink = static_cast<MemorySink *>(cookie);
  // Compared by subtraction, so that a huge size cannot wrap the sum. With room 100 and used 90, a
  // write of 16 is more than the 10 left and is refused whole: nothing is copied and used stays
  // 90.
  if (size > sink->room - sink->used) return false;
  std::memcpy(sink->base + sink->used, data, size);
  sink->used += size;
  return true;
}

// Expanded bytes, or SIZE_MAX when the decoder reports a failure.
std::size_t DecodeOurs(const Bytes &packed, std::uint8_t *out, std::size_t room) {
  ArchiveStream = fmemopen(const_cast<std::uint8_t *>(packed.data()), packed.size(), "rb");
  MemorySink sink{out, 0, room};
  // This replaces the whole Archive object, so it has to come before the sink is set, and it
  // points the error word back at ArchiveError, which the last line reads.
  ResetArchiveContext();
  Archive.write = SinkWrite;
  Archive.cookie = &sink;
  ResetArchiveReader();
  // ArchiveFail stores an id only over 0, so an error left by an earlier decode would make this
  // one report failure too.
  ArchiveError = 0;
  ArchiveStatus = 0;
  // The entry walk would set these two from the entry's header and its three size bytes. There is
  // no header here: the whole vector is one selected entry's packed data.
  EntrySelected = 1;
  PackedRemaining = static_cast<std::int32_t>(packed.size());
  DecodeEntry();
  FlushOutput();
  std::fclose(ArchiveStream);
  ArchiveStream = nullptr;
  // Read only after FlushOutput, so that output delivered by the flush, or an error it raises, is
  // part of the result.
  return ArchiveError.load() == 0 ? sink.used : SIZE_MAX;
}

// The same through the plain build of the fast path, where the processor
// would take the x86-64-v3 one: the two side by side in one run.
std::size_t DecodeOursPlain(const Bytes &packed, std::uint8_t *out, std::size_t room) {
  // The flag is global, so it is put back after the call; otherwise every later "ours" run would
  // take the plain path as well.
  const bool wide = DecoderWideInstructions;
  DecoderWideInstructions = false;
  const std::size_t n = DecodeOurs(packed, out, room);
  DecoderWideInstructions = wide;
  return n;
}

// ---------------------------------------------------------------------------
// The others
// ---------------------------------------------------------------------------
Bytes GzipCompress(const Bytes &data) {
  z_stream z{};
  // 15 is the largest window (32 KiB) and the added 16 asks zlib for a gzip wrapper, the same
  // container libdeflate is run with, so that the two sizes compare fairly.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // deflateBound is asked after deflateInit2 because it depends on those settings. With that much
  // room the single Z_FINISH call below can complete the stream.
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef *>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::size_t GzipDecompress(const Bytes &packed, std::uint8_t *out, std::size_t room) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = const_cast<Bytef *>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  const int result = inflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  inflateEnd(&z);
  // Z_STREAM_END means the whole stream was decoded and its gzip trailer matched. Anything else,
  // output that does not fit in room included, becomes SIZE_MAX, which equals no file's size.
  return result == Z_STREAM_END ? size : SIZE_MAX;
}

// These three are created in main before the corpus is packed and freed after the last benchmark.
// Reusing them keeps their set-up out of the timed loops, whereas GzipDecompress sets up its state
// on each call.
libdeflate_compressor *DeflateCompressor;
libdeflate_decompressor *DeflateDecompressor;
ZSTD_DCtx *ZstdContext;

Bytes DeflateCompress(const Bytes &data) {
  Bytes out(libdeflate_gzip_compress_bound(DeflateCompressor, data.size()));
  out.resize(libdeflate_gzip_compress(DeflateCompressor, data.data(), data.size(), out.data(), out.size()));
  return out;
}

std::size_t DeflateDecompress(const Bytes &packed, std::uint8_t *out, std::size_t room) {
  std::size_t size = 0;
  return libdeflate_gzip_decompress(DeflateDecompressor, packed.data(), packed.size(), out, room, &size) ==
                 LIBDEFLATE_SUCCESS
             ? size
             : SIZE_MAX;
}

Bytes Lz4Compress(const Bytes &data) {
  Bytes out(LZ4_compressBound(static_cast<int>(data.size())));
  out.resize(LZ4_compress_HC(reinterpret_cast<const char *>(data.data()), reinterpret_cast<char *>(out.data()),
                             static_cast<int>(data.size()), static_cast<int>(out.size()), LZ4HC_CLEVEL_MAX));
  return out;
}

std::size_t Lz4Decompress(const Bytes &packed, std::uint8_t *out, std::size_t room) {
  const int size = LZ4_decompress_safe(reinterpret_cast<const char *>(packed.data()), reinterpret_cast<char *>(out),
                                       static_cast<int>(packed.size()), static_cast<int>(room));
  // LZ4 reports a malformed block or too little room as a negative int, which has to be caught
  // before the conversion to an unsigned size.
  return size < 0 ? SIZE_MAX : static_cast<std::size_t>(size);
}

Bytes ZstdCompress(const Bytes &data) {
  Bytes out(ZSTD_compressBound(data.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19));
  return out;
}

std::size_t ZstdDecompress(const Bytes &packed, std::uint8_t *out, std::size_t room) {
  const std::size_t size = ZSTD_decompressDCtx(ZstdContext, out, room, packed.data(), packed.size());
  return ZSTD_isError(size) ? SIZE_MAX : size;
}

Bytes XzCompress(const Bytes &data) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  // The encoder takes this as the position in out to start writing at and moves it on to the end
  // of what it wrote, so it must start at 0.
  std::size_t used = 0;
  lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &used, out.size());
  out.resize(used);
  return out;
}

// The floor for the others: it copies the plain data and decodes nothing. It ignores room and
// relies on Scratch being at least as large as the largest input.
std::size_t MemcpyDecompress(const Bytes &data, std::uint8_t *out, std::size_t) {
  std::memcpy(out, data.data(), data.size());
  return data.size();
}

struct Codec {
  const char *name;
  // The member of CorpusFile this codec reads, so that one benchmark function serves every codec:
  // file.*packed is the input to decode.
  Bytes CorpusFile::*packed;
  std::function<std::size_t(const Bytes &, std::uint8_t *, std::size_t)> decode;
};
// "ours" has to stay first: main inserts the plain build's row directly behind it.
const Codec Decoders[] = {
    {"ours", &CorpusFile::ours, DecodeOurs},
    {"zlib-gzip9", &CorpusFile::gzip, GzipDecompress},
    {"libdeflate12", &CorpusFile::deflate, DeflateDecompress},
    {"lz4hc12", &CorpusFile::lz4, Lz4Decompress},
    {"zstd19", &CorpusFile::zstd, ZstdDecompress},
    {"memcpy", &CorpusFile::data, MemcpyDecompress},
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Packs the corpus with every codec, once, timing each compressor.
bool PrepareCorpus() {
  std::vector<fs::path> paths;
  for (const char *set : {"calgary", "cantrbry"})
    for (const auto &entry : fs::directory_iterator(fs::path(CORPUS_DIR) / set))
      if (entry.is_regular_file()) paths.push_back(entry.path());
  // Directory iteration has no fixed order; sorting gives the same order of files and benchmarks
  // on every machine.
  std::sort(paths.begin(), paths.end());
  for (const fs::path &path : paths) {
    CorpusFile file;
    file.name = path.parent_path().filename().string() + "/" + path.filename().string();
    file.data = ReadFile(path);
    CorpusBytes += file.data.size();
    Corpus.push_back(std::move(file));
  }
  // CORPUS_MINIMUM means nothing for another set of files, so a wrong count stops here, before any
  // packing.
  if (Corpus.size() != 29) {
    std::printf("expected the 29 corpus files under %s, found %zu\n", CORPUS_DIR, Corpus.size());
    return false;
  }
  struct Packer {
    const char *name;
    Bytes CorpusFile::*packed;
    std::function<Bytes(const Bytes &)> pack;
  } packers[] = {
      {"ours (optimal)", &CorpusFile::ours, [](const Bytes &d) { Bytes p; PackStream(d, p); return p; }},
      {"zlib gzip -9", &CorpusFile::gzip, GzipCompress},
      {"libdeflate -12", &CorpusFile::deflate, DeflateCompress},
      {"lz4 HC -12", &CorpusFile::lz4, Lz4Compress},
      {"zstd -19", &CorpusFile::zstd, ZstdCompress},
      {"xz -9", &CorpusFile::xz, XzCompress},
  };
  std::printf("Corpus: %zu files, %zu bytes\n\n", Corpus.size(), CorpusBytes);
  std::printf("%-16s %12s %8s %14s\n", "compressor", "packed", "ratio", "MB/s (1 pass)");
  std::uint64_t ours = 0;
  for (const Packer &packer : packers) {
    std::uint64_t total = 0;
    // The clock spans the whole corpus, one pass per codec, including the allocation of each
    // output. The rate printed counts unpacked bytes, in units of 1e6.
    const auto start = std::chrono::steady_clock::now();
    for (CorpusFile &file : Corpus) {
      file.*packer.packed = packer.pack(file.data);
      total += (file.*packer.packed).size();
    }
    const double seconds = Seconds(start);
    // The pointer to member identifies our own row, so the packers may be reordered or renamed
    // freely.
    if (packer.packed == &CorpusFile::ours) ours = total;
    std::printf("%-16s %12llu %7.2f%% %14.1f\n", packer.name, static_cast<unsigned long long>(total),
                100.0 * double(total) / double(CorpusBytes), double(CorpusBytes) / seconds / 1e6);
  }
  Random.name = "random";
  Random.data.resize(RANDOM_BYTES);
  std::mt19937_64 generator(20261231);
  // The top byte of each 64-bit draw; with the fixed seed the data and its packed sizes are the
  // same in every run.
  for (std::uint8_t &byte : Random.data) byte = static_cast<std::uint8_t>(generator() >> 56);
  std::printf("\nRandom: %zu bytes\n", Random.data.size());
  for (const Packer &packer : packers) {
    Random.*packer.packed = packer.pack(Random.data);
    std::printf("%-16s %12zu %7.2f%%\n", packer.name, (Random.*packer.packed).size(),
                100.0 * double((Random.*packer.packed).size()) / double(Random.data.size()));
  }
  std::printf("\nours: %llu packed bytes, %s the minimum of %llu\n", static_cast<unsigned long long>(ours),
              ours == CORPUS_MINIMUM ? "equal to" : "NOT EQUAL TO", static_cast<unsigned long long>(CORPUS_MINIMUM));
  std::size_t largest = 0;
  for (const CorpusFile &file : Corpus) largest = std::max(largest, file.data.size());
  largest = std::max(largest, Random.data.size());
  // The 4 MiB of random bytes count too, so this is at least 4194304 + 65536 = 4259840 bytes.
  Scratch.resize(largest + 65536);
  return ours == CORPUS_MINIMUM;
}

void PrintMemory() {
  // sizeof on the static objects themselves, so the figures printed follow any change to the
  // buffers or the decoder's state.
  const std::size_t decoder = sizeof InputBuffer + sizeof OutputArea + sizeof Decoder;
  std::printf("\nDecoder memory: %zu bytes of fixed buffers (InputBuffer %zu + OutputBuffer %zu + the ring's copy in"
              " front of it %zu + state %zu; the ring lives in OutputBuffer), beside the reader's %zu-byte"
              " ArchiveBuffer. Nothing is allocated.\n",
              decoder, sizeof InputBuffer, sizeof OutputBuffer, sizeof OutputArea.ringFront, sizeof Decoder,
              ARCHIVE_BLOCK);
  const std::size_t n = 1 << 20;
  std::printf("Compressor memory: %zu bytes for a 1 MiB entry (%.2f bytes per input byte: the padded text, the"
              " longest match and its position per byte), plus the packed output (about 0.45 bytes per input byte"
              " on the corpus) and %zu bytes of heap per searching thread\n",
              PackWorkspaceBytes(n), double(PackWorkspaceBytes(n)) / double(n), PackWorkspaceBytes(0));
}

// Every corpus file and every file at the top of the build tree packs and
// unpacks to itself.
bool RoundTrip() {
  std::size_t files = 0, bytes = 0, failed = 0;
  auto check = [&](const std::string &name, const Bytes &data) {
    Bytes packed;
    PackStream(data, packed);
    // The 64 spare bytes let a decode that runs slightly long finish and be seen as a wrong size.
    // For a 100-byte file, 101 bytes out is a mismatch; beyond 164 the sink refuses and the size
    // is SIZE_MAX. Both count as failures.
    Bytes out(data.size() + 64);
    const std::size_t size = DecodeOurs(packed, out.data(), out.size());
    ++files;
    bytes += data.size();
    // The size is tested first, so the contents are compared only when the lengths agree. A
    // failure is counted and the run goes on, so that each failing file is named.
    if (size != data.size() || !std::equal(data.begin(), data.end(), out.begin())) {
      std::printf("round trip FAILED: %s\n", name.c_str());
      ++failed;
    }
  };
  for (const CorpusFile &file : Corpus) check(file.name, file.data);
  check(Random.name, Random.data);
  // Not recursive: subdirectories of the build tree are passed over.
  for (const auto &entry : fs::directory_iterator(BUILT_TREE))
    if (entry.is_regular_file())
      check(entry.path().string(), ReadFile(entry.path()));
  std::printf("Round trip: %zu files, %zu bytes (the corpus, the random bytes and %s/*): %s\n\n", files, bytes,
              BUILT_TREE,
              failed ? "FAILED" : "all equal");
  return failed == 0;
}

void DecodeCorpus(benchmark::State &state, const Codec &codec) {
  for (auto _ : state) {
    for (const CorpusFile &file : Corpus) {
      const std::size_t size = codec.decode(file.*codec.packed, Scratch.data(), Scratch.size());
      // Only the size is checked inside the timed loop, which costs next to nothing. RoundTrip has
      // already compared the bytes, for our codec alone.
      if (size != file.data.size()) state.SkipWithError("decoded size differs");
    }
    // Makes the compiler treat the writes to Scratch as seen, so that no decode is dropped as
    // unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes));
}

void DecodeFile(benchmark::State &state, const Codec &codec, const CorpusFile &file) {
  for (auto _ : state) {
    const std::size_t size = codec.decode(file.*codec.packed, Scratch.data(), Scratch.size());
    if (size != file.data.size()) state.SkipWithError("decoded size differs");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.data.size()));
}

void PackCorpus(benchmark::State &state, const char *threads) {
  // A null threads leaves the variable as the environment has it. It is removed after the loop in
  // either case, so that "1" does not carry over into a later benchmark.
  if (threads) setenv("INSTPACK_THREADS", threads, 1);
  std::uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    Bytes packed;
    // The comma makes PackStream fill packed before its size is read. One vector serves all files
    // of a pass, so its memory can be reused.
    for (const CorpusFile &file : Corpus) total += (PackStream(file.data, packed), packed.size());
  }
  unsetenv("INSTPACK_THREADS");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes));
  state.counters["packed"] = static_cast<double>(total);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  DeflateCompressor = libdeflate_alloc_compressor(12);
  DeflateDecompressor = libdeflate_alloc_decompressor();
  ZstdContext = ZSTD_createDCtx();
  bool sound = PrepareCorpus();
  PrintMemory();
  // RoundTrip stands on the left of && so that it runs, and prints its failures, even when
  // PrepareCorpus has already returned false.
  sound = RoundTrip() && sound;
  if (!sound) return 1;

  std::vector<Codec> whole(std::begin(Decoders), std::end(Decoders));
  // Added only where the wide build would be used; elsewhere both rows would time the same code.
  // The per-file benchmarks below loop over Decoders itself and so leave this row out.
  if (DecoderWideInstructions) whole.insert(whole.begin() + 1, {"ours-plain-build", &CorpusFile::ours, DecodeOursPlain});
  for (const Codec &codec : whole)
    benchmark::RegisterBenchmark((std::string("decode/corpus/") + codec.name).c_str(), DecodeCorpus, codec)
        ->Unit(benchmark::kMillisecond);
  for (const Codec &codec : whole)
    benchmark::RegisterBenchmark((std::string("decode/random/") + codec.name).c_str(), DecodeFile, codec, Random)
        ->Unit(benchmark::kMillisecond);
  // Wall-clock time: the default run searches long entries on several threads.
  benchmark::RegisterBenchmark("pack/corpus/ours", PackCorpus, nullptr)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("pack/corpus/ours-1-thread", PackCorpus, "1")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // 29 files times 6 decoders make 174 benchmarks. At 0.05 seconds each they need about 9 seconds
  // at least, which is why the minimum time is set so short.
  for (const CorpusFile &file : Corpus)
    for (const Codec &codec : Decoders)
      benchmark::RegisterBenchmark(("decode/" + file.name + "/" + codec.name).c_str(), DecodeFile, codec, file)
          ->MinTime(0.05)
          ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Freed only after the benchmarks have run, since the decode functions use these through the
  // globals.
  libdeflate_free_compressor(DeflateCompressor);
  libdeflate_free_decompressor(DeflateDecompressor);
  ZSTD_freeDCtx(ZstdContext);
  return 0;
}
