// The parallel tools of the converter: a loop that spreads chunks of an
// index range over all cores, and a search for repeated keys on all cores.
//
// Built on std::thread and std::atomic only, so the same code serves every
// platform.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_PARALLEL_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_PARALLEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "converter/result.h"

namespace Velmora_Tandrell_Bin_Converter {

// The number of threads a loop uses when asked for 0: one per core.
unsigned HardwareThreads();

// Runs `body(begin, end)` over [0, count) in chunks of at most `chunk`
// indexes, handed out in rising order by an atomic counter to `threads`
// threads (0: HardwareThreads()). The calling thread is one of them. Returns
// when every chunk is done. No more threads start than there are chunks;
// when the system refuses a thread the others do its share.
//
// When `body` throws, on any thread, no thread starts another chunk, and
// once every thread has stopped the first exception is rethrown on the
// calling thread: running out of memory on a worker ends the run like
// running out of memory anywhere else, instead of ending the process.
// REQUIRES: chunk > 0.
void ParallelFor(std::size_t count, std::size_t chunk, unsigned threads,
                 const std::function<void(std::size_t, std::size_t)>& body);

// The same, telling `body(worker, begin, end)` which of the threads runs it:
// a number below `threads` (or HardwareThreads()) that no other thread of
// the loop has, so each can keep a buffer of its own.
void ParallelForWorkers(
    std::size_t count, std::size_t chunk, unsigned threads,
    const std::function<void(unsigned, std::size_t, std::size_t)>& body);

// The same for a body that can fail, such as one that hands pieces of an
// output to a sink: once a body returns an error no thread starts another
// chunk, and the first error is returned.
Status ParallelForUntilError(
    std::size_t count, std::size_t chunk, unsigned threads,
    const std::function<Status(unsigned, std::size_t, std::size_t)>& body);

// A key, such as a text id, seen at a position, such as a line.
struct KeyAt {
  std::uint32_t key;
  std::uint32_t position;
};

// The hash FirstRepeat spreads keys by, keyed by a seed: simple tabulation,
// each byte of the key picking one of 256 random words of its own table, the
// four words XORed. Without the seed no file can crowd its keys: for any set
// of keys, linear probing at a fill of at most half takes a constant
// expected number of probes per key, and partitions stay close to their
// share (Patrascu and Thorup, "The Power of Simple Tabulation Hashing"). A
// keyed multiply-add-shift has no such bound for linear probing, and keys in
// arithmetic progression (1, 2, 3...) show it: about one seed in a hundred
// costs 20 times the probes. Every bit of this hash is a hash of its own:
// partitions take the high bits, slots the low ones.
//
// Declared here for the tests and the benchmark, which build keys against a
// known seed.
class KeyHash {
 public:
  // The tables from `seed`, spread by SplitMix64.
  explicit KeyHash(std::uint64_t seed) {
    for (auto& table : tables_) {
      for (std::uint64_t& word : table) {
        seed += 0x9E3779B97F4A7C15u;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        word = z ^ (z >> 31);
      }
    }
  }

  std::uint64_t operator()(std::uint32_t key) const {
    return tables_[0][key & 0xFF] ^ tables_[1][(key >> 8) & 0xFF] ^
           tables_[2][(key >> 16) & 0xFF] ^ tables_[3][key >> 24];
  }

 private:
  std::uint64_t tables_[4][256];
};

// Finds repeated keys among `groups`: every position of a key but its least
// is a repeat, and the least repeat of all is returned; nothing when every
// key is seen once. Group g's positions count from offsets[g].
//
// On `threads` threads (0: every core), without one large table touched at
// random: the pairs are first spread into partitions by a KeyHash of the
// key, and each partition is then checked in a table that stays in the
// cache. The hash's seed is drawn from the system once per run, so no file
// can choose its keys to slow the search down.
// REQUIRES: offsets.size() == groups.size(); the positions, offsets added,
// are distinct and below 2^32 - 1.
std::optional<std::uint32_t> FirstRepeat(
    std::span<const std::vector<KeyAt>> groups,
    std::span<const std::uint32_t> offsets, unsigned threads = 0);

// For tests only: FirstRepeat with the hash's seed fixed, so that a test can
// build keys that crowd one stretch of one table under it. The program
// calls FirstRepeat, whose seed changes from run to run.
std::optional<std::uint32_t> FirstRepeatWithSeed(
    std::span<const std::vector<KeyAt>> groups,
    std::span<const std::uint32_t> offsets, unsigned threads,
    std::uint64_t seed);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_PARALLEL_H_
