#include <span>
#include <string>
#include <vector>

#include "converter/bin_reader.h"
#include "converter/console.h"
#include "converter/csv_writer.h"
#include "converter/files.h"
#include "converter/program.h"

namespace Velmora_Tandrell_Bin_Converter {

void ReadBinFile(const std::string& path) {
  WriteLine("Converting to csv...");
  Result<FileBytes> file = ReadWholeFile(path);
  if (!file.ok()) ErrorExit(file.error());
  const std::span<const std::uint8_t> bytes = file.value().bytes();
  auto in_file = [&path](const std::string& error) {
    return "\"" + path + "\": " + error;
  };

  Result<HeaderAndNames> head = DecodeHeaderAndNames(bytes);
  if (!head.ok()) ErrorExit(in_file(head.error()));
  const std::u16string& tag_name = head.value().TagName;
  WriteLine(ToUtf8(tag_name) + ".bin : " + ToUtf8(head.value().LongName));

  Result<std::vector<LocalizationEntry>> entries =
      DecodeEntries(bytes, head.value().header);
  if (!entries.ok()) ErrorExit(in_file(entries.error()));

  Result<CsvText> csv = ComposeCsv(bytes, head.value(), entries.value());
  if (!csv.ok()) ErrorExit(in_file(csv.error()));

  // The csv is named after TagName in the current folder; a name that
  // reaches into another folder or drive is refused.
  if (!IsPlainFileName(tag_name)) {
    ErrorExit("TagName \"" + ToUtf8(tag_name) +
              "\" can't be used as a file name: it may not hold \\, / or :.");
  }
  Status written =
      WriteFileReplacing("./" + ToUtf8(tag_name) + ".csv", csv.value().bytes());
  if (!written.ok()) ErrorExit(written.error());
}

}  // namespace Velmora_Tandrell_Bin_Converter
