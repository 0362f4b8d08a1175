/*
 * Runs ReadBinFile end to end inside a scratch folder. The first test converts a reference image
 * and compares the written csv with the reference csv. The second checks the messages returned for
 * a missing, a truncated and a badly named input.
 */
#include "converter/bin_to_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/testing/reference.h"
#include "converter/testing/scratch_folder.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// One language with two entries, the second holding empty text; only TagName varies between the
// tests.
BinContent Language(std::u16string tagName) {
  BinContent content;
  content.languageId = 1;
  content.languageCode = 258;
  content.tagName = std::move(tagName);
  content.shortName = u"en";
  content.longName = u"english(us)";
  content.entries = {{300, u"Hi"}, {7, u""}};
  return content;
}

// The conversion runs in the test's process: its errors come back to the
// caller rather than ending the process.
TEST(ReadBinFileTest, WritesTheCsvIntoTheCurrentFolder) {
  ScratchFolder folder("converter-read-bin-file");
  const std::vector<std::uint8_t> bin =
      ReferenceImage(Language(u"en-US")).value();
  folder.Put("in/x.bin", bin);
  // A csv already under the tag's name must be replaced whole.
  folder.Put("en-US.csv", std::string("an older csv, replaced whole"));
  Status converted = ReadBinFile("in/x.bin");
  ASSERT_TRUE(converted.ok()) << converted.error();
  EXPECT_EQ(folder.Get("en-US.csv"), ReferenceCsv(bin).value());
  // The listing shows the csv lands in the current folder, not beside the input in "in/".
  EXPECT_EQ(folder.Files(),
            (std::vector<std::string>{"en-US.csv", "in/x.bin"}));
}

TEST(ReadBinFileTest, ErrorsComeBackAndLeaveNothing) {
  ScratchFolder folder("converter-read-bin-file-errors");
  // "../x" reaches outside the current folder, so the name is refused.
  folder.Put("bad-tag.bin", ReferenceImage(Language(u"../x")).value());
  // 95 bytes is one short of the 96-byte header.
  folder.Put("short.bin", std::string(95, 'x'));
  folder.ExpectErrors(
      ReadBinFile,
      {
          {"none.bin", "Cannot read \"none.bin\": no such file."},
          {"short.bin",
           "\"short.bin\": the file ends inside the header: it is 95 "
           "bytes long, the header needs 96."},
          {"bad-tag.bin",
           "TagName \"../x\" can't be used as a file name: it may not "
           "hold \\, / or :."},
      });
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
