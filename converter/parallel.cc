#include "converter/parallel.h"

#include <algorithm>
#include <exception>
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

std::uint64_t Pack(std::uint32_t id, std::uint32_t line) {
  return (static_cast<std::uint64_t>(id) << 32) | (line + 1ull);
}
std::uint32_t IdOf(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot >> 32);
}
std::uint32_t LineOf(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot) - 1;
}

}  // namespace

IdLineMap::IdLineMap(std::size_t maxInserts) {
  std::size_t capacity = 16;
  int bits = 4;
  while (capacity < 2 * maxInserts) {
    capacity *= 2;
    ++bits;
  }
  // Every slot starts empty (0). Zeroed on all cores rather than by the
  // allocation, so that touching a large table's pages for the first time
  // is spread over the threads too.
  slots_ = std::make_unique_for_overwrite<std::uint64_t[]>(capacity);
  std::uint64_t* slots = slots_.get();
  ParallelFor(capacity, std::size_t{1} << 16, 0,
              [slots](std::size_t begin, std::size_t end) {
                std::fill(slots + begin, slots + end, std::uint64_t{0});
              });
  mask_ = capacity - 1;
  shift_ = 64 - bits;
}

std::uint32_t IdLineMap::Insert(std::uint32_t id, std::uint32_t line) {
  // Relaxed order is enough: the slots publish no other data, and the
  // loop's join orders everything before the map is read.
  constexpr auto kOrder = std::memory_order_relaxed;
  const std::uint64_t mine = Pack(id, line);
  // Fibonacci hashing spreads sequential ids over the whole table.
  std::size_t i =
      static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  for (;;) {
    std::atomic_ref<std::uint64_t> slot(slots_[i]);
    std::uint64_t seen = slot.load(kOrder);
    if (seen == 0) {
      if (slot.compare_exchange_weak(seen, mine, kOrder)) {
        return kNoDuplicate;
      }
      continue;  // lost the race for this slot: look at it again
    }
    if (IdOf(seen) != id) {
      i = (i + 1) & mask_;
      continue;
    }
    // The id's slot never changes id again; only its line goes down.
    for (;;) {
      if (LineOf(seen) < line) return line;
      if (slot.compare_exchange_weak(seen, mine, kOrder)) {
        return LineOf(seen);
      }
    }
  }
}

}  // namespace Velmora_Tandrell_Bin_Converter
