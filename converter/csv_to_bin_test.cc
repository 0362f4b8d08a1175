/*
 * Runs WriteBinFile on files in a scratch folder and compares the written ".bin" with the image
 * built by the reference writer. It also checks that failing conversions return their error
 * messages.
 */
#include "converter/csv_to_bin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/testing/reference.h"
#include "converter/testing/scratch_folder.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

constexpr char kHead[] =
    "#1\r\n#258\r\n#en-US\r\n#en\r\n#english(us)\r\nLocalizedTextId,Text\r\n";

// The conversion runs in the test's process: its errors come back to the
// caller rather than ending the process.
TEST(WriteBinFileTest, WritesTheBinIntoOutBesideTheCsv) {
  ScratchFolder folder("converter-write-bin-file");
  folder.Put("in/t.csv",
             std::string(kHead) + "\"300\",\"Hi\"\r\n\"7\",\"\"\r\n");
  Status converted = WriteBinFile("in/t.csv");
  ASSERT_TRUE(converted.ok()) << converted.error();
  // The values of kHead and the two entries in file order, including the empty text of entry 7.
  BinContent expected{
      1, 258, u"en-US", u"en", u"english(us)", {{300, u"Hi"}, {7, u""}}};
  const std::vector<std::uint8_t> image = ReferenceImage(expected).value();
  EXPECT_EQ(folder.Get("in/out/en-US.bin"),
            std::string(image.begin(), image.end()));
  // Only the csv and the new bin exist afterwards.
  EXPECT_EQ(folder.Files(),
            (std::vector<std::string>{"in/out/en-US.bin", "in/t.csv"}));
}

TEST(WriteBinFileTest, ErrorsComeBackAndLeaveNothing) {
  ScratchFolder folder("converter-write-bin-file-errors");
  folder.Put("header.csv", std::string("#1\r\n#x\r\n"));
  // "5" and "+5" read as the same id, so the second one is a duplicate.
  folder.Put("twice.csv",
             std::string(kHead) + "\"5\",\"a\"\r\n\"+5\",\"b\"\r\n");
  folder.ExpectErrors(
      WriteBinFile,
      {
          {"none.csv", "Cannot read \"none.csv\": no such file."},
          {"header.csv", "Wrong file format."},
          {"twice.csv",
           "Duplicate LocalizedTextId '5' found. Please correct your "
           "localization file."},
      });
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
