// Writes a realistic ".csv" workload for the benchmark: a header and
// `count` entries with distinct ids in shuffled order, texts mostly 10 to
// 120 code units long, about 10% empty, mixing ASCII, accented Latin,
// Cyrillic, CJK and some characters outside the basic plane. The file is
// exactly what the converter writes back for the ".bin" made from it.
//
// With ID_STEP every id is a multiple of it (4096: ids that differ only in
// their high bits); the default, 1, gives ids over the whole range.
//
// usage: make_workload COUNT OUT.csv [SEED [ID_STEP]]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: make_workload COUNT OUT.csv [SEED [ID_STEP]]\n");
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  const std::uint64_t step = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  // There are (2^32 - 1) / step + 1 multiples of step below 2^32.
  if (step == 0 || step > 0xFFFFFFFF || count > 0xFFFFFFFF / step + 1) {
    std::fprintf(stderr, "make_workload: no %zu distinct multiples of %llu\n",
                 count, static_cast<unsigned long long>(step));
    return 2;
  }
  std::mt19937_64 rng(seed);

  // Distinct ids over the whole 32-bit range, in random order. Rounding
  // down to a multiple of 1 changes nothing, so the default workload stays
  // the same.
  std::vector<std::uint32_t> ids;
  ids.reserve(count);
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(count * 2);
  while (ids.size() < count) {
    auto id = static_cast<std::uint32_t>(rng());
    id -= static_cast<std::uint32_t>(id % step);
    if (seen.insert(id).second) ids.push_back(id);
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
