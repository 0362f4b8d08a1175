#include <span>
#include <string>
#include <vector>

#include "converter/bin_reader.h"
#include "converter/console.h"
#include "converter/csv_reader.h"
#include "converter/csv_writer.h"
#include "converter/files.h"
#include "converter/program.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// Writes the planned csv to `path`; a failure leaves no file behind.
Status WriteCsvFile(const std::string& path,
                    std::span<const std::uint8_t> bytes,
                    const HeaderAndNames& head, const CsvPlan& plan) {
  Result<ReplacingFile> out = ReplacingFile::Create(path);
  if (!out.ok()) return Status::Error(out.error());
  const ReplacingFile& file = out.value();
  Status written = WriteCsv(
      bytes, head, plan,
      [&file](std::uint64_t offset, std::span<const std::uint8_t> piece) {
        return file.WriteAt(offset, piece);
      });
  if (!written.ok()) return written;  // the new file goes with `out`
  return out.value().Commit();
}

}  // namespace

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
  WriteLine(Utf16ToUtf8(tag_name) + ".bin : " + Utf16ToUtf8(head.value().LongName));

  // Every check is made, on all cores, before the csv is created; then it
  // is composed straight into its file, a piece at a time.
  Result<CsvPlan> plan = PlanCsv(bytes, head.value());
  if (!plan.ok()) ErrorExit(in_file(plan.error()));

  // The csv is named after TagName in the current folder; a name that
  // reaches into another folder or drive is refused.
  if (!IsPlainFileName(tag_name)) {
    ErrorExit("TagName \"" + Utf16ToUtf8(tag_name) +
              "\" can't be used as a file name: it may not hold \\, / or :.");
  }
  Status written = WriteCsvFile("./" + Utf16ToUtf8(tag_name) + ".csv", bytes,
                                head.value(), plan.value());
  if (!written.ok()) ErrorExit(written.error());
}

}  // namespace Velmora_Tandrell_Bin_Converter
