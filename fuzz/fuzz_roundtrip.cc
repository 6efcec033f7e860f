// Any bytes through the archive tool's compressor and back through the
// decoder: the same bytes. On small inputs the compressor's stream is also
// no longer than a greedy one, as a minimum must be.
#include "fuzz/fuzz_common.h"
#include "tools/instpack/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> packed;
  PackStream({data, size}, packed);
  const fuzz::Decoded got = fuzz::DecodeBytes(packed.data(), packed.size());
  if (got.error != 0) fuzz::Fail("packed stream decodes with an error");
  if (got.written != std::string(reinterpret_cast<const char *>(data), size)) fuzz::Fail("round trip differs");
  if (size <= 2048 && packed.size() > archive_testing::GreedyPack({data, size}).size())
    fuzz::Fail("packed stream longer than a greedy one");
  return 0;
}
