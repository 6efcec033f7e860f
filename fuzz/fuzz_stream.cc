// Any bytes as one entry's packed stream: the decoder must write exactly
// what the plain reference decoder expands, report damage as it does, and
// take no byte behind the entry; in both builds of its fast path (for
// x86-64-v3 processors and for the rest, where this one is the former),
// and its literal runs through shifts as well as through the processor's
// bit gather, where it has a fast one.
#include <string>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool gathers = DecoderGathersBits;
  static const bool wides = DecoderWideInstructions;
  const archive_testing::OracleResult want = archive_testing::OracleDecode({data, size});
  for (const bool wide : {false, true}) {
    if (wide && !wides) continue;
    DecoderWideInstructions = wide;
    for (const bool gather : {false, true}) {
      if (gather && !gathers) continue;
      DecoderGathersBits = gather;
      const fuzz::Decoded got = fuzz::DecodeBytes(data, size);
      const char *what = got.error != want.error                    ? "error differs from the reference"
                         : got.written != fuzz::ExpectedWrite(want) ? "output differs from the reference"
                                                                    : nullptr;
      if (what != nullptr)
        fuzz::Fail((std::string(what) + (wide ? " (x86-64-v3 build, " : " (plain build, ") +
                    (gather ? "bit gather)" : "shifts)"))
                       .c_str());
    }
  }
  DecoderGathersBits = gathers;
  DecoderWideInstructions = wides;
  return 0;
}
