#include "converter/csv_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "converter/bin_layout.h"
#include "converter/csv_layout.h"
#include "converter/parallel.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// What keeps a name or a text from coming back out of the csv unchanged.
enum Fault : unsigned {
  kLineBreak = 1,
  kHoldsSeparator = 2,      // quote, comma, quote inside the text
  kEndsWithQuoteComma = 4,  // with the closing quote, a separator too
};

// The faults of the `units` UTF-16LE units at `p`, a text of an entry line.
unsigned TextFaults(const std::uint8_t* p, std::size_t units) {
  auto unitAt = [p](std::size_t i) { return Load16(p + 2 * i); };
  unsigned faults = 0;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t unit = unitAt(i);
    if (unit == '\r' || unit == '\n') {
      faults |= kLineBreak;
    } else if (unit == '"' && i + 1 < units && unitAt(i + 1) == ',') {
      if (i + 2 == units) {
        faults |= kEndsWithQuoteComma;
      } else if (unitAt(i + 2) == '"') {
        faults |= kHoldsSeparator;
      }
    }
  }
  return faults;
}

std::string FaultMessage(const std::string& subject, unsigned faults) {
  std::string why;
  if (faults & kLineBreak) {
    why = "holds a line break (CR or LF)";
  } else if (faults & kHoldsSeparator) {
    why = "holds \",\" (quote, comma, quote)";
  } else {
    why = "ends with \", (quote, comma)";
  }
  return subject + " " + why +
         ", which the csv can't carry unchanged, so nothing was written.";
}

// The five header lines and the column line.
Result<std::string> ComposeHead(const LanguageValues& language) {
  std::string out;
  auto line = [&out](std::string_view value) {
    out.append(kHeaderLineStart).append(value).append(kLineEnd);
  };
  line(std::to_string(static_cast<std::int32_t>(language.LanguageId)));
  line(std::to_string(language.LanguageCode));
  const struct {
    const char* which;
    const std::u16string& name;
  } kNames[] = {{"TagName", language.TagName},
                {"ShortName", language.ShortName},
                {"LongName", language.LongName}};
  for (const auto& n : kNames) {
    // Quotes and commas in a name do no harm: only its line ends count.
    if (n.name.find_first_of(u"\r\n") != std::u16string::npos) {
      return Result<std::string>::Error(FaultMessage(n.which, kLineBreak));
    }
    line(Utf16ToUtf8(n.name));
  }
  out.append(kColumnLine).append(kLineEnd);
  return Result<std::string>::Ok(std::move(out));
}

// An entry line beyond its text: two quotes, an id of up to ten digits, the
// separator, CR LF.
constexpr std::size_t kMaxIdDigits = 10;
constexpr std::size_t kEntryLineRest =
    2 + kMaxIdDigits + kSeparator.size() + kLineEnd.size();

// A flush leaves room for an entry line's start and one encoding step.
static_assert(kMinCsvFlushBytes >= kEntryLineRest + kEncodeStepRoom);

std::size_t DecimalDigits(std::uint32_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The entries [first, last) of chunk `c`.
struct ChunkRange {
  std::size_t first;
  std::size_t last;
};
ChunkRange EntriesOf(std::size_t c, std::size_t chunkEntries,
                     std::size_t count) {
  return {c * chunkEntries, std::min(count, (c + 1) * chunkEntries)};
}

// What the plan learns of a chunk of entries.
struct ChunkMeasure {
  bool complete = false;    // every entry measured
  bool unreadable = false;  // stopped at an entry that can't be read
  std::uint64_t units = 0;  // of the texts measured
  std::uint64_t size = 0;   // csv bytes of the lines measured
  unsigned faults = 0;      // of the first text with any
  std::size_t firstFault = 0;
};

// Records may share one long text, so the texts can add up to more than a
// .bin holds long before the index ends: the threads add up what they have
// seen, and all stop once it reaches kMaxTextUnits.
class UnitBudget {
 public:
  bool Spent() const { return spent_.load(std::memory_order_relaxed); }
  // Adds `units`, seen since the last report, to the whole.
  void Report(std::uint64_t units) {
    if (seen_.fetch_add(units, std::memory_order_relaxed) + units >=
        kMaxTextUnits) {
      spent_.store(true, std::memory_order_relaxed);
    }
  }

 private:
  std::atomic<std::uint64_t> seen_{0};
  std::atomic<bool> spent_{false};
};

// Finds, sizes and checks the texts of the entries in `range`.
ChunkMeasure MeasureChunk(std::span<const std::uint8_t> bytes,
                          const EntryIndex& index, ChunkRange range,
                          UnitBudget& budget) {
  constexpr std::uint64_t kUnitsPerReport = std::uint64_t{1} << 16;
  ChunkMeasure chunk;
  std::uint64_t pending = 0;
  for (std::size_t i = range.first; i < range.last; ++i) {
    if (budget.Spent()) return chunk;
    const std::optional<EntryStart> start = index.Locate(i);
    std::optional<Utf16TextMeasure> text;
    if (start && start->textAt < bytes.size()) {
      text = MeasureZeroTerminatedUtf16(
          bytes.data() + start->textAt,
          static_cast<std::size_t>(bytes.size() - start->textAt));
    }
    if (!text) {
      chunk.unreadable = true;
      break;
    }
    chunk.units += text->units;
    pending += text->units;
    if (pending >= kUnitsPerReport) {
      budget.Report(pending);
      pending = 0;
    }
    chunk.size += kEntryLineRest - kMaxIdDigits +
                  DecimalDigits(start->LocalizedTextStringId) + text->utf8;
    if (text->holdsControlOrQuote && chunk.faults == 0) {
      chunk.faults = TextFaults(bytes.data() + start->textAt, text->units);
      chunk.firstFault = i;
    }
  }
  budget.Report(pending);
  chunk.complete = !chunk.unreadable;
  return chunk;
}

// The first entry that can't be read, or that brings the texts to more than
// a .bin holds: found by reading on, one entry after the other, from the
// first chunk that did not measure whole.
std::optional<std::string> FirstReadFailure(
    const EntryIndex& index, const std::vector<ChunkMeasure>& chunks,
    std::size_t chunkEntries) {
  std::uint64_t units = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    if (!chunks[c].complete || units + chunks[c].units >= kMaxTextUnits) {
      return index.FirstFailure(c * chunkEntries, units);
    }
    units += chunks[c].units;
  }
  return std::nullopt;
}

// The first text that would not come back from the csv unchanged.
std::optional<std::string> FirstTextFault(
    const EntryIndex& index, const std::vector<ChunkMeasure>& chunks) {
  for (const ChunkMeasure& chunk : chunks) {
    if (chunk.faults == 0) continue;
    return FaultMessage(
        "the text of entry " + std::to_string(chunk.firstFault + 1) + " (id " +
            std::to_string(
                index.Locate(chunk.firstFault)->LocalizedTextStringId) +
            ")",
        chunk.faults);
  }
  return std::nullopt;
}

// A worker's buffer for the bytes it composes before it hands them on.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<char[]>(capacity)),
        capacity_(capacity) {}

  char* end() { return data_.get() + size_; }
  char* limit() { return data_.get() + capacity_; }
  std::size_t room() const { return capacity_ - size_; }
  // Everything up to `end` is composed.
  void Commit(char* end) {
    size_ = static_cast<std::size_t>(end - data_.get());
  }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_.get()), size_};
  }
  void Clear() { size_ = 0; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

// Composes the lines of the entries in `range` into `out`, handing it to
// `sink` whenever it is full and at the end; the lines begin at csv offset
// `at`. A line is written as far as the buffer goes and carried on after a
// flush: its length is known only at its text's zero unit.
Status ComposeChunk(std::span<const std::uint8_t> bytes,
                    const EntryIndex& index, ChunkRange range, std::uint64_t at,
                    LineBuffer& out, const PieceSink& sink) {
  auto flush = [&] {
    Status status = sink(at, out.bytes());
    at += out.bytes().size();
    out.Clear();
    return status;
  };
  const std::uint8_t* fileEnd = bytes.data() + bytes.size();
  for (std::size_t i = range.first; i < range.last; ++i) {
    // The plan read every entry, so this cannot fail now.
    const EntryStart entry = *index.Locate(i);
    if (out.room() < kEntryLineRest + kEncodeStepRoom) {
      Status flushed = flush();
      if (!flushed.ok()) return flushed;
    }
    char* d = out.end();
    *d++ = '"';
    d = std::to_chars(d, d + kMaxIdDigits, entry.LocalizedTextStringId).ptr;
    d = std::copy(kSeparator.begin(), kSeparator.end(), d);
    out.Commit(d);
    const std::uint8_t* p = bytes.data() + entry.textAt;
    for (;;) {
      const Utf8Encoded text =
          EncodeZeroTerminatedUtf16(out.end(), out.limit(), p, fileEnd);
      out.Commit(text.d);
      p = text.p;
      if (text.done) break;
      Status flushed = flush();
      if (!flushed.ok()) return flushed;
    }
    // A step that finds the zero unit had room for more than this.
    d = out.end();
    *d++ = '"';
    out.Commit(std::copy(kLineEnd.begin(), kLineEnd.end(), d));
  }
  return out.bytes().empty() ? OkStatus() : flush();
}

}  // namespace

Result<CsvPlan> PlanCsv(std::span<const std::uint8_t> bytes,
                        const HeaderAndNames& head, unsigned threads,
                        std::size_t chunkEntries) {
  using R = Result<CsvPlan>;
  Result<EntryIndex> opened = EntryIndex::Open(bytes, head.header);
  if (!opened.ok()) return R::Error(opened.error());
  const EntryIndex& index = opened.value();
  const std::size_t count = index.count();
  // A count beyond the records the file can hold fails at the first record
  // past its end, if not before.
  if (count > index.RecordsInFile()) {
    return R::Error(index.FirstFailure(0, 0).value());
  }

  const std::size_t chunkCount = (count + chunkEntries - 1) / chunkEntries;
  std::vector<ChunkMeasure> chunks(chunkCount);
  UnitBudget budget;
  ParallelFor(chunkCount, 1, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      chunks[c] =
          MeasureChunk(bytes, index, EntriesOf(c, chunkEntries, count), budget);
    }
  });
  if (std::optional<std::string> failed =
          FirstReadFailure(index, chunks, chunkEntries)) {
    return R::Error(*failed);
  }
  Result<std::string> composed = ComposeHead(head.language);
  if (!composed.ok()) return R::Error(composed.error());
  if (std::optional<std::string> fault = FirstTextFault(index, chunks)) {
    return R::Error(*fault);
  }

  CsvPlan plan;
  plan.head = std::move(composed.value());
  plan.count = count;
  plan.chunkEntries = chunkEntries;
  plan.chunkStarts.resize(chunkCount + 1);
  std::uint64_t at = plan.head.size();
  for (std::size_t c = 0; c < chunkCount; ++c) {
    plan.chunkStarts[c] = at;
    at += chunks[c].size;
  }
  plan.chunkStarts[chunkCount] = at;
  return R::Ok(std::move(plan));
}

Status WriteCsv(std::span<const std::uint8_t> bytes, const HeaderAndNames& head,
                const CsvPlan& plan, const PieceSink& sink, unsigned threads,
                std::size_t flushBytes) {
  Status written =
      sink(0, {reinterpret_cast<const std::uint8_t*>(plan.head.data()),
               plan.head.size()});
  if (!written.ok()) return written;

  // The plan opened the index, so this cannot fail now.
  const EntryIndex index = EntryIndex::Open(bytes, head.header).value();
  if (threads == 0) threads = HardwareThreads();
  // One buffer per worker, made by the worker, reused for all its chunks.
  std::vector<std::unique_ptr<LineBuffer>> buffers(threads);
  return ParallelForUntilError(
      plan.chunkStarts.size() - 1, 1, threads,
      [&](unsigned worker, std::size_t begin, std::size_t end) {
        if (!buffers[worker]) {
          buffers[worker] = std::make_unique<LineBuffer>(flushBytes);
        }
        for (std::size_t c = begin; c < end; ++c) {
          Status composed = ComposeChunk(
              bytes, index, EntriesOf(c, plan.chunkEntries, plan.count),
              plan.chunkStarts[c], *buffers[worker], sink);
          if (!composed.ok()) return composed;
        }
        return OkStatus();
      });
}

}  // namespace Velmora_Tandrell_Bin_Converter
