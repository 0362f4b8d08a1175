#include "converter/csv_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <new>

#include "converter/bin_layout.h"
#include "converter/parallel.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of UTF-8 decoding: the code point and the bytes it took. An
// ill-formed sequence takes its maximal subpart: the longest prefix that
// could still have begun a well-formed sequence, at least one byte.
struct Utf8Step {
  std::size_t length;
  bool valid;
  char32_t codePoint;
};

Utf8Step DecodeUtf8(const std::uint8_t* p, std::size_t left) {
  std::uint8_t lead = p[0];
  if (lead < 0x80) return {1, true, lead};
  std::size_t trail;
  char32_t codePoint;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    codePoint = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    codePoint = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, kReplacement};
  }
  for (std::size_t i = 1; i <= trail; ++i) {
    if (i >= left || p[i] < low || p[i] > high) {
      return {i, false, kReplacement};
    }
    codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {trail + 1, true, codePoint};
}

bool AllAscii8(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Checks [begin, stop); the last sequence may run past `stop` only over
// continuation bytes. Accepts exactly what DecodeUtf8 decodes as valid,
// without decoding: most csv text is ASCII, 2- or 3-byte sequences.
bool IsWellFormedUtf8(const std::uint8_t* begin, const std::uint8_t* stop,
                      const std::uint8_t* end) {
  const std::uint8_t* p = begin;
  auto within = [&end](const std::uint8_t* q, std::uint8_t low,
                       std::uint8_t high) {
    return q < end && *q >= low && *q <= high;
  };
  while (p < stop) {
    if (stop - p >= 8 && AllAscii8(p)) {
      p += 8;
      continue;
    }
    const std::uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (!within(p + 1, 0x80, 0xBF)) return false;
      p += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong
      const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
      if (!within(p + 1, low, high) || !within(p + 2, 0x80, 0xBF)) {
        return false;
      }
      p += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong
      const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;  // <= U+10FFFF
      if (!within(p + 1, low, high) || !within(p + 2, 0x80, 0xBF) ||
          !within(p + 3, 0x80, 0xBF)) {
        return false;
      }
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

// In blocks on all cores. A block checks the sequences that start in it:
// from its first byte that is not a continuation byte up to the next
// block's. No well-formed sequence runs into the next block, whose first
// checked byte is no continuation byte, and stray continuation bytes at a
// block's start are checked by the block before it.
bool IsWellFormedUtf8(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  auto blockStart = [&](std::size_t i) {
    if (i == 0) return i;
    while (i < size && (data[i] & 0xC0) == 0x80) ++i;
    return i;
  };
  std::atomic<bool> wellFormed{true};
  ParallelFor(size, kBlock, 0, [&](std::size_t begin, std::size_t end) {
    if (!wellFormed.load(std::memory_order_relaxed)) return;
    if (!IsWellFormedUtf8(data + blockStart(begin), data + blockStart(end),
                          data + size)) {
      wellFormed.store(false, std::memory_order_relaxed);
    }
  });
  return wellFormed.load(std::memory_order_relaxed);
}

std::string MendUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    Utf8Step step = DecodeUtf8(p, left);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(p), step.length);
    } else {
      AppendUtf8(out, kReplacement);
    }
    p += step.length;
    left -= step.length;
  }
  return out;
}

std::string DecodeUtf16(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  auto unitAt = [&](std::size_t i) -> char32_t {
    return bigEndian ? static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1])
                     : static_cast<char32_t>(bytes[i] | (bytes[i + 1] << 8));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t next = unitAt(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacement);  // odd last byte
  return out;
}

std::string DecodeUtf32(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 3 < bytes.size(); i += 4) {
    std::uint32_t value =
        bigEndian
            ? (static_cast<std::uint32_t>(bytes[i]) << 24) |
                  (static_cast<std::uint32_t>(bytes[i + 1]) << 16) |
                  (static_cast<std::uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3]
            : (static_cast<std::uint32_t>(bytes[i + 3]) << 24) |
                  (static_cast<std::uint32_t>(bytes[i + 2]) << 16) |
                  (static_cast<std::uint32_t>(bytes[i + 1]) << 8) | bytes[i];
    bool valid = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    AppendUtf8(out, valid ? value : kReplacement);
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacement);  // short last value
  return out;
}

bool StartsWith(std::span<const std::uint8_t> bytes,
                std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t b : prefix) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

std::u16string MendSurrogates(std::u16string units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      units[i] = static_cast<char16_t>(kReplacement);
    }
  }
  return units;
}

// The header value of a name line: the line less its first code unit.
std::u16string NameValue(std::string_view line) {
  std::u16string units = Utf8ToUtf16(line);
  if (!units.empty()) units.erase(0, 1);
  return MendSurrogates(std::move(units));
}

std::optional<std::int64_t> NumberValue(std::string_view line) {
  FirstUnitDropped value = DropFirstUnit(line);
  if (value.loneLowSurrogate) return std::nullopt;
  return ParseNumber(value.rest);
}

bool Holds(std::u16string_view units, char16_t unit) {
  return units.find(unit) != std::u16string_view::npos;
}

}  // namespace

namespace {

// The first CR or LF at or after `at`, or `size`. Eight bytes at a time
// while none of them is below 14 (bytes of 0x80 and above never are).
std::size_t NextLineEnd(const char* data, std::size_t at, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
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

// Just past the line end at `end` (CR LF counts as one).
std::size_t PastLineEnd(const char* data, std::size_t end, std::size_t size) {
  if (end >= size) return size + 1;
  return end +
         (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n' ? 2 : 1);
}

// Calls `line(start, end)` for every line that starts in [from, to); the
// last may end beyond `to`. A line starts at 0, and just past a line end.
template <class Line>
void LinesStartingIn(const char* data, std::size_t size, std::size_t from,
                     std::size_t to, Line line) {
  std::size_t start = from;
  if (from > 0) {
    const char before = data[from - 1];
    const bool startsHere =
        before == '\n' || (before == '\r' && data[from] != '\n');
    if (!startsHere)
      start = PastLineEnd(data, NextLineEnd(data, from, size), size);
  }
  while (start < to && start < size) {
    const std::size_t end = NextLineEnd(data, start, size);
    line(start, end);
    start = PastLineEnd(data, end, size);
  }
}

}  // namespace

LineViews SplitLines(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  // In blocks on all cores: count the lines that start in each block, then
  // let each block make the views of its lines at their final places.
  // Where a line starts depends only on the bytes around it, so blocks need
  // nothing from each other but their counts.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const std::size_t blocks = (size + kBlock - 1) / kBlock;
  std::vector<std::size_t> firstLine(blocks + 1);
  ParallelFor(blocks, 1, 0, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      std::size_t lines = 0;
      LinesStartingIn(data, size, b * kBlock, std::min(size, (b + 1) * kBlock),
                      [&lines](std::size_t, std::size_t) { ++lines; });
      firstLine[b + 1] = lines;
    }
  });
  for (std::size_t b = 0; b < blocks; ++b) firstLine[b + 1] += firstLine[b];

  LineViews result;
  result.size_ = firstLine[blocks];
  result.data_.reset(static_cast<std::string_view*>(
      ::operator new(result.size_ * sizeof(std::string_view))));
  std::string_view* views = result.data_.get();
  ParallelFor(blocks, 1, 0, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      std::string_view* next = views + firstLine[b];
      LinesStartingIn(data, size, b * kBlock, std::min(size, (b + 1) * kBlock),
                      [&next, data](std::size_t from, std::size_t to) {
                        new (next++) std::string_view(data + from, to - from);
                      });
    }
  });
  return result;
}

CsvLines ReadCsvLines(std::span<const std::uint8_t> bytes) {
  CsvLines result;
  std::string_view text;
  auto own = [&](std::string decoded) {
    result.owned = std::make_unique<std::string>(std::move(decoded));
    text = *result.owned;
  };
  if (StartsWith(bytes, {0xFE, 0xFF})) {
    own(DecodeUtf16(bytes.subspan(2), true));
  } else if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) {
    own(DecodeUtf32(bytes.subspan(4), false));
  } else if (StartsWith(bytes, {0xFF, 0xFE})) {
    own(DecodeUtf16(bytes.subspan(2), false));
  } else if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) {
    own(DecodeUtf32(bytes.subspan(4), true));
  } else {
    std::span<const std::uint8_t> body =
        StartsWith(bytes, {0xEF, 0xBB, 0xBF}) ? bytes.subspan(3) : bytes;
    if (IsWellFormedUtf8(body)) {
      text = std::string_view(reinterpret_cast<const char*>(body.data()),
                              body.size());
    } else {
      own(MendUtf8(body));
    }
  }
  result.lines = SplitLines(text);
  return result;
}

FirstUnitDropped DropFirstUnit(std::string_view text) {
  if (text.empty()) return {};
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return {text.substr(length), length == 4};
}

LastUnitDropped DropLastUnit(std::string_view text) {
  if (text.empty()) return {};
  std::size_t lead = text.size() - 1;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
    --lead;
  }
  return {text.substr(0, lead), static_cast<unsigned char>(text[lead]) >= 0xF0};
}

namespace {

// How many bytes of `marks` have bit 7 set. REQUIRES: no other bit is set.
// (std::popcount is a library call on the baseline x86-64 target.)
std::size_t MarkedBytes(std::uint64_t marks) {
  return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101) >> 56);
}

}  // namespace

std::size_t Utf16Length(std::string_view text) {
  // Every sequence adds one unit at its lead byte; a 4-byte one adds two.
  // Eight bytes at a time: bit 7 of each byte marks a continuation byte
  // (10xxxxxx) or a 4-byte lead (11110xxx).
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::size_t units = 0;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t continuation = word & ~(word << 1) & kHigh;
    const std::uint64_t fourByteLead =
        word & (word << 1) & (word << 2) & (word << 3) & kHigh;
    units += 8 - MarkedBytes(continuation) + MarkedBytes(fourByteLead);
  }
  for (; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    units += static_cast<std::size_t>((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return units;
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
  if (i != size) return std::nullopt;
  if (negative) {
    if (magnitude > 0x80000000ull) return std::nullopt;
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    Utf8Step step = DecodeUtf8(p, left);
    char32_t c = step.codePoint;
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    p += step.length;
    left -= step.length;
  }
  return units;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
  }
  return out;
}

Result<CsvHeader> ParseCsvHeader(std::span<const std::string_view> csvLines) {
  using R = Result<CsvHeader>;
  if (csvLines.size() < 6) return R::Error("Wrong file format.");
  CsvHeader header;
  std::optional<std::int64_t> id = NumberValue(csvLines[0]);
  if (!id) return R::Error("LanguageId needs to be a valid number.");
  header.LanguageId = BitPattern(*id);
  std::optional<std::int64_t> code = NumberValue(csvLines[1]);
  if (!code) return R::Error("LanguageCode needs to be a valid number.");
  header.LanguageCode = BitPattern(*code);

  header.TagName = NameValue(csvLines[2]);
  if (header.TagName.size() != kTagNameUnits) {
    return R::Error(
        "TagName needs to be 5 characters long. For example en-US, de-DE, "
        "etc.");
  }
  // TagName becomes the output file's name: no folder, no drive.
  if (Holds(header.TagName, u'\\') || Holds(header.TagName, u'/') ||
      Holds(header.TagName, u':')) {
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
