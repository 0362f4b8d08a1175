/*
 * Checks IsPlainFileName on a table of names: only those holding no \, / or : pass, so empty, ".."
 * and "a b" pass while "a/b", "c:x" and "..\.." fail.
 */
#include "converter/localization.h"

#include <gtest/gtest.h>

#include <string>

#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

TEST(IsPlainFileNameTest, RefusesSeparatorsAndDrivePrefixes) {
  const struct {
    std::u16string name;
    bool plain;
  } kCases[] = {
      {u"en-US", true}, {u"", true},      {u"..", true},      {u"a b", true},
      {u"a/b", false},  {u"a\\b", false}, {u"c:x", false},    {u"/", false},
      {u"\\", false},   {u":", false},    {u"..\\..", false},
  };
  for (const auto& c : kCases) {
    // The name is converted to UTF-8 so a failing case's trace shows which name it was.
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    EXPECT_EQ(IsPlainFileName(c.name), c.plain);
  }
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
