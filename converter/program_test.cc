/*
 * Checks EndsWith against the two suffixes Main dispatches on: each row is a path with the
 * expected answer for ".bin" and for ".csv".
 */
#include "converter/program.h"

#include <gtest/gtest.h>

namespace Velmora_Tandrell_Bin_Converter {
namespace {

TEST(EndsWithTest, ExactCaseSensitiveSuffix) {
  const struct {
    const char* path;
    bool bin;
    bool csv;
  } kCases[] = {
      {"en-US.bin", true, false}, {"a/b/en-US.csv", false, true},
      {".bin", true, false},      {"", false, false},
      {"x.BIN", false, false},    {"x.Bin", false, false},
      {"x.CSV", false, false},    {"x.bin ", false, false},
      {"x.csv.bin", true, false}, {"x.bin.csv", false, true},
      {"bin", false, false},      {"x.txt", false, false},
  };
  // The rows cover an empty path, a suffix without its dot, other cases, a trailing space and two
  // suffixes, where only the last counts.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(EndsWith(c.path, ".bin"), c.bin);
    EXPECT_EQ(EndsWith(c.path, ".csv"), c.csv);
  }
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
