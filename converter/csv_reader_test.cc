/*
 * Tests the reading side of the converter: decoding by byte-order mark, splitting into lines,
 * mending ill-formed text, ParseNumber's range and ParseCsvHeader's checks. Read mirrors how the
 * converter reads a whole text: it decodes the text and passes every line through LinesStartingIn
 * as a single block, so its results show what the converter sees. Splitting by blocks is checked
 * against SplitOneByOne, a byte-by-byte reference of the same line rule.
 */
#include "converter/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/text_codec.h"

namespace Velmora_Tandrell_Bin_Converter {
namespace {

using Lines = std::vector<std::string>;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lines of `bytes` as the converter reads them: decoded, split, and
// each mended when it is not well-formed UTF-8.
Lines Read(std::string_view bytes) {
  // The decoded text may view `bytes`, so the caller's string must stay alive while `csv` is read.
  const CsvText csv = DecodeCsvText(AsBytes(bytes));
  Lines lines;
  // One block from 0 to the size covers every line, so the result does not depend on where blocks
  // are cut.
  LinesStartingIn(
      csv.text, 0, csv.text.size(), [&](std::size_t start, std::size_t end) {
        const std::string_view line = csv.text.substr(start, end - start);
        // The same rule as ReadHeadLines: a well-formed line is copied as it is, and any other
        // line is mended.
        lines.push_back(Utf16LengthIfWellFormed(line)
                            ? std::string(line)
                            : MendUtf8(AsBytes(line)));
      });
  return lines;
}

// "a€😀" in each encoding, with its mark, reads as the UTF-8 text.
TEST(ReadCsvLinesTest, ByteOrderMarkChoosesTheEncoding) {
  const std::string kUtf8 = "a\xE2\x82\xAC\xF0\x9F\x98\x80\r\nb";
  // Each case holds the same text in a different encoding, mark included. The explicit lengths 16
  // and 28 are needed because the literals hold zero bytes, where the const char* constructor
  // would stop.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"utf-8 no mark", kUtf8},
      {"utf-8 mark", "\xEF\xBB\xBF" + kUtf8},
      {"utf-16le", std::string("\xFF\xFE"
                               "a\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0b\0",
                               16)},
      {"utf-16be", std::string("\xFE\xFF"
                               "\0a\x20\xAC\xD8\x3D\xDE\x00\0\r\0\n\0b",
                               16)},
      {"utf-32le", std::string("\xFF\xFE\0\0"
                               "a\0\0\0\xAC\x20\0\0\x00\xF6\x01\0"
                               "\r\0\0\0\n\0\0\0b\0\0\0",
                               28)},
      {"utf-32be", std::string("\0\0\xFE\xFF"
                               "\0\0\0a\0\0\x20\xAC\0\x01\xF6\x00"
                               "\0\0\0\r\0\0\0\n\0\0\0b",
                               28)},
  };
  // Every encoding must give the same two lines, split by the CR LF.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.bytes), (Lines{"a\xE2\x82\xAC\xF0\x9F\x98\x80", "b"}));
  }
}

// Cases where one mark is a prefix of another, or where a mark is cut short.
TEST(ReadCsvLinesTest, MarkLikeBytesThatAreNoMark) {
  // FF FE 00 00 is UTF-32LE, not UTF-16LE followed by U+0000.
  EXPECT_EQ(Read(std::string("\xFF\xFE\0\0A\0\0\0", 8)), (Lines{"A"}));
  // FF FE then anything else is UTF-16LE.
  EXPECT_EQ(Read(std::string("\xFF\xFE\0\0", 4)), (Lines{}));
  // Two bytes of text after FF FE make one UTF-16LE unit, so the result is one line with no line
  // end.
  EXPECT_EQ(Read(std::string("\xFF\xFE"
                             "A\0",
                             4)),
            (Lines{"A"}));
  // A lone FE, FF or EF BB is no mark: ill-formed UTF-8.
  EXPECT_EQ(Read("\xFE"), (Lines{"\xEF\xBF\xBD"}));
  // EF BB is the start of a three-byte sequence cut short, so it is one maximal subpart and gives
  // a single U+FFFD, not two.
  EXPECT_EQ(Read("\xEF\xBB"), (Lines{"\xEF\xBF\xBD"}));
}

// Line ends one after the other, as the rule reads: the reference for
// splitting on all cores.
Lines SplitOneByOne(std::string_view text) {
  // The reference scans byte by byte, with no word-at-a-time shortcut and no blocks, so it shares
  // no code with NextLineEnd.
  Lines lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\r' && text[i] != '\n') {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one line end; a CR alone, an LF alone and LF CR count as one, one and two.
    i +=
        (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  // A last line with no line end is kept; an empty one after the last line end is not, as in the
  // rule.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The lines of `text` as blocks of `block` bytes see them, one after the
// other.
Lines LinesByBlocks(std::string_view text, std::size_t block) {
  Lines lines;
  // Each block asks only for the lines that start inside it, so joining the blocks' lines must
  // give every line once, none split or doubled.
  for (std::size_t from = 0; from < text.size(); from += block) {
    LinesStartingIn(text, from, from + block,
                    [&](std::size_t start, std::size_t end) {
                      lines.emplace_back(text.substr(start, end - start));
                    });
  }
  return lines;
}

TEST(LinesStartingInTest, LineEndsAcrossBlocksSplitAsOneByOne) {
  // Blocks of 1 MiB over a text just over three blocks long give three boundaries to place line
  // ends on.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::string filler;
  // Lines of 0 to 36 'x's end in CR LF, LF and CR in turn, so every kind of line end occurs
  // throughout.
  for (std::size_t i = 0; filler.size() < 3 * kBlock + 100; ++i) {
    filler += std::string(i % 37, 'x') + (i % 3 == 0   ? "\r\n"
                                          : i % 3 == 1 ? "\n"
                                                       : "\r");
  }
  // Line ends placed on and around the block boundaries.
  const struct {
    std::size_t at;
    std::string put;
  } kCases[] = {
      {kBlock - 1, "\r\n"},  {kBlock - 1, "\n\n"},
      {kBlock - 1, "\r\r"},  {kBlock - 1, "a\r"},
      {kBlock - 2, "\r\na"}, {2 * kBlock - 1, "\n\r"},
      {0, "\r\n"},           {0, "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    std::string text = filler;
    // replace writes over c.put.size() bytes at c.at, so the text keeps its length and the filler
    // around the boundary is overwritten, not shifted.
    text.replace(c.at, c.put.size(), c.put);
    // Cutting the text at or just past a block boundary also tests a line end, or half of a CR LF,
    // at the text's very end, where PastLineEnd returns past the size.
    for (std::size_t cut : {text.size(), kBlock, kBlock + 1, 2 * kBlock}) {
      std::string_view part(text.data(), cut);
      ASSERT_EQ(LinesByBlocks(part, kBlock), SplitOneByOne(part)) << cut;
    }
  }
  // Short texts with blocks as small as one byte put a block boundary between every CR and LF.
  for (std::string_view small :
       {"", "\r", "\n", "\r\n", "a", "\r\r\n\n", "a\rb\nc\r\nd\r\n"}) {
    for (std::size_t block : {1u, 2u, 3u, 64u}) {
      EXPECT_EQ(LinesByBlocks(small, block), SplitOneByOne(small));
    }
  }
}

TEST(DecodeCsvTextTest, Utf8IsNotCopied) {
  for (std::string bytes :
       {std::string("#1\r\n#2"), std::string("\xEF\xBB\xBF#1\r\n#2"),
        std::string("x\xFFy")}) {
    const CsvText csv = DecodeCsvText(AsBytes(bytes));
    // Nothing is owned, so the text views the input.
    EXPECT_EQ(csv.owned, nullptr);
    // The view ends where the input ends, with or without the three mark bytes skipped at its
    // start, and the ill-formed byte is left in place for mending line by line.
    EXPECT_EQ(csv.text.data() + csv.text.size(), bytes.data() + bytes.size());
  }
  // Transcoded input is owned, and its view survives a move of the result.
  const std::string utf16(
      "\xFF\xFE"
      "a\0",
      4);
  CsvText decoded = DecodeCsvText(AsBytes(utf16));
  ASSERT_NE(decoded.owned, nullptr);
  // The move takes the unique_ptr, and the view still points into the same heap string, so it
  // reads "a".
  CsvText moved = std::move(decoded);
  EXPECT_EQ(moved.text, "a");
}

TEST(ReadCsvLinesTest, IllFormedUtf8GivesOneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    const char* in;
    std::string out;
  } kCases[] = {
      // The worked example of the recommended practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                  // overlong: C0 never starts one
      {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5", R},
      {"a\xE2\x82", "a" + R},  // cut short at the end: one subpart
      {"\xE2\x82"
       "a",
       R + "a"},
      {"\xF0\x9F\x98"
       "a",
       R + "a"},
      {"\x80\x80", R + R},
  };
  // Each input is a single line, so one output line holds every replacement; a subpart never
  // swallows the valid byte after it, as the cases with a trailing "a" show.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Read(c.in), (Lines{c.out}));
  }
}

TEST(ReadCsvLinesTest, IllFormedUtf16And32GiveReplacements) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::string out;
  } kCases[] = {
      {"lone high at the end",
       std::string("\xFF\xFE"
                   "a\0\x3D\xD8",
                   6),
       "a" + R},
      {"lone low",
       std::string("\xFF\xFE\x00\xDE"
                   "a\0",
                   6),
       R + "a"},
      {"high then no low",
       std::string("\xFF\xFE\x3D\xD8"
                   "a\0",
                   6),
       R + "a"},
      {"odd last byte",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a" + R},
      {"utf-16be lone high", std::string("\xFE\xFF\xD8\x3D\0a", 6), R + "a"},
      {"utf-32 above U+10FFFF", std::string("\xFF\xFE\0\0\0\0\x11\0", 8), R},
      {"utf-32 surrogate", std::string("\0\0\xFE\xFF\0\0\xD8\0", 8), R},
      {"utf-32 short tail",
       std::string("\xFF\xFE\0\0"
                   "a\0\0\0b\0",
                   10),
       "a" + R},
  };
  // Every ill-formed unit or tail gives one U+FFFD, and the valid characters around it are kept.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.bytes), (Lines{c.out}));
  }
}

TEST(ReadCsvLinesTest, LineEnds) {
  const struct {
    std::string in;
    Lines out;
  } kCases[] = {
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {std::string("\xFF\xFE", 2), {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\n\r\n", {"a", ""}},
      // Not line ends: FF, NEL, LS, NUL, VT.
      {std::string("a\x0C\xC2\x85\xE2\x80\xA8\0\x0B"
                   "b",
                   10),
       {std::string("a\x0C\xC2\x85\xE2\x80\xA8\0\x0B"
                    "b",
                    10)}},
  };
  // Only CR and LF end a line, and a mark with nothing after it gives no lines at all.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Read(c.in), c.out);
  }
}

// Covers both ends of the accepted range, the saturation of very long numbers, and which trailing
// bytes are allowed after the digits.
TEST(ParseNumberTest, Table) {
  const struct {
    std::string in;
    std::optional<std::int64_t> out;
  } kCases[] = {
      {"7", 7},
      {"007", 7},
      {"+7", 7},
      {" 7 ", 7},
      {"\t\n\v\f\r 7\t\n\v\f\r ", 7},
      {std::string("7\0\0", 3), 7},
      {std::string("7 \0", 3), 7},
      {"-7", -7},
      {"-0", 0},
      {"-2147483648", -2147483648LL},
      {"2147483647", 2147483647},
      {"2147483648", 2147483648LL},
      {"4294967295", 4294967295LL},
      {"+0004294967295", 4294967295LL},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-2147483649", std::nullopt},
      {"-4294967295", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"- 7", std::nullopt},
      {"+-7", std::nullopt},
      {"--7", std::nullopt},
      {"7 x", std::nullopt},
      {"7.0", std::nullopt},
      {"1,000", std::nullopt},
      {std::string("7\0 ", 3), std::nullopt},  // nothing after the zeros
      {std::string("\0"
                   "7",
                   2),
       std::nullopt},
      {"\xD9\xA7", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN
      {"\xC2\xA0"
       "7",
       std::nullopt},  // no-break space
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseNumber(c.in), c.out);
  }
}

// Six lines with the given header lines, line 6 a column line.
std::vector<std::string_view> Header(const std::vector<std::string>& five) {
  // The returned views point into this static vector, which the next call overwrites, so each
  // result must be used before Header is called again.
  static std::vector<std::string> keep;
  keep = five;
  // ParseCsvHeader reads only the first five lines; the sixth is only counted.
  keep.push_back("LocalizedTextId,Text");
  return {keep.begin(), keep.end()};
}

TEST(ParseCsvHeaderTest, GoodHeader) {
  // The first character of each line is dropped whatever it is, so "X" works as well as "#"; -1
  // and 4294967295 share one 32-bit pattern.
  auto lines = Header({"#-1", "X4294967295", "#en-US", "#en", "#english(us)"});
  Result<LanguageValues> header = ParseCsvHeader(lines);
  ASSERT_TRUE(header.ok()) << header.error();
  EXPECT_EQ(header.value().LanguageId, 0xFFFFFFFFu);
  EXPECT_EQ(header.value().LanguageCode, 0xFFFFFFFFu);
  EXPECT_EQ(header.value().TagName, u"en-US");
  EXPECT_EQ(header.value().ShortName, u"en");
  EXPECT_EQ(header.value().LongName, u"english(us)");
}

TEST(ParseCsvHeaderTest, FirstCharacterIsOneCodeUnit) {
  // A leading character outside the basic plane leaves its low half, which
  // counts as a character and becomes U+FFFD; it is no digit.
  auto lines = Header({"#1", "#2",
                       "\xF0\x9F\x98\x80"
                       "en-U",
                       "\xC3\xA9"
                       "en",
                       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"});
  Result<LanguageValues> header = ParseCsvHeader(lines);
  ASSERT_TRUE(header.ok()) << header.error();
  EXPECT_EQ(header.value().TagName,
            u"\xFFFD"
            u"en-U");
  EXPECT_EQ(header.value().ShortName, u"en");
  EXPECT_EQ(header.value().LongName, u"\xFFFD\xD83D\xDE00");

  // The low surrogate left ahead of the digit makes LanguageId fail rather than being skipped.
  EXPECT_EQ(ParseCsvHeader(Header({"\xF0\x9F\x98\x80"
                                   "1",
                                   "#2", "#en-US", "#en", "#x"}))
                .error(),
            "LanguageId needs to be a valid number.");
}

TEST(ParseCsvHeaderTest, ChecksInOrderFirstFailureWins) {
  const std::string kId = "LanguageId needs to be a valid number.";
  const std::string kCode = "LanguageCode needs to be a valid number.";
  const std::string kTag =
      "TagName needs to be 5 characters long. For example en-US, de-DE, etc.";
  const std::string kPlain =
      "TagName may not hold \\, / or :. For example en-US, de-DE, etc.";
  const std::string kShort =
      "ShortName needs to be 2 characters long. For example en, de, etc.";
  const std::string kLong = "LongName needs a value. For example english(us)";
  const std::string kLongMax =
      "LongName may be at most 15 characters long. For example english(us)";
  const std::string kLongName15 = "#abcdefghijklmno";
  const struct {
    const char* name;
    std::vector<std::string> five;
    std::string error;
  } kCases[] = {
      {"empty id", {"", "#2", "#en-US", "#en", "#x"}, kId},
      {"hash alone", {"#", "#2", "#en-US", "#en", "#x"}, kId},
      {"id no number", {"#x", "#2", "#en-US", "#en", "#x"}, kId},
      {"id out of range", {"#4294967296", "#2", "#en-US", "#en", "#x"}, kId},
      {"all bad: id first", {"#x", "#x", "#", "#", "#"}, kId},
      {"code", {"# -5 ", "#2147483648x", "#en-US", "#en", "#x"}, kCode},
      {"code before tag", {"#1", "#", "#", "#", "#"}, kCode},
      {"empty tag", {"#1", "#2", "", "#en", "#x"}, kTag},
      {"tag not trimmed", {"#1", "#2", "#en-US ", "#en", "#x"}, kTag},
      {"tag lost its hash", {"#1", "#2", "en-US", "#en", "#x"}, kTag},
      {"tag before short", {"#1", "#2", "#en-U", "#", "#"}, kTag},
      {"tag backslash", {"#1", "#2", "#..\\ab", "#en", "#x"}, kPlain},
      {"tag slash", {"#1", "#2", "#a/b/c", "#en", "#x"}, kPlain},
      {"tag colon", {"#1", "#2", "#C:abc", "#en", "#x"}, kPlain},
      {"plain before short", {"#1", "#2", "#a/b/c", "#", "#"}, kPlain},
      {"tag zero",
       {"#1", "#2", std::string("#en\0US", 6), "#en", "#x"},
       "Line 3: TagName may not hold the character U+0000."},
      {"short", {"#1", "#2", "#en-US", "#e", "#x"}, kShort},
      {"short before long", {"#1", "#2", "#en-US", "#eng", ""}, kShort},
      {"short zero",
       {"#1", "#2", "#en-US", std::string("#e\0", 3), "#x"},
       "Line 4: ShortName may not hold the character U+0000."},
      {"empty long", {"#1", "#2", "#en-US", "#en", ""}, kLong},
      {"hash-only long", {"#1", "#2", "#en-US", "#en", "#"}, kLong},
      {"long 16", {"#1", "#2", "#en-US", "#en", kLongName15 + "p"}, kLongMax},
      {"long 17", {"#1", "#2", "#en-US", "#en", kLongName15 + "pq"}, kLongMax},
      {"long zero",
       {"#1", "#2", "#en-US", "#en", std::string("#a\0", 3)},
       "Line 5: LongName may not hold the character U+0000."},
  };
  // Each case breaks one check, or several checks to show that the error of the earlier line wins.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<LanguageValues> header = ParseCsvHeader(Header(c.five));
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error(), c.error);
  }
  // Fifteen units is the most, and the first character may be anything.
  EXPECT_TRUE(
      ParseCsvHeader(Header({"X1", "#2", "xen-US", "#en", kLongName15})).ok());
}

TEST(ParseCsvHeaderTest, FewerThanSixLinesIsWrongFormat) {
  std::vector<std::string_view> lines = {"#1", "#2", "#en-US", "#en", "#x"};
  // Zero to five lines all fail before any value is read.
  for (std::size_t n = 0; n <= 5; ++n) {
    SCOPED_TRACE(n);
    Result<LanguageValues> header =
        ParseCsvHeader(std::span<const std::string_view>(lines.data(), n));
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error(), "Wrong file format.");
  }
  lines.push_back("");  // the sixth line may be empty
  EXPECT_TRUE(ParseCsvHeader(lines).ok());
}

}  // namespace
}  // namespace Velmora_Tandrell_Bin_Converter
