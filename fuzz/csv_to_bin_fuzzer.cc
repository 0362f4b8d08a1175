// Any bytes as a ".csv", converted as the program converts them (decode,
// read the header, parse the entry lines in blocks, plan the image, write it
// in pieces) but into memory, in the program's pieces and in small ones on
// several threads. Every run must give what the plain reference gives: the
// same error, or the same image, which covers its planned size once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "converter/testing/conversions.h"
#include "converter/testing/reference.h"
#include "fuzz/fuzz_runs.h"

using namespace Velmora_Tandrell_Bin_Converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::span<const std::uint8_t> csv(data, size);
  const ImageRun runs[] = {
      {1, 1, 1},
      SmallImageRun(Fingerprint(csv)),
      {4, kEntryBlockBytes, 4096},
  };
  const std::string expected = Outcome(ReferenceBinOfCsv(csv));
  for (const ImageRun& run : runs) {
    const std::string got = Outcome(BinOfCsv(csv, run));
    if (got != expected) Fail(Describe(run), got, expected);
  }
  return 0;
}
