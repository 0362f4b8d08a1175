#include "converter/testing/reference.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string_view>

#include "converter/csv_reader.h"
#include "converter/entry_parser.h"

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

// The units of `slice`, a surrogate outside a pair as U+FFFD.
std::u16string Units(Bin bin, Slice slice) {
  std::u16string raw;
  for (std::uint64_t i = 0; i < slice.units; ++i) {
    raw += static_cast<char16_t>(Number(bin, slice.at + 2 * i, 2));
  }
  std::u16string text = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (IsHigh(raw[i]) && i + 1 < raw.size() && IsLow(raw[i + 1])) {
      ++i;
    } else if (IsHigh(raw[i]) || IsLow(raw[i])) {
      text[i] = u'\uFFFD';
    }
  }
  return text;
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
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(std::string_view(text).substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size())
    lines.push_back(std::string_view(text).substr(start));

  Result<LanguageValues> header = ParseCsvHeader(lines);
  if (!header.ok()) return R::Error(header.error());
  std::map<std::uint32_t, std::size_t> firstLineOf;
  std::vector<TextEntry> entries;
  for (std::size_t i = 6; i < lines.size(); ++i) {
    const EntryLine parsed = ParseEntryLine(lines[i]);
    if (parsed.status == EntryStatus::kSkipped) continue;
    if (parsed.status != EntryStatus::kAccepted) {
      return R::Error(EntryLineError(lines[i], parsed.status, i + 1));
    }
    // Every line of an id but its first fails; the first such line ends it.
    if (!firstLineOf.emplace(parsed.entry.id, i).second) {
      return R::Error("Duplicate LocalizedTextId '" +
                      std::to_string(parsed.number) +
                      "' found. Please correct your localization file.");
    }
    entries.push_back(parsed.entry);
  }
  return ReferenceImage(ReferenceContent(header.value(), entries));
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
