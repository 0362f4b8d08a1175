// The parallel tools of the converter: a loop that spreads chunks of an
// index range over all cores, and a lock-free map from 32-bit text id to the
// line it came from.
//
// Built on std::thread and std::atomic only, so the same code serves every
// platform.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_PARALLEL_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_PARALLEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Lock-free map from text id to line index, for finding duplicate ids while
// many threads insert at once.
//
// Open addressing with linear probing over atomic 64-bit slots, each packing
// the id (high half) and line index + 1 (low half; 0 marks an empty slot).
// Capacity is a power of two of at least twice the inserts, so probes stay
// short and the table never fills.
class IdLineMap {
 public:
  static constexpr std::uint32_t kNoDuplicate = 0xFFFFFFFF;
  // The largest line index Insert takes.
  static constexpr std::uint32_t kMaxLine = 0xFFFFFFFE;

  // REQUIRES: at most `maxInserts` calls of Insert follow.
  explicit IdLineMap(std::size_t maxInserts);

  // Inserts (id, line) when the id is new. For an id already present the
  // slot keeps the smaller of the two lines and the larger is returned as
  // the duplicate; else kNoDuplicate. Whatever the order of inserts, the
  // lines returned are every line of an id but its first.
  // REQUIRES: line <= kMaxLine; each line is inserted at most once.
  std::uint32_t Insert(std::uint32_t id, std::uint32_t line);

 private:
  // Reached through std::atomic_ref only.
  std::unique_ptr<std::uint64_t[]> slots_;
  std::size_t mask_;
  int shift_;
};

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_PARALLEL_H_
