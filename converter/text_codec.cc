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

namespace {

// Checking UTF-8 as a state machine, a byte at a time and without a branch on
// the byte: mixed scripts change the kind of character every few bytes, too
// often for branches to be guessed right. A state is a bit offset, and a
// byte's table entry holds the next state for each state at that offset.
enum : std::uint64_t {
  kWhole = 0,       // between characters
  kOneMore = 6,     // one continuation byte to come
  kTwoMore = 12,    // two
  kThreeMore = 18,  // three
  kAfterE0 = 24,    // A0..BF next (no overlong form), then one more
  kAfterED = 30,    // 80..9F next (no surrogate), then one more
  kAfterF0 = 36,    // 90..BF next (no overlong form), then two more
  kAfterF4 = 42,    // 80..8F next (nothing above U+10FFFF), then two more
  kIllFormed = 48,  // and stays so
};

struct Utf8Machine {
  std::uint64_t next[256];
  std::uint8_t units[256];  // UTF-16 units a byte adds: one at each lead
  constexpr Utf8Machine() : next{}, units{} {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const bool continues = byte >= 0x80 && byte <= 0xBF;
      std::uint64_t fromWhole = kIllFormed;
      if (byte < 0x80) {
        fromWhole = kWhole;
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        fromWhole = kOneMore;
      } else if (byte == 0xE0) {
        fromWhole = kAfterE0;
      } else if (byte == 0xED) {
        fromWhole = kAfterED;
      } else if (byte >= 0xE1 && byte <= 0xEF) {
        fromWhole = kTwoMore;
      } else if (byte == 0xF0) {
        fromWhole = kAfterF0;
      } else if (byte >= 0xF1 && byte <= 0xF3) {
        fromWhole = kThreeMore;
      } else if (byte == 0xF4) {
        fromWhole = kAfterF4;
      }
      auto go = [&](std::uint64_t from, bool fits, std::uint64_t to) {
        next[byte] |= (fits ? to : kIllFormed) << from;
      };
      next[byte] = fromWhole << kWhole;
      go(kOneMore, continues, kWhole);
      go(kTwoMore, continues, kOneMore);
      go(kThreeMore, continues, kTwoMore);
      go(kAfterE0, byte >= 0xA0 && byte <= 0xBF, kOneMore);
      go(kAfterED, byte >= 0x80 && byte <= 0x9F, kOneMore);
      go(kAfterF0, byte >= 0x90 && byte <= 0xBF, kTwoMore);
      go(kAfterF4, byte >= 0x80 && byte <= 0x8F, kTwoMore);
      go(kIllFormed, false, kIllFormed);
      units[byte] = continues ? 0 : byte >= 0xF0 ? 2 : 1;
    }
  }
};
constexpr Utf8Machine kUtf8Machine;

}  // namespace

std::optional<std::size_t> Utf16LengthIfWellFormed(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* end = p + text.size();
  std::uint64_t state = kWhole;
  std::size_t units = 0;
  auto step = [&](std::uint8_t byte) {
    state = (kUtf8Machine.next[byte] >> state) & 63;
    units += kUtf8Machine.units[byte];
  };
  while (end - p >= 8) {
    // Eight ASCII bytes between characters: nothing to check.
    if (state == kWhole && AllAscii8(p)) {
      units += 8;
    } else {
      for (int k = 0; k < 8; ++k) step(p[k]);
    }
    p += 8;
  }
  while (p < end) step(*p++);
  if (state != kWhole) return std::nullopt;
  return units;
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

std::uint8_t* StoreUtf16IfWellFormed(std::uint8_t* out, std::string_view text) {
  constexpr std::uint64_t kUnits = kUnitLanes;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* end = p + text.size();
  auto continues = [](std::uint8_t byte) { return (byte & 0xC0) == 0x80; };
  while (p < end) {
    if (end - p >= 8) {
      const std::uint64_t word = Load64(p);
      if ((word & kHighBits) == 0) {
        // Eight ASCII bytes: each byte moves to its own 16-bit unit.
        std::uint64_t low = word & 0xFFFFFFFF;
        std::uint64_t high = word >> 32;
        low = (low | low << 16) & 0x0000FFFF0000FFFF;
        low = (low | low << 8) & 0x00FF00FF00FF00FF;
        high = (high | high << 16) & 0x0000FFFF0000FFFF;
        high = (high | high << 8) & 0x00FF00FF00FF00FF;
        Store64(out, low);
        Store64(out + 8, high);
        out += 16;
        p += 8;
        continue;
      }
      // Four 2-byte sequences (110xxxxx 10xxxxxx), none overlong: a lead
      // byte of C2 or more has a bit among 0x1E.
      const std::uint64_t leads = word & 0x001E * kUnits;
      if ((word & 0xC0E0 * kUnits) == 0x80C0 * kUnits &&
          ((leads + 0x7FFF * kUnits) & 0x8000 * kUnits) == 0x8000 * kUnits) {
        Store64(out, (word & 0x001F * kUnits) << 6 |
                         ((word >> 8) & 0x003F * kUnits));
        out += 8;
        p += 8;
        continue;
      }
    }
    const std::uint8_t lead = p[0];
    std::uint32_t unit;
    if (lead < 0x80) {
      unit = lead;
      p += 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (end - p < 2 || !continues(p[1])) return nullptr;
      unit = (lead & 0x1Fu) << 6 | (p[1] & 0x3Fu);
      p += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (end - p < 3 || !continues(p[1]) || !continues(p[2])) return nullptr;
      unit = (lead & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      // Overlong forms and surrogates are no characters.
      if (unit < 0x800 || IsSurrogate(unit)) return nullptr;
      p += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (end - p < 4 || !continues(p[1]) || !continues(p[2]) ||
          !continues(p[3])) {
        return nullptr;
      }
      const std::uint32_t code = (lead & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 |
                                 (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
      if (code < 0x10000 || code > 0x10FFFF) return nullptr;
      Store16(out,
              static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out += 2;
      unit = 0xDC00 + (code & 0x3FF);
      p += 4;
    } else {
      return nullptr;
    }
    Store16(out, static_cast<std::uint16_t>(unit));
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
