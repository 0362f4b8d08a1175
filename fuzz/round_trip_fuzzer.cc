// Whatever ".bin" converts to a csv must, when that csv converts back, give
// the same header values and the same entries in the same order, and that
// .bin the same csv again. Both ways run as the program runs them, into
// memory, in pieces of sizes picked from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/csv_reader.h"
#include "converter/csv_writer.h"
#include "converter/entry_parser.h"
#include "converter/image_builder.h"
#include "converter/testing/conversions.h"
#include "converter/testing/reference.h"
#include "fuzz/fuzz_runs.h"

using namespace Velmora_Tandrell_Bin_Converter;

namespace {

// As in bin_to_csv_fuzzer.cc: larger csvs are not made.
constexpr std::uint64_t kMaxCsvSize = std::uint64_t{16} << 20;

std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool DistinctIds(const BinContent& content) {
  std::vector<std::uint32_t> ids;
  for (const BinText& entry : content.entries) ids.push_back(entry.id);
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::span<const std::uint8_t> bin(data, size);
  const std::uint64_t seed = Fingerprint(bin);
  const CsvRun toCsv = SmallCsvRun(seed);
  const ImageRun toBin = SmallImageRun(seed >> 24);
  const CsvRun toCsvAgain = SmallCsvRun(seed >> 40);

  Result<PlannedCsv> planned = PlanCsvOf(bin, toCsv);
  if (!planned.ok() || planned.value().plan.size() > kMaxCsvSize ||
      !IsPlainFileName(planned.value().head.language.TagName)) {
    return 0;  // refused, as bin_to_csv checks
  }
  Result<std::string> csv = WritePlannedCsv(bin, planned.value(), toCsv);
  if (!csv.ok()) Fail("writing the csv, " + Describe(toCsv), csv.error(), "");
  Result<BinContent> first = ReferenceDecode(bin);
  if (!first.ok()) Fail("the reference reading the .bin", first.error(), "");

  const CsvText text = DecodeCsvText(AsBytes(csv.value()));
  const CsvHeadLines head = ReadHeadLines(text.text);
  const std::vector<std::string_view> headLines(head.lines.begin(),
                                                head.lines.end());
  Result<LanguageValues> header = ParseCsvHeader(headLines);
  // The csv side is stricter about names (lengths); such a file is refused
  // with a message, which is fine. Repeated ids likewise, but nothing else.
  if (!header.ok()) return 0;
  Result<TextEntryChunks> entries = ParseEntryLines(
      text.text, head.bodyStart, toBin.threads, toBin.blockBytes);
  if (!entries.ok()) {
    if (DistinctIds(first.value())) {
      Fail("a csv of distinct ids was refused", entries.error(), "");
    }
    return 0;
  }
  Result<std::vector<std::uint8_t>> image =
      ImageOf(header.value(), entries.value(), toBin.threads);
  if (!image.ok()) {
    // Only a .bin of 2 GiB or more is refused, which no fuzzed csv makes.
    Fail("building the .bin, " + Describe(toBin), image.error(), "");
  }

  Result<BinContent> second = ReferenceDecode(image.value());
  if (!second.ok()) Fail("reading the .bin back", second.error(), "");
  const BinContent& a = first.value();
  const BinContent& b = second.value();
  if (a.languageId != b.languageId) Fail("LanguageId changed", "", "");
  if (a.languageCode != b.languageCode) Fail("LanguageCode changed", "", "");
  if (a.tagName != b.tagName) Fail("TagName changed", "", "");
  if (a.shortName != b.shortName) Fail("ShortName changed", "", "");
  if (a.longName != b.longName) Fail("LongName changed", "", "");
  if (a.entries != b.entries) Fail("the entries changed", "", "");

  const std::string again = Outcome(CsvOfBin(image.value(), toCsvAgain));
  if (again != "ok: " + csv.value()) {
    Fail("the csv of the .bin converted back, " + Describe(toCsvAgain), again,
         "ok: " + csv.value());
  }
  return 0;
}
