#include "converter/csv_writer.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <vector>

#include "converter/bin_layout.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// What keeps a text from coming back out of the csv unchanged.
enum Fault : unsigned {
  kLineBreak = 1,
  kSeparator = 2,           // quote, comma, quote inside the text
  kEndsWithQuoteComma = 4,  // with the closing quote, a separator too
};

// No unit takes more than 3 bytes of UTF-8 (a pair takes 4 for its two).
constexpr std::size_t kMaxUtf8PerUnit = 3;

constexpr std::uint64_t kLanes = 0x0001000100010001;

// Bit 15 set in the lowest 16-bit lane below `bound` (and maybe above it);
// zero when no lane is. REQUIRES: every lane is below 0x8000.
std::uint64_t LanesBelow(std::uint64_t word, std::uint16_t bound) {
  return (word - bound * kLanes) & ~word & 0x8000 * kLanes;
}

bool IsSurrogate(std::uint16_t unit) { return (unit & 0xF800) == 0xD800; }
bool IsHighSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool IsLowSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xDC00; }

// Writes `units` UTF-16LE code units at `p` as UTF-8 to `d` and returns the
// end of what it wrote; adds the faults found among them to `faults`.
// REQUIRES: `d` has room for kMaxUtf8PerUnit * units bytes.
char* EncodeUtf8(char* d, const std::uint8_t* p, std::size_t units,
                 unsigned& faults) {
  auto unit_at = [p](std::size_t i) { return Load16(p + 2 * i); };
  std::size_t i = 0;
  while (i < units) {
    // Most texts are mostly ASCII without CR, LF or quotes: four units at a
    // time.
    if (units - i >= 4) {
      const std::uint64_t word = Load64(p + 2 * i);
      if ((word & 0xFF80 * kLanes) == 0 && LanesBelow(word, 0x20) == 0 &&
          LanesBelow(word ^ ('"' * kLanes), 1) == 0) {
        d[0] = static_cast<char>(word);
        d[1] = static_cast<char>(word >> 16);
        d[2] = static_cast<char>(word >> 32);
        d[3] = static_cast<char>(word >> 48);
        d += 4;
        i += 4;
        continue;
      }
    }
    const std::uint16_t unit = unit_at(i);
    if (unit < 0x80) {
      if (unit == '\r' || unit == '\n') {
        faults |= kLineBreak;
      } else if (unit == '"' && i + 1 < units && unit_at(i + 1) == ',') {
        if (i + 2 == units) {
          faults |= kEndsWithQuoteComma;
        } else if (unit_at(i + 2) == '"') {
          faults |= kSeparator;
        }
      }
      *d++ = static_cast<char>(unit);
      ++i;
    } else if (unit < 0x800) {
      *d++ = static_cast<char>(0xC0 | (unit >> 6));
      *d++ = static_cast<char>(0x80 | (unit & 0x3F));
      ++i;
    } else if (IsHighSurrogate(unit) && i + 1 < units &&
               IsLowSurrogate(unit_at(i + 1))) {
      const std::uint32_t code =
          0x10000 + ((unit - 0xD800u) << 10) + (unit_at(i + 1) - 0xDC00u);
      *d++ = static_cast<char>(0xF0 | (code >> 18));
      *d++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *d++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (code & 0x3F));
      i += 2;
    } else {
      // A surrogate outside a pair has no UTF-8 form.
      const std::uint16_t code = IsSurrogate(unit) ? 0xFFFD : unit;
      *d++ = static_cast<char>(0xE0 | (code >> 12));
      *d++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (code & 0x3F));
      ++i;
    }
  }
  return d;
}

// Little-endian units of `text`, for EncodeUtf8.
std::vector<std::uint8_t> Utf16Le(std::u16string_view text) {
  std::vector<std::uint8_t> bytes(2 * text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    Store16(&bytes[2 * i], static_cast<std::uint16_t>(text[i]));
  }
  return bytes;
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

  void Append(std::string_view text) {
    char* d = Room(text.size());
    std::memcpy(d, text.data(), text.size());
    Commit(d + text.size());
  }
  template <class Integer>
  void AppendDecimal(Integer value) {
    char* d = Room(11);
    Commit(std::to_chars(d, d + 11, value).ptr);
  }
  // Returns the faults found in `text`.
  unsigned AppendUtf8(std::u16string_view text) {
    std::vector<std::uint8_t> units = Utf16Le(text);
    unsigned faults = 0;
    char* d = Room(kMaxUtf8PerUnit * text.size());
    Commit(EncodeUtf8(d, units.data(), text.size(), faults));
    return faults;
  }

  CsvText Finish() { return CsvText(std::move(data_), size_); }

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

}  // namespace

Result<CsvText> ComposeCsv(std::span<const std::uint8_t> bytes,
                           const HeaderAndNames& head,
                           std::span<const LocalizationEntry> entries) {
  // An entry line beyond its text: two quotes, an id of up to ten digits,
  // the separator, CR LF.
  constexpr std::size_t kEntryLineRest = 2 + 10 + 3 + 2;
  std::size_t text_units = 0;
  std::size_t longest = 0;
  for (const LocalizationEntry& entry : entries) {
    text_units += entry.Text.units;
    longest = std::max(longest, entry.Text.units);
  }
  // Exact enough for ASCII texts; more is found room for as it comes.
  Utf8Buffer out(
      128 +
      kMaxUtf8PerUnit *
          (head.TagName.size() + head.ShortName.size() + head.LongName.size()) +
      entries.size() * kEntryLineRest + text_units + kMaxUtf8PerUnit * longest);

  const Header& h = head.header;
  out.Append("#");
  out.AppendDecimal(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(h.Language.Tag)));
  out.Append("\r\n#");
  out.AppendDecimal(h.Language.Unk);
  out.Append("\r\n");
  const struct {
    const char* which;
    const std::u16string& name;
  } kNames[] = {{"TagName", head.TagName},
                {"ShortName", head.ShortName},
                {"LongName", head.LongName}};
  for (const auto& n : kNames) {
    out.Append("#");
    // Quotes and commas in a name do no harm: only its line ends count.
    if (out.AppendUtf8(n.name) & kLineBreak) {
      return Result<CsvText>::Error(FaultMessage(n.which, kLineBreak));
    }
    out.Append("\r\n");
  }
  out.Append("LocalizedTextId,Text\r\n");

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LocalizationEntry& entry = entries[i];
    char* d = out.Room(kMaxUtf8PerUnit * entry.Text.units + kEntryLineRest);
    *d++ = '"';
    d = std::to_chars(d, d + 10, entry.LocalizedTextStringId).ptr;
    std::memcpy(d, "\",\"", 3);
    d += 3;
    unsigned faults = 0;
    d = EncodeUtf8(d, bytes.data() + entry.Text.offset, entry.Text.units,
                   faults);
    if (faults != 0) {
      return Result<CsvText>::Error(
          FaultMessage("the text of entry " + std::to_string(i + 1) + " (id " +
                           std::to_string(entry.LocalizedTextStringId) + ")",
                       faults));
    }
    std::memcpy(d, "\"\r\n", 3);
    out.Commit(d + 3);
  }
  return Result<CsvText>::Ok(out.Finish());
}

std::string ToUtf8(std::u16string_view text) {
  std::vector<std::uint8_t> units = Utf16Le(text);
  std::string out(kMaxUtf8PerUnit * text.size(), '\0');
  unsigned faults = 0;
  char* end = EncodeUtf8(out.data(), units.data(), text.size(), faults);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

bool IsPlainFileName(std::u16string_view name) {
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

}  // namespace Velmora_Tandrell_Bin_Converter
