// Any bytes as a ".csv", converted as the program converts them (read the
// lines, parse the header and the entry lines, plan the image, write it in
// pieces) but into memory, in the program's pieces and in small ones on
// several threads. Every run must give the same error, or an image that
// covers its planned size once and is the one the plain reference builds
// from the header values and texts read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "converter/csv_reader.h"
#include "converter/entry_parser.h"
#include "converter/image_builder.h"
#include "converter/testing/conversions.h"
#include "converter/testing/reference.h"
#include "fuzz/fuzz_runs.h"

using namespace Velmora_Tandrell_Bin_Converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::span<const std::uint8_t> csv(data, size);
  const ImageRun runs[] = {
      {1, 1},
      SmallImageRun(Fingerprint(csv)),
      {4, kImageChunkEntries},
  };
  CsvLines lines = ReadCsvLines(csv);
  Result<LanguageValues> header = ParseCsvHeader(lines.lines);
  if (!header.ok()) return 0;
  std::optional<std::string> expected;  // from the first run's entries
  for (const ImageRun& run : runs) {
    Result<TextEntries> entries = ParseEntryLines(lines.lines, run.threads);
    std::string got;
    if (!entries.ok()) {
      got = "error: " + entries.error();
      if (!expected) expected = got;
    } else {
      got = Outcome(ImageOf(header.value(), entries.value(), run));
      if (!expected) {
        expected = Outcome(
            ReferenceImage(ReferenceContent(header.value(), entries.value())));
      }
    }
    if (got != *expected) Fail(Describe(run), got, *expected);
  }
  return 0;
}
