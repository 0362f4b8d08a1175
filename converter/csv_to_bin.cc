#include "converter/csv_to_bin.h"

#include <string_view>
#include <vector>

#include "converter/console.h"
#include "converter/csv_reader.h"
#include "converter/entry_parser.h"
#include "converter/files.h"
#include "converter/image_builder.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {

Status WriteBinFile(const std::string& path) {
  WriteLine("Converting to bin...");
  Result<FileBytes> file = ReadWholeFile(path);
  if (!file.ok()) return Status::Error(file.error());
  // The text may view the file's bytes: `file` outlives it.
  const CsvText csv = DecodeCsvText(file.value().bytes());
  const CsvHeadLines head = ReadHeadLines(csv.text);
  const std::vector<std::string_view> headLines(head.lines.begin(),
                                                head.lines.end());
  Result<LanguageValues> header = ParseCsvHeader(headLines);
  if (!header.ok()) return Status::Error(header.error());
  // Checked on all cores; the first failing line is the one reported.
  Result<TextEntryChunks> textEntries =
      ParseEntryLines(csv.text, head.bodyStart);
  if (!textEntries.ok()) return Status::Error(textEntries.error());
  Result<ImageLayout> layout = PlanImage(textEntries.value());
  if (!layout.ok()) return Status::Error(layout.error());

  Result<std::string> folder = AbsoluteFolderOf(path);
  if (!folder.ok()) return Status::Error(folder.error());
  // Forward slash whatever the platform's separator: this is the path the
  // user is shown and the one written.
  const std::string outFolder = folder.value() + "/out/";
  Status created = CreateFolders(outFolder);
  if (!created.ok()) return created;
  const std::string outPath =
      outFolder + Utf16ToUtf8(header.value().TagName) + ".bin";

  SetColour(kColourYellow);
  WriteLine("Writing to " + outPath);
  SetColour(kColourWhite);
  Status written = WriteFileInPieces(
      outPath, layout.value().size, [&](const PieceSink& sink) {
        return WriteImagePieces(header.value(), textEntries.value(),
                                layout.value(), sink);
      });
  if (!written.ok()) return written;
  SetColour(kColourGreen);
  WriteLine("Done :)");
  SetColour(kColourWhite);
  return OkStatus();
}

}  // namespace Velmora_Tandrell_Bin_Converter
