// Any bytes as a ".csv": the ".bin" image or an error, never a crash or a
// sanitizer report; a built image is checked against its own layout rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "converter/bin_layout.h"
#include "converter/csv_reader.h"
#include "converter/entry_parser.h"
#include "converter/image_builder.h"

using namespace Velmora_Tandrell_Bin_Converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  CsvLines csv = ReadCsvLines(std::span<const std::uint8_t>(data, size));
  auto header = ParseCsvHeader(csv.lines);
  if (!header.ok()) return 0;
  // Two threads: the loop's hand-over between threads is fuzzed too.
  auto entries = ParseEntryLines(csv.lines, 2);
  if (!entries.ok()) return 0;
  auto image = BuildImage(header.value(), entries.value(), 2);
  if (!image.ok()) return 0;
  std::span<const std::uint8_t> bin = image.value().bytes();
  if (bin.size() % kAlignment != 0 || bin.size() < 176 ||
      Load32(bin.data()) != kMagic ||
      Load64(bin.data() + kEntryCountOffset) != entries.value().size()) {
    std::abort();
  }
  return 0;
}
