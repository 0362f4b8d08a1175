#include "converter/image_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "converter/bin_layout.h"
#include "converter/parallel.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// File offsets of the image's parts.
struct ImageOffsets {
  std::uint64_t index;     // the first record
  std::uint64_t indexEnd;  // past the last record
  std::uint64_t store;     // the name store's empty string
  std::uint64_t storeEnd;  // past the last text

  explicit ImageOffsets(const ImageLayout& layout)
      : index(kHeaderSize + kEntryIndexPtr),
        indexEnd(index + kIndexRecordSize * layout.entryCount),
        store(kHeaderSize + layout.nameStorePtr),
        storeEnd(store + 2 * std::uint64_t{layout.starts.back()}) {}
};

// The name, then zeros to the end of its slot.
void StoreName(std::uint8_t* slot, std::size_t slotSize,
               std::u16string_view name) {
  std::uint8_t* end = StoreUtf16(slot, name);
  std::fill(end, slot + slotSize, std::uint8_t{0});
}

// The header and the three name slots.
void StoreHead(const LanguageValues& language, std::size_t count,
               const ImageLayout& layout,
               std::uint8_t (&head)[kHeaderSize + kEntryIndexPtr]) {
  std::uint8_t* p = head;
  Store32(p + kMagicOffset, kMagic);
  Store32(p + kVersionOffset, kVersion);
  Store32(p + kTagOffset, language.LanguageId);
  Store32(p + kUnkOffset, language.LanguageCode);
  Store64(p + kTagNameStringLengthOffset, language.TagName.size() + 1);
  Store64(p + kTagNameStringPtrOffset, kTagNamePtr);
  Store64(p + kShortNameStringLengthOffset, language.ShortName.size() + 1);
  Store64(p + kShortNameStringPtrOffset, kShortNamePtr);
  Store64(p + kLongNameStringLengthOffset, language.LongName.size() + 1);
  Store64(p + kLongNameStringPtrOffset, kLongNamePtr);
  Store64(p + kEntryCountOffset, count);
  Store64(p + kEntryIndexPtrOffset, kEntryIndexPtr);
  Store64(p + kNameStoreLengthOffset, layout.nameStoreLength);
  Store64(p + kNameStorePtrOffset, layout.nameStorePtr);
  StoreName(p + kHeaderSize + kTagNamePtr, kTagNameSlotSize, language.TagName);
  StoreName(p + kHeaderSize + kShortNamePtr, kShortNameSlotSize,
            language.ShortName);
  StoreName(p + kHeaderSize + kLongNamePtr, kLongNameSlotSize,
            language.LongName);
}

// The pieces outside the chunks: the head, the zero bytes behind the index
// with the store's empty string, and the end fill.
Status WriteFrame(const LanguageValues& language, const ImageLayout& layout,
                  const PieceSink& sink) {
  const ImageOffsets at(layout);
  std::uint8_t head[kHeaderSize + kEntryIndexPtr];
  StoreHead(language, layout.entryCount, layout, head);
  const std::uint8_t zeros[kAlignment] = {};
  Status written = sink(0, head);
  if (written.ok()) {
    written =
        sink(at.indexEnd,
             {zeros, static_cast<std::size_t>(at.store + 2 - at.indexEnd)});
  }
  if (written.ok()) {
    written =
        sink(at.storeEnd,
             {zeros, static_cast<std::size_t>(layout.size - at.storeEnd)});
  }
  return written;
}

// The records of `entries` at `out`, their texts starting at store offset
// `start`; returns the end.
std::uint8_t* StoreRecords(std::span<const TextEntry> entries,
                           std::uint32_t start, std::uint8_t* out) {
  for (const TextEntry& entry : entries) {
    Store32(out, entry.id);
    Store32(out + 4, entry.units == 0 ? 0 : start);
    if (entry.units > 0) start += static_cast<std::uint32_t>(entry.units + 1);
    out += kIndexRecordSize;
  }
  return out;
}

// The texts of `entries` as UTF-16LE with their zero units at `out`; empty
// texts take no room. Returns the end.
std::uint8_t* StoreTexts(std::span<const TextEntry> entries,
                         std::uint8_t* out) {
  for (const TextEntry& entry : entries) {
    if (entry.units == 0) continue;
    // Read and checked before: this cannot fail.
    out = StoreUtf16IfWellFormed(out, entry.text);
    if (entry.loneHighSurrogate) {
      Store16(out, static_cast<std::uint16_t>(kReplacementCharacter));
      out += 2;
    }
    Store16(out, 0);
    out += 2;
  }
  return out;
}

// Store units of the texts of `entries`, their zero units included.
std::uint64_t StoreUnits(std::span<const TextEntry> entries) {
  std::uint64_t units = 0;
  for (const TextEntry& entry : entries) {
    if (entry.units > 0) units += entry.units + 1;
  }
  return units;
}

}  // namespace

Result<ImageLayout> PlanImage(const TextEntryChunks& chunks) {
  ImageLayout layout;
  layout.firstEntries.resize(chunks.size() + 1);
  layout.starts.resize(chunks.size() + 1);
  std::size_t entries = 0;
  std::uint64_t next = 1;  // behind the leading empty string
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    layout.firstEntries[c] = entries;
    layout.starts[c] = static_cast<std::uint32_t>(next);
    entries += chunks[c].entries.size();
    next += StoreUnits(chunks[c].entries);
  }
  layout.entryCount = entries;
  layout.nameStorePtr = NameStorePtrFor(entries);
  layout.nameStoreLength = next - 1;
  std::uint64_t size =
      kHeaderSize + layout.nameStorePtr + 2 * (layout.nameStoreLength + 1);
  layout.size = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (layout.size >= kMaxImageSize) {
    return Result<ImageLayout>::Error(
        "The texts are too long: a bin file must stay below 2 GiB.");
  }
  layout.firstEntries[chunks.size()] = entries;
  layout.starts[chunks.size()] = static_cast<std::uint32_t>(next);
  return Result<ImageLayout>::Ok(std::move(layout));
}

Status WriteImagePieces(const LanguageValues& language,
                        const TextEntryChunks& chunks,
                        const ImageLayout& layout, const PieceSink& sink,
                        unsigned threads) {
  Status written = WriteFrame(language, layout, sink);
  if (!written.ok()) return written;

  // Each chunk owns its stretch of records and the stretch of the store
  // from its first entry's start to the next chunk's: its texts with their
  // zero units. Each worker builds them in a buffer of its own.
  const ImageOffsets at(layout);
  if (threads == 0) threads = HardwareThreads();
  std::vector<std::vector<std::uint8_t>> buffers(threads);
  return ParallelForUntilError(
      chunks.size(), 1, threads,
      [&](unsigned worker, std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
          const std::span<const TextEntry> entries = chunks[c].entries;
          const std::uint32_t first = layout.starts[c];
          const std::size_t records = kIndexRecordSize * entries.size();
          const std::size_t texts =
              2 * std::size_t{layout.starts[c + 1] - first};
          std::vector<std::uint8_t>& buffer = buffers[worker];
          if (buffer.size() < std::max(records, texts)) {
            buffer.resize(std::max(records, texts));
          }
          StoreRecords(entries, first, buffer.data());
          Status status =
              sink(at.index + kIndexRecordSize * layout.firstEntries[c],
                   {buffer.data(), records});
          if (!status.ok()) return status;
          StoreTexts(entries, buffer.data());
          status =
              sink(at.store + 2 * std::uint64_t{first}, {buffer.data(), texts});
          if (!status.ok()) return status;
        }
        return OkStatus();
      });
}

}  // namespace Velmora_Tandrell_Bin_Converter
