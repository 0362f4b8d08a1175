// The ".bin" localisation file, shared by its reader and its writer.
//
// Every integer is little-endian; names and texts are UTF-16LE with no
// byte-order mark. Layout as the converter writes it:
//
//   offset  size           what
//   0       96             Header (fields below)
//   96      16             TagName slot    (data offset 0)
//   112     16             ShortName slot  (data offset 16)
//   128     32             LongName slot   (data offset 32)
//   160     8 * N          entry index: {u32 text id, u32 text offset}
//           8 if N is odd  zero bytes, so the name store starts on 16
//   96+NameStorePtr        name store: one empty string, then every
//                          non-empty text with its zero unit, index order
//   end     0..14          zero bytes up to a multiple of 16
//
// Every *Ptr field counts bytes from the end of the header (the data
// area, file offset 96). Text offsets in the index count code units from
// the start of the name store; empty texts point at offset 0.
// The reader trusts only Tag, Unk, the low 32 bits of EntryCount and the
// Ptr fields; it ignores magic, version and every length.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_BIN_LAYOUT_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_BIN_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Velmora_Tandrell_Bin_Converter {

using Bytes = std::vector<std::uint8_t>;

enum class LanguageType : std::uint64_t {
  LANGUAGE_ENGLISH = 1,
  LANGUAGE_GERMAN = 2,
  LANGUAGE_FRENCH = 3,
  LANGUAGE_KOREAN = 4,
};

struct LocalizationInfo {
  LanguageType Tag;  // 4 bytes in the file, widened without sign
  std::uint32_t Unk;
  std::uint64_t TagNameStringLength;
  std::uint64_t TagNameStringPtr;
  std::uint64_t ShortNameStringLength;
  std::uint64_t ShortNameStringPtr;
  std::uint64_t LongNameStringLength;
  std::uint64_t LongNameStringPtr;
};

struct Header {
  std::uint32_t Magic;
  std::uint32_t Version;
  LocalizationInfo Language;
  std::uint64_t EntryCount;
  std::uint64_t EntryIndexPtr;
  std::uint64_t NameStoreLength;
  std::uint64_t NameStorePtr;
};

// "XETL" read as a little-endian u32.
inline constexpr std::uint32_t kMagic = 0x4C544558;
inline constexpr std::uint32_t kVersion = 4;

inline constexpr std::size_t kHeaderSize = 96;  // also the data area's start
inline constexpr std::size_t kTagNameSlotSize = 16;
inline constexpr std::size_t kShortNameSlotSize = 16;
inline constexpr std::size_t kLongNameSlotSize = 32;
// Data offsets of the slots and the index, as the writer lays them out.
inline constexpr std::uint64_t kTagNamePtr = 0;
inline constexpr std::uint64_t kShortNamePtr = 16;
inline constexpr std::uint64_t kLongNamePtr = 32;
inline constexpr std::uint64_t kEntryIndexPtr = 64;
inline constexpr std::size_t kIndexRecordSize = 8;
inline constexpr std::size_t kAlignment = 16;

// Text offsets are 32-bit counts of code units from the name store, and the
// csv side takes them as signed, so an image stays below 2 GiB.
inline constexpr std::uint64_t kMaxImageSize = 0x80000000ull;  // exclusive

// Code units a name must have on the ".csv" side.
inline constexpr std::size_t kTagNameUnits = 5;
inline constexpr std::size_t kShortNameUnits = 2;
// A LongName of 16 units would fill its slot with no zero unit after it and
// not read back, so 15 is the most the writer accepts.
inline constexpr std::size_t kLongNameMaxUnits = 15;

// Header field offsets in the file.
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kVersionOffset = 4;
inline constexpr std::size_t kTagOffset = 8;
inline constexpr std::size_t kUnkOffset = 12;
inline constexpr std::size_t kTagNameStringLengthOffset = 16;
inline constexpr std::size_t kTagNameStringPtrOffset = 24;
inline constexpr std::size_t kShortNameStringLengthOffset = 32;
inline constexpr std::size_t kShortNameStringPtrOffset = 40;
inline constexpr std::size_t kLongNameStringLengthOffset = 48;
inline constexpr std::size_t kLongNameStringPtrOffset = 56;
inline constexpr std::size_t kEntryCountOffset = 64;
inline constexpr std::size_t kEntryIndexPtrOffset = 72;
inline constexpr std::size_t kNameStoreLengthOffset = 80;
inline constexpr std::size_t kNameStorePtrOffset = 88;

// Little-endian whatever the host: shifts, never a cast of a struct.
// REQUIRES: p points at 2, 4 or 8 readable bytes.
inline std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Load64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Load32(p)) |
         (static_cast<std::uint64_t>(Load32(p + 4)) << 32);
}
// REQUIRES: p points at 2, 4 or 8 writable bytes.
inline void Store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_BIN_LAYOUT_H_
