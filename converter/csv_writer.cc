#include "converter/csv_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "converter/bin_layout.h"
#include "converter/csv_reader.h"
#include "converter/parallel.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// What keeps a text from coming back out of the csv unchanged.
enum Fault : unsigned {
  kLineBreak = 1,
  kSeparator = 2,           // quote, comma, quote inside the text
  kEndsWithQuoteComma = 4,  // with the closing quote, a separator too
};

constexpr std::uint64_t kLanes = 0x0001000100010001;

bool IsSurrogate(std::uint16_t unit) { return (unit & 0xF800) == 0xD800; }
bool IsHighSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool IsLowSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xDC00; }

// Puts the four UTF-8 bytes of the character that the surrogate pair
// `high`, `low` encodes at `d` and returns their end.
char* PutPair(char* d, std::uint16_t high, std::uint16_t low) {
  const std::uint32_t code =
      0x10000 + ((high - 0xD800u) << 10) + (low - 0xDC00u);
  d[0] = static_cast<char>(0xF0u | (code >> 18));
  d[1] = static_cast<char>(0x80u | ((code >> 12) & 0x3Fu));
  d[2] = static_cast<char>(0x80u | ((code >> 6) & 0x3Fu));
  d[3] = static_cast<char>(0x80u | (code & 0x3Fu));
  return d + 4;
}

// Bit 15 set in the lowest zero 16-bit lane of `word` (and maybe in lanes
// above it); zero when no lane is zero.
std::uint64_t ZeroLanes(std::uint64_t word) {
  return (word - kLanes) & ~word & 0x8000 * kLanes;
}

// What the plan needs of one text: its length and its csv faults.
struct TextMeasure {
  std::size_t units = 0;
  std::uint64_t utf8 = 0;  // bytes, as EncodeUntilZero writes them
  unsigned faults = 0;
};

// Finds the zero unit that ends the text at `p`, which has `available` bytes
// up to the end of the file, and measures the UTF-8 and the faults of the
// units before it as EncodeUntilZero writes them: one pass over the text
// instead of a scan for its end and then a count. Nothing when the file ends
// first.
std::optional<TextMeasure> MeasureText(const std::uint8_t* p,
                                       std::size_t available) {
  std::size_t at = 0;
  std::uint64_t utf8 = 0;
  unsigned faults = 0;
  for (;;) {
    if (available - at >= 8) {
      const std::uint64_t word = Load64(p + at);
      // Zero units and controls (below 0x20), quotes and surrogates are
      // rare and need a look at their neighbours: they go one by one below.
      const std::uint64_t rare =
          ZeroLanes(word & 0xFFE0 * kLanes) | ZeroLanes(word ^ '"' * kLanes) |
          ZeroLanes((word & 0xF800 * kLanes) ^ 0xD800 * kLanes);
      if (rare == 0) {
        // Bit 15 of a lane is set when its unit needs a second byte, or a
        // third; no carry leaves a lane.
        const std::uint64_t second =
            (((word >> 7) & 0x01FF * kLanes) + 0x7FFF * kLanes) &
            0x8000 * kLanes;
        const std::uint64_t third =
            (((word >> 11) & 0x001F * kLanes) + 0x7FFF * kLanes) &
            0x8000 * kLanes;
        // The multiplication adds the four lanes up into the top one.
        utf8 += 4 + ((((second >> 15) + (third >> 15)) * kLanes) >> 48);
        at += 8;
        continue;
      }
    } else if (available - at < 2) {
      return std::nullopt;
    }
    auto unitAfter = [&](std::size_t units) -> std::optional<std::uint16_t> {
      if (available - at < 2 * units + 2) return std::nullopt;
      return Load16(p + at + 2 * units);
    };
    const std::uint16_t unit = Load16(p + at);
    if (unit == 0) break;
    if (unit < 0x80) {
      if (unit == '\r' || unit == '\n') {
        faults |= kLineBreak;
      } else if (unit == '"' && unitAfter(1) == u',') {
        // Past the comma, the end of the text or another quote.
        const std::optional<std::uint16_t> next = unitAfter(2);
        if (next == 0) {
          faults |= kEndsWithQuoteComma;
        } else if (next == u'"') {
          faults |= kSeparator;
        }
      }
      utf8 += 1;
    } else if (unit < 0x800) {
      utf8 += 2;
    } else if (IsHighSurrogate(unit) && unitAfter(1) &&
               IsLowSurrogate(*unitAfter(1))) {
      utf8 += 4;
      at += 2;
    } else {
      utf8 += 3;
    }
    at += 2;
  }
  return TextMeasure{at / 2, utf8, faults};
}

// Writes the UTF-8 of `unit`, which is no surrogate, at `d` as one 4-byte
// store and returns the end of its 1 to 3 bytes: no branch on the unit, as
// ASCII and other scripts mix closely in most texts.
// REQUIRES: room for 4 bytes at `d`.
char* PutBmpUnit(char* d, std::uint32_t unit) {
  const std::uint32_t one = unit;
  const std::uint32_t two = (0xC0u | (unit >> 6)) | (0x80u | (unit & 0x3Fu))
                                                        << 8;
  const std::uint32_t three = (0xE0u | (unit >> 12)) |
                              (0x80u | ((unit >> 6) & 0x3Fu)) << 8 |
                              (0x80u | (unit & 0x3Fu)) << 16;
  const std::uint32_t second = unit >= 0x80;
  const std::uint32_t third = unit >= 0x800;
  // Picked by masks: the compiler turns a ?: chain back into branches.
  const std::uint32_t two_or_more = 0u - second;
  const std::uint32_t three_only = 0u - third;
  Store32(reinterpret_cast<std::uint8_t*>(d),
          (one & ~two_or_more) | (two & two_or_more & ~three_only) |
              (three & three_only));
  return d + 1 + second + third;
}

// Room that EncodeUntilZero needs for a step: four units of three bytes,
// the last one stored as four.
constexpr std::size_t kEncodeStepRoom = 16;

struct Encoded {
  char* d;                // the end of what was written
  const std::uint8_t* p;  // the first unit not yet written
  bool done;              // `p` is at the zero unit
};

// Writes the text at `p` up to its zero unit as UTF-8 to `d`, without
// scanning for its end first. Stops early, not done,
// when less than kEncodeStepRoom is left before `limit`; may write up to
// 3 bytes past the end it returns.
// REQUIRES: a zero unit lies between `p` and `end`, which the plan checked.
Encoded EncodeUntilZero(char* d, char* limit, const std::uint8_t* p,
                        const std::uint8_t* end) {
  while (static_cast<std::size_t>(limit - d) >= kEncodeStepRoom) {
    if (end - p >= 8) {
      const std::uint64_t word = Load64(p);
      // Zero units and surrogates need the one-by-one way below.
      if ((ZeroLanes(word) |
           ZeroLanes((word & 0xF800 * kLanes) ^ 0xD800 * kLanes)) == 0) {
        if ((word & 0xFF80 * kLanes) == 0) {
          d[0] = static_cast<char>(word);
          d[1] = static_cast<char>(word >> 16);
          d[2] = static_cast<char>(word >> 32);
          d[3] = static_cast<char>(word >> 48);
          d += 4;
        } else {
          d = PutBmpUnit(d, static_cast<std::uint16_t>(word));
          d = PutBmpUnit(d, static_cast<std::uint16_t>(word >> 16));
          d = PutBmpUnit(d, static_cast<std::uint16_t>(word >> 32));
          d = PutBmpUnit(d, static_cast<std::uint16_t>(word >> 48));
        }
        p += 8;
        continue;
      }
    }
    const std::uint16_t unit = Load16(p);
    if (unit == 0) return {d, p, true};
    if (IsHighSurrogate(unit) && end - p >= 4 &&
        IsLowSurrogate(Load16(p + 2))) {
      d = PutPair(d, unit, Load16(p + 2));
      p += 4;
    } else {
      // A surrogate outside a pair has no UTF-8 form.
      d = PutBmpUnit(d, IsSurrogate(unit) ? 0xFFFDu : unit);
      p += 2;
    }
  }
  return {d, p, false};
}

// A growing byte buffer that is written through a pointer and never
// zero-filled.
class Utf8Buffer {
 public:
  explicit Utf8Buffer(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<char[]>(capacity)),
        capacity_(capacity) {}

  // Where `extra` more bytes can go; Commit says how many went there.
  char* Room(std::size_t extra) {
    if (capacity_ - size_ < extra) Grow(extra);
    return data_.get() + size_;
  }
  void Commit(char* end) {
    size_ = static_cast<std::size_t>(end - data_.get());
  }

  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_.get()), size_};
  }
  // The end of the room there is without growing.
  char* Limit() { return data_.get() + capacity_; }
  void Clear() { size_ = 0; }

 private:
  void Grow(std::size_t extra) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + extra);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

std::string FaultMessage(const std::string& subject, unsigned faults) {
  std::string why;
  if (faults & kLineBreak) {
    why = "holds a line break (CR or LF)";
  } else if (faults & kSeparator) {
    why = "holds \",\" (quote, comma, quote)";
  } else {
    why = "ends with \", (quote, comma)";
  }
  return subject + " " + why +
         ", which the csv can't carry unchanged, so nothing was written.";
}

// An entry line beyond its text: two quotes, an id of up to ten digits, the
// separator, CR LF.
constexpr std::size_t kEntryLineRest = 2 + 10 + 3 + 2;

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

std::string EntryFaultMessage(std::size_t i, const LocalizationEntry& entry,
                              unsigned faults) {
  return FaultMessage("the text of entry " + std::to_string(i + 1) + " (id " +
                          std::to_string(entry.LocalizedTextStringId) + ")",
                      faults);
}

// The five header lines and the column line.
Result<std::string> ComposeHead(const HeaderAndNames& head) {
  const Header& h = head.header;
  std::string out = "#" +
                    std::to_string(static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(h.Language.Tag))) +
                    "\r\n#" + std::to_string(h.Language.Unk) + "\r\n";
  const struct {
    const char* which;
    const std::u16string& name;
  } kNames[] = {{"TagName", head.TagName},
                {"ShortName", head.ShortName},
                {"LongName", head.LongName}};
  for (const auto& n : kNames) {
    // Quotes and commas in a name do no harm: only its line ends count.
    if (n.name.find_first_of(u"\r\n") != std::u16string::npos) {
      return Result<std::string>::Error(FaultMessage(n.which, kLineBreak));
    }
    out += "#" + Utf16ToUtf8(n.name) + "\r\n";
  }
  out += "LocalizedTextId,Text\r\n";
  return Result<std::string>::Ok(std::move(out));
}

}  // namespace

Result<CsvPlan> PlanCsv(std::span<const std::uint8_t> bytes,
                        const HeaderAndNames& head, unsigned threads,
                        std::size_t chunkEntries) {
  using R = Result<CsvPlan>;
  const Header& header = head.header;
  // Whatever fails in decoding is reported as DecodeEntries reports it, one
  // entry after the other; only finding out that something fails is done
  // in parallel.
  auto decodeError = [&] {
    Result<std::vector<LocalizationEntry>> entries =
        DecodeEntries(bytes, header);
    return R::Error(entries.ok() ? "the entries could not be read."
                                 : entries.error());
  };
  const std::uint64_t index = kHeaderSize + header.EntryIndexPtr;
  if (index >= std::uint64_t{1} << 63) return decodeError();
  const std::int32_t signedCount =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header.EntryCount));
  const std::size_t count =
      signedCount <= 0 ? 0 : static_cast<std::size_t>(signedCount);
  // A count beyond the records the file can hold fails at the first record
  // past its end, if not before.
  if (count > 0 && (index >= bytes.size() ||
                    (bytes.size() - index) / kIndexRecordSize < count)) {
    return decodeError();
  }

  CsvPlan plan;
  plan.count = count;
  plan.chunkEntries = chunkEntries;
  const std::size_t chunks = (count + chunkEntries - 1) / chunkEntries;
  struct Chunk {
    std::uint64_t size = 0;
    std::uint64_t units = 0;
    bool unreadable = false;
    std::size_t firstFault = 0;  // entry index; meaningful when faults != 0
    unsigned faults = 0;
  };
  std::vector<Chunk> sized(chunks);
  // Records may share one long text, so the texts can add up to more than a
  // .bin holds long before the index ends: every thread stops once the
  // units seen so far reach that bound, and DecodeEntries tells where.
  constexpr std::uint64_t kUnitBound = kMaxImageSize / 2;
  constexpr std::uint64_t kUnitsPerReport = std::uint64_t{1} << 16;
  std::atomic<std::uint64_t> unitsSeen{0};
  std::atomic<bool> tooLong{false};
  auto report = [&](std::uint64_t& pending) {
    if (unitsSeen.fetch_add(pending, std::memory_order_relaxed) + pending >=
        kUnitBound) {
      tooLong.store(true, std::memory_order_relaxed);
    }
    pending = 0;
  };
  ParallelFor(chunks, 1, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      Chunk& chunk = sized[c];
      const std::size_t last = std::min(count, (c + 1) * chunkEntries);
      std::uint64_t pending = 0;
      for (std::size_t i = c * chunkEntries; i < last; ++i) {
        if (tooLong.load(std::memory_order_relaxed)) return;
        const std::optional<EntryStart> start = LocateEntryAt(bytes, header, i);
        std::optional<TextMeasure> text;
        if (start && start->textAt < bytes.size()) {
          text = MeasureText(
              bytes.data() + start->textAt,
              static_cast<std::size_t>(bytes.size() - start->textAt));
        }
        if (!text) {
          chunk.unreadable = true;
          break;
        }
        chunk.units += text->units;
        pending += text->units;
        if (pending >= kUnitsPerReport) report(pending);
        // The line beyond its text: quotes, separator, CR LF and the id.
        chunk.size += kEntryLineRest - 10 +
                      DecimalDigits(start->LocalizedTextStringId) + text->utf8;
        if (text->faults != 0 && chunk.faults == 0) {
          chunk.firstFault = i;
          chunk.faults = text->faults;
        }
      }
      report(pending);
    }
  });
  if (tooLong.load(std::memory_order_relaxed)) return decodeError();
  std::uint64_t totalUnits = 0;
  for (const Chunk& chunk : sized) {
    if (chunk.unreadable) return decodeError();
    totalUnits += chunk.units;
  }
  // Units only add up, so the total is over the bound when any first part
  // of the entries is.
  if (totalUnits * 2 >= kMaxImageSize) return decodeError();

  Result<std::string> composed = ComposeHead(head);
  if (!composed.ok()) return R::Error(composed.error());
  for (const Chunk& chunk : sized) {
    if (chunk.faults != 0) {
      return R::Error(EntryFaultMessage(
          chunk.firstFault, *DecodeEntryAt(bytes, header, chunk.firstFault),
          chunk.faults));
    }
  }
  plan.head = std::move(composed.value());
  plan.chunkStarts.resize(chunks + 1);
  std::uint64_t at = plan.head.size();
  for (std::size_t c = 0; c < chunks; ++c) {
    plan.chunkStarts[c] = at;
    at += sized[c].size;
  }
  plan.chunkStarts[chunks] = at;
  return R::Ok(std::move(plan));
}

Status WriteCsv(std::span<const std::uint8_t> bytes, const HeaderAndNames& head,
                const CsvPlan& plan, const CsvSink& sink, unsigned threads,
                std::size_t flushBytes) {
  Status written =
      sink(0, {reinterpret_cast<const std::uint8_t*>(plan.head.data()),
               plan.head.size()});
  if (!written.ok()) return written;

  if (threads == 0) threads = HardwareThreads();
  // One buffer per worker, made by the worker, reused for all its chunks.
  std::vector<std::unique_ptr<Utf8Buffer>> buffers(threads);
  std::mutex failedMutex;
  std::optional<std::string> failed;
  std::atomic<bool> stop{false};
  const std::size_t chunks = plan.chunkStarts.size() - 1;
  ParallelForWorkers(
      chunks, 1, threads,
      [&](unsigned worker, std::size_t begin, std::size_t end) {
        if (!buffers[worker]) {
          buffers[worker] = std::make_unique<Utf8Buffer>(flushBytes);
        }
        Utf8Buffer& out = *buffers[worker];
        for (std::size_t c = begin; c < end && !stop.load(); ++c) {
          std::uint64_t at = plan.chunkStarts[c];
          auto flush = [&] {
            Status status = sink(at, out.bytes());
            at += out.bytes().size();
            out.Clear();
            if (status.ok()) return true;
            std::lock_guard<std::mutex> lock(failedMutex);
            if (!failed) failed = status.error();
            stop.store(true);
            return false;
          };
          const std::size_t last =
              std::min(plan.count, (c + 1) * plan.chunkEntries);
          const std::uint8_t* fileEnd = bytes.data() + bytes.size();
          for (std::size_t i = c * plan.chunkEntries; i < last; ++i) {
            // Read before, so it cannot fail now.
            const EntryStart entry = *LocateEntryAt(bytes, head.header, i);
            // The line is written as far as the buffer goes, flushed and
            // carried on: its length is known only at the zero unit.
            if (flushBytes - out.bytes().size() <
                    kEntryLineRest + kEncodeStepRoom &&
                !flush()) {
              return;
            }
            char* d = out.Room(kEntryLineRest);
            *d++ = '"';
            d = std::to_chars(d, d + 10, entry.LocalizedTextStringId).ptr;
            std::memcpy(d, "\",\"", 3);
            out.Commit(d + 3);
            const std::uint8_t* p = bytes.data() + entry.textAt;
            for (;;) {
              const Encoded text = EncodeUntilZero(out.Room(kEncodeStepRoom),
                                                   out.Limit(), p, fileEnd);
              out.Commit(text.d);
              p = text.p;
              if (text.done) break;
              if (!flush()) return;
            }
            // A step leaves room for at least this much.
            char* close = out.Room(3);
            std::memcpy(close, "\"\r\n", 3);
            out.Commit(close + 3);
          }
          if (!out.bytes().empty() && !flush()) return;
        }
      });
  if (failed) return Status::Error(*failed);
  return OkStatus();
}

bool IsPlainFileName(std::u16string_view name) {
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

}  // namespace Velmora_Tandrell_Bin_Converter
