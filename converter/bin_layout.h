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

#include "converter/little_endian.h"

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

// A zero-terminated UTF-16LE text left in place in the file's bytes: where
// its first unit starts and how many units come before its zero unit.
struct TextSlice {
  std::size_t offset;
  std::size_t units;
};

// One text of the file. Entries are many and their texts go straight from
// the file's bytes into the csv, so the text stays a slice of those bytes.
struct LocalizationEntry {
  std::uint32_t LocalizedTextStringId;
  TextSlice Text;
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
// So the texts of one file, as UTF-16 units all together, stay below this.
inline constexpr std::uint64_t kMaxTextUnits = kMaxImageSize / 2;

// Positions are unsigned 64-bit byte offsets from the start of the file, and
// sums of positions and pointers wrap modulo 2^64. From 2^63 on a position
// is negative as a signed offset: no valid position.
inline constexpr std::uint64_t kFirstInvalidPosition = std::uint64_t{1} << 63;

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

// The number of entries the index holds: only the low 32 bits of
// EntryCount count, taken as signed, so that zero or less means none.
inline std::size_t EntryCountOf(const Header& header) {
  const auto count =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header.EntryCount));
  return count <= 0 ? 0 : static_cast<std::size_t>(count);
}

// Where the writer puts the name store for `count` entries: behind the
// index, padded to 16 bytes.
inline std::uint64_t NameStorePtrFor(std::uint64_t count) {
  return kEntryIndexPtr + kAlignment * ((count + 1) / 2);
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_BIN_LAYOUT_H_
