/*
 * Tests for the writer that turns a .bin into its csv. Each test builds a .bin image from
 * BinContent with ReferenceImage, converts it with CsvOfBin under chosen thread counts, chunk
 * sizes and flush sizes, and compares the result with a literal csv or with ReferenceCsv, byte for
 * byte or error for error. The cases cover the header lines and number formats, UTF-8 forms
 * including lone surrogates, the texts and names that are refused, damaged files, texts longer
 * than a flush, a total of texts beyond what a .bin holds, and a sink that fails partway.
 */
#include "converter/csv_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "converter/bin_layout.h"
#include "converter/bin_reader.h"
#include "converter/csv_reader.h"
#include "converter/testing/conversions.h"
#include "converter/testing/reference.h"
#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

// A file of these head values and names, and no entries.
BinContent Head(std::uint32_t tag, std::uint32_t unk,
                std::u16string tagName = u"en-US",
                std::u16string shortName = u"en",
                std::u16string longName = u"english(us)") {
  BinContent head;
  // LanguageId is printed through a signed 32-bit cast and LanguageCode as an unsigned number,
  // which NumbersAsSignedIdUnsignedCodeAndIds checks at both ends of the range.
  head.languageId = tag;
  head.languageCode = unk;
  head.tagName = std::move(tagName);
  head.shortName = std::move(shortName);
  head.longName = std::move(longName);
  return head;
}

// Two outcomes match only when both succeed with the same csv or both fail with the same message;
// a success never matches a failure.
bool SameOutcome(const Result<std::string>& a, const Result<std::string>& b) {
  return a.ok() ? b.ok() && a.value() == b.value()
                : !b.ok() && a.error() == b.error();
}

// The csv that the program writes for the .bin of `head` and `entries`, or
// its error. Also made in the smallest pieces on two threads, which must
// give the same.
Result<std::string> Compose(BinContent head, std::vector<BinText> entries) {
  head.entries = std::move(entries);
  const Bytes bin = ReferenceImage(head).value();
  Result<std::string> usual = CsvOfBin(bin, {.threads = 1});
  // Two threads, one entry per chunk and the least flush size, so every line is its own chunk and
  // longer lines are handed over in several pieces.
  Result<std::string> small = CsvOfBin(bin, {2, 1, kMinCsvFlushBytes});
  if (!SameOutcome(usual, small)) {
    // The small run's csv or error goes into the message, so a failing test shows what the split
    // run produced.
    return Result<std::string>::Error(
        "in small pieces: " + (small.ok() ? small.value() : small.error()));
  }
  return usual;
}

// The csv of one text with id 1 under the usual head, or its error.
Result<std::string> ComposeOne(std::u16string_view text) {
  return Compose(Head(1, 0), {{1, std::u16string(text)}});
}

// LanguageId 1, LanguageCode 0 and the three default names, each behind '#' and ending in CR LF,
// then the column line.
constexpr char kUsualHead[] =
    "#1\r\n#0\r\n#en-US\r\n#en\r\n#english(us)\r\nLocalizedTextId,Text\r\n";

TEST(BinToCsvTest, WorkedExample) {
  // The line is quote, "300", the three-byte separator, "Hi", quote, CR LF: 12 bytes, which
  // matches the plan's size of 17 - 10 + 3 digits + 2 bytes of text.
  Result<std::string> csv = Compose(Head(1, 258), {{300, u"Hi"}});
  ASSERT_TRUE(csv.ok()) << csv.error();
  EXPECT_EQ(csv.value(),
            "#1\r\n#258\r\n#en-US\r\n#en\r\n#english(us)\r\n"
            "LocalizedTextId,Text\r\n\"300\",\"Hi\"\r\n");
}

// With no entries there are no chunks, chunkStarts holds only the head's size, and WriteCsv hands
// over just the head.
TEST(BinToCsvTest, NoEntriesGivesTheSixHeadLines) {
  Result<std::string> csv = Compose(Head(1, 0), {});
  ASSERT_TRUE(csv.ok());
  EXPECT_EQ(csv.value(), kUsualHead);
}

TEST(BinToCsvTest, EntriesInIndexOrderWithQuotesAndCommasAsTheyAre) {
  // Id 5 appears twice and both lines are kept in index order; none of these texts holds
  // quote-comma-quote or ends with quote-comma, so their quotes and commas pass through unescaped.
  Result<std::string> csv =
      Compose(Head(1, 0), {{5, u"Hello"},
                           {7, u""},
                           {12, u"Say \"hi\", then leave"},
                           {5, u",\"starts with comma, quote"},
                           {2, u"{0} \"\" \t braces, tab, doubled quotes"}});
  ASSERT_TRUE(csv.ok()) << csv.error();
  EXPECT_EQ(csv.value(), std::string(kUsualHead) +
                             "\"5\",\"Hello\"\r\n"
                             "\"7\",\"\"\r\n"
                             "\"12\",\"Say \"hi\", then leave\"\r\n"
                             "\"5\",\",\"starts with comma, quote\"\r\n"
                             "\"2\",\"{0} \"\" \t braces, tab, doubled "
                             "quotes\"\r\n");
}

TEST(BinToCsvTest, NumbersAsSignedIdUnsignedCodeAndIds) {
  Result<std::string> csv =
      Compose(Head(0xFFFFFFFF, 0xFFFFFFFF, u"x", u"y", u"z"),
              {{0, u"a"}, {2147483648u, u"b"}, {4294967295u, u"c"}});
  ASSERT_TRUE(csv.ok());
  EXPECT_EQ(csv.value(),
            "#-1\r\n#4294967295\r\n#x\r\n#y\r\n#z\r\nLocalizedTextId,Text\r\n"
            "\"0\",\"a\"\r\n\"2147483648\",\"b\"\r\n\"4294967295\",\"c\"\r\n");
  // 0x80000000 gives the widest signed value, and empty names give a bare '#' line.
  csv = Compose(Head(0x80000000, 2147483647, u"", u"", u""), {});
  ASSERT_TRUE(csv.ok());
  EXPECT_EQ(csv.value(),
            "#-2147483648\r\n#2147483647\r\n#\r\n#\r\n#\r\n"
            "LocalizedTextId,Text\r\n");
}

// Each case sits at an edge between the one-, two-, three- and four-byte forms; surrogates that
// are not part of a pair become EF BF BD.
TEST(BinToCsvTest, EncodesUtf8) {
  const struct {
    std::u16string text;
    std::string utf8;
  } kCases[] = {
      {u"\u007F", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\u041F\u0440\u0438", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {u"\u4F60\u597D", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {u"\uFEFF\uFFFF", "\xEF\xBB\xBF\xEF\xBF\xBF"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      // Surrogates outside a pair have no UTF-8 form.
      {std::u16string{0xD83D}, "\xEF\xBF\xBD"},
      {std::u16string{0xDE00, 'a'},
       "\xEF\xBF\xBD"
       "a"},
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // Long enough for four units at a time, non-ASCII at each place.
      {u"abc\u00E9defghij",
       "abc\xC3\xA9"
       "defghij"},
      {u"abcdefg\U0001F600", "abcdefg\xF0\x9F\x98\x80"},
      {u"\u00E9bcdefgh",
       "\xC3\xA9"
       "bcdefgh"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    Result<std::string> csv = ComposeOne(c.text);
    ASSERT_TRUE(csv.ok()) << csv.error();
    EXPECT_EQ(csv.value(),
              std::string(kUsualHead) + "\"1\",\"" + c.utf8 + "\"\r\n");
    // Names go through Utf16ToUtf8, so it must give the same bytes as the streamed text path.
    EXPECT_EQ(Utf16ToUtf8(c.text), c.utf8);
  }
}

TEST(BinToCsvTest, ManyNonAsciiTexts) {
  // Three bytes for each of these units.
  std::vector<BinText> texts;
  std::string expected = kUsualHead;
  // Each line holds 12 bytes of three-byte forms plus 0 to 6 x's; in the split run all 2000
  // entries are separate chunks.
  for (std::uint32_t id = 0; id < 2000; ++id) {
    texts.push_back(
        {id, u"\u4F60\u597D\u4E16\u754C" + std::u16string(id % 7, u'x')});
    expected += "\"" + std::to_string(id) +
                "\",\"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C" +
                std::string(id % 7, 'x') + "\"\r\n";
  }
  Result<std::string> csv = Compose(Head(1, 0), texts);
  ASSERT_TRUE(csv.ok());
  EXPECT_EQ(csv.value(), expected);
}

// The reading side splits a line at each quote-comma-quote and takes the
// second part less its last character; a line break cuts the line. So a
// text comes back iff, with the closing quote after it, it holds no
// quote-comma-quote and no CR or LF.
bool ComesBack(const std::u16string& text) {
  // The closing quote turns a text ending in quote-comma into one holding quote-comma-quote; for
  // example `ends",` becomes `ends","`. One search therefore covers both refusals.
  const std::u16string closed = text + u"\"";
  return closed.find(u"\",\"") == std::u16string::npos &&
         text.find_first_of(u"\r\n") == std::u16string::npos;
}

TEST(BinToCsvTest, RefusesExactlyTheTextsThatWouldNotComeBack) {
  // Every text of up to six units over these, each also behind seven
  // letters so that it meets the four-unit path at every alignment.
  const char16_t kAlphabet[] = {u'a', u'"', u',', u'\r', u'\n'};
  // Breadth first: `begin` walks the list as it grows, adding five longer texts behind each one.
  // The first text of length six stops it, because every text after it is also six long, so all 1
  // + 5 + ... + 5^6 = 19531 texts are built.
  std::vector<std::u16string> texts = {u""};
  for (std::size_t begin = 0; begin < texts.size(); ++begin) {
    if (texts[begin].size() == 6) break;
    for (char16_t unit : kAlphabet) texts.push_back(texts[begin] + unit);
  }
  int refused = 0;
  for (const std::u16string& base : texts) {
    for (const std::u16string& text : {base, u"abcdefg" + base}) {
      Result<std::string> csv = ComposeOne(text);
      // The writer refuses a text exactly when this plain search says it would not come back,
      // which checks TextFaults and its four-unit path against a simple rule.
      ASSERT_EQ(csv.ok(), ComesBack(text)) << Utf16ToUtf8(text);
      if (csv.ok()) {
        EXPECT_EQ(csv.value(), std::string(kUsualHead) + "\"1\",\"" +
                                   Utf16ToUtf8(text) + "\"\r\n");
      } else {
        ++refused;
      }
    }
  }
  // Makes sure the alphabet produced refusals at all, so the test cannot pass by accepting
  // everything.
  EXPECT_GT(refused, 0);
}

TEST(BinToCsvTest, RefusalMessagesNameTheEntryAndWhy) {
  const struct {
    std::u16string text;
    const char* why;
  } kCases[] = {
      {u"one\r\ntwo", "holds a line break (CR or LF)"},
      {u"a long text with a line break\n", "holds a line break (CR or LF)"},
      {u"a\",\"b", "holds \",\" (quote, comma, quote)"},
      {u"\",\"", "holds \",\" (quote, comma, quote)"},
      {u"ends\",", "ends with \", (quote, comma)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The bad text sits between two good ones, so the message must name entry 2, counted from 1,
    // and its id 300 rather than a neighbour.
    Result<std::string> csv =
        Compose(Head(1, 0), {{5, u"fine"}, {300, c.text}, {7, u"also fine"}});
    ASSERT_FALSE(csv.ok());
    EXPECT_EQ(csv.error(),
              std::string("the text of entry 2 (id 300) ") + c.why +
                  ", which the csv can't carry unchanged, so nothing was "
                  "written.");
  }
}

TEST(BinToCsvTest, NamesMayHoldAnythingButLineBreaks) {
  Result<std::string> csv =
      Compose(Head(1, 0, u"a\",\"b", u"x,", u"long \",\" name\","), {});
  ASSERT_TRUE(csv.ok());
  EXPECT_EQ(csv.value(),
            "#1\r\n#0\r\n#a\",\"b\r\n#x,\r\n#long \",\" name\",\r\n"
            "LocalizedTextId,Text\r\n");
  const struct {
    BinContent head;
    const char* which;
  } kCases[] = {
      {Head(1, 0, u"en\rUS"), "TagName"},
      {Head(1, 0, u"en-US", u"\n"), "ShortName"},
      {Head(1, 0, u"en-US", u"en", u"english\r\n(us)"), "LongName"},
  };
  // Each case has one bad name, and the message must name that field.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.which);
    csv = Compose(c.head, {});
    ASSERT_FALSE(csv.ok());
    EXPECT_EQ(csv.error(), std::string(c.which) +
                               " holds a line break (CR or LF), which the csv "
                               "can't carry unchanged, so nothing was "
                               "written.");
  }
}

// The .bin of these entries under the usual head.
Bytes BinFile(std::vector<BinText> entries, std::u16string tagName = u"en-US") {
  BinContent content = Head(1, 0, std::move(tagName));
  content.entries = std::move(entries);
  return ReferenceImage(content).value();
}

// The program's pieces, and small ones that cut the entries into chunks of
// a few and the texts across flushes, on one thread and on several.
const CsvRun kRuns[] = {
    {1, kCsvChunkEntries, kCsvFlushBytes},
    {4, kCsvChunkEntries, kCsvFlushBytes},
    {1, 1, kMinCsvFlushBytes},
    {4, 1, kMinCsvFlushBytes},
    {1, 3, kMinCsvFlushBytes + 7},
    {4, 3, kMinCsvFlushBytes + 7},
    {3, 7, 100},
};

std::string Describe(const CsvRun& run) {
  return std::to_string(run.threads) + " threads, chunks of " +
         std::to_string(run.chunkEntries) + ", flushes of " +
         std::to_string(run.flushBytes);
}

// The file is taken by value, so the 8 bytes are patched in a copy and `good` stays whole for the
// next case.
Bytes Patched64(Bytes file, std::size_t at, std::uint64_t value) {
  Store64(&file[at], value);
  return file;
}

TEST(StreamedCsvTest, SameBytesOrSameErrorAsTheReference) {
  std::vector<BinText> many;
  for (std::uint32_t i = 0; i < 50; ++i) {
    // Every seventh text is empty; the others have 3*i letters, so the lengths vary.
    std::u16string text(i % 7 == 0 ? 0 : i * 3, u'a');
    // Every fifth text, starting at i = 1, also gets two- and three-byte forms, a surrogate pair
    // and a lone low surrogate.
    if (i % 5 == 1) text += u"\u00E9\u4E2D\xD83D\xDE00 \xDC00";
    // The product wraps modulo 2^32, as uint32_t arithmetic does.
    many.push_back({i * 2654435761u, text});
  }
  auto faulty = [&many](std::size_t at, std::u16string text) {
    auto copy = many;
    copy[at].text = std::move(text);
    return BinFile(copy);
  };
  const Bytes good = BinFile(many);
  const struct {
    const char* name;
    Bytes file;
  } kCases[] = {
      {"no entries", BinFile({})},
      {"many entries", good},
      {"a fault in entry 3", faulty(2, u"a\r\nb")},
      {"faults in entries 40 and 30",
       [&] {
         auto copy = many;
         // Entry 40's fault comes after entry 30's in the file, so the error must name entry 30.
         // FirstTextFault gives this by walking the chunks in order, even though different workers
         // measure them.
         copy[39].text = u"x\",";
         copy[29].text = u"y\",\"z";
         return BinFile(copy);
       }()},
      {"a fault and a text past the end",
       [&] {
         Bytes file = faulty(1, u"\n");
         // Patches the second word of entry 46's 8-byte index record. PlanCsv reports read
         // failures before text faults, so this failure must win over the line break in entry 2.
         Store32(&file[kHeaderSize + kEntryIndexPtr + 8 * 45 + 4], 0x7FFFFFF0);
         return file;
       }()},
      {"a name with a line break", BinFile(many, u"en\nUS")},
      {"the last text cut off", Bytes(good.begin(), good.end() - 40)},
      {"more entries than records", Patched64(good, kEntryCountOffset, 5000)},
      {"a count of 2^31 - 1", Patched64(good, kEntryCountOffset, 0x7FFFFFFF)},
      {"a negative count", Patched64(good, kEntryCountOffset, 0xFFFFFFFF)},
      {"the index at 2^63",
       Patched64(good, kEntryIndexPtrOffset, std::uint64_t{1} << 63)},
      {"the index past the end",
       Patched64(good, kEntryIndexPtrOffset, good.size())},
      {"the header cut off", Bytes(good.begin(), good.begin() + 95)},
      {"TagName past the end",
       Patched64(good, kTagNameStringPtrOffset, good.size())},
      {"LongName at 2^63", Patched64(good, kLongNameStringPtrOffset,
                                     (std::uint64_t{1} << 63) - 96)},
      {"the store at an odd offset",
       Patched64(good, kNameStorePtrOffset,
                 Load64(&good[kNameStorePtrOffset]) + 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::string> expected = ReferenceCsv(c.file);
    // Every damaged file is tried under every run, so chunking and threading may change neither
    // the bytes nor the message.
    for (const CsvRun& run : kRuns) {
      SCOPED_TRACE(Describe(run));
      Result<std::string> streamed = CsvOfBin(c.file, run);
      ASSERT_EQ(streamed.ok(), expected.ok())
          << streamed.error() << " / " << expected.error();
      if (expected.ok()) {
        EXPECT_EQ(streamed.value(), expected.value());
      } else {
        EXPECT_EQ(streamed.error(), expected.error());
      }
    }
  }
}

// Texts are sized and written a few units at a time, with other ways for
// ASCII, two- and three-byte units and surrogates: runs of each kind meeting
// every other at every place within those few units, and at every place
// within a flush, must come out as the plain encoder has them.
TEST(StreamedCsvTest, RunsOfEveryKindMeetingAtEveryAlignment) {
  // ASCII, the 0x7F/0x80 edge, the two-byte range and its top, the three-byte range and its top,
  // two surrogate pairs, a lone high and a lone low surrogate, then quote, comma and tab.
  const std::u16string kKinds[] = {u"a",
                                   u"\x7F",
                                   u"\x80",
                                   u"\u00E9",
                                   u"\u07FF",
                                   u"\u0800",
                                   u"\u4E2D",
                                   u"\uFFFF",
                                   u"\xD83D\xDE00",
                                   u"\xDBFF\xDFFF",
                                   u"\xD800",
                                   u"\xDC00",
                                   u"\"",
                                   u",",
                                   u"\t"};
  std::vector<BinText> entries;
  std::string expected = kUsualHead;
  // A lead of zero to three x's shifts each run against the four-unit steps; with 15 kinds, five
  // counts of `first` and three of `second`, this gives 13500 entries.
  for (std::size_t lead = 0; lead < 4; ++lead) {
    for (const std::u16string& first : kKinds) {
      for (const std::u16string& second : kKinds) {
        for (std::size_t a = 1; a <= 5; ++a) {
          for (std::size_t b : {1u, 4u, 9u}) {
            std::u16string text(lead, u'x');
            for (std::size_t i = 0; i < a; ++i) text += first;
            for (std::size_t i = 0; i < b; ++i) text += second;
            // Keep clear of quote-comma-quote and a closing quote-comma.
            text += u'.';
            const auto id = static_cast<std::uint32_t>(entries.size());
            expected += "\"" + std::to_string(id) + "\",\"" +
                        ReferenceUtf8(text) + "\"\r\n";
            entries.push_back({id, text});
          }
        }
      }
    }
  }
  const Bytes file = BinFile(entries);
  Result<std::string> reference = ReferenceCsv(file);
  ASSERT_TRUE(reference.ok()) << reference.error();
  EXPECT_TRUE(reference.value() == expected);
  std::vector<CsvRun> runs(std::begin(kRuns), std::end(kRuns));
  // Every flush size up to a little more than a step's room past the least.
  for (std::size_t flush = kMinCsvFlushBytes + 1;
       flush <= kMinCsvFlushBytes + 20; ++flush) {
    runs.push_back({2, 7, flush});
  }
  for (const CsvRun& run : runs) {
    SCOPED_TRACE(Describe(run));
    Result<std::string> streamed = CsvOfBin(file, run);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_TRUE(streamed.value() == expected);
  }
}

// A text whose UTF-8 is longer than a writer's buffer goes out in pieces,
// cut anywhere, a surrogate pair included.
TEST(StreamedCsvTest, TextsLongerThanTheWriteBuffer) {
  std::u16string mixed;
  while (mixed.size() < 900000) mixed += u"a\u00E9\u4E2D\xD83D\xDE00";
  const std::u16string ascii(3000000, u'z');
  const Bytes file =
      BinFile({{1, u"before"}, {2, mixed}, {3, ascii}, {4, u"after"}});
  const std::string expected =
      std::string(kUsualHead) + "\"1\",\"before\"\r\n" + "\"2\",\"" +
      ReferenceUtf8(mixed) + "\"\r\n" + "\"3\",\"" +
      std::string(ascii.size(), 'z') + "\"\r\n\"4\",\"after\"\r\n";
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    // One entry per chunk, at the usual flush size, so each long text is carried on across several
    // flushes within its chunk.
    Result<std::string> streamed = CsvOfBin(file, {threads, 1, kCsvFlushBytes});
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_TRUE(streamed.value() == expected);
  }
}

// A lone high surrogate as the last unit before the zero unit, and the
// faults, wherever they fall among the units sized together and within a
// flush.
TEST(StreamedCsvTest, TextEndsAndFaultsAtEveryAlignment) {
  for (std::size_t lead = 0; lead < 9; ++lead) {
    const std::u16string pad(lead, u'\u00E9');
    SCOPED_TRACE(lead);
    // A lone high surrogate right before the zero unit must become EF BF BD and must not pair with
    // the terminator.
    const Bytes ends = BinFile({{1, pad + u"\xD800"}, {2, pad + u"\xD83D"}});
    for (const CsvRun& run : kRuns) {
      SCOPED_TRACE(Describe(run));
      Result<std::string> streamed = CsvOfBin(ends, run);
      ASSERT_TRUE(streamed.ok()) << streamed.error();
      EXPECT_EQ(streamed.value(),
                std::string(kUsualHead) + "\"1\",\"" + ReferenceUtf8(pad) +
                    "\xEF\xBF\xBD\"\r\n" + "\"2\",\"" + ReferenceUtf8(pad) +
                    "\xEF\xBF\xBD\"\r\n");
      for (const char16_t* fault :
           {u"\r", u"\n", u"\",\"", u"\",", u"\"\"\",\""}) {
        const Bytes file = BinFile({{1, pad + u"ok"}, {7, pad + fault}});
        Result<std::string> expected = ReferenceCsv(file);
        ASSERT_FALSE(expected.ok());
        Result<std::string> faulty = CsvOfBin(file, run);
        ASSERT_FALSE(faulty.ok());
        EXPECT_EQ(faulty.error(), expected.error());
      }
    }
  }
}

TEST(StreamedCsvTest, TextsAddingUpToMoreThanABinHoldsFailAsAWhole) {
  // One text of 2^20 units that 1100 records share: more than a .bin can
  // hold from the 1024th on.
  Bytes sharing = BinFile({{1, std::u16string(std::size_t{1} << 20, u'x')}});
  // Appends a zero-filled index of 8 bytes per record past the existing data.
  sharing.resize(sharing.size() + 8 * 1100, 0);
  Store64(&sharing[kEntryCountOffset], 1100);
  Store64(&sharing[kEntryIndexPtrOffset], sharing.size() - 8 * 1100 - 96);
  for (std::size_t i = 0; i < 1100; ++i) {
    // Every record gets its own id and the same second word, so all 1100 records share the one
    // text.
    Store32(&sharing[sharing.size() - 8 * 1100 + 8 * i],
            static_cast<std::uint32_t>(i));
    Store32(&sharing[sharing.size() - 8 * 1100 + 8 * i + 4], 1);
  }
  // 1024 texts of 2^20 units make 2^30 units, 2 GiB as UTF-16. Workers stop once the shared
  // UnitBudget is spent, and FirstReadFailure then reads on from the first chunk whose running
  // total reaches the limit, which finds entry 1024.
  Result<std::string> streamed = CsvOfBin(sharing, {.threads = 0});
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(),
            "the texts up to entry 1024 add up to more than the 2 GiB a .bin "
            "can hold, so its csv could not be converted back.");
}

TEST(StreamedCsvTest, AFailingSinkStopsTheWriteWithItsError) {
  const Bytes file = BinFile({{1, u"one"}, {2, u"two"}, {3, u"three"}});
  Result<HeaderAndNames> head = DecodeHeaderAndNames(file);
  ASSERT_TRUE(head.ok());
  // One thread and one entry per chunk. At the default flush size each chunk goes out in one
  // piece, so the sink sees four calls: the head, then one per entry.
  Result<CsvPlan> plan = PlanCsv(file, head.value(), 1, 1);
  ASSERT_TRUE(plan.ok());
  for (int failing : {1, 3}) {
    SCOPED_TRACE(failing);
    int calls = 0;
    Status status = WriteCsv(
        file, head.value(), plan.value(),
        [&](std::uint64_t, std::span<const std::uint8_t>) {
          // Failing at call 1 hits the head; failing at call 3 hits the second entry's chunk. In
          // both cases no further call may follow the failure.
          return ++calls == failing ? Status::Error("disk full") : OkStatus();
        },
        1);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "disk full");
    EXPECT_EQ(calls, failing);
  }
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
