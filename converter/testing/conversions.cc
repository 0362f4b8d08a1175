/*
 * Runs both conversions into memory for tests. Each path plans the output size, gives the writer a
 * sink that copies pieces into a PieceBuffer of that size, and calls Take after the writer
 * returns. PieceBuffer keeps a written flag per byte under one mutex, so pieces may come from any
 * thread in any order. Put refuses overruns and overlaps and keeps the first fault; Take also
 * refuses a gap. PlanCsvOf and WritePlannedCsv split the csv side, which CsvOfBin joins; the image
 * side runs ReadCsv, Chunks and ImageOf.
 */
#include "converter/testing/conversions.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

namespace Velmora_Tandrell_Bin_Converter {

// Both vectors start at the planned size, the bytes zero and every written flag false.
PieceBuffer::PieceBuffer(std::uint64_t size)
    : bytes_(static_cast<std::size_t>(size)),
      written_(static_cast<std::size_t>(size)) {}

Status PieceBuffer::Put(std::uint64_t offset,
                        std::span<const std::uint8_t> piece) {
  // One piece at a time: a fault shows as a fault, not as a race.
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first refusal is kept for Take, but each refused piece still gets its own error back.
  auto refuse = [this](std::string fault) {
    if (!fault_) fault_ = fault;
    return Status::Error(std::move(fault));
  };
  // offset + size is never computed, so it can't wrap: 10 bytes at offset 95 of 100 are refused,
  // as 100 - 95 = 5 < 10.
  if (offset > bytes_.size() || bytes_.size() - offset < piece.size()) {
    return refuse("a piece of " + std::to_string(piece.size()) +
                  " bytes at offset " + std::to_string(offset) +
                  " runs past the planned size " +
                  std::to_string(bytes_.size()));
  }
  const auto at = static_cast<std::size_t>(offset);
  // Every byte is checked before any is copied, so a refused piece leaves the buffer unchanged.
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (written_[at + i]) {
      return refuse("byte " + std::to_string(at + i) + " is written twice");
    }
  }
  for (std::size_t i = 0; i < piece.size(); ++i) {
    bytes_[at + i] = piece[i];
    written_[at + i] = true;
  }
  return OkStatus();
}

Result<std::vector<std::uint8_t>> PieceBuffer::Take() {
  using R = Result<std::vector<std::uint8_t>>;
  std::lock_guard<std::mutex> lock(mutex_);
  // A kept fault comes before any gap, since a refused piece leaves gaps of its own.
  if (fault_) return R::Error(*fault_);
  // With size 4 and pieces covering bytes 0, 1 and 3, this reports byte 2 of 4.
  for (std::size_t i = 0; i < written_.size(); ++i) {
    if (!written_[i]) {
      return R::Error("byte " + std::to_string(i) + " of " +
                      std::to_string(written_.size()) + " is never written");
    }
  }
  return R::Ok(std::move(bytes_));
}

Result<PlannedCsv> PlanCsvOf(std::span<const std::uint8_t> bin,
                             const CsvRun& run) {
  using R = Result<PlannedCsv>;
  Result<HeaderAndNames> head = DecodeHeaderAndNames(bin);
  if (!head.ok()) return R::Error(head.error());
  Result<CsvPlan> plan =
      PlanCsv(bin, head.value(), run.threads, run.chunkEntries);
  if (!plan.ok()) return R::Error(plan.error());
  return R::Ok({std::move(head.value()), std::move(plan.value())});
}

Result<std::string> WritePlannedCsv(std::span<const std::uint8_t> bin,
                                    const PlannedCsv& planned,
                                    const CsvRun& run) {
  using R = Result<std::string>;
  PieceBuffer csv(planned.plan.size());
  // Atomic because the sink runs on several writer threads at once.
  std::atomic<bool> tooLarge{false};
  Status written = WriteCsv(
      bin, planned.head, planned.plan,
      [&](std::uint64_t offset, std::span<const std::uint8_t> piece) {
        // Past the head, no writer's buffer grows beyond the flush size.
        if (offset != 0 && piece.size() > run.flushBytes) tooLarge = true;
        return csv.Put(offset, piece);
      },
      run.threads, run.flushBytes);
  // The buffer's fault is reported ahead of the writer's status and the size check, so a refused
  // piece shows with Put's own message.
  Result<std::vector<std::uint8_t>> bytes = csv.Take();
  if (!bytes.ok()) return R::Error(bytes.error());
  if (!written.ok()) return R::Error(written.error());
  if (tooLarge) return R::Error("a piece is larger than the flush size");
  return R::Ok(std::string(bytes.value().begin(), bytes.value().end()));
}

Result<std::string> CsvOfBin(std::span<const std::uint8_t> bin,
                             const CsvRun& run) {
  Result<PlannedCsv> planned = PlanCsvOf(bin, run);
  if (!planned.ok()) return Result<std::string>::Error(planned.error());
  return WritePlannedCsv(bin, planned.value(), run);
}

Result<std::vector<std::uint8_t>> ImageOf(const LanguageValues& header,
                                          const TextEntryChunks& chunks,
                                          unsigned threads) {
  using R = Result<std::vector<std::uint8_t>>;
  Result<ImageLayout> layout = PlanImage(chunks);
  if (!layout.ok()) return R::Error(layout.error());
  // The exact planned size makes any overrun or gap show in Take.
  PieceBuffer image(layout.value().size);
  Status written = WriteImagePieces(
      header, chunks, layout.value(),
      [&image](std::uint64_t offset, std::span<const std::uint8_t> piece) {
        return image.Put(offset, piece);
      },
      threads);
  Result<std::vector<std::uint8_t>> bytes = image.Take();
  if (!bytes.ok()) return bytes;
  if (!written.ok()) return R::Error(written.error());
  return bytes;
}

TextEntryChunks Chunks(std::span<const TextEntry> entries,
                       std::size_t chunkEntries) {
  TextEntryChunks chunks;
  // Ten entries with chunkEntries 4 give chunks of 4, 4 and 2; no entries give no chunks.
  for (std::size_t i = 0; i < entries.size(); i += chunkEntries) {
    const std::size_t end = std::min(entries.size(), i + chunkEntries);
    chunks.emplace_back().entries.assign(&entries[i], entries.data() + end);
  }
  return chunks;
}

Result<std::vector<std::uint8_t>> ImageOf(const LanguageValues& header,
                                          std::span<const TextEntry> entries,
                                          const ImageRun& run) {
  return ImageOf(header, Chunks(entries, run.chunkEntries), run.threads);
}

Result<std::vector<std::uint8_t>> BinOfCsv(std::span<const std::uint8_t> csv,
                                           const ImageRun& run) {
  // blockBytes sets how the csv is cut for the parse; the same thread count then builds the image.
  Result<CsvContent> read = ReadCsv(csv, run.threads, run.blockBytes);
  if (!read.ok()) return Result<std::vector<std::uint8_t>>::Error(read.error());
  return ImageOf(read.value().language, read.value().entries, run.threads);
}

}  // namespace Velmora_Tandrell_Bin_Converter
