/*
 * Runs the ".csv" to ".bin" conversion. ReadCsv decodes the bytes, checks the header lines, then
 * parses the entry lines from where the header ends. WriteBinFile reads the file, calls ReadCsv,
 * plans the image, makes the "out" folder and writes the image in pieces, stopping at the first
 * error.
 */
#include "converter/csv_to_bin.h"

#include <string_view>
#include <utility>
#include <vector>

#include "converter/console.h"
#include "converter/files.h"
#include "converter/image_builder.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {

Result<CsvContent> ReadCsv(std::span<const std::uint8_t> bytes,
                           unsigned threads, std::size_t blockBytes) {
  using R = Result<CsvContent>;
  CsvContent csv;
  csv.text = DecodeCsvText(bytes);
  // headLines views strings owned by `head`, so `head` must live until ParseCsvHeader returns.
  const CsvHeadLines head = ReadHeadLines(csv.text.text);
  const std::vector<std::string_view> headLines(head.lines.begin(),
                                                head.lines.end());
  Result<LanguageValues> language = ParseCsvHeader(headLines);
  if (!language.ok()) return R::Error(language.error());
  csv.language = std::move(language.value());
  // Checked on all cores; the first failing line is the one reported.
  Result<TextEntryChunks> entries =
      ParseEntryLines(csv.text.text, head.bodyStart, threads, blockBytes);
  if (!entries.ok()) return R::Error(entries.error());
  csv.entries = std::move(entries.value());
  return R::Ok(std::move(csv));
}

Status WriteBinFile(const std::string& path) {
  WriteLine("Converting to bin...");
  Result<FileBytes> file = ReadWholeFile(path);
  if (!file.ok()) return Status::Error(file.error());
  // The csv may view the file's bytes: `file` outlives it.
  Result<CsvContent> csv = ReadCsv(file.value().bytes());
  if (!csv.ok()) return Status::Error(csv.error());
  const LanguageValues& language = csv.value().language;
  const TextEntryChunks& textEntries = csv.value().entries;
  // The layout is planned before any folder is made, so a failing plan leaves the disk unchanged.
  Result<ImageLayout> layout = PlanImage(textEntries);
  if (!layout.ok()) return Status::Error(layout.error());

  Result<std::string> folder = AbsoluteFolderOf(path);
  if (!folder.ok()) return Status::Error(folder.error());
  // The path the user is shown and the one written.
  const std::string outFolder = SubfolderPath(folder.value(), "out");
  Status created = CreateFolders(outFolder);
  if (!created.ok()) return created;
  // TagName was checked to hold no \, / or :, so the name stays a plain file name inside the out
  // folder.
  const std::string outPath =
      outFolder + Utf16ToUtf8(language.TagName) + ".bin";

  SetColour(kColourYellow);
  WriteLine("Writing to " + outPath);
  SetColour(kColourWhite);
  Status written = WriteFileInPieces(
      outPath, layout.value().size, [&](const PieceSink& sink) {
        return WriteImagePieces(language, textEntries, layout.value(), sink);
      });
  if (!written.ok()) return written;
  SetColour(kColourGreen);
  WriteLine("Done :)");
  SetColour(kColourWhite);
  return OkStatus();
}

}  // namespace Velmora_Tandrell_Bin_Converter
