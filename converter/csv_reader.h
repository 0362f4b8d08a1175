// Reading the ".csv" text back (layout in csv_layout.h): its encoding, its
// lines, its numbers and its five header values.
//
// The text is held once as well-formed UTF-8 and every line is a view into
// it.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CSV_READER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CSV_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "converter/localization.h"
#include "converter/raw_array.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

using LineViews = RawArray<std::string_view>;

// Splits `text` at CR LF, a lone CR or an LF, on all cores; a line end at
// the very end adds no empty line, and empty text has no lines.
LineViews SplitLines(std::string_view text);

// The lines of a ".csv", without their line ends.
struct CsvLines {
  // Holds the text when the input had to be transcoded or mended; null when
  // the lines view the input bytes themselves. On the heap, so the views stay
  // valid when the struct moves.
  std::unique_ptr<std::string> owned;
  LineViews lines;
};

// Decodes `bytes` and splits them into lines.
//
// Encoding by byte-order mark: EF BB BF UTF-8; FE FF UTF-16BE; FF FE 00 00
// UTF-32LE; FF FE UTF-16LE; 00 00 FE FF UTF-32BE; anything else UTF-8 with
// nothing consumed. Ill-formed input reads as U+FFFD: one per maximal
// ill-formed subsequence in UTF-8, one per lone surrogate or odd trailing
// byte in UTF-16, one per out-of-range or surrogate value or short tail in
// UTF-32.
//
// When `bytes` already are well-formed UTF-8 (with or without its mark) the
// lines view `bytes`, which must then outlive the result; nothing is copied.
CsvLines ReadCsvLines(std::span<const std::uint8_t> bytes);

// Reads a number: white space (U+0009..U+000D, U+0020), at most one sign
// (+ or -), one or more ASCII digits, white space, then only U+0000s. Values
// from -2147483648 to 4294967295 are accepted, so that a negative number and
// the unsigned form of its 32-bit pattern both read back.
std::optional<std::int64_t> ParseNumber(std::string_view text);

// The 32 bits that a number is stored as.
inline std::uint32_t BitPattern(std::int64_t number) {
  return static_cast<std::uint32_t>(number);
}

// Checks the line count and the five header values in order; the first
// failure is the error. Each value is its line less the first character.
Result<LanguageValues> ParseCsvHeader(
    std::span<const std::string_view> csvLines);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_READER_H_
