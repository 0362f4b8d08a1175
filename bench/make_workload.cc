// Writes a realistic ".csv" workload for the benchmark: a header and
// `count` entries with distinct ids in shuffled order, texts mostly 10 to
// 120 code units long, about 10% empty, mixing ASCII, accented Latin,
// Cyrillic, CJK and some characters outside the basic plane. The file is
// exactly what the converter writes back for the ".bin" made from it.
//
// With ID_STEP every id is a multiple of it (4096: ids that differ only in
// their high bits); the default, 1, gives ids over the whole range.
//
// With crowd=HASH_SEED instead, the ids are built against the converter's
// repeated-id check as it would run with its hash seeded by HASH_SEED: all
// in one partition, on neighbouring slots of its table. The converter draws
// a seed of its own in every run, so it should take them in its stride.
//
// usage: make_workload COUNT OUT.csv [SEED [ID_STEP | crowd=HASH_SEED]]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "converter/parallel.h"
#include "converter/testing/crowded_keys.h"

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `count` distinct ids, in random order, that under KeyHash(hashSeed) all
// share the high bits that pick a partition and fall within a stretch of
// neighbouring slots of that partition's table, sized as FirstRepeat sizes
// them (converter/parallel.cc) for `count` keys in one partition. Nothing
// when there are not that many.
std::vector<std::uint32_t> CrowdedIds(std::size_t count, std::uint64_t hashSeed,
                                      std::mt19937_64& rng) {
  using Velmora_Tandrell_Bin_Converter::KeyHash;
  int partitionBits = 0;
  while (partitionBits < 16 && (count >> partitionBits) > 4096) ++partitionBits;
  int slotBits = 4;
  while ((std::size_t{1} << slotBits) < 2 * count) ++slotBits;
  // A stretch of 2^stretchBits slots, with about twice as many ids to pick
  // from as wanted: the ids fix the partition bits and the slot bits above
  // the stretch's.
  int stretchBits = 0;
  while (stretchBits < slotBits &&
         (std::uint64_t{1} << (32 - (partitionBits + slotBits - stretchBits))) <
             2 * count)
    ++stretchBits;
  auto fixedPart = [&](std::uint64_t hash) {
    const std::uint64_t partition =
        partitionBits == 0 ? 0 : hash >> (64 - partitionBits);
    const std::uint64_t slot = hash & ((std::uint64_t{1} << slotBits) - 1);
    return partition << (slotBits - stretchBits) | slot >> stretchBits;
  };

  const KeyHash hash(hashSeed);
  const std::uint64_t target = fixedPart(hash(0));
  std::vector<std::uint32_t> ids = Velmora_Tandrell_Bin_Converter::
      KeysSharingPart(hash, fixedPart, SIZE_MAX);
  std::shuffle(ids.begin(), ids.end(), rng);
  if (ids.size() < count) return {};
  ids.resize(count);
  for (std::uint32_t id : ids) {
    if (fixedPart(hash(id)) != target) return {};
  }
  std::fprintf(stderr,
               "make_workload: %zu ids in one of 2^%d partitions, on 2^%d of "
               "its table's 2^%d slots, under hash seed %#llx\n",
               count, partitionBits, stretchBits, slotBits,
               static_cast<unsigned long long>(hashSeed));
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: make_workload COUNT OUT.csv "
                 "[SEED [ID_STEP | crowd=HASH_SEED]]\n");
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  const bool crowd = argc > 4 && std::strncmp(argv[4], "crowd=", 6) == 0;
  const std::uint64_t step =
      argc > 4 && !crowd ? std::strtoull(argv[4], nullptr, 10) : 1;
  // There are (2^32 - 1) / step + 1 multiples of step below 2^32.
  if (step == 0 || step > 0xFFFFFFFF || count > 0xFFFFFFFF / step + 1) {
    std::fprintf(stderr, "make_workload: no %zu distinct multiples of %llu\n",
                 count, static_cast<unsigned long long>(step));
    return 2;
  }
  std::mt19937_64 rng(seed);

  std::vector<std::uint32_t> ids;
  if (crowd) {
    ids = CrowdedIds(count, std::strtoull(argv[4] + 6, nullptr, 0), rng);
    if (ids.empty()) {
      std::fprintf(stderr, "make_workload: no %zu crowded ids\n", count);
      return 2;
    }
  } else {
    // Distinct ids over the whole 32-bit range, in random order. Rounding
    // down to a multiple of 1 changes nothing, so the default workload stays
    // the same.
    ids.reserve(count);
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(count * 2);
    while (ids.size() < count) {
      auto id = static_cast<std::uint32_t>(rng());
      id -= static_cast<std::uint32_t>(id % step);
      if (seen.insert(id).second) ids.push_back(id);
    }
  }

  const char* ascii =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789      "
      ".,!?'-:;()";
  const std::size_t asciiCount = std::char_traits<char>::length(ascii);
  const char32_t accented[] = {U'é', U'è', U'ê', U'à', U'ç', U'ö', U'ü',
                               U'ä', U'ß', U'ñ', U'ø', U'å', U'œ', U'í'};
  std::uniform_int_distribution<int> length(10, 120);
  std::uniform_int_distribution<int> percent(0, 99);

  std::string out;
  out.reserve(count * 120);
  out += "#1\r\n#0\r\n#en-US\r\n#en\r\n#english(us)\r\nLocalizedTextId,Text\r\n";
  for (std::uint32_t id : ids) {
    out += '"';
    out += std::to_string(id);
    out += "\",\"";
    if (percent(rng) >= 10) {
      // Each text leans on one script, like a real translation table.
      int script = percent(rng);
      int units = length(rng);
      for (int u = 0; u < units;) {
        int pick = percent(rng);
        if (script < 50 || pick < 40) {  // mostly ASCII, some accents
          if (script < 50 && pick < 8) {
            AppendUtf8(out, accented[rng() % std::size(accented)]);
          } else {
            out += ascii[rng() % asciiCount];
          }
          ++u;
        } else if (script < 75) {  // Cyrillic
          AppendUtf8(out, static_cast<char32_t>(0x430 + rng() % 32));
          ++u;
        } else if (script < 97 || pick < 90 || u + 2 > units) {  // CJK
          AppendUtf8(out, static_cast<char32_t>(0x4E00 + rng() % 0x5000));
          ++u;
        } else {  // outside the basic plane: two code units
          AppendUtf8(out, static_cast<char32_t>(0x1F600 + rng() % 0x50));
          u += 2;
        }
      }
    }
    out += "\"\r\n";
  }

  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
