#include "converter/image_builder.h"

#include <cstdint>
#include <vector>

#include "converter/parallel.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

constexpr std::uint64_t kMaxImageSize = 0x80000000ull;  // exclusive
constexpr std::size_t kChunkEntries = 4096;

void StoreName(std::uint8_t* slot, std::u16string_view name) {
  for (char16_t unit : name) {
    Store16(slot, unit);
    slot += 2;
  }
}

// Writes well-formed UTF-8 `text` as UTF-16LE at `out`; returns the end.
std::uint8_t* StoreUtf16(std::uint8_t* out, std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* end = p + text.size();
  while (p < end) {
    std::uint32_t lead = *p;
    if (lead < 0x80) {  // most texts are mostly ASCII
      out[0] = static_cast<std::uint8_t>(lead);
      out += 2;  // the high byte is already zero
      ++p;
      continue;
    }
    std::uint32_t c;
    if (lead < 0xE0) {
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

}  // namespace

Result<Bytes> BuildImage(const CsvHeader& header,
                         std::span<const TextEntry> entries, unsigned threads) {
  const std::uint64_t count = entries.size();
  const std::uint64_t nameStorePtr = kEntryIndexPtr + 16 * ((count + 1) / 2);

  // Every text's offset in code units first, so each can then be written
  // straight to its place, independently of the others.
  std::vector<std::uint32_t> offsets(entries.size());
  std::uint64_t nextOffset = 1;  // behind the leading empty string
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].units == 0) continue;     // empty texts share offset 0
    if (nextOffset >= kMaxImageSize) break;  // too big; reported below
    offsets[i] = static_cast<std::uint32_t>(nextOffset);
    nextOffset += entries[i].units + 1;
  }
  const std::uint64_t nameStoreLength = nextOffset - 1;
  const std::uint64_t nameStoreStart = kHeaderSize + nameStorePtr;
  std::uint64_t size = nameStoreStart + 2 * (nameStoreLength + 1);
  size = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (size >= kMaxImageSize) {
    return Result<Bytes>::Error(
        "The texts are too long: a bin file must stay below 2 GiB.");
  }

  Bytes image(static_cast<std::size_t>(size));  // zeros: every gap and fill
  std::uint8_t* p = image.data();
  Store32(p + kMagicOffset, kMagic);
  Store32(p + kVersionOffset, kVersion);
  Store32(p + kTagOffset, header.LanguageId);
  Store32(p + kUnkOffset, header.LanguageCode);
  Store64(p + kTagNameStringLengthOffset, header.TagName.size() + 1);
  Store64(p + kTagNameStringPtrOffset, kTagNamePtr);
  Store64(p + kShortNameStringLengthOffset, header.ShortName.size() + 1);
  Store64(p + kShortNameStringPtrOffset, kShortNamePtr);
  Store64(p + kLongNameStringLengthOffset, header.LongName.size() + 1);
  Store64(p + kLongNameStringPtrOffset, kLongNamePtr);
  Store64(p + kEntryCountOffset, count);
  Store64(p + kEntryIndexPtrOffset, kEntryIndexPtr);
  Store64(p + kNameStoreLengthOffset, nameStoreLength);
  Store64(p + kNameStorePtrOffset, nameStorePtr);
  StoreName(p + kHeaderSize + kTagNamePtr, header.TagName);
  StoreName(p + kHeaderSize + kShortNamePtr, header.ShortName);
  StoreName(p + kHeaderSize + kLongNamePtr, header.LongName);

  std::uint8_t* index = p + kHeaderSize + kEntryIndexPtr;
  std::uint8_t* store = p + nameStoreStart;
  ParallelFor(entries.size(), kChunkEntries, threads,
              [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                  const TextEntry& entry = entries[i];
                  Store32(index + kIndexRecordSize * i, entry.id);
                  Store32(index + kIndexRecordSize * i + 4, offsets[i]);
                  if (entry.units == 0) continue;
                  std::uint8_t* out = StoreUtf16(
                      store + 2 * std::size_t{offsets[i]}, entry.text);
                  if (entry.loneHighSurrogate) Store16(out, 0xFFFD);
                  // The zero unit after each text is already there.
                }
              });
  return Result<Bytes>::Ok(std::move(image));
}

}  // namespace Velmora_Tandrell_Bin_Converter
