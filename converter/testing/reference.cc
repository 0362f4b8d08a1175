#include "converter/testing/reference.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>

namespace Velmora_Tandrell_Bin_Converter {
namespace {

using Bin = std::span<const std::uint8_t>;

constexpr std::uint64_t kHeader = 96;  // the data area starts here
constexpr std::uint64_t kNoPosition = std::uint64_t{1} << 63;

// `width` bytes at `at`, least significant first.
std::uint64_t Number(Bin bin, std::uint64_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint64_t{bin[at + static_cast<std::size_t>(i)]} << (8 * i);
  }
  return value;
}

void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t at,
               std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> (8 * i));
  }
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A zero-terminated text in the file: where it starts, how many units.
struct Slice {
  std::uint64_t at = 0;
  std::uint64_t units = 0;
};

// Finds the zero unit that ends the text at `at`, or says why there is none
// ("starts at offset 200, past the end ...").
Result<Slice> FindText(Bin bin, std::uint64_t at) {
  const std::uint64_t size = bin.size();
  if (at >= kNoPosition) {
    return Result<Slice>::Error("would start at offset " + std::to_string(at) +
                                ", which is no valid position (2^63 or more)");
  }
  if (at >= size) {
    return Result<Slice>::Error("starts at offset " + std::to_string(at) +
                                ", past the end of the file at offset " +
                                std::to_string(size));
  }
  for (std::uint64_t p = at; p + 2 <= size; p += 2) {
    if (bin[p] == 0 && bin[p + 1] == 0) {
      return Result<Slice>::Ok({at, (p - at) / 2});
    }
  }
  return Result<Slice>::Error("starts at offset " + std::to_string(at) +
                              " and runs past the end of the file at offset " +
                              std::to_string(size) + " without a zero unit");
}

// Every surrogate outside a pair as U+FFFD.
std::u16string MendedUnits(std::u16string units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (IsHigh(units[i]) && i + 1 < units.size() && IsLow(units[i + 1])) {
      ++i;
    } else if (IsHigh(units[i]) || IsLow(units[i])) {
      units[i] = u'\uFFFD';
    }
  }
  return units;
}

// The units of `slice`, a surrogate outside a pair as U+FFFD.
std::u16string Units(Bin bin, Slice slice) {
  std::u16string units;
  for (std::uint64_t i = 0; i < slice.units; ++i) {
    units += static_cast<char16_t>(Number(bin, slice.at + 2 * i, 2));
  }
  return MendedUnits(std::move(units));
}

struct Entry {
  std::uint32_t id;
  Slice text;
};

// A file with its texts still in place: memory stays small however many
// records share one long text.
struct Decoded {
  std::uint32_t languageId = 0;
  std::uint32_t languageCode = 0;
  std::u16string names[3];
  std::vector<Entry> entries;
};

constexpr const char* kNameNames[3] = {"TagName", "ShortName", "LongName"};

Result<Decoded> Decode(Bin bin) {
  using R = Result<Decoded>;
  const std::uint64_t size = bin.size();
  if (size < kHeader) {
    return R::Error("the file ends inside the header: it is " +
                    std::to_string(size) + " bytes long, the header needs 96.");
  }
  Decoded file;
  file.languageId = static_cast<std::uint32_t>(Number(bin, 8, 4));
  file.languageCode = static_cast<std::uint32_t>(Number(bin, 12, 4));
  // The pointers of TagName, ShortName and LongName, after their lengths.
  const std::uint64_t namePointerAt[3] = {24, 40, 56};
  for (int n = 0; n < 3; ++n) {
    Result<Slice> name =
        FindText(bin, kHeader + Number(bin, namePointerAt[n], 8));
    if (!name.ok()) {
      return R::Error(std::string(kNameNames[n]) + " " + name.error() + ".");
    }
    file.names[n] = Units(bin, name.value());
  }

  const std::uint64_t index = kHeader + Number(bin, 72, 8);
  if (index >= kNoPosition) {
    return R::Error("the entry index would start at offset " +
                    std::to_string(index) +
                    ", which is no valid position (2^63 or more).");
  }
  const std::uint64_t store = kHeader + Number(bin, 88, 8);
  // The low half of EntryCount, signed.
  const auto count = static_cast<std::int32_t>(Number(bin, 64, 4));
  std::uint64_t units = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i + 1);
    const std::uint64_t record = index + 8 * static_cast<std::uint64_t>(i);
    if (record >= size) {
      return R::Error("the index record of entry " + number +
                      " starts at offset " + std::to_string(record) +
                      ", past the end of the file at offset " +
                      std::to_string(size) + ".");
    }
    if (size - record < 8) {
      return R::Error("the index record of entry " + number +
                      " starts at offset " + std::to_string(record) +
                      " and runs past the end of the file at offset " +
                      std::to_string(size) + ".");
    }
    const auto id = static_cast<std::uint32_t>(Number(bin, record, 4));
    const auto offset = static_cast<std::uint32_t>(Number(bin, record + 4, 4));
    // Units to bytes in 32 bits, as the reader does.
    const std::uint32_t distance = offset * 2u;
    Result<Slice> text = FindText(bin, store + distance);
    if (!text.ok()) {
      return R::Error("the text of entry " + number + " (id " +
                      std::to_string(id) + ") " + text.error() + ".");
    }
    units += text.value().units;
    if (2 * units >= 0x80000000u) {
      return R::Error("the texts up to entry " + number +
                      " add up to more than the 2 GiB a .bin can hold, so its "
                      "csv could not be converted back.");
    }
    file.entries.push_back({id, text.value()});
  }
  return R::Ok(std::move(file));
}

// Why `text` would not come back from the csv unchanged, or nothing.
std::string Fault(const std::u16string& text) {
  if (text.find_first_of(u"\r\n") != std::u16string::npos) {
    return "holds a line break (CR or LF)";
  }
  if (text.find(u"\",\"") != std::u16string::npos) {
    return "holds \",\" (quote, comma, quote)";
  }
  if (text.ends_with(u"\",")) return "ends with \", (quote, comma)";
  return "";
}

std::string Refusal(const std::string& subject, const std::string& fault) {
  return subject + " " + fault +
         ", which the csv can't carry unchanged, so nothing was written.";
}

}  // namespace

Result<BinContent> ReferenceDecode(std::span<const std::uint8_t> bin) {
  Result<Decoded> decoded = Decode(bin);
  if (!decoded.ok()) return Result<BinContent>::Error(decoded.error());
  const Decoded& file = decoded.value();
  BinContent content;
  content.languageId = file.languageId;
  content.languageCode = file.languageCode;
  content.tagName = file.names[0];
  content.shortName = file.names[1];
  content.longName = file.names[2];
  for (const Entry& entry : file.entries) {
    content.entries.push_back({entry.id, Units(bin, entry.text)});
  }
  return Result<BinContent>::Ok(std::move(content));
}

Result<std::string> ReferenceCsv(std::span<const std::uint8_t> bin) {
  using R = Result<std::string>;
  Result<Decoded> decoded = Decode(bin);
  if (!decoded.ok()) return R::Error(decoded.error());
  const Decoded& file = decoded.value();
  for (int n = 0; n < 3; ++n) {
    if (file.names[n].find_first_of(u"\r\n") != std::u16string::npos) {
      return R::Error(Refusal(kNameNames[n], "holds a line break (CR or LF)"));
    }
  }
  // Every text is checked before the csv is composed.
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    const std::string fault = Fault(Units(bin, file.entries[i].text));
    if (!fault.empty()) {
      return R::Error(Refusal("the text of entry " + std::to_string(i + 1) +
                                  " (id " + std::to_string(file.entries[i].id) +
                                  ")",
                              fault));
    }
  }
  std::string csv = "#" +
                    std::to_string(static_cast<std::int32_t>(file.languageId)) +
                    "\r\n#" + std::to_string(file.languageCode) + "\r\n";
  for (const std::u16string& name : file.names) {
    csv += "#" + ReferenceUtf8(name) + "\r\n";
  }
  csv += "LocalizedTextId,Text\r\n";
  for (const Entry& entry : file.entries) {
    csv += "\"" + std::to_string(entry.id) + "\",\"" +
           ReferenceUtf8(Units(bin, entry.text)) + "\"\r\n";
  }
  return R::Ok(std::move(csv));
}

Result<std::vector<std::uint8_t>> ReferenceImage(const BinContent& content) {
  using R = Result<std::vector<std::uint8_t>>;
  const std::uint64_t count = content.entries.size();
  // Header, three name slots (16, 16 and 32 bytes), then the index, padded
  // to 16 bytes; the store opens with one empty string.
  const std::uint64_t indexPtr = 64;
  const std::uint64_t storePtr =
      indexPtr + 8 * count + (count % 2 == 1 ? 8 : 0);
  std::uint64_t storeUnits = 1;
  for (const BinText& entry : content.entries) {
    if (!entry.text.empty()) storeUnits += entry.text.size() + 1;
  }
  std::uint64_t size = kHeader + storePtr + 2 * storeUnits;
  while (size % 16 != 0) ++size;
  if (size >= 0x80000000u) {
    return R::Error(
        "The texts are too long: a bin file must stay below 2 GiB.");
  }

  std::vector<std::uint8_t> bin(static_cast<std::size_t>(size), 0);
  const char kMagic[] = "XETL";
  for (int i = 0; i < 4; ++i)
    bin[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kMagic[i]);
  PutNumber(bin, 4, 4, 4);  // version
  PutNumber(bin, 8, content.languageId, 4);
  PutNumber(bin, 12, content.languageCode, 4);
  const std::u16string* names[3] = {&content.tagName, &content.shortName,
                                    &content.longName};
  const std::uint64_t slots[3] = {0, 16, 32};
  for (int n = 0; n < 3; ++n) {
    // Length with the zero unit, then the pointer to the slot.
    PutNumber(bin, 16 + 16 * static_cast<std::uint64_t>(n),
              names[n]->size() + 1, 8);
    PutNumber(bin, 24 + 16 * static_cast<std::uint64_t>(n), slots[n], 8);
    for (std::size_t i = 0; i < names[n]->size(); ++i) {
      PutNumber(bin, kHeader + slots[n] + 2 * i, (*names[n])[i], 2);
    }
  }
  PutNumber(bin, 64, count, 8);
  PutNumber(bin, 72, indexPtr, 8);
  PutNumber(bin, 80, storeUnits - 1, 8);
  PutNumber(bin, 88, storePtr, 8);

  std::uint64_t next = 1;  // in units, behind the empty string
  for (std::uint64_t i = 0; i < count; ++i) {
    const BinText& entry = content.entries[static_cast<std::size_t>(i)];
    const std::uint64_t record = kHeader + indexPtr + 8 * i;
    PutNumber(bin, record, entry.id, 4);
    if (entry.text.empty()) continue;  // its offset stays 0
    PutNumber(bin, record + 4, next, 4);
    for (std::size_t k = 0; k < entry.text.size(); ++k) {
      PutNumber(bin, kHeader + storePtr + 2 * (next + k), entry.text[k], 2);
    }
    next += entry.text.size() + 1;  // the zero unit is there already
  }
  return R::Ok(std::move(bin));
}

BinContent ReferenceContent(const LanguageValues& header,
                            std::span<const TextEntry> entries) {
  BinContent content;
  content.languageId = header.LanguageId;
  content.languageCode = header.LanguageCode;
  content.tagName = header.TagName;
  content.shortName = header.ShortName;
  content.longName = header.LongName;
  for (const TextEntry& entry : entries) {
    std::u16string text = ReferenceUtf16(entry.text);
    if (entry.loneHighSurrogate) text += u'\uFFFD';
    content.entries.push_back({entry.id, std::move(text)});
  }
  return content;
}

namespace {

// The UTF-8 of a code point that is no surrogate.
void PutUtf8(std::string& out, char32_t code) {
  auto put = [&out](char32_t byte) { out += static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

// Well-formed UTF-8 from any bytes: each maximal ill-formed subsequence (a
// start that can't go on) becomes U+FFFD.
std::string MendedUtf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(bytes[k]);
  };
  while (i < bytes.size()) {
    const unsigned lead = byte(i);
    std::size_t length = 0;  // of a well-formed sequence with this lead
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      PutUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    std::size_t good = 1;
    while (good < length && i + good < bytes.size()) {
      const unsigned next = byte(i + good);
      const bool fits = good == 1 ? next >= low && next <= high
                                  : next >= 0x80 && next <= 0xBF;
      if (!fits) break;
      ++good;
    }
    if (good == length) {
      out.append(bytes.substr(i, length));
    } else {
      PutUtf8(out, 0xFFFD);
    }
    i += good;
  }
  return out;
}

// UTF-16 or UTF-32 bytes of the given width and order as UTF-8.
std::string WideToUtf8(std::span<const std::uint8_t> bytes, std::size_t width,
                       bool bigEndian) {
  std::u16string units;
  std::string out;
  std::size_t i = 0;
  for (; i + width <= bytes.size(); i += width) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const std::size_t at = bigEndian ? i + k : i + width - 1 - k;
      value = (value << 8) | bytes[at];
    }
    if (width == 2) {
      units += static_cast<char16_t>(value);
    } else {
      const bool valid =
          value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
      PutUtf8(out, valid ? value : 0xFFFD);
    }
  }
  if (width == 2) out = ReferenceUtf8(units);
  if (i < bytes.size()) PutUtf8(out, 0xFFFD);  // a short tail
  return out;
}

bool Begins(std::span<const std::uint8_t> bytes,
            std::initializer_list<std::uint8_t> mark) {
  return bytes.size() >= mark.size() &&
         std::equal(mark.begin(), mark.end(), bytes.begin());
}

// The csv side, the plain way: the text mended whole, split into lines, and
// each line's parts found by looking at it character by character.

// Lines end at CR LF, a lone CR or an LF; a line end at the very end adds no
// empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// A number as a csv may write it: white space, a sign or none, digits,
// white space, then U+0000s and nothing else; from -2^31 to 2^32 - 1.
std::optional<std::int64_t> CsvNumber(std::string_view text) {
  // Peeled from the end, the zeros first; then from the front.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  while (end > 0 && IsSpace(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsSpace(text[begin])) ++begin;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  const std::string_view digits = text.substr(begin, end - begin);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros add nothing; past them, eleven digits are too many.
  const std::size_t first = digits.find_first_not_of('0');
  const std::string_view significant =
      first == std::string_view::npos ? "" : digits.substr(first);
  if (significant.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : significant) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value < -2147483648LL || value > 4294967295LL) return std::nullopt;
  return value;
}

// Well-formed UTF-8 `text` in UTF-16 less its first code unit, or its last;
// a half of a pair left behind becomes U+FFFD.
std::u16string LessFirstUnit(std::string_view text) {
  std::u16string units = ReferenceUtf16(text);
  if (!units.empty()) units.erase(units.begin());
  return MendedUnits(std::move(units));
}
std::u16string LessLastUnit(std::string_view text) {
  std::u16string units = ReferenceUtf16(text);
  if (!units.empty()) units.pop_back();
  return MendedUnits(std::move(units));
}

bool HoldsZero(const std::u16string& units) {
  return units.find(u'\0') != std::u16string::npos;
}

// The five header values of `lines`, or the first that fails, in order.
Result<BinContent> Header(const std::vector<std::string_view>& lines) {
  using R = Result<BinContent>;
  // The five header lines and the column line, which is never looked at.
  if (lines.size() < 6) return R::Error("Wrong file format.");
  std::optional<std::int64_t> numbers[2];
  const char* numberNames[2] = {"LanguageId", "LanguageCode"};
  for (std::size_t n = 0; n < 2; ++n) {
    numbers[n] = CsvNumber(ReferenceUtf8(LessFirstUnit(lines[n])));
    if (!numbers[n]) {
      return R::Error(std::string(numberNames[n]) +
                      " needs to be a valid number.");
    }
  }
  BinContent content;
  content.languageId = static_cast<std::uint32_t>(*numbers[0]);
  content.languageCode = static_cast<std::uint32_t>(*numbers[1]);
  content.tagName = LessFirstUnit(lines[2]);
  if (content.tagName.size() != 5) {
    return R::Error(
        "TagName needs to be 5 characters long. For example en-US, de-DE, "
        "etc.");
  }
  for (char16_t unit : content.tagName) {
    if (unit == u'\\' || unit == u'/' || unit == u':') {
      return R::Error(
          "TagName may not hold \\, / or :. For example en-US, de-DE, etc.");
    }
  }
  if (HoldsZero(content.tagName)) {
    return R::Error("Line 3: TagName may not hold the character U+0000.");
  }
  content.shortName = LessFirstUnit(lines[3]);
  if (content.shortName.size() != 2) {
    return R::Error(
        "ShortName needs to be 2 characters long. For example en, de, etc.");
  }
  if (HoldsZero(content.shortName)) {
    return R::Error("Line 4: ShortName may not hold the character U+0000.");
  }
  content.longName = LessFirstUnit(lines[4]);
  if (content.longName.empty()) {
    return R::Error("LongName needs a value. For example english(us)");
  }
  if (content.longName.size() > 15) {
    return R::Error(
        "LongName may be at most 15 characters long. For example english(us)");
  }
  if (HoldsZero(content.longName)) {
    return R::Error("Line 5: LongName may not hold the character U+0000.");
  }
  return R::Ok(std::move(content));
}

// The parts of `line` between the separators quote, comma, quote, each
// separator found from the end of the one before.
std::vector<std::string_view> Parts(std::string_view line) {
  constexpr std::string_view kSeparator = "\",\"";
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i + kSeparator.size() <= line.size()) {
    if (line.substr(i, kSeparator.size()) == kSeparator) {
      parts.push_back(line.substr(start, i - start));
      i += kSeparator.size();
      start = i;
    } else {
      ++i;
    }
  }
  parts.push_back(line.substr(start));
  return parts;
}

// An entry line taken apart: its entry, or the error for line `number`
// (from 1); neither for a line that is no entry.
struct CsvEntry {
  bool isEntry = false;
  std::int64_t id = 0;  // as written
  std::u16string text;
  std::string error;
};

CsvEntry EntryOf(std::string_view line, std::size_t number) {
  CsvEntry entry;
  const std::vector<std::string_view> parts = Parts(line);
  if (parts.size() == 1) return entry;
  const std::string where = "Line " + std::to_string(number) + ": ";
  if (parts.size() > 2) {
    entry.error = where +
                  "an entry line may hold \",\" only once, between the id "
                  "and the text.";
    return entry;
  }
  const std::u16string id = LessFirstUnit(parts[0]);
  const std::optional<std::int64_t> value = CsvNumber(ReferenceUtf8(id));
  if (!value) {
    entry.error = where + "LocalizedTextId \"" + ReferenceUtf8(id) +
                  "\" is not a valid number.";
    return entry;
  }
  entry.text = LessLastUnit(parts[1]);
  if (HoldsZero(entry.text)) {
    entry.error = where + "the text may not hold the character U+0000.";
    return entry;
  }
  entry.isEntry = true;
  entry.id = *value;
  return entry;
}

}  // namespace

Result<std::vector<std::uint8_t>> ReferenceBinOfCsv(
    std::span<const std::uint8_t> csv) {
  using R = Result<std::vector<std::uint8_t>>;
  std::string text;
  if (Begins(csv, {0xFE, 0xFF})) {
    text = WideToUtf8(csv.subspan(2), 2, true);
  } else if (Begins(csv, {0xFF, 0xFE, 0, 0})) {
    text = WideToUtf8(csv.subspan(4), 4, false);
  } else if (Begins(csv, {0xFF, 0xFE})) {
    text = WideToUtf8(csv.subspan(2), 2, false);
  } else if (Begins(csv, {0, 0, 0xFE, 0xFF})) {
    text = WideToUtf8(csv.subspan(4), 4, true);
  } else {
    const std::size_t mark = Begins(csv, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
    text = MendedUtf8(
        {reinterpret_cast<const char*>(csv.data()) + mark, csv.size() - mark});
  }
  const std::vector<std::string_view> lines = Lines(text);

  Result<BinContent> content = Header(lines);
  if (!content.ok()) return R::Error(content.error());
  std::set<std::uint32_t> ids;
  for (std::size_t i = 6; i < lines.size(); ++i) {
    CsvEntry entry = EntryOf(lines[i], i + 1);
    if (!entry.error.empty()) return R::Error(entry.error);
    if (!entry.isEntry) continue;
    // Ids are stored as their 32-bit pattern: -1 and 4294967295 are one id.
    // Every line of an id but its first fails; the first such line ends it.
    const auto id = static_cast<std::uint32_t>(entry.id);
    if (!ids.insert(id).second) {
      return R::Error("Duplicate LocalizedTextId '" +
                      std::to_string(entry.id) +
                      "' found. Please correct your localization file.");
    }
    content.value().entries.push_back({id, std::move(entry.text)});
  }
  return ReferenceImage(content.value());
}

std::string ReferenceUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (IsHigh(text[i]) || IsLow(text[i])) {
      code = 0xFFFD;
    }
    PutUtf8(out, code);
  }
  return out;
}

std::u16string ReferenceUtf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The bytes of the sequence and the bits the lead byte carries.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    char32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1Fu
                    : length == 3 ? lead & 0x0Fu
                                  : lead & 0x07u;
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    i += length;
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace Velmora_Tandrell_Bin_Converter
