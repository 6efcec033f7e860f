// Any bytes as one entry's packed stream: the decoder must write exactly
// what the plain reference decoder expands, report damage as it does, and
// take no byte behind the entry.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const archive_testing::OracleResult want = archive_testing::OracleDecode({data, size});
  const fuzz::Decoded got = fuzz::DecodeBytes(data, size);
  if (got.error != want.error) fuzz::Fail("error differs from the reference");
  if (got.written != fuzz::ExpectedWrite(want)) fuzz::Fail("output differs from the reference");
  return 0;
}
