// Reading the ".csv" text back (layout in csv_layout.h): its encoding, its
// lines, its numbers and its five header values.
//
// UTF-8 is read as it comes, without a pass over the whole text first: a line
// that is not well-formed is mended when it is read (each maximal ill-formed
// subsequence becomes U+FFFD), which gives what mending the whole text would,
// as no ill-formed sequence reaches past a line end.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CSV_READER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CSV_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/localization.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// The text of a ".csv" as UTF-8.
struct CsvText {
  // Holds the text when the input had to be transcoded; null when the text
  // views the input bytes themselves. On the heap, so the view stays valid
  // when the struct moves.
  std::unique_ptr<std::string> owned;
  std::string_view text;
};

// Decodes `bytes` by byte-order mark: EF BB BF UTF-8; FE FF UTF-16BE;
// FF FE 00 00 UTF-32LE; FF FE UTF-16LE; 00 00 FE FF UTF-32BE; anything else
// UTF-8 with nothing consumed. UTF-16 and UTF-32 become well-formed UTF-8,
// ill-formed input U+FFFD (one per lone surrogate or odd trailing byte in
// UTF-16, one per out-of-range or surrogate value or short tail in UTF-32);
// UTF-8 is left as it is, in `bytes`, which must then outlive the result.
CsvText DecodeCsvText(std::span<const std::uint8_t> bytes);

// Lines end at CR LF, a lone CR or an LF; a line end at the very end adds no
// empty line, and empty text has no lines.
//
// The first CR or LF in `text` at or after `at`, or the text's size.
std::size_t NextLineEnd(std::string_view text, std::size_t at);
// Just past the line end at `end` (CR LF counts as one); past the text's
// size when `end` is the text's end.
std::size_t PastLineEnd(std::string_view text, std::size_t end);

// Calls `line(start, end)` for every line that starts in [from, to); the last
// may end beyond `to`. A line starts at 0, and just past a line end, so
// blocks that cut a text anywhere each see their own lines.
//
// The end of the line that `from` falls inside is looked for only up to
// `to`: were it looked for further, every block of a long line would scan
// to that line's end, and the line would cost time in proportion to the
// square of its length.
template <class Line>
void LinesStartingIn(std::string_view text, std::size_t from, std::size_t to,
                     Line line) {
  std::size_t start = from;
  if (from > 0 && from < text.size()) {
    const char before = text[from - 1];
    const bool startsHere =
        before == '\n' || (before == '\r' && text[from] != '\n');
    if (!startsHere) {
      const std::size_t end = NextLineEnd(text.substr(0, to), from);
      if (end >= to) return;  // no line end in the block: no line starts
      // On the whole text: a CR at the block's last byte may pair with the
      // LF past it.
      start = PastLineEnd(text, end);
    }
  }
  while (start < to && start < text.size()) {
    const std::size_t end = NextLineEnd(text, start);
    line(start, end);
    start = PastLineEnd(text, end);
  }
}

// The lines of a ".csv" up to its column line, each mended when it is not
// well-formed UTF-8, and where its entry lines start.
struct CsvHeadLines {
  std::vector<std::string> lines;  // six, or fewer when the text has fewer
  std::size_t bodyStart = 0;       // at or past the text's end when none
};
CsvHeadLines ReadHeadLines(std::string_view text);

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
// REQUIRES: the lines are well-formed UTF-8.
Result<LanguageValues> ParseCsvHeader(
    std::span<const std::string_view> csvLines);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_READER_H_
