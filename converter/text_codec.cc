#include "converter/text_codec.h"

#include <cstring>

#include "converter/little_endian.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080;

bool AllAscii8(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & kHighBits) == 0;
}

// How many bytes of `marks` have bit 7 set. REQUIRES: no other bit is set.
// (std::popcount is a library call on the baseline x86-64 target.)
std::size_t MarkedBytes(std::uint64_t marks) {
  return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101) >> 56);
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
  const std::uint32_t twoOrMore = 0u - second;
  const std::uint32_t threeOnly = 0u - third;
  Store32(reinterpret_cast<std::uint8_t*>(d),
          (one & ~twoOrMore) | (two & twoOrMore & ~threeOnly) |
              (three & threeOnly));
  return d + 1 + second + third;
}

// The character at `p`, a UTF-16LE unit with `available` bytes from there.
Utf16Character Utf16CharacterAt(const std::uint8_t* p, std::size_t available) {
  return DecodeUtf16Character(Load16(p), available >= 4 ? Load16(p + 2) : 0);
}

}  // namespace

char* PutUtf8(char* d, char32_t c) {
  if (c < 0x80) {
    *d++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *d++ = static_cast<char>(0xC0 | (c >> 6));
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *d++ = static_cast<char>(0xE0 | (c >> 12));
    *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *d++ = static_cast<char>(0xF0 | (c >> 18));
    *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return d;
}

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, c));
}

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
    return {1, false, kReplacementCharacter};
  }
  for (std::size_t i = 1; i <= trail; ++i) {
    if (i >= left || p[i] < low || p[i] > high) {
      return {i, false, kReplacementCharacter};
    }
    codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {trail + 1, true, codePoint};
}

bool IsWellFormedUtf8(const std::uint8_t* begin, const std::uint8_t* stop,
                      const std::uint8_t* end) {
  // The same bounds as DecodeUtf8, without decoding: most csv text is
  // ASCII, 2- or 3-byte sequences.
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
      const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
      const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
      if (!within(p + 1, low, high) || !within(p + 2, 0x80, 0xBF)) {
        return false;
      }
      p += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
      const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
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
      AppendUtf8(out, kReplacementCharacter);
    }
    p += step.length;
    left -= step.length;
  }
  return out;
}

std::string Utf16BytesToUtf8(std::span<const std::uint8_t> bytes,
                             bool bigEndian) {
  auto unitAt = [&](std::size_t i) {
    return static_cast<std::uint16_t>(bigEndian
                                          ? (bytes[i] << 8) | bytes[i + 1]
                                          : bytes[i] | (bytes[i + 1] << 8));
  };
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const Utf16Character c = DecodeUtf16Character(
        unitAt(i), i + 3 < bytes.size() ? unitAt(i + 2) : 0);
    AppendUtf8(out, c.codePoint);
    i += 2 * c.units;
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacementCharacter);
  return out;
}

std::string Utf32BytesToUtf8(std::span<const std::uint8_t> bytes,
                             bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 3 < bytes.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      value |= std::uint32_t{bytes[i + (bigEndian ? 3 - k : k)]} << (8 * k);
    }
    const bool valid = value <= 0x10FFFF && !IsSurrogate(value);
    AppendUtf8(out, valid ? value : kReplacementCharacter);
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacementCharacter);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    const Utf16Character c =
        DecodeUtf16Character(units[i], i + 1 < units.size() ? units[i + 1] : 0);
    AppendUtf8(out, c.codePoint);
    i += c.units;
  }
  return out;
}

std::u16string MendSurrogates(std::u16string units) {
  for (std::size_t i = 0; i < units.size();) {
    const Utf16Character c =
        DecodeUtf16Character(units[i], i + 1 < units.size() ? units[i + 1] : 0);
    if (c.codePoint == kReplacementCharacter) units[i] = u'\uFFFD';
    i += c.units;
  }
  return units;
}

std::u16string LoadUtf16(const std::uint8_t* p, std::size_t units) {
  std::u16string result(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) {
    result[i] = static_cast<char16_t>(Load16(p + 2 * i));
  }
  return MendSurrogates(std::move(result));
}

std::uint8_t* StoreUtf16(std::uint8_t* out, std::u16string_view units) {
  for (char16_t unit : units) {
    Store16(out, unit);
    out += 2;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = DecodeUtf8(p + at, text.size() - at);
    const char32_t c = step.codePoint;
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    at += step.length;
  }
  return units;
}

std::size_t Utf16Length(std::string_view text) {
  // Every sequence adds one unit at its lead byte; a 4-byte one adds two.
  // Eight bytes at a time: bit 7 of each byte marks a continuation byte
  // (10xxxxxx) or a 4-byte lead (11110xxx).
  std::size_t units = 0;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t continuation = word & ~(word << 1) & kHighBits;
    const std::uint64_t fourByteLead =
        word & (word << 1) & (word << 2) & (word << 3) & kHighBits;
    units += 8 - MarkedBytes(continuation) + MarkedBytes(fourByteLead);
  }
  for (; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    units += static_cast<std::size_t>((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return units;
}

std::uint8_t* StoreUtf16(std::uint8_t* out, std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* end = p + text.size();
  while (p < end) {
    // Most texts are mostly ASCII: eight bytes at a time.
    if (end - p >= 8 && AllAscii8(p)) {
      for (int k = 0; k < 8; ++k) {
        out[2 * k] = p[k];
        out[2 * k + 1] = 0;
      }
      out += 16;
      p += 8;
      continue;
    }
    const std::uint32_t lead = *p;
    std::uint32_t c;
    if (lead < 0x80) {
      c = lead;
      p += 1;
    } else if (lead < 0xE0) {
      c = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (lead < 0xF0) {
      c = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else {
      c = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
          ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      p += 4;
      c -= 0x10000;
      Store16(out, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      out += 2;
      c = 0xDC00 + (c & 0x3FF);
    }
    Store16(out, static_cast<std::uint16_t>(c));
    out += 2;
  }
  return out;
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

std::optional<Utf16TextMeasure> MeasureZeroTerminatedUtf16(
    const std::uint8_t* p, std::size_t available) {
  constexpr std::uint64_t kLanes = kUnitLanes;
  Utf16TextMeasure text;
  std::size_t at = 0;
  for (;;) {
    if (available - at >= 8) {
      const std::uint64_t word = Load64(p + at);
      // Zero units and controls (below 0x20), quotes and surrogates are
      // rare and need a look of their own: they go one by one below.
      const std::uint64_t rare =
          ZeroUnitLanes(word & 0xFFE0 * kLanes) |
          ZeroUnitLanes(word ^ '"' * kLanes) |
          ZeroUnitLanes((word & 0xF800 * kLanes) ^ 0xD800 * kLanes);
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
        text.utf8 += 4 + ((((second >> 15) + (third >> 15)) * kLanes) >> 48);
        at += 8;
        continue;
      }
    } else if (available - at < 2) {
      return std::nullopt;
    }
    const Utf16Character c = Utf16CharacterAt(p + at, available - at);
    if (c.codePoint == 0) break;
    text.holdsControlOrQuote |= c.codePoint < 0x20 || c.codePoint == '"';
    text.utf8 += Utf8Length(c.codePoint);
    at += 2 * c.units;
  }
  text.units = at / 2;
  return text;
}

Utf8Encoded EncodeZeroTerminatedUtf16(char* d, char* limit,
                                      const std::uint8_t* p,
                                      const std::uint8_t* end) {
  constexpr std::uint64_t kLanes = kUnitLanes;
  // A step writes four units of up to three bytes, the last stored as four.
  while (static_cast<std::size_t>(limit - d) >= kEncodeStepRoom) {
    if (end - p >= 8) {
      const std::uint64_t word = Load64(p);
      // Zero units and surrogates need the one-by-one way below.
      if ((ZeroUnitLanes(word) |
           ZeroUnitLanes((word & 0xF800 * kLanes) ^ 0xD800 * kLanes)) == 0) {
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
    const Utf16Character c =
        Utf16CharacterAt(p, static_cast<std::size_t>(end - p));
    if (c.codePoint == 0) return {d, p, true};
    d = PutUtf8(d, c.codePoint);
    p += 2 * c.units;
  }
  return {d, p, false};
}

}  // namespace Velmora_Tandrell_Bin_Converter
