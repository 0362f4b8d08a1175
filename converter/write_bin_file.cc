#include <span>
#include <string>
#include <vector>

#include "converter/console.h"
#include "converter/csv_reader.h"
#include "converter/entry_parser.h"
#include "converter/files.h"
#include "converter/image_builder.h"
#include "converter/program.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// Builds the image straight into the file at `path`, a piece at a time on
// all cores; a failure leaves no file behind.
Status WriteImageFile(const std::string& path, const CsvHeader& header,
                      std::span<const TextEntry> textEntries,
                      const ImageLayout& layout) {
  Result<ReplacingFile> out = ReplacingFile::Create(path);
  if (!out.ok()) return Status::Error(out.error());
  const ReplacingFile& file = out.value();
  Status written = WriteImagePieces(
      header, textEntries, layout,
      [&file](std::uint64_t offset, std::span<const std::uint8_t> piece) {
        return file.WriteAt(offset, piece);
      });
  if (!written.ok()) return written;  // the new file goes with `out`
  return out.value().Commit();
}

}  // namespace

void WriteBinFile(const std::string& path) {
  WriteLine("Converting to bin...");
  Result<FileBytes> file = ReadWholeFile(path);
  if (!file.ok()) ErrorExit(file.error());
  // The lines may view the file's bytes: `file` outlives them.
  CsvLines csv = ReadCsvLines(file.value().bytes());

  Result<CsvHeader> header = ParseCsvHeader(csv.lines);
  if (!header.ok()) ErrorExit(header.error());
  // Checked on all cores; the first failing line is reported from here.
  Result<TextEntries> textEntries = ParseEntryLines(csv.lines);
  if (!textEntries.ok()) ErrorExit(textEntries.error());
  Result<ImageLayout> layout = PlanImage(textEntries.value());
  if (!layout.ok()) ErrorExit(layout.error());

  Result<std::string> folder = AbsoluteFolderOf(path);
  if (!folder.ok()) ErrorExit(folder.error());
  // Forward slash whatever the platform's separator: this is the path the
  // user is shown and the one written.
  std::string outFolder = folder.value() + "/out/";
  Status created = CreateFolders(outFolder);
  if (!created.ok()) ErrorExit(created.error());
  std::string outPath =
      outFolder + Utf16ToUtf8(header.value().TagName) + ".bin";

  SetColour(kColourYellow);
  WriteLine("Writing to " + outPath);
  SetColour(kColourWhite);
  Status written = WriteImageFile(outPath, header.value(), textEntries.value(),
                                  layout.value());
  if (!written.ok()) ErrorExit(written.error());
  SetColour(kColourGreen);
  WriteLine("Done :)");
  SetColour(kColourWhite);
}

}  // namespace Velmora_Tandrell_Bin_Converter
