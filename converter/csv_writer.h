// Writing the ".csv" of a ".bin" (layouts in bin_layout.h and csv_layout.h)
// straight from the file's bytes: a plan that reads, checks and sizes every
// line on all cores, then the lines composed on all cores and handed over
// in pieces.
//
// Nothing is escaped in a csv, so a name or text that would not come back
// from it unchanged is refused rather than written: a name holding CR or LF,
// a text holding CR, LF or quote-comma-quote, or ending with quote-comma.
// UTF-16 becomes UTF-8 as text_codec.h says.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CSV_WRITER_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CSV_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "converter/bin_reader.h"
#include "converter/piece_sink.h"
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
// core), without keeping the entries. Fails, in this order of precedence,
// when an entry can't be read (the first, as EntryIndex::FirstFailure says),
// when a name would not come back from the csv unchanged, and when a text
// would not (the first, naming the entry, counted from 1, and its id).
// REQUIRES: chunkEntries > 0.
Result<CsvPlan> PlanCsv(std::span<const std::uint8_t> bytes,
                        const HeaderAndNames& head, unsigned threads = 0,
                        std::size_t chunkEntries = kCsvChunkEntries);

// Composes the csv that `plan` describes and hands every byte of it to
// `sink` once: the head in one piece, then pieces of at most `flushBytes`
// composed on `threads` threads, each into a buffer of its own; a text may
// be split across pieces. Stops at the first failure of `sink` and returns
// it.
// REQUIRES: `plan` is PlanCsv(bytes, head, ...)'s; flushBytes >=
// kMinCsvFlushBytes.
Status WriteCsv(std::span<const std::uint8_t> bytes, const HeaderAndNames& head,
                const CsvPlan& plan, const PieceSink& sink,
                unsigned threads = 0, std::size_t flushBytes = kCsvFlushBytes);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CSV_WRITER_H_
