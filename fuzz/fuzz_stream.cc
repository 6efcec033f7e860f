// Any bytes as one entry's packed stream: the decoder must write exactly
// what the plain reference decoder expands, report damage as it does, and
// take no byte behind the entry; its literal runs through shifts as well as
// through the processor's bit gather, where it has a fast one.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool gathers = DecoderGathersBits;
  const archive_testing::OracleResult want = archive_testing::OracleDecode({data, size});
  for (const bool gather : {false, true}) {
    if (gather && !gathers) continue;
    DecoderGathersBits = gather;
    const fuzz::Decoded got = fuzz::DecodeBytes(data, size);
    if (got.error != want.error)
      fuzz::Fail(gather ? "error differs from the reference (bit gather)" : "error differs from the reference (shifts)");
    if (got.written != fuzz::ExpectedWrite(want))
      fuzz::Fail(gather ? "output differs from the reference (bit gather)" : "output differs from the reference (shifts)");
  }
  DecoderGathersBits = gathers;
  return 0;
}
