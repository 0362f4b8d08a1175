#include "converter/image_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "converter/parallel.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// The name, then zeros to the end of its slot.
void StoreName(std::uint8_t* slot, std::size_t slotSize,
               std::u16string_view name) {
  std::fill(slot, slot + slotSize, std::uint8_t{0});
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
    // Most texts are mostly ASCII: eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080) == 0) {
        for (int k = 0; k < 8; ++k) {
          out[2 * k] = p[k];
          out[2 * k + 1] = 0;
        }
        out += 16;
        p += 8;
        continue;
      }
    }
    std::uint32_t lead = *p;
    if (lead < 0x80) {
      out[0] = static_cast<std::uint8_t>(lead);
      out[1] = 0;
      out += 2;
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

Result<ImageLayout> PlanImage(std::span<const TextEntry> entries,
                              unsigned threads, std::size_t chunkEntries) {
  ImageLayout layout;
  const std::uint64_t count = entries.size();
  layout.nameStorePtr = kEntryIndexPtr + 16 * ((count + 1) / 2);
  layout.chunkEntries = chunkEntries;
  // Each chunk's units on all cores, then where each chunk begins.
  const std::size_t chunks = (entries.size() + chunkEntries - 1) / chunkEntries;
  std::vector<std::uint64_t> units(chunks);
  ParallelFor(chunks, 1, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const std::size_t last = std::min(entries.size(), (c + 1) * chunkEntries);
      for (std::size_t i = c * chunkEntries; i < last; ++i) {
        if (entries[i].units > 0) units[c] += entries[i].units + 1;
      }
    }
  });
  layout.starts.resize(chunks + 1);
  std::uint64_t next = 1;  // behind the leading empty string
  for (std::size_t c = 0; c < chunks; ++c) {
    layout.starts[c] = static_cast<std::uint32_t>(next);
    next += units[c];
  }
  layout.nameStoreLength = next - 1;
  std::uint64_t size =
      kHeaderSize + layout.nameStorePtr + 2 * (layout.nameStoreLength + 1);
  layout.size = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (layout.size >= kMaxImageSize) {
    return Result<ImageLayout>::Error(
        "The texts are too long: a bin file must stay below 2 GiB.");
  }
  layout.starts[chunks] = static_cast<std::uint32_t>(next);
  return Result<ImageLayout>::Ok(std::move(layout));
}

Status WriteImagePieces(const CsvHeader& header,
                        std::span<const TextEntry> entries,
                        const ImageLayout& layout, const ImageSink& sink,
                        unsigned threads) {
  const std::uint64_t count = entries.size();
  const std::uint64_t index = kHeaderSize + kEntryIndexPtr;
  const std::uint64_t store = kHeaderSize + layout.nameStorePtr;
  const std::uint64_t storeEnd =
      store + 2 * std::uint64_t{layout.starts.back()};

  // The caller's pieces: header, slots, the odd count's padding with the
  // empty string, and the end fill.
  std::uint8_t head[kHeaderSize + kEntryIndexPtr];
  std::uint8_t* p = head;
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
  Store64(p + kNameStoreLengthOffset, layout.nameStoreLength);
  Store64(p + kNameStorePtrOffset, layout.nameStorePtr);
  StoreName(p + kHeaderSize + kTagNamePtr, kTagNameSlotSize, header.TagName);
  StoreName(p + kHeaderSize + kShortNamePtr, kShortNameSlotSize,
            header.ShortName);
  StoreName(p + kHeaderSize + kLongNamePtr, kLongNameSlotSize, header.LongName);
  Status written = sink(0, head);
  const std::uint8_t zeros[kAlignment] = {};
  const std::uint64_t indexEnd = index + kIndexRecordSize * count;
  if (written.ok()) {
    written =
        sink(indexEnd, {zeros, static_cast<std::size_t>(store + 2 - indexEnd)});
  }
  if (written.ok()) {
    written = sink(storeEnd,
                   {zeros, static_cast<std::size_t>(layout.size - storeEnd)});
  }
  if (!written.ok()) return written;

  // Each chunk of entries owns its stretch of records and the stretch of the
  // store from its first entry's start to the next chunk's: its texts with
  // their zero units. Each worker builds them in a buffer of its own.
  if (threads == 0) threads = HardwareThreads();
  std::vector<std::vector<std::uint8_t>> buffers(threads);
  std::mutex failedMutex;
  std::optional<std::string> failed;
  std::atomic<bool> stop{false};
  auto fail = [&](const Status& status) {
    std::lock_guard<std::mutex> lock(failedMutex);
    if (!failed) failed = status.error();
    stop.store(true);
  };
  ParallelForWorkers(
      entries.size(), layout.chunkEntries, threads,
      [&](unsigned worker, std::size_t begin, std::size_t end) {
        if (stop.load()) return;
        std::vector<std::uint8_t>& buffer = buffers[worker];
        const std::size_t records = kIndexRecordSize * (end - begin);
        const std::size_t chunk = begin / layout.chunkEntries;
        const std::uint32_t first = layout.starts[chunk];
        const std::size_t texts =
            2 * std::size_t{layout.starts[chunk + 1] - first};
        if (buffer.size() < std::max(records, texts)) {
          buffer.resize(std::max(records, texts));
        }
        std::uint32_t start = first;
        for (std::size_t i = begin; i < end; ++i) {
          const TextEntry& entry = entries[i];
          std::uint8_t* record = buffer.data() + kIndexRecordSize * (i - begin);
          Store32(record, entry.id);
          Store32(record + 4, entry.units == 0 ? 0 : start);
          if (entry.units > 0) {
            start += static_cast<std::uint32_t>(entry.units + 1);
          }
        }
        Status status =
            sink(index + kIndexRecordSize * begin, {buffer.data(), records});
        if (!status.ok()) return fail(status);
        std::uint8_t* out = buffer.data();
        for (std::size_t i = begin; i < end; ++i) {
          const TextEntry& entry = entries[i];
          if (entry.units == 0) continue;
          out = StoreUtf16(out, entry.text);
          if (entry.loneHighSurrogate) {
            Store16(out, 0xFFFD);
            out += 2;
          }
          Store16(out, 0);
          out += 2;
        }
        status = sink(store + 2 * std::uint64_t{first}, {buffer.data(), texts});
        if (!status.ok()) return fail(status);
      });
  if (failed) return Status::Error(*failed);
  return OkStatus();
}

}  // namespace Velmora_Tandrell_Bin_Converter
