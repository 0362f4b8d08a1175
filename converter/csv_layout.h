// The ".csv" text of a localisation file, as the converter writes it: UTF-8
// without a byte-order mark, every line ended by CR LF.
//
//   #<LanguageId, signed>
//   #<LanguageCode, unsigned>
//   #<TagName>
//   #<ShortName>
//   #<LongName>
//   LocalizedTextId,Text
//   "<id>","<text>"          one line per entry, in index order
//
// Nothing is escaped. Reading it back, a line ends at CR LF, a lone CR or
// an LF; each header value is its line less the first character; the
// column line is never looked at; an entry line is split at the separator
// quote, comma, quote, and the id and the text are the two parts less their
// first and last character. So a name must hold no CR or LF, and a text must
// hold no CR or LF and, with the closing quote after it, no quote-comma-
// quote; anything else comes back unchanged. A "character" here is one
// UTF-16 code unit.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CSV_LAYOUT_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CSV_LAYOUT_H_

#include <cstddef>
#include <string_view>

namespace Velmora_Tandrell_Bin_Converter {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kHeaderLineStart = "#";
inline constexpr std::string_view kColumnLine = "LocalizedTextId,Text";
// Between the id and the text of an entry line.
inline constexpr std::string_view kSeparator = "\",\"";

// Lines counted from 0: the five header lines and the column line come
// first.
inline constexpr std::size_t kFirstEntryLine = 6;

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_LAYOUT_H_
