// What the fuzz targets share: the runs each input is converted with, and
// how a target reports a finding.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_FUZZ_FUZZ_RUNS_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_FUZZ_FUZZ_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "converter/result.h"
#include "converter/testing/conversions.h"

namespace Velmora_Tandrell_Bin_Converter {

// FNV-1a of the input. The small pieces are picked from it, so they change
// from input to input without taking any of the input's bytes.
inline std::uint64_t Fingerprint(std::span<const std::uint8_t> input) {
  std::uint64_t hash = 0xCBF29CE484222325;
  for (std::uint8_t byte : input) hash = (hash ^ byte) * 0x100000001B3;
  return hash;
}

// Chunks of a few entries: a chunk ends at every place of the few texts a
// fuzzed file holds.
inline constexpr std::size_t kSmallChunks[] = {1, 2, 3, 7};

// 2 to 4 threads, chunks of a few entries and, for the csv, flushes of a
// few dozen bytes, which split texts, surrogate pairs included.
inline CsvRun SmallCsvRun(std::uint64_t seed) {
  return {static_cast<unsigned>(2 + seed % 3), kSmallChunks[(seed >> 8) % 4],
          kMinCsvFlushBytes + (seed >> 16) % 64};
}
// Blocks of a few bytes for the csv parse, so that lines cross blocks and
// blocks start inside lines and line ends, CR LF included.
inline constexpr std::size_t kSmallBlocks[] = {1, 2, 3, 7, 16, 61};
inline ImageRun SmallImageRun(std::uint64_t seed) {
  return {static_cast<unsigned>(2 + seed % 3), kSmallBlocks[(seed >> 8) % 6],
          kSmallChunks[(seed >> 16) % 4]};
}

inline std::string Describe(const CsvRun& run) {
  return std::to_string(run.threads) + " threads, chunks of " +
         std::to_string(run.chunkEntries) + " entries, flushes of " +
         std::to_string(run.flushBytes) + " bytes";
}
inline std::string Describe(const ImageRun& run) {
  return std::to_string(run.threads) + " threads, blocks of " +
         std::to_string(run.blockBytes) + " bytes, chunks of " +
         std::to_string(run.chunkEntries) + " entries";
}

// An output, or its error, as one text to compare and to show.
template <class Bytes>
std::string Outcome(const Result<Bytes>& result) {
  if (!result.ok()) return "error: " + result.error();
  return "ok: " + std::string(result.value().begin(), result.value().end());
}

[[noreturn]] inline void Fail(const std::string& what, const std::string& got,
                              const std::string& expected) {
  // Enough of each to see where they part.
  std::fprintf(stderr, "%s\n  got:      %.2000s\n  expected: %.2000s\n",
               what.c_str(), got.c_str(), expected.c_str());
  std::abort();
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_FUZZ_FUZZ_RUNS_H_
