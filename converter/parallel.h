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

// Finds repeated keys among `groups`: every position of a key but its least
// is a repeat, and the least repeat of all is returned; nothing when every
// key is seen once. Group g's positions count from offsets[g].
//
// On `threads` threads (0: every core), without one large table touched at
// random: the pairs are first spread into partitions by a hash of the key,
// and each partition is then checked in a table that stays in the cache.
// REQUIRES: offsets.size() == groups.size(); the positions, offsets added,
// are distinct and below 2^32 - 1.
std::optional<std::uint32_t> FirstRepeat(
    std::span<const std::vector<KeyAt>> groups,
    std::span<const std::uint32_t> offsets, unsigned threads = 0);

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_PARALLEL_H_
