// Any bytes as a ".bin", converted as the program converts them (decode the
// header and names, plan the csv, check TagName as a file name, write the
// csv in pieces) but into memory, in the program's pieces and in small ones
// on several threads. Every run must give the csv, or the error, that the
// plain reference gives, with the pieces covering the planned size once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "converter/csv_writer.h"
#include "converter/testing/conversions.h"
#include "converter/testing/reference.h"
#include "fuzz/fuzz_runs.h"

using namespace Velmora_Tandrell_Bin_Converter;

namespace {

// Records that share a long text make a csv far larger than its file; such
// plans are not written, to keep each run's memory and time bounded.
constexpr std::uint64_t kMaxCsvSize = std::uint64_t{16} << 20;

// Whether the third line of `csv`, the TagName line, is free of folder
// separators and drive colons.
bool TagNameLineIsPlain(const std::string& csv) {
  std::size_t begin = 0;
  for (int line = 0; line < 2; ++line) begin = csv.find("\r\n", begin) + 2;
  const std::string tagName =
      csv.substr(begin, csv.find("\r\n", begin) - begin);
  return tagName.find_first_of("\\/:") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::span<const std::uint8_t> bin(data, size);
  const std::uint64_t seed = Fingerprint(bin);
  const CsvRun runs[] = {
      {1, 1, kMinCsvFlushBytes},
      SmallCsvRun(seed),
      {4, kCsvChunkEntries, kCsvFlushBytes},
  };
  std::string expected;  // once the first plan shows the csv is not too large
  for (const CsvRun& run : runs) {
    Result<PlannedCsv> planned = PlanCsvOf(bin, run);
    if (expected.empty()) {
      if (planned.ok() && planned.value().plan.size() > kMaxCsvSize) return 0;
      expected = Outcome(ReferenceCsv(bin));
    }
    if (!planned.ok()) {
      const std::string got = "error: " + planned.error();
      if (got != expected) Fail("planning, " + Describe(run), got, expected);
      continue;
    }
    if (!expected.starts_with("ok: ")) {
      Fail("planning, " + Describe(run), "a plan", expected);
    }
    // The program refuses a TagName that reaches out of the current folder
    // after the plan, before the csv is made.
    const bool plain = IsPlainFileName(planned.value().head.language.TagName);
    if (plain != TagNameLineIsPlain(expected.substr(4))) {
      Fail("IsPlainFileName, " + Describe(run), plain ? "plain" : "not plain",
           expected);
    }
    if (!plain) continue;
    const std::string got = Outcome(WritePlannedCsv(bin, planned.value(), run));
    if (got != expected) Fail("writing, " + Describe(run), got, expected);
  }
  return 0;
}
