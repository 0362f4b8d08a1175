// The entry lines of a ".csv" (the seventh line on), parsed on all cores.
//
// An entry line is `"id","text"`: it is cut at the separator quote, comma,
// quote. The id is the part before it less its first character, the text
// the part after it less its last character; nothing is unescaped. A line
// without the separator is skipped. Every other line must give a valid
// entry, else the run ends: lost data is worse than a stopped run.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_ENTRY_PARSER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_ENTRY_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "converter/localization.h"
#include "converter/raw_array.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

enum class EntryStatus : std::uint8_t {
  kSkipped,         // no separator: not an entry
  kAccepted,        // `entry` holds it
  kBadId,           // the id is not a number
  kSeparatorTwice,  // three or more parts: the text would be lost
  kZeroInText,      // U+0000, which the ".bin" cannot carry
};

struct EntryLine {
  EntryStatus status = EntryStatus::kSkipped;
  TextEntry entry;          // when kAccepted
  std::int64_t number = 0;  // the id as written, when kAccepted
};

// Takes one entry line apart. Pure; safe on any thread.
// REQUIRES: `line` is well-formed UTF-8.
EntryLine ParseEntryLine(std::string_view line);

// The message for a line whose status is an error; `lineNumber` counts from 1.
std::string EntryLineError(std::string_view line, EntryStatus status,
                           std::size_t lineNumber);

// The accepted entries of a csv, in line order. Each is made by the thread
// that parses its line.
using TextEntries = RawArray<TextEntry>;

// Parses csvLines[6..] on `threads` threads (0: every core) and gives the
// accepted entries in line order. A failing line, or an id that an earlier
// line already has, is an error; of all failing lines the one nearest the
// top is reported, the same one however many threads run. For a repeated id
// that is its second occurrence.
Result<TextEntries> ParseEntryLines(std::span<const std::string_view> csvLines,
                                    unsigned threads = 0);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_ENTRY_PARSER_H_
