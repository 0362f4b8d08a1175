#include "converter/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "converter/testing/crowded_keys.h"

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

// Lines in groups of `groupLines`, each group backwards, so that later lines
// often come first; line i has key `keyOf(i)`.
struct Lines {
  std::vector<std::vector<KeyAt>> groups;
  std::vector<std::uint32_t> offsets;
};
template <class KeyOf>
Lines InGroups(std::uint32_t lines, std::uint32_t groupLines, KeyOf keyOf) {
  Lines out;
  for (std::uint32_t first = 0; first < lines; first += groupLines) {
    out.offsets.push_back(first);
    std::vector<KeyAt>& group = out.groups.emplace_back();
    for (std::uint32_t i = std::min(lines, first + groupLines); i-- > first;) {
      group.push_back(KeyAt{keyOf(i), i - first});
    }
  }
  return out;
}

template <class KeyOf>
std::optional<std::uint32_t> Repeat(std::uint32_t lines,
                                    std::uint32_t groupLines, unsigned threads,
                                    KeyOf keyOf) {
  const Lines in = InGroups(lines, groupLines, keyOf);
  return FirstRepeat(in.groups, in.offsets, threads);
}

TEST(FirstRepeatTest, TheLeastSecondPositionOfAnyKeyWhateverTheThreads) {
  constexpr std::uint32_t kLines = 200000;
  for (std::uint32_t groupLines : {1u, 256u, 50000u, kLines}) {
    for (unsigned threads : {1u, 2u, 8u, 0u}) {
      SCOPED_TRACE(testing::Message() << groupLines << " " << threads);
      // Keys repeat every 1000 lines: line 1000 repeats line 0.
      EXPECT_EQ(Repeat(kLines, groupLines, threads,
                       [](std::uint32_t i) { return i % 1000 * 7919; }),
                1000u);
      // Distinct keys, one of them seen again late and twice.
      auto late = [](std::uint32_t i) {
        return i == 150000 || i == 199999 ? 77777u * 3 : i * 3;
      };
      EXPECT_EQ(Repeat(kLines, groupLines, threads, late), 150000u);
      EXPECT_EQ(Repeat(kLines, groupLines, threads,
                       [](std::uint32_t i) { return i * 3; }),
                std::nullopt);
    }
  }
}

TEST(FirstRepeatTest, ARepeatIsFoundWhicheverPartitionItsKeyFallsIn) {
  // More keys than one partition takes, so they are spread over several.
  // Each of a spread of keys is repeated in turn at the end: whatever the
  // hash, some of these repeats fall into each partition, the last too.
  constexpr std::uint32_t kKeys = 5000;
  const struct {
    const char* name;
    std::uint32_t (*keyOf)(std::uint32_t);
  } kShapes[] = {
      {"scattered", [](std::uint32_t i) { return i * 2654435761u; }},
      {"multiples of 4096", [](std::uint32_t i) { return i << 12; }},
      {"consecutive", [](std::uint32_t i) { return i; }},
  };
  for (const auto& shape : kShapes) {
    for (unsigned threads : {1u, 3u}) {
      std::vector<std::uint32_t> missed;
      for (std::uint32_t repeated = 0; repeated < kKeys; repeated += 37) {
        const std::optional<std::uint32_t> found =
            Repeat(kKeys + 1, 1000, threads, [&](std::uint32_t i) {
              return shape.keyOf(i < kKeys ? i : repeated);
            });
        if (found != kKeys) missed.push_back(repeated);
      }
      EXPECT_EQ(missed, std::vector<std::uint32_t>{})
          << shape.name << ", " << threads << " threads";
    }
  }
}

// Which of 2^19 neighbourhoods a hash falls in: its top 8 bits (the
// partition, for up to a million keys) and the low 14 bits but the last 3
// (8 neighbouring slots of a table of 2^14, which holds up to 8192 keys).
// XOR-linear, as the hash is.
std::uint32_t Neighbourhood(std::uint64_t hash) {
  return static_cast<std::uint32_t>((hash >> 56) << 11 | (hash & 0x3FFF) >> 3);
}

// `count` distinct keys that all fall in one neighbourhood under `seed`.
std::vector<std::uint32_t> CrowdedKeys(std::uint64_t seed, std::size_t count) {
  return KeysSharingPart(KeyHash(seed), Neighbourhood, count);
}

// The largest number of `keys` that share a neighbourhood under `seed`.
std::size_t MostInOneNeighbourhood(const std::vector<std::uint32_t>& keys,
                                   std::uint64_t seed) {
  const KeyHash hash(seed);
  std::vector<std::uint32_t> parts;
  for (std::uint32_t key : keys) parts.push_back(Neighbourhood(hash(key)));
  std::sort(parts.begin(), parts.end());
  std::size_t most = 0;
  for (auto it = parts.begin(); it != parts.end();) {
    const auto end = std::upper_bound(it, parts.end(), *it);
    most = std::max<std::size_t>(most, static_cast<std::size_t>(end - it));
    it = end;
  }
  return most;
}

TEST(FirstRepeatTest, KeysBuiltToCrowdOneSeedsTableStillGiveTheFirstRepeat) {
  // More keys than one partition takes, so that there are two; under this
  // seed they all fall in one, on 8 neighbouring slots of its table: each
  // key probes past every key placed before it.
  constexpr std::uint64_t kSeed = 0x5EED;
  constexpr std::uint32_t kKeys = 4500;
  const std::vector<std::uint32_t> keys = CrowdedKeys(kSeed, kKeys);
  ASSERT_EQ(keys.size(), kKeys);
  ASSERT_EQ(MostInOneNeighbourhood(keys, kSeed), kKeys);

  // Line i holds keys[i] unless a case repeats an earlier line's key there.
  const struct {
    const char* name;
    std::uint32_t lines;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;  // line, of
    std::optional<std::uint32_t> want;
  } kCases[] = {
      {"distinct", kKeys, {}, std::nullopt},
      {"the last line repeats the first", kKeys + 1, {{kKeys, 0}}, kKeys},
      {"the least repeat is not the latest key's",
       kKeys + 2,
       {{kKeys, kKeys - 1}, {kKeys + 1, 0}, {3000, 2999}, {2000, 1500}},
       2000},
      {"three times: the second", kKeys, {{20, 10}, {30, 10}}, 20},
  };
  for (const auto& c : kCases) {
    auto keyOf = [&](std::uint32_t i) {
      for (const auto& [line, of] : c.repeats) {
        if (line == i) return keys[of];
      }
      return keys[i];
    };
    for (std::uint32_t groupLines : {1000u, c.lines}) {
      const Lines in = InGroups(c.lines, groupLines, keyOf);
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", groups of " << groupLines << ", "
                     << threads << " threads");
        EXPECT_EQ(FirstRepeatWithSeed(in.groups, in.offsets, threads, kSeed),
                  c.want);
      }
    }
    // This run's seed finds the same.
    const Lines in = InGroups(c.lines, c.lines, keyOf);
    EXPECT_EQ(FirstRepeat(in.groups, in.offsets, 4), c.want) << c.name;
  }
}

TEST(FirstRepeatTest, KeysBuiltToCrowdOneSeedsTableSpreadUnderAnother) {
  const std::vector<std::uint32_t> keys = CrowdedKeys(0x5EED, 4500);
  ASSERT_EQ(MostInOneNeighbourhood(keys, 0x5EED), keys.size());
  // 4500 keys over 2^19 neighbourhoods: a few share one, never dozens.
  for (std::uint64_t seed : {0x5EEEull, 0ull, ~0ull}) {
    EXPECT_LE(MostInOneNeighbourhood(keys, seed), 4u) << seed;
  }
}

TEST(FirstRepeatTest, AnyKeyAndPosition) {
  const std::vector<std::vector<KeyAt>> groups = {
      {{0xFFFFFFFF, 3}, {0, 0xFFFFFFF0}}, {{0, 5}, {0xFFFFFFFF, 9}}};
  const std::uint32_t offsets[] = {0, 10};
  // Key 0 at 0xFFFFFFF0 and 15; 0xFFFFFFFF at 3 and 19: 19 repeats first.
  EXPECT_EQ(FirstRepeat(groups, offsets, 1), 19u);
  EXPECT_EQ(FirstRepeat({}, {}, 1), std::nullopt);
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
