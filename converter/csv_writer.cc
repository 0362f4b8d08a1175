#include "converter/csv_writer.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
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

constexpr std::uint64_t kLanes = 0x0001000100010001;

// Bit 15 set in the lowest 16-bit lane below `bound` (and maybe above it);
// zero when no lane is. REQUIRES: every lane is below 0x8000.
std::uint64_t LanesBelow(std::uint64_t word, std::uint16_t bound) {
  return (word - bound * kLanes) & ~word & 0x8000 * kLanes;
}

bool IsSurrogate(std::uint16_t unit) { return (unit & 0xF800) == 0xD800; }
bool IsHighSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool IsLowSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xDC00; }

// Appends `units` UTF-16LE code units at `p` to `out` as UTF-8 and returns
// the faults found among them.
unsigned AppendUtf8(std::string& out, const std::uint8_t* p,
                    std::size_t units) {
  const std::size_t start = out.size();
  // No unit takes more than 3 bytes (a pair takes 4 for its two units).
  out.resize(start + 3 * units);
  char* d = out.data() + start;
  unsigned faults = 0;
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
  out.resize(static_cast<std::size_t>(d - out.data()));
  return faults;
}

unsigned AppendUtf8(std::string& out, std::u16string_view text) {
  std::vector<std::uint8_t> bytes(2 * text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    Store16(&bytes[2 * i], static_cast<std::uint16_t>(text[i]));
  }
  return AppendUtf8(out, bytes.data(), text.size());
}

template <class Integer>
void AppendDecimal(std::string& out, Integer value) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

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

Result<std::string> ComposeCsv(std::span<const std::uint8_t> bytes,
                               const HeaderAndNames& head,
                               std::span<const LocalizationEntry> entries) {
  std::size_t text_units = 0;
  std::size_t longest = 0;
  for (const LocalizationEntry& entry : entries) {
    text_units += entry.Text.units;
    longest = std::max(longest, entry.Text.units);
  }
  std::string out;
  // Right for ASCII texts with ids of up to ten digits, plus room for the
  // longest text's worst case while it is encoded.
  out.reserve(
      128 +
      3 * (head.TagName.size() + head.ShortName.size() + head.LongName.size()) +
      entries.size() * 16 + text_units + 2 * longest);

  const Header& h = head.header;
  out += '#';
  AppendDecimal(out, static_cast<std::int32_t>(
                         static_cast<std::uint32_t>(h.Language.Tag)));
  out += "\r\n#";
  AppendDecimal(out, h.Language.Unk);
  out += "\r\n";
  const struct {
    const char* which;
    const std::u16string& name;
  } kNames[] = {{"TagName", head.TagName},
                {"ShortName", head.ShortName},
                {"LongName", head.LongName}};
  for (const auto& n : kNames) {
    out += '#';
    // Quotes and commas in a name do no harm: only its line ends count.
    if (AppendUtf8(out, n.name) & kLineBreak) {
      return Result<std::string>::Error(FaultMessage(n.which, kLineBreak));
    }
    out += "\r\n";
  }
  out += "LocalizedTextId,Text\r\n";

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LocalizationEntry& entry = entries[i];
    out += '"';
    AppendDecimal(out, entry.LocalizedTextStringId);
    out += "\",\"";
    unsigned faults =
        AppendUtf8(out, bytes.data() + entry.Text.offset, entry.Text.units);
    if (faults != 0) {
      return Result<std::string>::Error(
          FaultMessage("the text of entry " + std::to_string(i + 1) + " (id " +
                           std::to_string(entry.LocalizedTextStringId) + ")",
                       faults));
    }
    out += "\"\r\n";
  }
  return Result<std::string>::Ok(std::move(out));
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

bool IsPlainFileName(std::u16string_view name) {
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

}  // namespace Velmora_Tandrell_Bin_Converter
