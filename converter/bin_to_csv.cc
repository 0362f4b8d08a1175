#include "converter/bin_to_csv.h"

#include <span>

#include "converter/bin_reader.h"
#include "converter/console.h"
#include "converter/csv_writer.h"
#include "converter/files.h"
#include "converter/localization.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {

Status ReadBinFile(const std::string& path) {
  WriteLine("Converting to csv...");
  Result<FileBytes> file = ReadWholeFile(path);
  if (!file.ok()) return Status::Error(file.error());
  const std::span<const std::uint8_t> bytes = file.value().bytes();
  auto inFile = [&path](const std::string& error) {
    return Status::Error("\"" + path + "\": " + error);
  };

  Result<HeaderAndNames> head = DecodeHeaderAndNames(bytes);
  if (!head.ok()) return inFile(head.error());
  const LanguageValues& language = head.value().language;
  const std::string tagName = Utf16ToUtf8(language.TagName);
  WriteLine(tagName + ".bin : " + Utf16ToUtf8(language.LongName));

  // Every check is made, on all cores, before the csv is created; then it
  // is composed straight into its file, a piece at a time.
  Result<CsvPlan> plan = PlanCsv(bytes, head.value());
  if (!plan.ok()) return inFile(plan.error());

  // The csv is named after TagName in the current folder; a name that
  // reaches into another folder or drive is refused.
  if (!IsPlainFileName(language.TagName)) {
    return Status::Error("TagName \"" + tagName +
                         "\" can't be used as a file name: it may not hold "
                         "\\, / or :.");
  }
  return WriteFileInPieces(
      "./" + tagName + ".csv", plan.value().size(), [&](const PieceSink& sink) {
        return WriteCsv(bytes, head.value(), plan.value(), sink);
      });
}

}  // namespace Velmora_Tandrell_Bin_Converter
