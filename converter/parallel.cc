#include "converter/parallel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace Velmora_Tandrell_Bin_Converter {

unsigned HardwareThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void ParallelFor(std::size_t count, std::size_t chunk, unsigned threads,
                 const std::function<void(std::size_t, std::size_t)>& body) {
  ParallelForWorkers(count, chunk, threads,
                     [&body](unsigned, std::size_t begin, std::size_t end) {
                       body(begin, end);
                     });
}

void ParallelForWorkers(
    std::size_t count, std::size_t chunk, unsigned threads,
    const std::function<void(unsigned, std::size_t, std::size_t)>& body) {
  if (count == 0) return;
  if (threads == 0) threads = HardwareThreads();
  std::size_t chunks = (count - 1) / chunk + 1;
  std::size_t workers = std::min<std::size_t>(threads, chunks) - 1;

  std::atomic<std::size_t> next{0};
  // The first exception wins: whoever sets `failed` first stores it, and
  // the joins below make the store visible to the caller.
  std::atomic<bool> failed{false};
  std::exception_ptr firstError;
  auto run = [&](unsigned worker) noexcept {
    try {
      while (!failed.load(std::memory_order_relaxed)) {
        std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= count) return;
        body(worker, begin, std::min(count, begin + chunk));
      }
    } catch (...) {
      if (!failed.exchange(true)) firstError = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      pool.emplace_back(run, static_cast<unsigned>(i + 1));
    } catch (...) {
      // No thread (std::system_error) or no memory for its state: the
      // threads already running, and this one, do the rest.
      break;
    }
  }
  run(0);
  // join() makes every write of the workers visible to the caller.
  for (std::thread& t : pool) t.join();
  if (firstError) std::rethrow_exception(firstError);
}

Status ParallelForUntilError(
    std::size_t count, std::size_t chunk, unsigned threads,
    const std::function<Status(unsigned, std::size_t, std::size_t)>& body) {
  // Carried out of the loop like any exception, which stops the loop.
  struct Failed {
    std::string error;
  };
  try {
    ParallelForWorkers(
        count, chunk, threads,
        [&body](unsigned worker, std::size_t begin, std::size_t end) {
          Status status = body(worker, begin, end);
          if (!status.ok()) throw Failed{status.error()};
        });
  } catch (Failed& failed) {
    return Status::Error(std::move(failed.error));
  }
  return OkStatus();
}

namespace {

// This run's seed. The system's random source, mixed with a clock reading
// and a stack address (which address-space layout randomisation moves):
// where the source is missing or throws, the seed still differs from run
// to run, and so it does where the library's random_device gives the same
// numbers in every run, as some older MinGW-w64 ones did.
std::uint64_t RunSeed() {
  const int onTheStack = 0;
  const auto now = std::chrono::high_resolution_clock::now().time_since_epoch();
  std::uint64_t seed =
      static_cast<std::uint64_t>(now.count()) ^
      (std::uint64_t{reinterpret_cast<std::uintptr_t>(&onTheStack)} << 20);
  try {
    std::random_device source;
    seed ^= std::uint64_t{source()} << 32;
    seed ^= source();
  } catch (const std::exception&) {
    // No random source: the clock and the address alone.
  }
  return seed;
}

// The least repeat among `pairs`, one partition's: each slot holds a key
// with its least and second least position.
std::uint32_t LeastRepeatIn(std::span<const KeyAt> pairs, const KeyHash& hash,
                            std::vector<std::uint64_t>& slots,
                            std::vector<std::uint32_t>& seconds) {
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::size_t capacity = 16;
  while (capacity < 2 * pairs.size()) capacity *= 2;
  // A slot packs the key (high half) and its least position + 1 (low half;
  // 0 marks an empty slot).
  slots.assign(capacity, 0);
  seconds.assign(capacity, kNone);
  const std::size_t mask = capacity - 1;
  std::uint32_t least = kNone;
  for (const KeyAt& pair : pairs) {
    // The low bits of the hash: the high ones chose the partition.
    std::size_t i = static_cast<std::size_t>(hash(pair.key) & mask);
    for (;;) {
      const std::uint64_t slot = slots[i];
      if (slot == 0) {
        slots[i] = std::uint64_t{pair.key} << 32 | (pair.position + 1ull);
        break;
      }
      if (static_cast<std::uint32_t>(slot >> 32) != pair.key) {
        i = (i + 1) & mask;
        continue;
      }
      // Seen before: of the three positions, the least stays first, the
      // next is this key's least repeat.
      const auto first = static_cast<std::uint32_t>(slot) - 1;
      std::uint32_t repeat = pair.position;
      if (repeat < first) {
        slots[i] = std::uint64_t{pair.key} << 32 | (repeat + 1ull);
        repeat = first;
      }
      seconds[i] = std::min(seconds[i], repeat);
      least = std::min(least, seconds[i]);
      break;
    }
  }
  return least;
}

std::optional<std::uint32_t> FirstRepeatBy(
    const KeyHash& hash, std::span<const std::vector<KeyAt>> groups,
    std::span<const std::uint32_t> offsets, unsigned threads) {
  std::size_t total = 0;
  for (const std::vector<KeyAt>& group : groups) total += group.size();
  // About 4096 keys a partition: its table fits in a core's cache.
  int bits = 0;
  while (bits < 16 && (total >> bits) > 4096) ++bits;
  const std::size_t partitions = std::size_t{1} << bits;
  auto partitionOf = [bits, &hash](std::uint32_t key) -> std::size_t {
    return bits == 0 ? 0 : static_cast<std::size_t>(hash(key) >> (64 - bits));
  };

  // Count each group's pairs per partition, then give every (partition,
  // group) its stretch of one array, partitions one after the other.
  std::vector<std::size_t> at(groups.size() * partitions);
  ParallelFor(groups.size(), 1, threads,
              [&](std::size_t begin, std::size_t end) {
                for (std::size_t g = begin; g < end; ++g) {
                  for (const KeyAt& pair : groups[g])
                    ++at[g * partitions + partitionOf(pair.key)];
                }
              });
  std::vector<std::size_t> partitionStart(partitions + 1);
  std::size_t next = 0;
  for (std::size_t p = 0; p < partitions; ++p) {
    partitionStart[p] = next;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::size_t count = at[g * partitions + p];
      at[g * partitions + p] = next;
      next += count;
    }
  }
  partitionStart[partitions] = next;
  std::vector<KeyAt> spread(total);
  ParallelFor(groups.size(), 1, threads,
              [&](std::size_t begin, std::size_t end) {
                for (std::size_t g = begin; g < end; ++g) {
                  for (const KeyAt& pair : groups[g]) {
                    spread[at[g * partitions + partitionOf(pair.key)]++] =
                        KeyAt{pair.key, pair.position + offsets[g]};
                  }
                }
              });

  std::atomic<std::uint32_t> least{0xFFFFFFFF};
  ParallelFor(partitions, 1, threads, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> slots;
    std::vector<std::uint32_t> seconds;
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint32_t repeat = LeastRepeatIn(
          std::span(spread).subspan(partitionStart[p],
                                    partitionStart[p + 1] - partitionStart[p]),
          hash, slots, seconds);
      std::uint32_t seen = least.load(std::memory_order_relaxed);
      while (repeat < seen && !least.compare_exchange_weak(
                                  seen, repeat, std::memory_order_relaxed)) {
      }
    }
  });
  const std::uint32_t found = least.load(std::memory_order_relaxed);
  if (found == 0xFFFFFFFF) return std::nullopt;
  return found;
}

}  // namespace

std::optional<std::uint32_t> FirstRepeat(
    std::span<const std::vector<KeyAt>> groups,
    std::span<const std::uint32_t> offsets, unsigned threads) {
  // Drawn once, on the first call; the same for the rest of the run.
  static const KeyHash runHash(RunSeed());
  return FirstRepeatBy(runHash, groups, offsets, threads);
}

std::optional<std::uint32_t> FirstRepeatWithSeed(
    std::span<const std::vector<KeyAt>> groups,
    std::span<const std::uint32_t> offsets, unsigned threads,
    std::uint64_t seed) {
  return FirstRepeatBy(KeyHash(seed), groups, offsets, threads);
}

}  // namespace Velmora_Tandrell_Bin_Converter
