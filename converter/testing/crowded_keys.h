// Keys built against the repeated-id check's hash under a known seed, for
// the tests and the benchmark: the ways a file could crowd the check if it
// knew the seed.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_TESTING_CROWDED_KEYS_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_TESTING_CROWDED_KEYS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "converter/parallel.h"

namespace Velmora_Tandrell_Bin_Converter {

// Up to `limit` distinct keys whose hash under `hash` has the same
// `part(hash)` as key 0's, in rising order of their low 16 bits. `part`
// must be XOR-linear (a selection of the hash's bits), as the hash is.
//
// Found by meeting in the middle: the tabulation hash of lo | hi << 16 is
// hash(lo) ^ hash(hi << 16) ^ hash(0), so each lo's partners are the hi
// whose half of the hash matches.
template <class Part>
std::vector<std::uint32_t> KeysSharingPart(const KeyHash& hash, Part part,
                                           std::size_t limit) {
  using Key = decltype(part(std::uint64_t{0}));
  std::vector<std::pair<Key, std::uint32_t>> highs;  // (part, hi)
  highs.reserve(0x10000);
  for (std::uint32_t hi = 0; hi < 0x10000; ++hi) {
    highs.emplace_back(part(hash(hi << 16) ^ hash(0)), hi);
  }
  std::sort(highs.begin(), highs.end());
  const Key target = part(hash(0));
  std::vector<std::uint32_t> keys;
  for (std::uint32_t lo = 0; lo < 0x10000 && keys.size() < limit; ++lo) {
    const Key want = target ^ part(hash(lo));
    for (auto it = std::lower_bound(highs.begin(), highs.end(),
                                    std::make_pair(want, std::uint32_t{0}));
         it != highs.end() && it->first == want && keys.size() < limit;
         ++it) {
      keys.push_back(lo | it->second << 16);
    }
  }
  return keys;
}

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_TESTING_CROWDED_KEYS_H_
