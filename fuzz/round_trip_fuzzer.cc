// Whatever ".bin" converts to a csv must, when that csv converts back,
// give the same header values and the same set of entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

#include "converter/bin_reader.h"
#include "converter/csv_reader.h"
#include "converter/csv_writer.h"
#include "converter/entry_parser.h"
#include "converter/image_builder.h"

using namespace Velmora_Tandrell_Bin_Converter;

namespace {

struct Decoded {
  std::uint32_t languageId, languageCode;
  std::u16string tagName, shortName, longName;
  std::map<std::uint32_t, std::u16string> entries;
  bool distinctIds = true;
};

bool Decode(std::span<const std::uint8_t> bytes, Decoded& out,
            std::string& csv) {
  auto head = DecodeHeaderAndNames(bytes);
  if (!head.ok()) return false;
  auto entries = DecodeEntries(bytes, head.value().header);
  if (!entries.ok()) return false;
  auto text = ComposeCsv(bytes, head.value(), entries.value());
  if (!text.ok()) return false;
  csv = std::string(text.value().text());
  const Header& h = head.value().header;
  out.languageId = static_cast<std::uint32_t>(h.Language.Tag);
  out.languageCode = h.Language.Unk;
  out.tagName = head.value().TagName;
  out.shortName = head.value().ShortName;
  out.longName = head.value().LongName;
  for (const LocalizationEntry& e : entries.value()) {
    out.distinctIds &=
        out.entries.emplace(e.LocalizedTextStringId, DecodeText(bytes, e.Text))
            .second;
  }
  return true;
}

void Fail(const char* what) {
  std::fprintf(stderr, "round trip changed %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Decoded first;
  std::string csv;
  if (!Decode(std::span<const std::uint8_t>(data, size), first, csv)) return 0;

  CsvLines lines = ReadCsvLines(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()));
  auto header = ParseCsvHeader(lines.lines);
  // The csv side is stricter about names (lengths, separators); such a file
  // is refused with a message, which is fine. Duplicate ids likewise.
  if (!header.ok()) return 0;
  auto entries = ParseEntryLines(lines.lines, 2);
  if (!entries.ok()) {
    if (first.distinctIds) Fail("entries: a csv of distinct ids was refused");
    return 0;
  }
  auto image = BuildImage(header.value(), entries.value(), 2);
  if (!image.ok()) return 0;

  Decoded second;
  std::string csvAgain;
  if (!Decode(image.value().bytes(), second, csvAgain)) Fail("readability");
  if (first.languageId != second.languageId) Fail("LanguageId");
  if (first.languageCode != second.languageCode) Fail("LanguageCode");
  if (first.tagName != second.tagName) Fail("TagName");
  if (first.shortName != second.shortName) Fail("ShortName");
  if (first.longName != second.longName) Fail("LongName");
  if (first.entries != second.entries) Fail("the entries");
  return 0;
}
