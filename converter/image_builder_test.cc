#include "converter/image_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "converter/testing/conversions.h"
#include "converter/testing/reference.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// "58 45 ..." to bytes; blanks are ignored.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n') digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The image as the program builds it, in pieces that must cover it once.
Result<Bytes> Build(const LanguageValues& header,
                    std::span<const TextEntry> entries, ImageRun run = {}) {
  return ImageOf(header, entries, run);
}

// `threads` threads and chunks of `chunkEntries` entries.
ImageRun Chunked(unsigned threads, std::size_t chunkEntries) {
  return {.threads = threads, .chunkEntries = chunkEntries};
}

// About as many entries as a block of the csv gives.
constexpr std::size_t kBlockEntries = 4096;

// Chunks of a block's entries, and of a few entries, on one thread and on
// several.
const ImageRun kRuns[] = {Chunked(1, kBlockEntries),
                          Chunked(4, kBlockEntries),
                          Chunked(1, 1),
                          Chunked(4, 1),
                          Chunked(2, 2),
                          Chunked(3, 3),
                          Chunked(4, 7)};

LanguageValues EnglishUs() { return {1, 258, u"en-US", u"en", u"english(us)"}; }

// The header up to EntryCount, and the three name slots, of EnglishUs().
const std::string kHeadStart =
    "58 45 54 4C 04 00 00 00 01 00 00 00 02 01 00 00"
    "06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "03 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00"
    "0C 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00";
const std::string kSlots =
    "65 00 6E 00 2D 00 55 00 53 00 00 00 00 00 00 00"
    "65 00 6E 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "65 00 6E 00 67 00 6C 00 69 00 73 00 68 00 28 00"
    "75 00 73 00 29 00 00 00 00 00 00 00 00 00 00 00";

TEST(ImageTest, ExactBytes) {
  const struct {
    const char* name;
    std::vector<TextEntry> entries;
    std::string tail;  // EntryCount on
  } kCases[] = {
      {"no entries",
       {},
       "00 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"
       "00 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00" +
           kSlots + "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"one text",
       {{5, "Hi", false, 2}},
       "01 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"
       "03 00 00 00 00 00 00 00 50 00 00 00 00 00 00 00" +
           kSlots +
           "05 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
           "00 00 48 00 69 00 00 00 00 00 00 00 00 00 00 00"},
      {"one empty text",
       {{7, "", false, 0}},
       "01 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"
       "00 00 00 00 00 00 00 00 50 00 00 00 00 00 00 00" +
           kSlots +
           "07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"three, the middle one empty",
       {{1, "a", false, 1}, {2, "", false, 0}, {3, "bc", false, 2}},
       "03 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"
       "05 00 00 00 00 00 00 00 60 00 00 00 00 00 00 00" +
           kSlots +
           "01 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00"
           "03 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00"
           "00 00 61 00 00 00 62 00 63 00 00 00 00 00 00 00"},
      {"worked example with an empty second text",
       {{300, "Hi", false, 2}, {301, "", false, 0}},
       "02 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"
       "03 00 00 00 00 00 00 00 50 00 00 00 00 00 00 00" +
           kSlots +
           "2C 01 00 00 01 00 00 00 2D 01 00 00 00 00 00 00"
           "00 00 48 00 69 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const ImageRun& run : kRuns) {
      SCOPED_TRACE(testing::Message() << run.threads << " threads, chunks of "
                                      << run.chunkEntries);
      Result<Bytes> image = Build(EnglishUs(), c.entries, run);
      ASSERT_TRUE(image.ok()) << image.error();
      EXPECT_EQ(image.value(), Hex(kHeadStart + c.tail));
    }
  }
}

TEST(ImageTest, Sizes) {
  // The index pads to 16 for odd counts; the end fills to 16.
  const struct {
    std::vector<TextEntry> entries;
    std::size_t size;
    std::uint64_t nameStorePtr;
  } kCases[] = {
      {{}, 176, 64},
      {{{1, "", false, 0}}, 192, 80},
      {{{1, "", false, 0}, {2, "", false, 0}}, 192, 80},
      {{{1, "", false, 0}, {2, "", false, 0}, {3, "", false, 0}}, 208, 96},
      {{{1, "abcdef", false, 6}}, 192, 80},  // 176 + 2 + 12 + 2
      {{{1, "abcdefg", false, 7}}, 208, 80},
  };
  for (const auto& c : kCases) {
    Result<Bytes> image = Build(EnglishUs(), c.entries);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.value().size(), c.size);
    EXPECT_EQ(Load64(image.value().data() + kNameStorePtrOffset),
              c.nameStorePtr);
  }
}

TEST(ImageTest, EqualTextsAreStoredTwice) {
  Result<Bytes> image =
      Build(EnglishUs(), {{{1, "ab", false, 2}, {2, "ab", false, 2}}});
  ASSERT_TRUE(image.ok());
  const std::uint8_t* p = image.value().data();
  EXPECT_EQ(Load64(p + kNameStoreLengthOffset), 6u);
  EXPECT_EQ(Load32(p + 164), 1u);
  EXPECT_EQ(Load32(p + 172), 4u);
  EXPECT_EQ(Bytes(p + 176, p + 176 + 14),
            Hex("00 00 61 00 62 00 00 00 61 00 62 00 00 00"));
}

TEST(ImageTest, LongNameLengthsAndNegativeNumbers) {
  for (std::u16string longName :
       {std::u16string(u"x"), std::u16string(u"abcdefghijklmno")}) {
    LanguageValues header = {0xFFFFFFFF, 0xFFFFFFFE, u"de-DE", u"de", longName};
    Result<Bytes> image = Build(header, {{{0xFFFFFFFF, "", false, 0}}});
    ASSERT_TRUE(image.ok());
    const std::uint8_t* p = image.value().data();
    EXPECT_EQ(Load64(p + kLongNameStringLengthOffset), longName.size() + 1);
    for (std::size_t i = 0; i < kLongNameSlotSize / 2; ++i) {
      char16_t want = i < longName.size() ? longName[i] : 0;
      EXPECT_EQ(Load16(p + 128 + 2 * i), want) << i;
    }
    EXPECT_EQ(Bytes(p + 8, p + 16), Hex("FF FF FF FF FE FF FF FF"));
    EXPECT_EQ(Bytes(p + 160, p + 168), Hex("FF FF FF FF 00 00 00 00"));
  }
}

TEST(ImageTest, TextsBecomeUtf16) {
  // é, €, 😀; then a text whose last character lost its low half.
  Result<Bytes> image = Build(
      EnglishUs(), {{{1, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false, 4},
                     {2, "a", true, 2}}});
  ASSERT_TRUE(image.ok());
  const std::uint8_t* p = image.value().data();
  EXPECT_EQ(Load64(p + kNameStoreLengthOffset), 8u);
  EXPECT_EQ(Load32(p + 172), 6u);
  EXPECT_EQ(Bytes(p + 176, p + 176 + 18),
            Hex("00 00 E9 00 AC 20 3D D8 00 DE 00 00 61 00 FD FF 00 00"));
}

// Texts of every length from 0 to 9 (chunks of a few entries then start at
// every place in their texts), of one to four bytes a character, and lone
// high surrogates.
TEST(ImageTest, SameBytesAsTheReference) {
  const std::string kCharacters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80"};
  std::vector<std::string> texts;
  for (std::size_t length = 0; length < 10; ++length) {
    for (const std::string& character : kCharacters) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += character;
      texts.push_back(text);
    }
  }
  std::vector<TextEntry> entries;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool lone = i % 3 == 1;
    entries.push_back({static_cast<std::uint32_t>(0xFFFFFFFF - 5 * i), texts[i],
                       lone, ReferenceUtf16(texts[i]).size() + (lone ? 1 : 0)});
  }
  const LanguageValues header = {0x80000000, 7, u"ja-JP", u"ja",
                                 u"\u65E5\u672C"};
  for (std::size_t count : {0u, 1u, 2u, 3u, 15u, 40u}) {
    SCOPED_TRACE(count);
    const std::span<const TextEntry> some(entries.data(), count);
    const Bytes expected =
        ReferenceImage(ReferenceContent(header, some)).value();
    for (const ImageRun& run : kRuns) {
      SCOPED_TRACE(testing::Message() << run.threads << " threads, chunks of "
                                      << run.chunkEntries);
      Result<Bytes> image = Build(header, some, run);
      ASSERT_TRUE(image.ok()) << image.error();
      EXPECT_EQ(image.value(), expected);
    }
  }
}

TEST(ImageTest, OneThreadAndManyGiveTheSameImage) {
  std::vector<std::string> texts;
  for (int i = 0; i < 30000; ++i) {
    texts.push_back(i % 5 == 0 ? "" : "text \xC3\xA9 " + std::to_string(i));
  }
  std::vector<TextEntry> entries;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    entries.push_back({static_cast<std::uint32_t>(i * 3), texts[i], false,
                       texts[i].empty() ? 0 : texts[i].size() - 1});
  }
  Result<Bytes> one = Build(EnglishUs(), entries, {.threads = 1});
  ASSERT_TRUE(one.ok()) << one.error();
  for (const ImageRun& run :
       {Chunked(2, kBlockEntries), Chunked(8, kBlockEntries),
        Chunked(0, kBlockEntries), Chunked(4, 7)}) {
    Result<Bytes> many = Build(EnglishUs(), entries, run);
    ASSERT_TRUE(many.ok()) << many.error();
    EXPECT_EQ(many.value(), one.value())
        << run.threads << " threads, chunks of " << run.chunkEntries;
  }
  // The last text sits last in the store, right before the end fill.
  const Bytes& image = one.value();
  std::uint64_t store =
      kHeaderSize + Load64(image.data() + kNameStorePtrOffset);
  std::uint32_t last = Load32(image.data() + 160 + 8 * 29999 + 4);
  EXPECT_EQ(Load16(image.data() + store + 2 * last), u't');
  EXPECT_EQ(Load64(image.data() + kNameStoreLengthOffset),
            last + texts[29999].size() - 1);  // é is one unit of two bytes
}

// More than two chunks of a block's entries; every fourth text empty.
std::vector<TextEntry> ManyEntries() {
  std::vector<TextEntry> entries;
  for (std::uint32_t i = 0; i < 9001; ++i) {
    entries.push_back(
        {i, i % 4 == 0 ? "" : "text", false, i % 4 == 0 ? 0u : 4u});
  }
  return entries;
}

TEST(WriteImagePiecesTest, PiecesCoverTheImageOnce) {
  const std::vector<TextEntry> entries = ManyEntries();
  Result<Bytes> whole = Build(EnglishUs(), entries);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole.value(),
            ReferenceImage(ReferenceContent(EnglishUs(), entries)).value());
}

TEST(WriteImagePiecesTest, NoPieceFollowsAFailureOnItsThread) {
  // Chunks of a few entries: far more chunks than threads, so a writer that
  // went on after a failure would hand over many more pieces.
  const std::vector<TextEntry> entries = ManyEntries();
  const TextEntryChunks chunks = Chunks(entries, 7);
  Result<ImageLayout> layout = PlanImage(chunks);
  ASSERT_TRUE(layout.ok());
  // The frame's pieces (1 to 3), the first chunk's records and texts, and a
  // piece well inside.
  for (int failing : {1, 3, 4, 5, 200}) {
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "failing piece " << failing << ", "
                                      << threads << " threads");
      // A full disk stays full: every piece from the failing one on fails,
      // so each thread's next piece would fail and end it. After the first
      // failure only the other threads may hand over a piece, one each.
      std::atomic<int> calls{0};
      Status status = WriteImagePieces(
          EnglishUs(), chunks, layout.value(),
          [&](std::uint64_t, std::span<const std::uint8_t>) {
            return ++calls >= failing ? Status::Error("disk full")
                                      : OkStatus();
          },
          static_cast<unsigned>(threads));
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), "disk full");
      EXPECT_LE(calls.load() - failing, threads - 1);
    }
  }
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
