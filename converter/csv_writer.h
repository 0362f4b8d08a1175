// The ".csv" text that a ".bin" becomes, as UTF-8 without a byte-order mark,
// every line ended by CR LF:
//
//   #<LanguageId, signed>
//   #<LanguageCode, unsigned>
//   #<TagName>
//   #<ShortName>
//   #<LongName>
//   LocalizedTextId,Text
//   "<id>","<text>"          one line per entry, in index order
//
// Nothing is escaped: the reading side splits an entry line at the three
// characters quote, comma, quote and drops the first and last character of
// the two parts. So a name must hold no CR or LF, and a text must hold no CR
// or LF and, with the closing quote after it, no quote-comma-quote; anything
// else comes back unchanged. Composing refuses the rest rather than write a
// csv that loses it.
//
// UTF-16 becomes UTF-8 unit by unit; a surrogate pair becomes one four-byte
// sequence and a surrogate outside a pair becomes U+FFFD (EF BF BD).
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CSV_WRITER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CSV_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/bin_reader.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// Entries per chunk: the plan sizes, and a writer composes, a chunk at a
// time.
inline constexpr std::size_t kCsvChunkEntries = 4096;

// Bytes a writer composes before it hands them to the sink: large enough
// that writes cost little each, small enough to stay in the cache.
inline constexpr std::size_t kCsvFlushBytes = std::size_t{1} << 20;
// The least flush size WriteCsv takes: room for the start of an entry line
// and a step of its text.
inline constexpr std::size_t kMinCsvFlushBytes = 33;

// The csv of a file worked out before it is written: its head and where the
// lines of each chunk of entries begin.
struct CsvPlan {
  std::string head;  // the five header lines and the column line
  std::size_t count = 0;
  std::size_t chunkEntries = 0;
  // The csv offset of chunk c's first line; one more, the csv's size.
  std::vector<std::uint64_t> chunkStarts;
  std::uint64_t size() const { return chunkStarts.back(); }
};

// Reads the entries of the file `bytes`, whose header and names are `head`,
// and checks and sizes every line of its csv on `threads` threads (0: every
// core), without keeping the entries. Fails with the message that
// DecodeEntries gives for the same file; else, when a name or a text would
// not come back from the csv unchanged, naming the first such name, or
// entry (counted from 1) and its id.
// REQUIRES: chunkEntries > 0.
Result<CsvPlan> PlanCsv(std::span<const std::uint8_t> bytes,
                        const HeaderAndNames& head, unsigned threads = 0,
                        std::size_t chunkEntries = kCsvChunkEntries);

// Takes (offset, bytes) for a piece of the csv; may be called from several
// threads at once, each with its own range.
using CsvSink = std::function<Status(std::uint64_t offset,
                                     std::span<const std::uint8_t> bytes)>;

// Composes the csv that `plan` describes and hands every byte of it to
// `sink` once: the head in one piece, then pieces of at most `flushBytes`
// composed on `threads` threads, each into a buffer of its own; a text may
// be split across pieces. Stops at the first failure of `sink` and returns
// it.
// REQUIRES: `plan` is PlanCsv(bytes, head, ...)'s; flushBytes >=
// kMinCsvFlushBytes.
Status WriteCsv(std::span<const std::uint8_t> bytes, const HeaderAndNames& head,
                const CsvPlan& plan, const CsvSink& sink, unsigned threads = 0,
                std::size_t flushBytes = kCsvFlushBytes);

// Whether `name` can be used as a file name in the current folder: it may
// hold no folder separator (\ or /) and no drive prefix (:). Empty passes.
bool IsPlainFileName(std::u16string_view name);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_WRITER_H_
