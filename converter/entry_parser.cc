#include "converter/entry_parser.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "converter/csv_layout.h"
#include "converter/csv_reader.h"
#include "converter/parallel.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// Lines per chunk of the loop: large enough that handing out chunks costs
// nothing next to parsing them, small enough to balance the cores.
constexpr std::size_t kChunkLines = 1024;
constexpr std::uint64_t kNoError = ~0ull;

// Lowers `least` to `value` unless it already is lower.
void LowerTo(std::atomic<std::uint64_t>& least, std::uint64_t value) {
  std::uint64_t seen = least.load(std::memory_order_relaxed);
  while (value < seen &&
         !least.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

EntryLine ParseEntryLine(std::string_view line) {
  EntryLine result;
  std::size_t cut = line.find(kSeparator);
  if (cut == std::string_view::npos) return result;
  if (line.find(kSeparator, cut + kSeparator.size()) !=
      std::string_view::npos) {
    result.status = EntryStatus::kSeparatorTwice;
    return result;
  }
  FirstUnitDropped id = DropFirstUnit(line.substr(0, cut));
  std::optional<std::int64_t> number =
      id.loneLowSurrogate ? std::nullopt : ParseNumber(id.rest);
  if (!number) {
    result.status = EntryStatus::kBadId;
    return result;
  }
  LastUnitDropped text = DropLastUnit(line.substr(cut + kSeparator.size()));
  if (text.rest.find('\0') != std::string_view::npos) {
    result.status = EntryStatus::kZeroInText;
    return result;
  }
  result.status = EntryStatus::kAccepted;
  result.number = *number;
  result.entry.id = BitPattern(*number);
  result.entry.text = text.rest;
  result.entry.loneHighSurrogate = text.loneHighSurrogate;
  result.entry.units = Utf16Length(text.rest) + text.loneHighSurrogate;
  return result;
}

std::string EntryLineError(std::string_view line, EntryStatus status,
                           std::size_t lineNumber) {
  std::string where = "Line " + std::to_string(lineNumber) + ": ";
  switch (status) {
    case EntryStatus::kBadId: {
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
      break;
  }
  return where + "not an error.";
}

Result<TextEntries> ParseEntryLines(std::span<const std::string_view> csvLines,
                                    unsigned threads) {
  using R = Result<TextEntries>;
  if (csvLines.size() <= kFirstEntryLine) return R::Ok({});
  if (csvLines.size() - 1 > IdLineMap::kMaxLine) {
    return R::Error("The file has too many lines to convert.");
  }
  const std::size_t count = csvLines.size() - kFirstEntryLine;
  // Raw room for an entry per line: each is made by the thread that parses
  // its line, and a line that gives none leaves its place unmade.
  TextEntries entries(count);
  // Written for every line by the thread that owns it; read after the loop.
  auto accepted = std::make_unique_for_overwrite<bool[]>(count);
  std::atomic<std::uint64_t> firstGap{count};  // the first line with no entry
  IdLineMap ids(count);
  std::atomic<std::uint64_t> firstError{kNoError};

  // Each line reports its own failure; a repeated id is reported at the
  // later of the two lines, which the map tells whatever thread comes
  // second. So the lowest failing line does not depend on the threads.
  // Nothing here exits: the caller reports on its own thread.
  ParallelFor(count, kChunkLines, threads,
              [&](std::size_t begin, std::size_t end) {
                std::size_t gap = count;
                for (std::size_t i = begin; i < end; ++i) {
                  std::size_t lineIndex = kFirstEntryLine + i;
                  EntryLine parsed = ParseEntryLine(csvLines[lineIndex]);
                  accepted[i] = parsed.status == EntryStatus::kAccepted;
                  if (!accepted[i]) gap = std::min(gap, i);
                  if (parsed.status == EntryStatus::kSkipped) continue;
                  if (parsed.status != EntryStatus::kAccepted) {
                    LowerTo(firstError, lineIndex);
                    continue;
                  }
                  entries.Make(i, parsed.entry);
                  std::uint32_t duplicate = ids.Insert(
                      parsed.entry.id, static_cast<std::uint32_t>(lineIndex));
                  if (duplicate != IdLineMap::kNoDuplicate) {
                    LowerTo(firstError, duplicate);
                  }
                }
                LowerTo(firstGap, gap);
              });

  std::uint64_t failed = firstError.load(std::memory_order_relaxed);
  if (failed != kNoError) {
    std::string_view line = csvLines[failed];
    EntryLine parsed = ParseEntryLine(line);
    if (parsed.status != EntryStatus::kAccepted) {
      return R::Error(EntryLineError(line, parsed.status, failed + 1));
    }
    // A line that parses but failed repeats an earlier id.
    return R::Error("Duplicate LocalizedTextId '" +
                    std::to_string(parsed.number) +
                    "' found. Please correct your localization file.");
  }
  // Close the gaps left by lines that gave no entry; up to the first gap
  // every entry is in its place already.
  auto kept =
      static_cast<std::size_t>(firstGap.load(std::memory_order_relaxed));
  for (std::size_t i = kept; i < count; ++i) {
    if (accepted[i]) entries.Make(kept++, entries[i]);
  }
  entries.SetSize(kept);
  return R::Ok(std::move(entries));
}

}  // namespace Velmora_Tandrell_Bin_Converter
