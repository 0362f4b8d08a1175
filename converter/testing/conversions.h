// The two conversions as the program runs them, from decoding to the last
// piece handed over, but into memory instead of a file, with the thread
// counts and piece sizes a test or a fuzz target picks. The sink checks that
// the pieces cover the planned size exactly once.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_TESTING_CONVERSIONS_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_TESTING_CONVERSIONS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "converter/bin_reader.h"
#include "converter/csv_reader.h"
#include "converter/csv_to_bin.h"
#include "converter/csv_writer.h"
#include "converter/entry_parser.h"
#include "converter/image_builder.h"
#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// An output of a planned size that arrives in pieces, from any number of
// threads at once.
class PieceBuffer {
 public:
  explicit PieceBuffer(std::uint64_t size);

  // The sink: copies `piece` to `offset`. Refuses, and remembers, a piece
  // that runs past the planned size or covers a byte already written.
  Status Put(std::uint64_t offset, std::span<const std::uint8_t> piece);

  // The bytes, or the first fault: a piece refused, or a byte never written.
  Result<std::vector<std::uint8_t>> Take();

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> written_;
  std::optional<std::string> fault_;
};

// Piece sizes of a bin to csv run; the defaults are the program's.
struct CsvRun {
  unsigned threads = 0;  // 0: every core
  std::size_t chunkEntries = kCsvChunkEntries;
  std::size_t flushBytes = kCsvFlushBytes;
};

struct PlannedCsv {
  HeaderAndNames head;
  CsvPlan plan;
};

// DecodeHeaderAndNames, then PlanCsv: the plan for the csv of `bin`, or the
// error the program reports.
Result<PlannedCsv> PlanCsvOf(std::span<const std::uint8_t> bin,
                             const CsvRun& run);

// WriteCsv of `planned` into a PieceBuffer: the csv, or the fault; a piece
// past the head larger than the run's flush size is one.
Result<std::string> WritePlannedCsv(std::span<const std::uint8_t> bin,
                                    const PlannedCsv& planned,
                                    const CsvRun& run);

// Both: the csv of `bin`, or the error.
Result<std::string> CsvOfBin(std::span<const std::uint8_t> bin,
                             const CsvRun& run = {});

// Piece sizes of a csv to bin run; the defaults are the program's.
struct ImageRun {
  unsigned threads = 0;  // 0: every core
  // Bytes of csv a block of the parse takes, and so a chunk of the image.
  std::size_t blockBytes = kEntryBlockBytes;
  // Where entries come ready-made: how many go in a chunk.
  std::size_t chunkEntries = 4096;
};

// PlanImage, then WriteImagePieces into a PieceBuffer: the image of
// `chunks`, or the error or the fault.
Result<std::vector<std::uint8_t>> ImageOf(const LanguageValues& header,
                                          const TextEntryChunks& chunks,
                                          unsigned threads);

// `entries` in chunks of `chunkEntries`, as the parser gives them.
TextEntryChunks Chunks(std::span<const TextEntry> entries,
                       std::size_t chunkEntries);

// The image of `entries` cut into chunks of the run's chunkEntries.
Result<std::vector<std::uint8_t>> ImageOf(const LanguageValues& header,
                                          std::span<const TextEntry> entries,
                                          const ImageRun& run = {});

// ReadCsv in the run's blocks and threads, then ImageOf: the .bin of `csv`,
// or the error the program reports.
Result<std::vector<std::uint8_t>> BinOfCsv(std::span<const std::uint8_t> csv,
                                           const ImageRun& run = {});

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_TESTING_CONVERSIONS_H_
