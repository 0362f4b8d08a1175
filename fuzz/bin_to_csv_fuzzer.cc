// Any bytes as a ".bin": the csv text or an error, never a crash, a
// sanitizer report or memory beyond a bound of the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "converter/bin_reader.h"
#include "converter/csv_writer.h"

using namespace Velmora_Tandrell_Bin_Converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto head = DecodeHeaderAndNames(bytes);
  if (!head.ok()) return 0;
  auto entries = DecodeEntries(bytes, head.value().header);
  if (!entries.ok()) return 0;
  auto csv = ComposeCsv(bytes, head.value(), entries.value());
  (void)csv;
  return 0;
}
