// The entry lines of a ".csv" (the seventh line on), parsed on all cores in
// one pass over their bytes.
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
#include <string>
#include <string_view>

#include "converter/localization.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

enum class EntryStatus : std::uint8_t {
  kSkipped,         // no separator: not an entry
  kAccepted,        // `entry` holds it
  kBadId,           // the id is not a number
  kSeparatorTwice,  // three or more parts: the text would be lost
  kZeroInText,      // U+0000, which the ".bin" cannot carry
  kIllFormed,       // not well-formed UTF-8: to be read again, mended
};

struct EntryLine {
  EntryStatus status = EntryStatus::kSkipped;
  TextEntry entry;          // when kAccepted
  std::int64_t number = 0;  // the id as written, when kAccepted
};

// Takes one entry line apart. Pure; safe on any thread. A line whose id or
// text, as far as it got, is not well-formed UTF-8 is kIllFormed: mended, it
// reads as it should.
EntryLine ParseEntryLine(std::string_view line);

// The message for a line whose status is an error; `lineNumber` counts from 1.
// REQUIRES: `line` is well-formed UTF-8.
std::string EntryLineError(std::string_view line, EntryStatus status,
                           std::size_t lineNumber);

// Bytes of text a block of the parse covers: large enough that handing out
// blocks costs nothing next to parsing them, small enough to balance the
// cores.
inline constexpr std::size_t kEntryBlockBytes = std::size_t{1} << 20;

// Parses the lines of `text` from `bodyStart`, where its seventh line starts,
// on `threads` threads (0: every core), a block of about `blockBytes` bytes
// at a time, and gives the accepted entries in line order, a chunk per block.
// A failing line, or an id that an earlier line already has, is an error; of
// all failing lines the one nearest the top is reported, the same one
// however many threads run. For a repeated id that is its second occurrence.
// REQUIRES: blockBytes > 0; `text` outlives the result.
Result<TextEntryChunks> ParseEntryLines(
    std::string_view text, std::size_t bodyStart, unsigned threads = 0,
    std::size_t blockBytes = kEntryBlockBytes);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_ENTRY_PARSER_H_
