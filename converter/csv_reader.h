// Reading the ".csv" text back: its encoding, its lines, its numbers and its
// five header values.
//
// The text is held once as well-formed UTF-8 and every line is a view into
// it. A "character" of a name or a number is one UTF-16 code unit, so the
// helpers below that drop a first or last character work on code units even
// though the text is UTF-8.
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

#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// Views of the lines of a text. Their memory is first touched by the
// threads that find the lines, not zero-filled by one thread up front.
class LineViews {
 public:
  LineViews() = default;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::string_view& operator[](std::size_t i) const {
    return data_.get()[i];
  }
  const std::string_view* begin() const { return data_.get(); }
  const std::string_view* end() const { return data_.get() + size_; }

 private:
  friend LineViews SplitLines(std::string_view text);
  struct Release {
    void operator()(std::string_view* lines) const { ::operator delete(lines); }
  };
  std::unique_ptr<std::string_view[], Release> data_;
  std::size_t size_ = 0;
};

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
// A line ends at CR LF, a lone CR or an LF; a line end at the very end adds
// no empty line. Empty input, or a byte-order mark alone, gives no lines.
//
// When `bytes` already are well-formed UTF-8 (with or without its mark) the
// lines view `bytes`, which must then outlive the result; nothing is copied.
CsvLines ReadCsvLines(std::span<const std::uint8_t> bytes);

// `text` less its first UTF-16 code unit. When that unit is the high half of
// a surrogate pair (a 4-byte UTF-8 sequence), the low half stays behind,
// which UTF-8 cannot hold: `loneLowSurrogate` then tells that the result
// really begins with it.
struct FirstUnitDropped {
  std::string_view rest;
  bool loneLowSurrogate = false;
};
// REQUIRES: `text` is well-formed UTF-8.
FirstUnitDropped DropFirstUnit(std::string_view text);

// `text` less its last UTF-16 code unit; `loneHighSurrogate` as above for a
// last character outside the basic plane, whose high half stays behind.
struct LastUnitDropped {
  std::string_view rest;
  bool loneHighSurrogate = false;
};
// REQUIRES: `text` is well-formed UTF-8.
LastUnitDropped DropLastUnit(std::string_view text);

// The UTF-16 code units that well-formed UTF-8 `text` encodes to.
std::size_t Utf16Length(std::string_view text);

// Reads a number: white space (U+0009..U+000D, U+0020), at most one sign
// (+ or -), one or more ASCII digits, white space, then only U+0000s. Values
// from -2147483648 to 4294967295 are accepted, so that a negative number and
// the unsigned form of its 32-bit pattern both read back.
std::optional<std::int64_t> ParseNumber(std::string_view text);

// The 32 bits that a number is stored as.
inline std::uint32_t BitPattern(std::int64_t number) {
  return static_cast<std::uint32_t>(number);
}

// Well-formed UTF-8 to UTF-16 code units, and back. A lone surrogate in
// `units` becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view units);

// The five header values, as the image needs them.
struct CsvHeader {
  std::uint32_t LanguageId = 0;
  std::uint32_t LanguageCode = 0;
  // Code units as the slots hold them: lone surrogates already U+FFFD.
  std::u16string TagName;
  std::u16string ShortName;
  std::u16string LongName;
};

// Checks the line count and the five header values in order; the first
// failure is the error. Each value is its line less the first character.
Result<CsvHeader> ParseCsvHeader(std::span<const std::string_view> csvLines);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_READER_H_
