#include "converter/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace Velmora_Tandrell_Bin_Converter {
namespace {

TEST(ParallelForTest, EveryIndexExactlyOnce) {
  const std::size_t kChunk = 64;
  for (std::size_t count : {0u, 1u, 63u, 64u, 65u, 100000u}) {
    for (unsigned threads : {1u, 2u, 7u, 0u}) {
      SCOPED_TRACE(testing::Message() << count << " " << threads);
      auto seen = std::make_unique<std::atomic<int>[]>(count + 1);
      std::atomic<bool> chunkTooBig{false};
      ParallelFor(count, kChunk, threads,
                  [&](std::size_t begin, std::size_t end) {
                    if (end <= begin || end - begin > kChunk)
                      chunkTooBig = true;
                    for (std::size_t i = begin; i < end; ++i)
                      seen[i].fetch_add(1);
                  });
      EXPECT_FALSE(chunkTooBig.load());
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1);
    }
  }
}

TEST(ParallelForTest, CallerTakesPartAndOneThreadMeansCallerOnly) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> ran(1000);
  ParallelFor(ran.size(), 10, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      ran[i] = std::this_thread::get_id();
    }
  });
  EXPECT_TRUE(std::all_of(ran.begin(), ran.end(),
                          [&](std::thread::id id) { return id == caller; }));

  // With many threads the caller still runs a share: every worker waits in
  // its chunk until the caller has run one, which only a caller that takes
  // part can do.
  std::atomic<bool> callerRan{false};
  ParallelFor(64, 1, 4, [&](std::size_t, std::size_t) {
    if (std::this_thread::get_id() == caller) {
      callerRan = true;
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!callerRan && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(callerRan.load());
}

struct WorkerFailure {
  int value;
};

TEST(ParallelForTest, AWorkersExceptionStopsTheLoopAndReachesTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  constexpr std::size_t kChunks = 10000;
  std::atomic<std::size_t> startedAfterThrow{0};
  std::atomic<std::size_t> started{0};
  std::atomic<bool> thrown{false};
  auto body = [&](std::size_t, std::size_t) {
    if (thrown.load()) ++startedAfterThrow;
    ++started;
    if (std::this_thread::get_id() == caller) {
      // Leaves the workers time to take chunks of their own.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    // Two workers may throw at once: one of the two reaches the caller.
    throw WorkerFailure{thrown.exchange(true) ? 7 : 42};
  };
  try {
    ParallelFor(kChunks, 1, 4, body);
    ADD_FAILURE() << "nothing was rethrown";
  } catch (const WorkerFailure& failure) {
    EXPECT_TRUE(failure.value == 42 || failure.value == 7) << failure.value;
  }
  // A thread may have looked for more work just before the first throw was
  // recorded, but none after.
  EXPECT_LE(startedAfterThrow.load(), 4u);
  EXPECT_LT(started.load(), kChunks);

  // The caller's own exception waits for the workers and is rethrown too.
  std::atomic<bool> callerThrew{false};
  EXPECT_THROW(
      ParallelForWorkers(100, 1, 4,
                         [&](unsigned worker, std::size_t, std::size_t) {
                           if (worker == 0) {
                             callerThrew = true;
                             throw std::bad_alloc();
                           }
                           auto deadline = std::chrono::steady_clock::now() +
                                           std::chrono::seconds(20);
                           while (!callerThrew &&
                                  std::chrono::steady_clock::now() < deadline) {
                             std::this_thread::yield();
                           }
                         }),
      std::bad_alloc);
}

// Ids repeat every kIds lines; line i has id i % kIds.
constexpr std::uint32_t kIds = 1000;
constexpr std::uint32_t kLines = 200000;

struct MapRun {
  std::vector<std::uint32_t> keptLines;   // of each id, in id order
  std::vector<std::uint32_t> duplicates;  // sorted
};

MapRun InsertAll(unsigned threads) {
  IdLineMap map(kLines + kIds);
  auto duplicate = std::make_unique<std::atomic<int>[]>(kLines);
  // Line i goes in as i + 1, so that line 0 is free for probing below.
  ParallelFor(kLines, 256, threads, [&](std::size_t begin, std::size_t end) {
    // Backwards within each chunk, so later lines often come first.
    for (std::size_t i = end; i-- > begin;) {
      std::uint32_t d = map.Insert(static_cast<std::uint32_t>(i) % kIds * 7919,
                                   static_cast<std::uint32_t>(i + 1));
      if (d != IdLineMap::kNoDuplicate) duplicate[d - 1].fetch_add(1);
    }
  });
  MapRun run;
  // Line 0 is below every line inserted, so the map hands back the line it
  // kept for the id.
  for (std::uint32_t id = 0; id < kIds; ++id) {
    run.keptLines.push_back(map.Insert(id * 7919, 0) - 1);
  }
  for (std::uint32_t i = 0; i < kLines; ++i) {
    EXPECT_LE(duplicate[i].load(), 1) << "line " << i << " reported twice";
    if (duplicate[i].load() > 0) run.duplicates.push_back(i);
  }
  return run;
}

TEST(ParallelForTest, EachWorkerNumberBelongsToOneThread) {
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kCount = 4000;
    std::vector<std::thread::id> ranBy(kCount);
    std::vector<unsigned> worker(kCount);
    ParallelForWorkers(kCount, 7, threads,
                       [&](unsigned w, std::size_t begin, std::size_t end) {
                         for (std::size_t i = begin; i < end; ++i) {
                           ranBy[i] = std::this_thread::get_id();
                           worker[i] = w;
                         }
                       });
    std::vector<std::thread::id> threadOf(threads);
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_LT(worker[i], threads);
      if (threadOf[worker[i]] == std::thread::id()) {
        threadOf[worker[i]] = ranBy[i];
      }
      ASSERT_EQ(threadOf[worker[i]], ranBy[i]) << i;
    }
    // Worker 0 is the caller, when it got a chunk before the others took
    // them all.
    if (threadOf[0] != std::thread::id()) {
      EXPECT_EQ(threadOf[0], std::this_thread::get_id());
    }
  }
}

TEST(IdLineMapTest, KeepsFirstLineAndReportsEveryOtherOnceWhateverTheThreads) {
  MapRun one = InsertAll(1);
  for (std::uint32_t id = 0; id < kIds; ++id) {
    EXPECT_EQ(one.keptLines[id], id);  // the first line of each id stays
  }
  ASSERT_EQ(one.duplicates.size(), kLines - kIds);
  EXPECT_EQ(one.duplicates.front(), kIds);
  for (unsigned threads : {2u, 8u, 0u}) {
    SCOPED_TRACE(threads);
    MapRun many = InsertAll(threads);
    EXPECT_EQ(many.keptLines, one.keptLines);
    EXPECT_EQ(many.duplicates, one.duplicates);
  }
}

TEST(IdLineMapTest, SlotsHoldAnyIdAndLine) {
  IdLineMap map(4);
  EXPECT_EQ(map.Insert(0, IdLineMap::kMaxLine), IdLineMap::kNoDuplicate);
  EXPECT_EQ(map.Insert(0xFFFFFFFF, 0), IdLineMap::kNoDuplicate);
  EXPECT_EQ(map.Insert(0, 5), IdLineMap::kMaxLine);  // the smaller line stays
  EXPECT_EQ(map.Insert(0xFFFFFFFF, 9), 9u);
  // What each slot kept shows when a smaller line comes, or a larger one.
  EXPECT_EQ(map.Insert(0, 3), 5u);
  EXPECT_EQ(map.Insert(0xFFFFFFFF, 1), 1u);
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
