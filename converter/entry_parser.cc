/*
 * Parses the entry lines of a text in byte blocks on several threads, then merges the per-block
 * results in line order. ParseEntryLine takes one line apart. ParseMending parses it again from a
 * mended copy when it is not well-formed UTF-8, and the block's chunk keeps that copy. ParseBlock
 * gathers each block's accepted entries, their ids with in-block line numbers, and its first
 * failure. ParseEntryLines numbers the lines across blocks, finds the first repeated id, and
 * reports whichever of that repeat or the first failure lies nearer the top.
 */
#include "converter/entry_parser.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "converter/csv_layout.h"
#include "converter/csv_reader.h"
#include "converter/parallel.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// Only the yes or no of the length check is wanted here; the count is dropped.
bool IsWellFormed(std::string_view text) {
  return Utf16LengthIfWellFormed(text).has_value();
}

}  // namespace

EntryLine ParseEntryLine(std::string_view line) {
  EntryLine result;
  std::size_t cut = line.find(kSeparator);
  // The status is still kSkipped from construction, so a line without the separator is no entry.
  if (cut == std::string_view::npos) return result;
  // The search starts past the first separator, so `"5","a","b"`, with separators at 2 and 6, is
  // caught here.
  if (line.find(kSeparator, cut + kSeparator.size()) !=
      std::string_view::npos) {
    result.status = EntryStatus::kSeparatorTwice;
    return result;
  }
  const std::string_view idPart = line.substr(0, cut);
  // An ill-formed id goes back to the caller, which mends the line and parses it again.
  if (!IsWellFormed(idPart)) {
    result.status = EntryStatus::kIllFormed;
    return result;
  }
  // When the first character is a surrogate pair, dropping one unit leaves its low half in the id,
  // which can never be a number.
  FirstUnitDropped id = DropFirstUnit(idPart);
  std::optional<std::int64_t> number =
      id.loneLowSurrogate ? std::nullopt : ParseNumber(id.rest);
  if (!number) {
    result.status = EntryStatus::kBadId;
    return result;
  }
  // Checked and counted in one pass; dropping the last unit takes one off
  // the count, as a lone high surrogate left behind counts as its U+FFFD.
  const std::string_view textPart = line.substr(cut + kSeparator.size());
  const std::optional<std::size_t> units = Utf16LengthIfWellFormed(textPart);
  if (!units) {
    result.status = EntryStatus::kIllFormed;
    return result;
  }
  LastUnitDropped text = DropLastUnit(textPart);
  // The zero check runs after the last unit is dropped, so `"5","ab` followed by U+0000 is
  // accepted with text "ab".
  if (text.rest.find('\0') != std::string_view::npos) {
    result.status = EntryStatus::kZeroInText;
    return result;
  }
  result.status = EntryStatus::kAccepted;
  result.number = *number;
  // Per the tests, -1 and 4294967295 give the same pattern and so count as one id when duplicates
  // are sought.
  result.entry.id = BitPattern(*number);
  result.entry.text = text.rest;
  result.entry.loneHighSurrogate = text.loneHighSurrogate;
  // For `"5","Hi"` the text part `Hi"` has 3 units, so 2 are stored; an empty part gives 0 rather
  // than wrapping below zero.
  result.entry.units = textPart.empty() ? 0 : *units - 1;
  return result;
}

std::string EntryLineError(std::string_view line, EntryStatus status,
                           std::size_t lineNumber) {
  std::string where = "Line " + std::to_string(lineNumber) + ": ";
  switch (status) {
    case EntryStatus::kBadId: {
      // The shown id is cut from the line again, the same way ParseEntryLine cut it, with a lone
      // low surrogate shown as U+FFFD.
      FirstUnitDropped id =
          DropFirstUnit(line.substr(0, line.find(kSeparator)));
      std::string shown(id.rest);
      if (id.loneLowSurrogate) shown.insert(0, "\xEF\xBF\xBD");
      return where + "LocalizedTextId \"" + shown + "\" is not a valid number.";
    }
    case EntryStatus::kSeparatorTwice:
      return where +
             "an entry line may hold \",\" only once, between the id and the "
             "text.";
    case EntryStatus::kZeroInText:
      return where + "the text may not hold the character U+0000.";
    case EntryStatus::kSkipped:
    case EntryStatus::kAccepted:
    case EntryStatus::kIllFormed:
      break;
  }
  // Only statuses that are not errors reach this line.
  return where + "not an error.";
}

namespace {

// The first failing line of a block.
struct Failure {
  std::uint32_t line;  // counted in the block
  EntryStatus status;
  std::string_view text;  // mended when it had to be
};

// What a block of lines gives.
struct ParsedBlock {
  TextEntryChunk chunk;
  std::vector<KeyAt> ids;   // each entry's id and line, counted in the block
  std::uint32_t lines = 0;  // that start in the block
  std::optional<Failure> failure;
};

// Parses `line`; a line that is not well-formed UTF-8 is mended into
// `chunk`, which then keeps it, and parsed again. `shown` is the line as
// parsed.
EntryLine ParseMending(std::string_view line, TextEntryChunk& chunk,
                       std::string_view& shown) {
  shown = line;
  EntryLine parsed = ParseEntryLine(line);
  if (parsed.status != EntryStatus::kIllFormed) return parsed;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  // The mended string sits behind a unique_ptr, so views into it stay valid when mendedLines
  // grows.
  chunk.mendedLines.push_back(
      std::make_unique<std::string>(MendUtf8({bytes, line.size()})));
  shown = *chunk.mendedLines.back();
  return ParseEntryLine(shown);
}

ParsedBlock ParseBlock(std::string_view text, std::size_t from,
                       std::size_t to) {
  ParsedBlock block;
  LinesStartingIn(text, from, to, [&](std::size_t start, std::size_t end) {
    std::string_view shown;
    const EntryLine parsed =
        ParseMending(text.substr(start, end - start), block.chunk, shown);
    // Every line that starts in the block gets a number, skipped ones too, so numbers match the
    // file.
    const std::uint32_t line = block.lines++;
    if (parsed.status == EntryStatus::kAccepted) {
      block.chunk.entries.push_back(parsed.entry);
      block.ids.push_back(KeyAt{parsed.entry.id, line});
    } else if (parsed.status != EntryStatus::kSkipped && !block.failure) {
      block.failure = Failure{line, parsed.status, shown};
    }
  });
  return block;
}

// Line `line` (counted in the block) of the block [from, to), parsed.
EntryLine ParseLineOfBlock(std::string_view text, std::size_t from,
                           std::size_t to, std::uint32_t line) {
  // The caller reads only `number`, so the mended copy needs to last only for this call.
  TextEntryChunk keep;
  std::string_view shown;
  EntryLine parsed;
  std::uint32_t at = 0;
  LinesStartingIn(text, from, to, [&](std::size_t start, std::size_t end) {
    if (at++ == line) {
      parsed = ParseMending(text.substr(start, end - start), keep, shown);
    }
  });
  return parsed;
}

}  // namespace

Result<TextEntryChunks> ParseEntryLines(std::string_view text,
                                        std::size_t bodyStart, unsigned threads,
                                        std::size_t blockBytes) {
  using R = Result<TextEntryChunks>;
  // If bodyStart lies past the end, the body counts as empty and no blocks are made, instead of
  // the subtraction wrapping.
  const std::size_t size = std::max(text.size(), bodyStart);
  // Rounds up: a 2.5 MiB body in 1 MiB blocks gives 3 blocks.
  const std::size_t blockCount =
      (size - bodyStart + blockBytes - 1) / blockBytes;
  auto blockFrom = [&](std::size_t b) { return bodyStart + b * blockBytes; };
  auto blockTo = [&](std::size_t b) {
    return std::min(size, bodyStart + (b + 1) * blockBytes);
  };
  std::vector<ParsedBlock> blocks(blockCount);
  ParallelFor(blockCount, 1, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      blocks[b] = ParseBlock(text, blockFrom(b), blockTo(b));
    }
  });

  // Each block's first line, counted in the whole text from 0.
  std::vector<std::uint32_t> firstLines(blockCount);
  std::uint64_t lines = kFirstEntryLine;
  for (std::size_t b = 0; b < blockCount; ++b) {
    firstLines[b] = static_cast<std::uint32_t>(lines);
    lines += blocks[b].lines;
    // Lines are counted in 32 bits, one number kept free.
    if (lines > 0xFFFFFFFF) {
      return R::Error("The file has too many lines to convert.");
    }
  }

  // All ones means no failure, so any repeated line lies above it.
  std::uint64_t failedLine = ~std::uint64_t{0};
  const Failure* failure = nullptr;
  for (std::size_t b = 0; b < blockCount && !failure; ++b) {
    if (blocks[b].failure) {
      failure = &*blocks[b].failure;
      failedLine = firstLines[b] + failure->line;
    }
  }
  std::vector<std::vector<KeyAt>> ids(blockCount);
  for (std::size_t b = 0; b < blockCount; ++b)
    ids[b] = std::move(blocks[b].ids);
  const std::optional<std::uint32_t> repeat =
      FirstRepeat(ids, firstLines, threads);
  // A line is either accepted or failing, so a repeat and a failure never share a line.
  if (repeat && *repeat < failedLine) {
    // The block that holds the line: the last that starts at or before it.
    const std::size_t b = static_cast<std::size_t>(
        std::upper_bound(firstLines.begin(), firstLines.end(), *repeat) -
        firstLines.begin() - 1);
    const EntryLine parsed = ParseLineOfBlock(text, blockFrom(b), blockTo(b),
                                              *repeat - firstLines[b]);
    return R::Error("Duplicate LocalizedTextId '" +
                    std::to_string(parsed.number) +
                    "' found. Please correct your localization file.");
  }
  if (failure) {
    // failedLine counts from 0, while the message counts from 1.
    return R::Error(EntryLineError(failure->text, failure->status,
                                   static_cast<std::size_t>(failedLine) + 1));
  }
  TextEntryChunks chunks;
  chunks.reserve(blockCount);
  for (ParsedBlock& block : blocks) {
    // A chunk without entries is dropped, even if it holds mended lines, since no entry views
    // them.
    if (!block.chunk.entries.empty()) chunks.push_back(std::move(block.chunk));
  }
  return R::Ok(std::move(chunks));
}

}  // namespace Velmora_Tandrell_Bin_Converter
