// The ".csv" to ".bin" direction, as the user runs it.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CSV_TO_BIN_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CSV_TO_BIN_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "converter/csv_reader.h"
#include "converter/entry_parser.h"
#include "converter/localization.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// A csv read whole: its language's values and its entries, whose texts view
// `text`.
struct CsvContent {
  CsvText text;
  LanguageValues language;
  TextEntryChunks entries;
};

// Reads the csv `bytes`: decodes them, checks the header and parses the
// entry lines on `threads` threads (0: every core) in blocks of about
// `blockBytes`; the first failure is the error.
// REQUIRES: `bytes` outlive the result.
Result<CsvContent> ReadCsv(std::span<const std::uint8_t> bytes,
                           unsigned threads = 0,
                           std::size_t blockBytes = kEntryBlockBytes);

// Converts the ".csv" at `path` into TagName + ".bin" in the folder "out"
// beside it, printing the progress lines. On an error no ".bin" is written,
// an existing one stays as it was, and the error says what failed.
Status WriteBinFile(const std::string& path);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_TO_BIN_H_
