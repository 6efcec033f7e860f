// bench_checksums: the candidates for the integrity record's checksum over the
// payload sizes an installer carries, beside memcpy of the same bytes: zlib's
// crc32 and XXH3-64 built from the header alone (XXH_INLINE_ALL, the x86-64
// baseline), in one call and fed in the 256 KiB pieces the installer's check
// reads; and the installer's own running checksum (ChecksumAdd, which runs
// the same hash built for AVX2 where the processor has it).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "archive/record.h"

namespace {

constexpr std::size_t PIECE = 256 * 1024;

// One buffer of the largest size, filled once; smaller runs use its front.
const std::vector<unsigned char> &Payload() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(std::size_t{1} << 30);
    std::mt19937_64 random(13);
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return bytes;
}

std::size_t Size(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)) << 20; }

void Finish(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Size(state)));
}

void Memcpy(benchmark::State &state) {
  const auto &in = Payload();
  static std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), Size(state));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Finish(state);
}

void Crc32(benchmark::State &state) {
  const auto &in = Payload();
  for (auto _ : state) {
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t at = 0; at < Size(state); at += PIECE) crc = crc32(crc, in.data() + at, PIECE);
    benchmark::DoNotOptimize(crc);
  }
  Finish(state);
}

void Xxh3OneCall(benchmark::State &state) {
  const auto &in = Payload();
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(in.data(), Size(state)));
  Finish(state);
}

void Xxh3Streaming(benchmark::State &state) {
  const auto &in = Payload();
  static XXH3_state_t hash;
  for (auto _ : state) {
    XXH3_64bits_reset(&hash);
    for (std::size_t at = 0; at < Size(state); at += PIECE) XXH3_64bits_update(&hash, in.data() + at, PIECE);
    benchmark::DoNotOptimize(XXH3_64bits_digest(&hash));
  }
  Finish(state);
}

void InstallerChecksum(benchmark::State &state) {
  const auto &in = Payload();
  static ChecksumState hash;
  for (auto _ : state) {
    ChecksumStart(hash);
    for (std::size_t at = 0; at < Size(state); at += PIECE) ChecksumAdd(hash, in.data() + at, PIECE);
    benchmark::DoNotOptimize(ChecksumValue(hash));
  }
  Finish(state);
}

// 100 MB and 1 GB of payload (in MiB).
#define SIZES ->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(Memcpy) SIZES;
BENCHMARK(Crc32) SIZES;
BENCHMARK(Xxh3OneCall) SIZES;
BENCHMARK(Xxh3Streaming) SIZES;
BENCHMARK(InstallerChecksum) SIZES;

}  // namespace

BENCHMARK_MAIN();
