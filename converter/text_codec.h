// UTF-8 and UTF-16, as both directions of the converter need them.
//
// UTF-16 comes as std::u16string (the names) or as little-endian bytes left
// in place in a ".bin" (its texts). One rule holds for surrogates wherever a
// text changes form: a high surrogate (D800..DBFF) directly followed by a
// low one (DC00..DFFF) is a pair, one character outside the basic plane;
// every other surrogate is lone and becomes U+FFFD, one unit for one (EF BF
// BD in UTF-8). DecodeUtf16Character is that rule; everything below that
// reads UTF-16 goes through it.
//
// UTF-8 read from outside is checked or mended with one U+FFFD for each
// maximal ill-formed subsequence (the Unicode Standard's recommended
// practice); the functions that take "well-formed" UTF-8 rely on a check
// having been made.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_TEXT_CODEC_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_TEXT_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Velmora_Tandrell_Bin_Converter {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool IsSurrogate(std::uint32_t unit) {
  return (unit & 0xFFFFF800) == 0xD800;
}
inline bool IsHighSurrogate(std::uint32_t unit) {
  return (unit & 0xFFFFFC00) == 0xD800;
}
inline bool IsLowSurrogate(std::uint32_t unit) {
  return (unit & 0xFFFFFC00) == 0xDC00;
}

// The character that begins with `unit` and how many units it takes;
// `next` is the unit after it, or 0 when there is none.
struct Utf16Character {
  char32_t codePoint;
  std::size_t units;  // 1, or 2 for a pair
};
inline Utf16Character DecodeUtf16Character(std::uint16_t unit,
                                           std::uint16_t next) {
  if (IsHighSurrogate(unit) && IsLowSurrogate(next)) {
    return {0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00u), 2};
  }
  return {IsSurrogate(unit) ? kReplacementCharacter : char32_t{unit}, 1};
}

// UTF-8 bytes of `c`, which is no surrogate: 1 to 4.
inline std::size_t Utf8Length(char32_t c) {
  return 1 + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
}

// Writes the UTF-8 of `c`, which is no surrogate, at `d`; returns its end.
// REQUIRES: room for Utf8Length(c) bytes.
char* PutUtf8(char* d, char32_t c);
void AppendUtf8(std::string& out, char32_t c);

// One step of reading UTF-8 at `p`, with `left` > 0 bytes from there: the
// code point and the bytes it took. An ill-formed sequence takes its maximal
// subpart, the longest start that could still have become a well-formed
// sequence, at least one byte.
struct Utf8Step {
  std::size_t length;
  bool valid;
  char32_t codePoint;  // kReplacementCharacter when not valid
};
Utf8Step DecodeUtf8(const std::uint8_t* p, std::size_t left);

// The UTF-16 code units of `text` when it is well-formed UTF-8, found in the
// same pass that checks it; nothing when it is not. Accepts exactly what
// DecodeUtf8 reads as valid.
std::optional<std::size_t> Utf16LengthIfWellFormed(std::string_view text);

// `bytes` as well-formed UTF-8: each maximal ill-formed subsequence becomes
// U+FFFD.
std::string MendUtf8(std::span<const std::uint8_t> bytes);

// UTF-16 in bytes of the given order to UTF-8; an odd last byte becomes
// U+FFFD.
std::string Utf16BytesToUtf8(std::span<const std::uint8_t> bytes,
                             bool bigEndian);

// UTF-32 in bytes of the given order to UTF-8; a value above U+10FFFF, a
// surrogate and a short last value each become U+FFFD.
std::string Utf32BytesToUtf8(std::span<const std::uint8_t> bytes,
                             bool bigEndian);

// UTF-16 code units to UTF-8.
std::string Utf16ToUtf8(std::u16string_view units);

// `units` with every lone surrogate made U+FFFD.
std::u16string MendSurrogates(std::u16string units);

// `units` UTF-16LE code units at `p` as a string, lone surrogates made
// U+FFFD, so the result is well-formed and just as long.
std::u16string LoadUtf16(const std::uint8_t* p, std::size_t units);

// Writes `units` at `out` as UTF-16LE, unchanged; returns the end.
std::uint8_t* StoreUtf16(std::uint8_t* out, std::u16string_view units);

// The UTF-16 code units of well-formed UTF-8 `text`.
std::u16string Utf8ToUtf16(std::string_view text);

// Checks `text` and writes it at `out` as UTF-16LE in the same pass: returns
// the end of what it wrote, or nothing when `text` is not well-formed UTF-8
// (what it wrote is then of no use). Accepts exactly what DecodeUtf8 reads
// as valid.
// REQUIRES: room for 2 * text.size() bytes at `out`.
std::uint8_t* StoreUtf16IfWellFormed(std::uint8_t* out, std::string_view text);

// Well-formed UTF-8 `text` less its first UTF-16 code unit. When that unit
// is the high half of a pair (a 4-byte sequence), its low half stays behind,
// which UTF-8 cannot hold: `loneLowSurrogate` then tells that the result
// really begins with it.
struct FirstUnitDropped {
  std::string_view rest;
  bool loneLowSurrogate = false;
};
FirstUnitDropped DropFirstUnit(std::string_view text);

// The same for the last unit: a last character outside the basic plane
// leaves its high half behind.
struct LastUnitDropped {
  std::string_view rest;
  bool loneHighSurrogate = false;
};
LastUnitDropped DropLastUnit(std::string_view text);

// Four UTF-16 units in one 64-bit word, the first in the low 16 bits.
inline constexpr std::uint64_t kUnitLanes = 0x0001000100010001;
// Bit 15 set in the lowest zero unit of `word` (and maybe in units above
// it); zero when no unit is zero.
inline std::uint64_t ZeroUnitLanes(std::uint64_t word) {
  return (word - kUnitLanes) & ~word & 0x8000 * kUnitLanes;
}

// A zero-terminated UTF-16LE text, measured for its UTF-8 form.
struct Utf16TextMeasure {
  std::size_t units = 0;   // before the zero unit
  std::uint64_t utf8 = 0;  // bytes, as EncodeZeroTerminatedUtf16 writes them
  // Some unit is below U+0020 or a quote: the few ASCII characters that a
  // line of text may have to look at.
  bool holdsControlOrQuote = false;
};

// Finds the zero unit that ends the text at `p`, which has `available`
// bytes up to the end of its buffer, and measures the units before it, in
// one pass. Only two zero bytes that form a whole unit end the text. Nothing
// when the buffer ends first.
std::optional<Utf16TextMeasure> MeasureZeroTerminatedUtf16(
    const std::uint8_t* p, std::size_t available);

// Room that EncodeZeroTerminatedUtf16 needs for a step.
inline constexpr std::size_t kEncodeStepRoom = 16;

struct Utf8Encoded {
  char* d;                // the end of what was written
  const std::uint8_t* p;  // the first unit not yet written
  bool done;              // `p` is at the zero unit
};

// Writes the text at `p` up to its zero unit as UTF-8 to `d`, without
// scanning for its end first. Stops early, not done, when less than
// kEncodeStepRoom is left before `limit`; may write up to 3 bytes past the
// end it returns, never past `limit`.
// REQUIRES: a zero unit lies between `p` and `end` (a measure found it).
Utf8Encoded EncodeZeroTerminatedUtf16(char* d, char* limit,
                                      const std::uint8_t* p,
                                      const std::uint8_t* end);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_TEXT_CODEC_H_
