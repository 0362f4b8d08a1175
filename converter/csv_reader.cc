/*
 * Turns the bytes of a ".csv" into UTF-8 text and reads its header. DecodeCsvText picks the
 * encoding by byte-order mark. ReadHeadLines walks the first lines with NextLineEnd and
 * PastLineEnd, mends each line that is not well-formed, and reports where the entries begin.
 * ParseCsvHeader then checks those lines in order, taking each value as its line less one UTF-16
 * code unit and reading numbers with ParseNumber.
 */
#include "converter/csv_reader.h"

#include <cstring>
#include <initializer_list>

#include "converter/bin_layout.h"
#include "converter/csv_layout.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

bool StartsWith(std::span<const std::uint8_t> bytes,
                std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t b : prefix) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

// The header value of a name line: the line less its first code unit.
std::u16string NameValue(std::string_view line) {
  // The unit is dropped after conversion, so a leading character outside the basic plane leaves
  // its low surrogate behind; MendSurrogates turns that into U+FFFD, which then counts in the
  // length checks.
  std::u16string units = Utf8ToUtf16(line);
  if (!units.empty()) units.erase(0, 1);
  return MendSurrogates(std::move(units));
}

std::optional<std::int64_t> NumberValue(std::string_view line) {
  FirstUnitDropped value = DropFirstUnit(line);
  // A low surrogate left by dropping the first unit cannot start a number, so the line is refused
  // before parsing.
  if (value.loneLowSurrogate) return std::nullopt;
  return ParseNumber(value.rest);
}

bool Holds(std::u16string_view units, char16_t unit) {
  return units.find(unit) != std::u16string_view::npos;
}

}  // namespace

CsvText DecodeCsvText(std::span<const std::uint8_t> bytes) {
  CsvText result;
  auto own = [&](std::string decoded) {
    result.owned = std::make_unique<std::string>(std::move(decoded));
    result.text = *result.owned;
  };
  // FF FE 00 00 is tested before FF FE, or UTF-32LE input would be read as UTF-16LE starting with
  // U+0000. The bool passed on is true for the big-endian forms.
  if (StartsWith(bytes, {0xFE, 0xFF})) {
    own(Utf16BytesToUtf8(bytes.subspan(2), true));
  } else if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) {
    own(Utf32BytesToUtf8(bytes.subspan(4), false));
  } else if (StartsWith(bytes, {0xFF, 0xFE})) {
    own(Utf16BytesToUtf8(bytes.subspan(2), false));
  } else if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) {
    own(Utf32BytesToUtf8(bytes.subspan(4), true));
  } else {
    std::span<const std::uint8_t> body =
        StartsWith(bytes, {0xEF, 0xBB, 0xBF}) ? bytes.subspan(3) : bytes;
    result.text = std::string_view(reinterpret_cast<const char*>(body.data()),
                                   body.size());
  }
  return result;
}

std::size_t NextLineEnd(std::string_view text, std::size_t at) {
  // Eight bytes at a time while none of them is below 14 (bytes of 0x80 and
  // above never are).
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  const char* data = text.data();
  const std::size_t size = text.size();
  // `at` must not exceed the size, since size - at is unsigned. The mask is nonzero when some byte
  // is below 14 and so may be CR (13) or LF (10); from that word on, the byte loop scans the rest
  // one byte at a time.
  while (size - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    if (((word - 14 * kOnes) & ~word & 0x80 * kOnes) != 0) break;
    at += 8;
  }
  while (at < size && (static_cast<unsigned char>(data[at]) > '\r' ||
                       (data[at] != '\n' && data[at] != '\r'))) {
    ++at;
  }
  return at;
}

std::size_t PastLineEnd(std::string_view text, std::size_t end) {
  // Returning size + 1 rather than size tells a last line with no line end apart from one that has
  // it: for "a" the next start is 2, past the size 1, while for "a\n" it is 2, equal to the size.
  if (end >= text.size()) return text.size() + 1;
  return end +
         (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n'
              ? 2
              : 1);
}

CsvHeadLines ReadHeadLines(std::string_view text) {
  CsvHeadLines head;
  std::size_t start = 0;
  // Reads at most kFirstEntryLine lines; a shorter text gives fewer, which ParseCsvHeader reports
  // as the wrong format.
  while (head.lines.size() < kFirstEntryLine && start < text.size()) {
    const std::size_t end = NextLineEnd(text, start);
    const std::string_view line = text.substr(start, end - start);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    head.lines.push_back(Utf16LengthIfWellFormed(line)
                             ? std::string(line)
                             : MendUtf8({bytes, line.size()}));
    start = PastLineEnd(text, end);
  }
  head.bodyStart = start;
  return head;
}

std::optional<std::int64_t> ParseNumber(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  std::size_t size = text.size();
  while (i < size && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::size_t digits = i;
  // Saturating at 2^32 means magnitude * 10 + 9 always fits in 64 bits, however many digits
  // follow.
  constexpr std::uint64_t kTooBig = 0x100000000ull;
  std::uint64_t magnitude = 0;
  while (i < size && text[i] >= '0' && text[i] <= '9') {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > kTooBig) magnitude = kTooBig;  // out of range either way
    ++i;
  }
  if (i == digits) return std::nullopt;
  while (i < size && isSpace(text[i])) ++i;
  while (i < size && text[i] == '\0') ++i;
  // Only white space and then U+0000s may follow the digits, so "7 \0" reads 7 but "7\0 " is
  // refused, because nothing may come after the zeros.
  if (i != size) return std::nullopt;
  if (negative) {
    // -2147483648 has magnitude 0x80000000 and is accepted, -2147483649 is refused, and "-0" gives
    // 0.
    if (magnitude > 0x80000000ull) return std::nullopt;
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

Result<LanguageValues> ParseCsvHeader(
    std::span<const std::string_view> csvLines) {
  using R = Result<LanguageValues>;
  if (csvLines.size() < kFirstEntryLine) return R::Error("Wrong file format.");
  LanguageValues header;
  std::optional<std::int64_t> id = NumberValue(csvLines[0]);
  if (!id) return R::Error("LanguageId needs to be a valid number.");
  // BitPattern keeps the low 32 bits, so "-1" and "4294967295" both give 0xFFFFFFFF.
  header.LanguageId = BitPattern(*id);
  std::optional<std::int64_t> code = NumberValue(csvLines[1]);
  if (!code) return R::Error("LanguageCode needs to be a valid number.");
  header.LanguageCode = BitPattern(*code);

  header.TagName = NameValue(csvLines[2]);
  // Lengths are counted in UTF-16 code units after MendSurrogates, so a character outside the
  // basic plane counts as two.
  if (header.TagName.size() != kTagNameUnits) {
    return R::Error(
        "TagName needs to be 5 characters long. For example en-US, de-DE, "
        "etc.");
  }
  // TagName becomes the output file's name: no folder, no drive.
  if (!IsPlainFileName(header.TagName)) {
    return R::Error(
        "TagName may not hold \\, / or :. For example en-US, de-DE, etc.");
  }
  // A zero unit would end the name early when it is read back.
  if (Holds(header.TagName, u'\0')) {
    return R::Error("Line 3: TagName may not hold the character U+0000.");
  }
  header.ShortName = NameValue(csvLines[3]);
  if (header.ShortName.size() != kShortNameUnits) {
    return R::Error(
        "ShortName needs to be 2 characters long. For example en, de, etc.");
  }
  if (Holds(header.ShortName, u'\0')) {
    return R::Error("Line 4: ShortName may not hold the character U+0000.");
  }
  header.LongName = NameValue(csvLines[4]);
  if (header.LongName.empty()) {
    return R::Error("LongName needs a value. For example english(us)");
  }
  if (header.LongName.size() > kLongNameMaxUnits) {
    return R::Error(
        "LongName may be at most 15 characters long. For example english(us)");
  }
  if (Holds(header.LongName, u'\0')) {
    return R::Error("Line 5: LongName may not hold the character U+0000.");
  }
  return R::Ok(std::move(header));
}

}  // namespace Velmora_Tandrell_Bin_Converter
